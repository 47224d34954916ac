// Scroll panes and scale boxes.

#include <base/print.h>
#include <gui/root.h>
#include <gui/scrollbar.h>
#include <gui/scrollpane.h>
#include <gui/textbox.h>

#include "convert.h"
#include "widget_local.h"

#include <algorithm>
#include <cstdio>

namespace gui {

namespace {} // namespace

// Scroll pane

Scrollpane::Scrollpane(const Rect& r, Skin* s) : Widget(r, s) {
    // On from the start, so the content follows its children until the flag is cleared.
    flags |= AUTOSIZE;
}

Point Scrollpane::getContentSize() const {
    return content ? content->getSize() : Point(0, 0);
}

// The offset is the negated position: content at -30 is scrolled by 30. It is negative for centred
// content, since a width of 100 in a viewport of 200 gives 50 - 100 = -50 and so position 50.
Point Scrollpane::getOffset() const {
    return content ? -content->getPosition() : Point(0, 0);
}

void Scrollpane::setOffset(int x, int y) {
    // Once initialise has bound the bars, a changed value calls scrollUpdate and through it this
    // method again. The inner call finds the bars already at their values, so the recursion stops
    // there.
    if (vertical) vertical->setValue(y);
    if (horizontal) horizontal->setValue(x);
    if (!content) return;
    const Point C = content->getSize(), V = viewport->getSize();
    // Content smaller than the viewport is centred.
    if (C.x < V.x) x = C.x / 2 - V.x / 2;
    if (C.y < V.y) y = C.y / 2 - V.y / 2;
    content->setPosition(-x, -y);
}

void Scrollpane::scrollUpdate() {
    if (!content) return;
    Point o;
    if (horizontal && vertical) {
        // With both bars present their values alone decide the offset, and the content's current
        // position is not consulted.
        o = Point(horizontal->getValue(), vertical->getValue());
    } else {
        const Point C = content->getSize(), V = viewport->getSize(), at = content->getPosition();
        Scrollbar* bars[2] = {horizontal, vertical};
        // An axis without a bar takes its offset from the content's position and keeps it in
        // range. Content of 300 in a viewport of 200 at position -150 gives min(150, 100) = 100.
        for (int axis = 0; axis < 2; ++axis) {
            if (bars[axis])
                along(o, axis) = bars[axis]->getValue();
            else if (along(at, axis) > 0)
                along(o, axis) = 0;
            else
                along(o, axis) = std::min(-along(at, axis), along(C, axis) - along(V, axis));
        }
    }
    setOffset(o.x, o.y);
    fire(eventScrolled, this);
}

// Shows or hides one bar and fits the viewport to it, then sets the bar's range. The axis is 0 for
// the horizontal bar and 1 for the vertical one; across is the other direction, in which the bar
// takes up room.
void Scrollpane::updateBar(Scrollbar* bar, Scrollbar* other, int axis, bool hadAutosize) {
    const int across = 1 - axis;
    const Point C = content->getSize();
    const bool needed = showScrollbars || along(viewport->getSize(), axis) < along(C, axis);
    const int t = along(bar->getSize(), across);
    // Whether the bar lies before the viewport across the axis.
    const bool before =
        along(bar->getAbsolutePosition(), across) <= along(viewport->getAbsolutePosition(), across);
    if (needed != bar->isVisible()) {
        // Without the flag, updateAutosize returns at once if the size changes below reach it.
        // resizeContent puts the flag back afterwards.
        flags &= ~AUTOSIZE;
        // A bar that appears takes its thickness from the viewport and from the other bar, and one
        // that disappears gives it back. If the bar lies before the viewport, the viewport also
        // shifts by that amount.
        const int d = needed ? -t : t;
        const int oldAcross = along(viewport->getSize(), across);
        Point size = viewport->getSize();
        along(size, across) += d;
        viewport->setSize(size);
        if (other) {
            Point length = other->getSize();
            along(length, across) += d;
            other->setSize(length);
        }
        if (before) {
            Point at = viewport->getPosition();
            along(at, across) -= d;
            viewport->setPosition(at);
        }
        bar->setVisible(needed);
        // Content that exactly filled the viewport shrinks with it, or the new bar would cause
        // overflow in the other direction. With a bar 16 wide, a viewport and content of 200 both
        // become 184.
        if (needed && hadAutosize && along(C, across) == oldAcross) {
            Point c = content->getSize();
            along(c, across) -= t;
            content->setSize(c);
        }
    }
    // Read again because the steps above may have changed both sizes. Content of 300 in a viewport
    // of 200 gives a range of 0 to 100 and a block of two thirds of the track.
    const int V = along(viewport->getSize(), axis), E = along(content->getSize(), axis);
    bar->setRange(0, std::max(0, E - V), 1);
    bar->setValue(bar->getValue());
    bar->setBlockRatio(static_cast<float>(V) / static_cast<float>(E));
}

void Scrollpane::setContentSize(int w, int h) {
    resizeContent(w, h, false);
}

// The path by which a new content size reaches the bars and the offset. An unchanged size is
// skipped unless force is set, which initialise uses to set the bars up for the first time.
void Scrollpane::resizeContent(int w, int h, bool force) {
    if (!content) return;
    const Point V = viewport->getSize();
    if (fullSize) {
        // With only a vertical bar there is no way to scroll sideways, so the width is tied to the
        // viewport. In a viewport of 200 by 100, a request for 250 by 80 becomes 200 by 100.
        w = vertical && !horizontal ? V.x : std::max(w, V.x);
        h = horizontal && !vertical ? V.y : std::max(h, V.y);
    }
    if (!force && content->getSize() == Point(w, h)) return;
    content->setSize(w, h);
    // Has to be read before updateBar, which may clear the flag. The scroll update waits until
    // both bars have their new ranges.
    const bool hadAutosize = isAutosize();
    if (horizontal) updateBar(horizontal, vertical, 0, hadAutosize);
    if (vertical) updateBar(vertical, horizontal, 1, hadAutosize);
    if (hadAutosize && !isAutosize()) setAutosize(true);
    scrollUpdate();
}

void Scrollpane::ensureVisible(const Point& p) {
    const Point V = viewport->getSize();
    base::print("EnsureVisible %d,%d (%dx%d)\n", p.x, p.y, V.x, V.y);
    const Point o = getOffset();
    Point n;
    for (int axis = 0; axis < 2; ++axis) {
        const int oa = along(o, axis), pa = along(p, axis), va = along(V, axis);
        // Moves no further than needed on each axis. With a viewport of 100, the point 130 at
        // offset 0 gives 30, the point 20 at offset 50 gives 20, and a point already in view
        // leaves the offset alone.
        along(n, axis) = oa < pa - va ? pa - va : std::min(oa, pa);
    }
    setOffset(n.x, n.y);
    const Point result = getOffset();
    base::print("-> Offset %d,%d\n", result.x, result.y);
}

void Scrollpane::setFullSize(bool on) {
    fullSize = on;
    if (isAutosize())
        updateAutosize();
    else if (content)
        setContentSize(content->getSize().x, content->getSize().y);
}

void Scrollpane::updateAutosize() {
    // client equals this while initialise is still moving children into new content, so calls made
    // during that step do nothing.
    if (client == this || !content || !isAutosize()) return;
    const Point V = viewport->getSize();
    if (content->getChildCount() == 0) {
        if (fullSize)
            setContentSize(V.x, V.y);
        else
            setContentSize(0, 0);
        return;
    }
    Rect box;
    if (fullSize) {
        box = Rect(0, 0, V.x, V.y);
        // The children are measured with the content at viewport size, and the box starts from
        // that area, so the result is never smaller than the viewport.
        content->setSize(V);
        // A lone autosizing text box with anchor 0 is laid out first to get its own size, then
        // widened to cover at least the viewport. Its layout is suspended so that setting the size
        // does not start another pass midway.
        Textbox* text = content->getChildCount() == 1 ? cast<Textbox>(content->getChild(0)) : nullptr;
        if (text && text->isAutosize() && text->getAnchor() == 0) {
            if (!text->isLayoutSuspended()) text->updateLayout();
            text->suspendLayout();
            text->setSize(std::max(text->getSize().x, V.x), std::max(text->getSize().y, V.y));
            text->resumeLayout(true);
        }
    }
    for (Widget* c : *content) {
        // Hidden and empty children do not add to the scrollable area.
        if (!c->isVisible() || c->getSize().x <= 0 || c->getSize().y <= 0) continue;
        box.include(c->getRect());
    }
    setContentSize(box.width, box.height);
}

void Scrollpane::setSize(int width, int height) {
    Widget::setSize(width, height);
    if (isAutosize())
        updateAutosize();
    else if (content)
        setContentSize(content->getSize().x, content->getSize().y);
}

Point Scrollpane::getPreferredSize() const {
    // Answers with the current size, so the amount of content does not affect what the pane asks
    // for.
    return rect.size();
}

Widget* Scrollpane::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    // Only the settings are copied. The pointers to bars, viewport and content refer to this
    // pane's own parts, and initialise looks them up for each pane.
    if (Scrollpane* s = cast<Scrollpane>(w)) {
        s->fullSize = fullSize;
        s->showScrollbars = showScrollbars;
    }
    return w;
}

