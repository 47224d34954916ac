// Widget geometry: position, size, anchors, proportional placement, autosize, layout
// suspension, transforms and the hit test.

#include <gui/layout.h>
#include <gui/root.h>
#include <gui/widget.h>

#include "convert.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gui {

namespace {

// The index of a letter is its bit: l, c, r are 1, 2, 4 and t, m, b are 16, 32, 64. The underscore
// fills bit 3, so the low four bits describe the horizontal axis and the next four the vertical
// one, and both can be handled by the same per-axis code.
constexpr const char* anchorLetters = "lcr_tmb";

// Re-places one axis of a child anchored by code when the parent goes from size from to to.
void reanchor(int code, int& position, int& size, int from, int to) {
    // The difference is taken in 64 bits because two ints far apart could overflow an int.
    const int64_t d = int64_t(to) - from;
    // Halving each size first keeps repeated small resizes from losing pixels: 100 to 101 to 102
    // gives 0 and then 1, the same total as going straight to 102, where halving each difference
    // would give 0 twice.
    const int64_t half = to / 2 - from / 2;
    // Per axis, 1 is the near edge, 2 the centre and 4 the far edge. One bit moves the child with
    // that line; two bits tie its two sides to two lines, so 5 stretches it by the full change.
    // Codes 0, 1 and 7 leave it alone.
    switch (code) {
    case 2: position = clampInt(position + half); break;
    case 3: size = clampInt(size + half); break;
    case 4: position = clampInt(position + d); break;
    case 5: size = clampInt(size + d); break;
    case 6:
        position = clampInt(position + half);
        size = clampInt(size + half);
        break;
    default: break;
    }
}

// Space needed along one axis by a child of preferred extent p at position x in a client of
// extent w.
int64_t neededExtent(int code, int64_t x, int64_t p, int64_t w) {
    switch (code) {
    // A child held at the near edge needs room up to its own far edge: at 10 with extent 30 it
    // needs 40.
    case 0:
    case 1: return x + p;
    case 2: return p;
    case 4: return p + std::llabs(x + p / 2 - w / 2);
    default: return w - p;
    }
}

// New position and size of one axis for a preferred extent.
void preferredAxis(int code, int& position, int& size, int preferred) {
    switch (code) {
    case 2:
        // The centre stays in place: position 40 and size 20 with 30 preferred become 35 and 30,
        // still centred on 50.
        position = clampInt(position - (int64_t(preferred) - size) / 2);
        size = preferred;
        break;
    case 4:
        // The far edge stays in place: position 70 and size 30 with 50 preferred become 50 and 50,
        // still ending at 100.
        position = clampInt(position - (int64_t(preferred) - size));
        size = preferred;
        break;
    case 3:
    case 5:
    // With these codes the child keeps the size it has, whatever it would prefer.
    case 7: break;
    default: size = preferred;
    }
}

} // namespace

// Gives the map from this widget's local points to root space: the parent's matrix is kept and the
// rect position, sent through it, becomes the translation. The parent's transform must be current
// beforehand.
Transform Widget::parentTransform() const {
    Transform t;
    const float x = static_cast<float>(rect.x), y = static_cast<float>(rect.y);
    if (parent) {
        const Transform& m = parent->transform;
        t = m;
        t.tx = m.a * x + m.c * y + m.tx;
        t.ty = m.b * x + m.d * y + m.ty;
    } else {
        t.tx = x;
        t.ty = y;
    }
    return t;
}

void Widget::setPosition(int x, int y) {
    if (x == rect.x && y == rect.y) return;
    const float oldX = transform.tx, oldY = transform.ty;
    rect.x = x;
    rect.y = y;
    transform = parentTransform();
    // Descendants take the same shift as this widget, which saves working out each of their
    // transforms again from its rect.
    const float dx = transform.tx - oldX, dy = transform.ty - oldY;
    for (auto& c : children) c->offsetTransform(dx, dy);
    // The parent lays itself out again unless its layout is suspended, which is what stops a
    // layout from re-entering itself when it moves a child.
    if (parent) parent->childChanged(this);
    setTreeChanged();
}

