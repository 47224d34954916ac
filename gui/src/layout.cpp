/*
 * Arranges the children of a client widget in a row, a column, flowing rows or a grid, and works
 * out the size such an arrangement would like. An apply pass gives a child a cell and placeInCell
 * fits the child into it by its anchor; the preferred size methods only measure and move nothing.
 * Sums run in 64 bits and are clamped when they become coordinates. Resizing a child can run
 * handlers that change the child list, so a pass walks a copy of the list and asks Members before
 * it touches the next child.
 */
#include <gui/layout.h>
#include <gui/widget.h>

#include "convert.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace gui {

namespace {

// Codes 1, 2 and 4 put the child at the start, centre or end and keep its size; other codes, 5
// among them, stretch it over the cell. In a cell at 10 of size 100, a child of 30 lands at 10, 45
// or 80.
void placeAxis(int code, int cellPosition, int cellSize, int& position, int& size) {
    const int64_t p = cellPosition, c = cellSize, s = size;
    switch (code) {
    case 1: position = cellPosition; break;
    case 2: position = clampInt(p + c / 2 - s / 2); break;
    case 4: position = clampInt(p + c - s); break;
    default: position = cellPosition; size = cellSize;
    }
}

// The anchor packs two codes: the low four bits are horizontal, the next four vertical. 0x25
// stretches across and centres vertically.
int horizontalCode(const Widget* w) {
    return w->getAnchor() & 0x0F;
}
int verticalCode(const Widget* w) {
    return (w->getAnchor() >> 4) & 0x0F;
}

// Every child of the client, template parts included, in list order.
std::vector<Widget*> allChildren(const Widget* client) {
    std::vector<Widget*> out;
    for (int i = 0; i < client->getPartCount(); ++i)
        if (Widget* c = client->getPart(static_cast<unsigned>(i))) out.push_back(c);
    for (Widget* c : *client) out.push_back(c);
    return out;
}

// Whether a child is still in the client: a resize runs handlers that may delete siblings, so
// a pass uses a child of its list again only after asking.
class Members {
public:
    // Takes the membership at this moment as complete, so nothing that can run handlers may come
    // between copying the list and building this.
    explicit Members(Widget* client) : client(client), version(stamp()) {}
    // The set is built only once a change shows, so an undisturbed pass costs a comparison per
    // child. The pointer is looked up and not followed, so it may belong to a deleted widget.
    bool has(const Widget* w) {
        if (version != stamp()) {
            version = stamp();
            const std::vector<Widget*> now = allChildren(client);
            current = std::unordered_set<const Widget*>(now.begin(), now.end());
            changed = true;
        }
        return !changed || current.count(w) > 0;
    }

private:
    // The client's own counter fills the upper half and that of its inner client the lower, so a
    // change in either one gives a different stamp.
    uint64_t stamp() const {
        return static_cast<uint64_t>(client->getChildVersion()) << 32 |
               client->getClient()->getChildVersion();
    }
    Widget* client;
    uint64_t version;
    bool changed = false;
    std::unordered_set<const Widget*> current;
};

// A row (horizontal) or a column: the same walk with the axes exchanged.
void applyLine(Widget* client, int margin, int spacing, bool horizontal) {
    const Point size = client->getSize();
    const int along = horizontal ? size.x : size.y;
    const int across = clampInt(int64_t(horizontal ? size.y : size.x) - 2 * int64_t(margin));
    auto code = [&](const Widget* w) { return horizontal ? horizontalCode(w) : verticalCode(w); };
    auto extent = [&](const Widget* w) { return horizontal ? w->getSize().x : w->getSize().y; };
    auto fraction = [&](const Widget* w) {
        const float* f = w->getRelativeRect();
        // A child without a relative rectangle weighs 1, so such children share equally.
        return f ? (horizontal ? f[2] : f[3]) : 1.0f;
    };
    const std::vector<Widget*> all = allChildren(client);
    int64_t fixed = 2 * int64_t(margin) + (static_cast<int64_t>(all.size()) - 1) * spacing;
    float weight = 0;
    for (Widget* c : all) {
        if (!c->isVisible()) continue;
        if (code(c) == 5)
            weight += fraction(c);
        else
            fixed += extent(c);
    }
    // Avoids a division by zero when the stretched children all have a fraction of 0; their share
    // then comes out as 0.
    if (weight == 0) weight = 1;
    Members members(client);
    int64_t cursor = margin;
    for (Widget* c : all) {
        if (!members.has(c) || !c->isVisible()) continue;
        if (code(c) == 5) {
            int share = toInt(fraction(c) / weight * static_cast<float>(along - fixed));
            // When the fixed children need more than the room there is, the stretched ones shrink
            // to nothing instead of going negative.
            if (share < 0) share = 0;
            if (horizontal)
                c->setSize(share, c->getSize().y);
            else
                c->setSize(c->getSize().x, share);
            // The resize just made may have removed this very child.
            if (!members.has(c)) continue;
        }
        // Read back from the child, so the cursor follows the length it really has and not the
        // share it was offered.
        const int length = extent(c);
        // The cell is exactly as long as the child, so along the line the anchor changes nothing;
        // across it, the anchor aligns or stretches the child between the margins.
        const Rect cell = horizontal ? Rect(clampInt(cursor), margin, length, across)
                                     : Rect(margin, clampInt(cursor), across, length);
        Layout::placeInCell(cell, c);
        cursor += int64_t(length) + spacing;
    }
}

// Stretched children add no length of their own, as they take whatever is left. Two fixed children
// preferring 40x20 and 30x25, in a row with margin 10 and spacing 5, give 95x45.
Point linePreferredSize(const Widget* widget, int margin, int spacing, bool horizontal) {
    int64_t sum = 0, h = 0;
    for (const Widget* c : allChildren(widget->getClient())) {
        sum += spacing;
        if (!c->isVisible() || c->getAnchor() == 0x55) continue;
        const Point p = c->getPreferredSize();
        const int along = horizontal ? p.x : p.y, across = horizontal ? p.y : p.x;
        const int codeAlong = horizontal ? horizontalCode(c) : verticalCode(c);
        const int codeAcross = horizontal ? verticalCode(c) : horizontalCode(c);
        if (codeAlong != 5) sum += along;
        if (across > h && codeAcross != 5) h = across;
    }
    // The loop adds a spacing per child, one more than there are gaps, so one is taken off again.
    const int a = clampInt(sum + 2 * int64_t(margin) - spacing), b = clampInt(h + 2 * int64_t(margin));
    return horizontal ? Point(a, b) : Point(b, a);
}

} // namespace