void Scrollpane::initialise(Root*, const PropertyMap& p) {
    // Both settings are read first because resizeContent at the end depends on them.
    if (const char* v = property(p, "showscrollbars")) showScrollbars = intProperty(v) != 0;
    if (const char* v = property(p, "fullsize")) fullSize = intProperty(v) != 0;
    vertical = getPart<Scrollbar>("_vscroll");
    horizontal = getPart<Scrollbar>("_hscroll");
    Widget* v = findPart("_client");
    viewport = v ? v : this;
    // The content: the viewport's first template part (not a bar when the pane is its own
    // viewport), or a new one that takes over the viewport's children and layout.
    content = nullptr;
    for (int i = 0; i < viewport->getPartCount() && !content; ++i) {
        Widget* part = viewport->getPart(static_cast<unsigned>(i));
        if (viewport != this || (part != vertical && part != horizontal)) content = part;
    }
    if (!content) {
        client = this;
        content = new Widget(Rect(0, 0, rect.width, rect.height), nullptr);
        content->setTemplatePart(true);
        content->setTangible(getTangible());
        while (viewport->getChildCount() > 0) content->add(viewport->getChild(0));
        content->setLayout(viewport->getLayout());
        // The layout now arranges the children inside the content; left on the viewport, it would
        // act on the content widget itself.
        viewport->setLayout(nullptr);
        viewport->add(content);
    }
    client = content;
    // Bound only now that content and viewport are set, since scrollUpdate uses both.
    auto update = [this](Scrollbar*, int) { scrollUpdate(); };
    if (vertical) vertical->eventChanged.bind(update);
    if (horizontal) horizontal->eventChanged.bind(update);
    // The bars and the offset are worked out for the current size too.
    resizeContent(content->getSize().x, content->getSize().y, true);
}