void Widget::offsetTransform(float dx, float dy) {
    transform.tx += dx;
    transform.ty += dy;
    for (auto& c : children) c->offsetTransform(dx, dy);
}

void Widget::setSize(int width, int height) {
    if (width == rect.width && height == rect.height) return;
    // Children are re-placed here only when no layout object does it. This must come before rect
    // takes the new size, because the anchors need the old one to measure the change.
    if (!layout) {
        // Going by index with the count read on each turn allows for the child list growing: a
        // child's setSize fires eventResized, and its handler may add widgets.
        for (size_t i = 0; i < children.size(); ++i) {
            Widget* c = children[i].get();
            if (c->relativeRect) {
                // The fractions are of the new size, cut down to whole pixels: 0.25 of a width of
                // 150 gives 37. They win over an anchor if both are set.
                const float* f = c->relativeRect.get();
                c->setPosition(toInt(f[0] * static_cast<float>(width)),
                               toInt(f[1] * static_cast<float>(height)));
                c->setSize(toInt(static_cast<float>(width) * f[2]), toInt(static_cast<float>(height) * f[3]));
            } else if (c->anchor) {
                // Both axes are worked out on a copy before the child is touched.
                Rect r = c->rect;
                reanchor(c->anchor & 0x0F, r.x, r.width, rect.width, width);
                reanchor((c->anchor >> 4) & 0x0F, r.y, r.height, rect.height, height);
                c->setPosition(r.x, r.y);
                c->setSize(r.width, r.height);
            }
        }
    }
    rect.width = width;
    rect.height = height;
    if (!isLayoutSuspended()) updateLayout();
    if (Widget* p = getLogicalParent()) p->childChanged(this);
    setTreeChanged();
    // The event goes out last, when size, layout and parent are up to date, and nothing here uses
    // the widget after its handlers have run.
    fire(eventResized, this);
}

// The flag is held while the layout moves children, so their childChanged calls return at once
// instead of starting another layout. It is cleared at the end in any case, so a caller must test
// for suspension first or the call would end it.
void Widget::updateLayout() {
    flags |= LAYOUT_SUSPENDED;
    if (client->layout) client->layout->apply(client);
    updateAutosize();
    flags &= ~LAYOUT_SUSPENDED;
}

void Widget::childChanged(Widget*) {
    if (!isLayoutSuspended()) updateLayout();
}

void Widget::setLayout(Layout* l) {
    // The layout belongs to the client widget, so it arranges the contents and not the parts
    // around them.
    if (client->layout.get() == l) return;
    client->layout.reset(l);
    if (!isLayoutSuspended()) updateLayout();
}

void Widget::suspendLayout() {
    flags |= LAYOUT_SUSPENDED;
}

// Suspension is one flag and not a count: a single resume ends it however many times it was
// requested.
void Widget::resumeLayout(bool update) {
    flags &= ~LAYOUT_SUSPENDED;
    if (update) updateLayout();
}

void Widget::setAnchor(const char* letters) {
    int bits = 0;
    for (const char* s = letters; s && *s; ++s) {
        // The underscore is only a filler in the table and is skipped, as are unknown letters.
        // "lr" gives 1 + 4 = 5 and "lrtb" gives 0x55; null or an empty text gives 0.
        const char* at = *s == '_' ? nullptr : strchr(anchorLetters, *s);
        if (at) bits |= 1 << (at - anchorLetters);
    }
    setAnchor(bits);
}

void Widget::setAnchor(int bits) {
    anchor = static_cast<uint8_t>(bits);
    if (!isLayoutSuspended()) updateAutosize();
    if (parent) parent->childChanged(this);
}

// The buffer may be null when only the bits are wanted; otherwise it needs room for 8 characters,
// seven letters and the terminator.
int Widget::getAnchor(char* buffer) const {
    if (buffer) {
        char* out = buffer;
        for (int i = 0; i < 7; ++i)
            if (anchor & (1 << i)) *out++ = anchorLetters[i];
        *out = 0;
    }
    return anchor;
}