// Works from a copy of the child's rectangle, so moving the child does not disturb the size set
// after it. Callers must ask Members before using the child again.
void Layout::placeInCell(const Rect& cell, Widget* child) {
    Rect r = child->getRect();
    placeAxis(horizontalCode(child), cell.x, cell.width, r.x, r.width);
    placeAxis(verticalCode(child), cell.y, cell.height, r.y, r.height);
    child->setPosition(r.x, r.y);
    child->setSize(r.width, r.height);
}

void HorizontalLayout::apply(Widget* client) {
    applyLine(client, margin, spacing, true);
}

void VerticalLayout::apply(Widget* client) {
    applyLine(client, margin, spacing, false);
}

Point HorizontalLayout::getPreferredSize(const Widget* widget) const {
    return linePreferredSize(widget, margin, spacing, true);
}

Point VerticalLayout::getPreferredSize(const Widget* widget) const {
    return linePreferredSize(widget, margin, spacing, false);
}

// Children keep their size and wrap at the right margin. With width 100, margin 10, spacing 5 and
// children of 40x20, the first ends at 50; the second would end at 95, past 90, and goes to x 10,
// y 35.
void FlowLayout::apply(Widget* client) {
    const int64_t W = client->getSize().x;
    int64_t x = margin, y = margin, rowHeight = 0;
    Members members(client);
    for (Widget* c : allChildren(client)) {
        if (!members.has(c) || !c->isVisible()) continue;
        const Point s = c->getSize();
        // The test for x > margin lets a child wider than the client stand at the start of a row
        // instead of leaving an empty row above it.
        if (x + s.x > W - margin && x > margin) {
            x = margin;
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        rowHeight = std::max<int64_t>(rowHeight, s.y);
        placeInCell(Rect(clampInt(x), clampInt(y), s.x, s.y), c);
        x += int64_t(s.x) + spacing;
    }
}

Point FlowLayout::getPreferredSize(const Widget* widget) const {
    const std::vector<Widget*> list = allChildren(widget->getClient());
    if (list.empty()) return Point(2 * margin, 2 * margin);
    const int64_t W = widget->getSize().x;
    // Starts one spacing short of the margin, because the first child adds a spacing too.
    int64_t cursor = int64_t(margin) - spacing, top = margin, right = 0, bottom = 0;
    for (const Widget* c : list) {
        if (!c->isVisible()) continue;
        const Point p = c->getPreferredSize();
        if (cursor + spacing + p.x < W) {
            cursor += spacing + p.x;
        } else {
            top = bottom;
            cursor = margin + p.x;
        }
        right = std::max(right, cursor);
        bottom = std::max(bottom, top + p.y);
    }
    return Point(clampInt(right + margin), clampInt(bottom + margin));
}

// All cells are as big as the widest and the tallest child demand, hidden children included.
void FixedGridLayout::apply(Widget* client) {
    const std::vector<Widget*> list = allChildren(client);
    int cw = 0, ch = 0;
    for (const Widget* c : list) {
        cw = std::max(cw, c->getSize().x);
        ch = std::max(ch, c->getSize().y);
    }
    const int64_t W = client->getSize().x;
    int64_t x = margin, y = margin;
    Members members(client);
    for (Widget* c : list) {
        if (members.has(c)) placeInCell(Rect(clampInt(x), clampInt(y), cw, ch), c);
        // The position moves on even for a child that has gone, so the others keep the cells they
        // would have had.
        x += int64_t(cw) + spacing;
        if (x + cw > W - margin) {
            x = margin;
            y += int64_t(ch) + spacing;
        }
    }
}

Point FixedGridLayout::getPreferredSize(const Widget* widget) const {
    const std::vector<Widget*> list = allChildren(widget->getClient());
    if (list.empty()) return Point(2 * margin, 2 * margin);
    int cw = 0, ch = 0;
    for (const Widget* c : list) {
        const Point p = c->getPreferredSize();
        cw = std::max(cw, p.x);
        ch = std::max(ch, p.y);
    }
    const int64_t W = widget->getSize().x, step = int64_t(cw) + spacing;
    // There is one gap less than columns, hence the extra spacing in the room. With width 100,
    // margin 10, spacing 5 and cells of 25 this gives 85 / 30 = 2 columns, as apply does. A step
    // of zero or less would break the division.
    int64_t columns = step > 0 ? (W - 2 * int64_t(margin) + spacing) / step : 1;
    if (columns < 1) columns = 1;
    const int64_t n = static_cast<int64_t>(list.size());
    // Rounds up: five children in two columns need three rows.
    const int64_t rows = (n + columns - 1) / columns;
    return Point(clampInt(2 * int64_t(margin) + columns * cw + (columns - 1) * spacing),
                 clampInt(2 * int64_t(margin) + rows * ch + (rows - 1) * spacing));
}

// Looks for a column count that fits, starting with all children in one row. When the columns up
// to i get too wide, it starts over with i columns, since each column's width depends on the
// count. The count falls with each retry, so the search ends. Children fill row by row: with three
// columns, child 4 sits in column 1 of row 1.
void DynamicGridLayout::apply(Widget* client) {
    const int n = static_cast<int>(client->getChildCount());
    if (n == 0) return;
    const int64_t W = client->getSize().x;
    auto child = [&](int j) { return client->getChild(static_cast<unsigned>(j)); };
    int c = n;
    int64_t total = 0;
    for (int i = 0; i < c; ++i) {
        int width = 0;
        for (int j = i; j < n; j += c) width = std::max(width, child(j)->getSize().x);
        total += width;
        if (int64_t(i - 1) * spacing + total > W - 2 * int64_t(margin)) {
            c = i;
            total = 0;
            // The loop's increment turns this into 0, which restarts the measuring at the first
            // column.
            i = -1;
            if (c <= 1) {
                c = 1;
                break;
            }
        }
    }
    if (c < 1) c = 1;
    const int rows = (n + c - 1) / c;
    std::vector<int> widths(static_cast<size_t>(c), 0), heights(static_cast<size_t>(rows), 0);
    for (int j = 0; j < n; ++j) {
        const Point s = child(j)->getSize();
        widths[static_cast<size_t>(j % c)] = std::max(widths[static_cast<size_t>(j % c)], s.x);
        heights[static_cast<size_t>(j / c)] = std::max(heights[static_cast<size_t>(j / c)], s.y);
    }
    std::vector<int> xs(static_cast<size_t>(c)), ys(static_cast<size_t>(rows));
    int64_t x = margin, y = margin;
    for (int i = 0; i < c; ++i) {
        xs[static_cast<size_t>(i)] = clampInt(x);
        x += int64_t(widths[static_cast<size_t>(i)]) + spacing;
    }
    for (int i = 0; i < rows; ++i) {
        ys[static_cast<size_t>(i)] = clampInt(y);
        y += int64_t(heights[static_cast<size_t>(i)]) + spacing;
    }
    // Pointers are gathered before the first resize, because indices into the client would shift
    // if a handler removed a child.
    std::vector<Widget*> list;
    for (int j = 0; j < n; ++j) list.push_back(child(j));
    Members members(client);
    for (int j = 0; j < n; ++j) {
        const size_t col = static_cast<size_t>(j % c), row = static_cast<size_t>(j / c);
        if (members.has(list[static_cast<size_t>(j)]))
            placeInCell(Rect(xs[col], ys[row], widths[col], heights[row]), list[static_cast<size_t>(j)]);
    }
}

} // namespace gui