void Scrollpane::add(Widget* child, int index) {
    Widget::add(child, index);
}

bool Scrollpane::onMouseWheel(int delta) {
    if (Widget::onMouseWheel(delta)) return true;
    if (!content) return true;
    const Point C = content->getSize(), V = viewport->getSize(), at = content->getPosition();
    // A bar's change scrolls through the handlers, which may delete the pane.
    Root::Watch self(root, this);
    // The wheel scrolls vertically when the content is taller than the viewport and sideways
    // otherwise, by 10 for each unit of delta, whatever step the bar has.
    if (V.y < C.y) {
        if (vertical)
            vertical->setValue(vertical->getValue() - delta * 10);
        else
            content->setPosition(at.x, at.y + delta * 10);
    } else {
        if (horizontal)
            horizontal->setValue(horizontal->getValue() - delta * 10);
        else
            content->setPosition(at.x + delta * 10, at.y);
    }
    // Also pulls content without a bar back into range: with a viewport of 200 and content of 300
    // moved to -105, the offset becomes 100.
    if (self) scrollUpdate();
    return true;
}

// Scale box

ScaleBox::ScaleBox(const Rect& r, Skin* s) : Widget(r, s) {
    auto* c = new Widget(Rect(0, 0, r.width, r.height), nullptr);
    c->setTemplatePart(true);
    c->setTangible(2);
    add(c);
    c->setPosition(0, 0);
    // Set after the add, so the new widget is already a child of the box when it becomes the
    // client.
    client = c;
}