void Widget::setAutosize(bool autosize) {
    if (!autosize) {
        flags &= ~AUTOSIZE;
        return;
    }
    flags |= AUTOSIZE;
    if (!isLayoutSuspended()) updateAutosize();
}

void Widget::updateAutosize() {
    if (!(flags & AUTOSIZE)) return;
    // Resizing to fit works only if the client changes by the same amount as the widget, so the
    // client must be the widget itself or be stretched on both axes (0x55).
    if (client == this || client->anchor == 0x55) applyPreferredSize(getPreferredSize());
}

// Without autosize the present size is the answer, so a fixed child counts with the size it has.
// Otherwise the largest need among the visible children is taken and the border around the client
// added: 60 needed, in a widget 120 wide with a client of 100, gives 80.
Point Widget::getPreferredSize() const {
    if (!(flags & AUTOSIZE)) return rect.size();
    if (layout) return layout->getPreferredSize(this);
    const int W = client->rect.width, H = client->rect.height;
    int64_t width = 0, height = 0;
    for (const auto& c : client->children) {
        if (!c->isVisible()) continue;
        const Point p = c->getPreferredSize();
        width = std::max(width, neededExtent(c->anchor & 0x0F, c->rect.x, p.x, W));
        height = std::max(height, neededExtent((c->anchor >> 4) & 0x0F, c->rect.y, p.y, H));
    }
    return Point(clampInt(width + rect.width - W), clampInt(height + rect.height - H));
}

void Widget::applyPreferredSize(const Point& size) {
    // The new rect is finished before either setter runs, since each of them can start a layout in
    // the parent.
    Rect r = rect;
    preferredAxis(anchor & 0x0F, r.x, r.width, size.x);
    preferredAxis((anchor >> 4) & 0x0F, r.y, r.height, size.y);
    if (r.x != rect.x || r.y != rect.y) setPosition(r.x, r.y);
    if (r.width != rect.width || r.height != rect.height) setSize(r.width, r.height);
}

void Widget::setRelative(bool relative) {
    if (!relative) {
        relativeRect.reset();
        return;
    }
    // A widget that is already relative keeps its stored fractions; they are not captured again
    // from the present rect.
    if (!relativeRect) {
        relativeRect.reset(new float[4]{0, 0, 0, 0});
        captureRelativeRect();
    }
}

void Widget::captureRelativeRect() {
    if (!relativeRect) relativeRect.reset(new float[4]);
    float* f = relativeRect.get();
    const Widget* ref = getLogicalParent();
    if (!parent || !ref) {
        f[0] = f[1] = f[2] = f[3] = 0;
        return;
    }
    const float W = static_cast<float>(ref->rect.width), H = static_cast<float>(ref->rect.height);
    // A width of 50 in a parent of 200 is stored as 0.25 and becomes 75 when the parent grows to
    // 300. A parent of size 0 gives infinity or NaN here, which toInt clamps or turns into 0 on
    // use.
    f[0] = static_cast<float>(rect.x) / W;
    f[1] = static_cast<float>(rect.y) / H;
    f[2] = static_cast<float>(rect.width) / W;
    f[3] = static_cast<float>(rect.height) / H;
}

void Widget::setRelativeRect(float x, float y, float width, float height) {
    if (!relativeRect) relativeRect.reset(new float[4]);
    float* f = relativeRect.get();
    f[0] = x;
    f[1] = y;
    f[2] = width;
    f[3] = height;
    // Without a parent the fractions are only stored, and a later resize of a parent applies them.
    if (parent) {
        const float W = static_cast<float>(parent->rect.width), H = static_cast<float>(parent->rect.height);
        setPosition(toInt(x * W), toInt(y * H));
        setSize(toInt(W * width), toInt(H * height));
    }
}

// The widget comes before its children because each child builds its transform from its parent's.
void Widget::updateTransform() {
    transform = parentTransform();
    for (auto& c : children) c->updateTransform();
}

