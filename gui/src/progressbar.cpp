/*
 * Draws a value as the length of a part named _progress, and lets a handle drag or resize its
 * parent. The bar measures its margins once in initialise; later changes of value, range or size
 * end in setValue, which lays the part out again. The handle stores the point of the press, and
 * each move turns the distance from it into a new rectangle for the parent.
 */
#include <gui/progressbar.h>
#include <gui/root.h>

#include "convert.h"
#include "widget_local.h"

#include <algorithm>
#include <cmath>

namespace gui {

ProgressBar::ProgressBar(const Rect& r, Skin* s, int o) : Widget(r, s), orientation(o) {}

// Until initialise has found the part, only the value is stored. A track of 200 with margins of 5,
// range 0 to 100 and value 50 gives a length of 190 * 0.5 = 95.
void ProgressBar::setValue(float v) {
    value = v;
    if (!bar || !bar->getParent(true)) return;
    const int E = along(bar->getParent(true)->getSize(), orientation);
    const float range = maximum - minimum;
    // An empty range has no length rather than a division by zero.
    const int length = range == 0
                           ? 0
                           : toInt(static_cast<double>((value - minimum) / range *
                                                       static_cast<float>(E - startMargin - endMargin)));
    Point size = bar->getSize();
    (orientation ? size.y : size.x) = length;
    bar->setSize(size);
    // The anchor is the progress bar's own, not the part's. Code 2 centres, so a length of 95 in
    // that track starts at 5 + 95 / 2 = 52; codes other than 2 and 4 leave the start alone.
    const int code = orientation ? (anchor >> 4) & 7 : anchor & 7;
    Point at = bar->getPosition();
    int& p = orientation ? at.y : at.x;
    if (code == 4)
        p = E - length;
    else if (code == 2)
        p = startMargin + (E - startMargin - endMargin - length) / 2;
    bar->setPosition(at);
}

void ProgressBar::setRange(float lo, float hi) {
    minimum = lo;
    maximum = hi;
    setValue(value);
}

Widget* ProgressBar::setBarColour(int rgb) {
    if (bar) bar->setColour(static_cast<unsigned>(rgb) & 0xFFFFFFu, 1);
    return bar;
}

void ProgressBar::setSize(int width, int height) {
    Widget::setSize(width, height);
    setValue(value);
}

void ProgressBar::initialise(Root*, const PropertyMap& p) {
    bar = findPart("_progress");
    if (isText(property(p, "orientation"), "vertical")) orientation = 1;
    if (const char* v = property(p, "min")) minimum = floatProperty(v);
    if (const char* v = property(p, "max")) maximum = floatProperty(v);
    if (const char* v = property(p, "value")) value = floatProperty(v);
    // Must run after the orientation is read and before setValue resizes the part, since the
    // margins come from its initial place: at 5 with length 190 in 200, the end margin is 5.
    if (bar && bar->getParent(true)) {
        startMargin = along(bar->getPosition(), orientation);
        endMargin = along(bar->getParent(true)->getSize(), orientation) - startMargin -
                    along(bar->getSize(), orientation);
    }
    const char* colour = property(p, "barcolour");
    if (bar && colour && colour[0] == '#') setBarColour(static_cast<int>(strtoul(colour + 1, nullptr, 16)));
    setValue(value);
}

// Drag handle

Widget* DragHandle::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (DragHandle* d = cast<DragHandle>(w)) {
        d->mode = mode;
        d->clamp = clamp;
    }
    return w;
}

void DragHandle::initialise(Root*, const PropertyMap& p) {
    const char* m = property(p, "mode");
    if (isText(m, "size")) mode = 1;
    if (isText(m, "move")) mode = 0;
    if (const char* v = property(p, "clamp")) clamp = intProperty(v) != 0;
}

void DragHandle::onMouseButton(const Point& position, int pressed, int released) {
    Root::Watch self(root, this);
    Widget::onMouseButton(position, pressed, released);
    // The base call may run handlers that delete this handle, so the member is written only while
    // the watch still holds.
    if (self && pressed) grab = position;
}

namespace {

// One axis of a resize by a handle at hx with extent hw; the axis' anchor code picks the edge.
void resizeAxis(int code, int d, int hx, int hw, bool clamp, int limit, int& x, int& w) {
    // The far edge stays fixed. With x 50, w 100, a handle 10 wide at 0 and d 95, the width 5 is
    // raised to 10 and x goes back from 145 to 140.
    if (code == 1) {
        int nx = x + d, nw = w - d;
        const int least = hx + hw;
        if (nw < least) {
            nx -= least - nw;
            nw = least;
        }
        if (clamp && nw > x + w) {
            nx += nw - (x + w);
            nw = x + w;
        }
        x = nx;
        w = nw;
    } else if (code == 4) {
        // Here x stays fixed, and the width cannot shrink below the distance from the handle's
        // start to the far edge.
        int nw = std::max(w + d, w - hx);
        if (clamp) nw = std::min(nw, limit - x);
        w = nw;
    }
}

} // namespace

void DragHandle::onMouseMove(const Point& from, const Point& to, int buttons) {
    Root::Watch self(root, this);
    Widget::onMouseMove(from, to, buttons);
    if (!self || !buttons || !isHovered()) return;
    Widget* target = getParent();
    if (!target) return;
    // Measured from the press, not from the last move: the handle travels with its parent, so this
    // is the distance still to cover.
    const Point d = to - grab;
    const Widget* outer = target->getParent();
    const Point P = outer ? outer->getSize() : Point(0, 0);
    Rect r = target->getRect();
    if (mode == 0) {
        Point at = r.position() + d;
        if (clamp && outer) {
            // The limit uses the handle's size, not the target's, and the outer max lets 0 win
            // when the handle is larger than the space.
            at.x = std::max(std::min(at.x, P.x - rect.width), 0);
            at.y = std::max(std::min(at.y, P.y - rect.height), 0);
        }
        if (at != r.position()) target->setPosition(at);
        return;
    }
    const bool limit = clamp && outer;
    resizeAxis(anchor & 0xF, d.x, rect.x, rect.width, limit, P.x, r.x, r.width);
    resizeAxis(anchor >> 4, d.y, rect.y, rect.height, limit, P.y, r.y, r.height);
    if (r.position() != target->getPosition()) target->setPosition(r.position());
    if (r.size() != target->getSize()) target->setSize(r.size());
}

} // namespace gui