void ScaleBox::setScale(float s) {
    // Stored first because both updates below read it; it must not be zero. The client gets the
    // size that fills the box once scaled, so a box 200 wide at scale 2 has a client 100 wide.
    scale = s;
    client->setSize(toInt(static_cast<double>(static_cast<float>(rect.width) / s)),
                    toInt(static_cast<double>(static_cast<float>(rect.height) / s)));
    updateAutosize();
    updateTransform();
}

void ScaleBox::setSize(int width, int height) {
    Widget::setSize(width, height);
    client->setSize(toInt(static_cast<double>(static_cast<float>(width) / scale)),
                    toInt(static_cast<double>(static_cast<float>(height) / scale)));
}

void ScaleBox::setPosition(int x, int y) {
    Widget::setPosition(x, y);
    updateTransform();
}

Point ScaleBox::getPreferredSize() const {
    return rect.size();
}

void ScaleBox::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "scale")) setScale(floatProperty(v));
}

Widget* ScaleBox::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    ScaleBox* box = cast<ScaleBox>(w);
    // The copy's own client gives way to the copy of this box's client and its content.
    if (box && box->children.size() >= 2 && box->children[0].get() == box->client) {
        // Erasing destroys the widget that client points to, so client is redirected at once. The
        // copied client has moved down to index 0 and is the only part left.
        box->children.erase(box->children.begin());
        box->client = box->children[0].get();
        box->partCount = 1;
        box->setScale(box->scale);
    }
    return w;
}

void ScaleBox::updateAutosize() {
    // The client measures in unscaled units, so its preferred size is multiplied back: 100 by 40
    // at scale 1.5 asks for 150 by 60.
    client->setAutosize(isAutosize());
    if (!isAutosize()) return;
    const Point p = client->getPreferredSize();
    applyPreferredSize(Point(toInt(static_cast<double>(static_cast<float>(p.x) * scale)),
                             toInt(static_cast<double>(static_cast<float>(p.y) * scale))));
}

void ScaleBox::updateTransform() {
    if (!parent) return;
    Transform t = parent->getTransform();
    const float x = static_cast<float>(rect.x), y = static_cast<float>(rect.y);
    // The box's position is in the parent's units, so it is added before the matrix is scaled.
    // Under a plain parent, x of 10 and scale 2 put the client's point 5 at 10 + 5 * 2 = 20.
    t.tx += x * t.a + y * t.c;
    t.ty += x * t.b + y * t.d;
    t.a *= scale;
    t.b *= scale;
    t.c *= scale;
    t.d *= scale;
    transform = t;
    for (auto& c : children) c->updateTransform();
}

Widget* ScaleBox::getWidget(const Point& p, unsigned hash, bool all, bool parts, bool bounds) {
    // Bounds are tested here, before scaling, and the base call is told to skip them. In a box 200
    // wide at scale 0.5, the point 150 becomes 300 and would fail a test against the box's width.
    if (bounds && !(p.x >= 0 && p.x < rect.width && p.y >= 0 && p.y < rect.height)) return nullptr;
    if (!isVisible()) return nullptr;
    const Point scaled(toInt(static_cast<double>(static_cast<float>(p.x) / scale)),
                       toInt(static_cast<double>(static_cast<float>(p.y) / scale)));
    return Widget::getWidget(scaled, hash, all, parts, false);
}

} // namespace gui