// Leaves the widget's own transform as it stands and brings the descendants in line with it.
void Widget::updateChildTransforms() {
    for (auto& c : children) c->updateTransform();
}

Rect Widget::getAbsoluteRect() const {
    if (!parent) return rect;
    const Transform& m = parent->transform;
    // The far edges are sums of floats: in int they could overflow.
    const float x0 = static_cast<float>(rect.x), y0 = static_cast<float>(rect.y);
    const float x1 = x0 + static_cast<float>(rect.width), y1 = y0 + static_cast<float>(rect.height);
    const float X0 = m.a * x0 + m.c * y0 + m.tx, Y0 = m.b * x0 + m.d * y0 + m.ty;
    const float X1 = m.a * x1 + m.c * y1 + m.tx, Y1 = m.b * x1 + m.d * y1 + m.ty;
    // Without rotation or shear the edges are rounded outwards so that partly covered pixels are
    // included: x 10 and width 5 at scale 1.5 run from 15 to 22.5, giving left 15 and width 8.
    if (m.b == 0 && m.c == 0) {
        const int left = toInt(std::floor(X0)), top = toInt(std::floor(Y0));
        return Rect(left, top, toInt(double(std::ceil(X1)) - left),
                    toInt(std::ceil(Y1 - static_cast<float>(top))));
    }
    const int ax = toInt(X0), ay = toInt(Y0);
    const int bx = toInt(X1), by = toInt(Y1);
    // The mapped corners may have changed sides, so the smaller one becomes the origin. The 1
    // counts both end pixels: 10 to 14 is 5 wide.
    return Rect(std::min(ax, bx), std::min(ay, by), clampInt(std::llabs(int64_t(bx) - ax) + 1),
                clampInt(std::llabs(int64_t(by) - ay) + 1));
}

Point Widget::getAbsolutePosition() const {
    return getAbsoluteRect().position();
}

Rect Widget::getClientRect() const {
    if (client == this) return rect;
    Rect r = client->rect;
    // Adds up the positions of the widgets between the client and this one, so the result is
    // relative to this widget's origin.
    for (const Widget* w = client->parent; w && w != this; w = w->parent) {
        r.x += w->rect.x;
        r.y += w->rect.y;
    }
    return r;
}

// Finds the deepest matching descendant at p, which is in this widget's own coordinates; the
// widget itself is not a candidate. The flag all drops the tangible tests but hidden widgets are
// still skipped, and parts admits template parts as results.
Widget* Widget::getWidget(const Point& p, unsigned hash, bool all, bool parts, bool bounds) {
    if (bounds && (p.x < 0 || p.y < 0 || p.x > rect.width || p.y > rect.height)) return nullptr;
    if (children.empty()) return nullptr;
    const Widget* list = this;
    Point offset;
    // Without parts the search starts at the client's children, so the positions from the client
    // up to this widget are collected to bring p into the client's space.
    if (!parts && client != this) {
        list = client;
        for (const Widget* w = client; w && w != this; w = w->parent) offset += w->rect.position();
    }
    const unsigned widgetHash = Widget::staticTypeHash();
    // Later children are tried first, so where siblings overlap the last one in the list wins.
    for (size_t i = list->children.size(); i-- > 0;) {
        Widget* c = list->children[i].get();
        if (!c->isVisible()) continue;
        if (!all && !(c->flags & (TANGIBLE_SELF | TANGIBLE_CHILDREN))) continue;
        const Point local = p - offset - c->rect.position();
        if (local.x < 0 || local.y < 0 || local.x > c->rect.width || local.y > c->rect.height) continue;
        if (all || (c->flags & TANGIBLE_CHILDREN)) {
            // Descendants go before the child itself. Bounds are off because the child's rect has
            // just been tested.
            if (Widget* hit = c->getWidget(local, hash, all, parts, false)) return hit;
        }
        if ((!c->isTemplatePart() || parts) && ((c->flags & TANGIBLE_SELF) || all) &&
            (hash == widgetHash || c->isType(hash)))
            return c;
    }
    return nullptr;
}

} // namespace gui
