// Progress bars, spin boxes, scroll bars and drag handles.

#include <gui/button.h>
#include <gui/progressbar.h>
#include <gui/root.h>
#include <gui/scrollbar.h>
#include <gui/spinbox.h>
#include <gui/textbox.h>

#include "convert.h"
#include "widget_local.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace gui {

namespace {} // namespace

// Progress bar

ProgressBar::ProgressBar(const Rect& r, Skin* s, int o) : Widget(r, s), orientation(o) {}

// The bar takes the value's share of its parent's size less both margins: with 200 pixels, margins
// of 2 and a range of 0 to 100, value 25 gives 49. Without a bar the value is only stored.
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
    // The low bits of the anchor hold the code for x, the bits from 4 up the one for y. Code 4
    // keeps the bar at the far end, 2 centres it between the margins, and other codes leave its
    // position alone.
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

// The base call comes first, because the bar's length is worked out from its parent's size, which
// may change there.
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
    if (bar && bar->getParent(true)) {
        // The margins are read from the bar as laid out, before setValue changes its length. A bar
        // at 4 with length 192 in 200 pixels leaves 4 on both sides.
        startMargin = along(bar->getPosition(), orientation);
        endMargin = along(bar->getParent(true)->getSize(), orientation) - startMargin -
                    along(bar->getSize(), orientation);
    }
    const char* colour = property(p, "barcolour");
    if (bar && colour && colour[0] == '#') setBarColour(static_cast<int>(strtoul(colour + 1, nullptr, 16)));
    setValue(value);
}

// Spin boxes

template <class T>
SpinboxT<T>::SpinboxT(const Rect& r, Skin* s, const char* f) : Widget(r, s), format(f) {}

template <class T>
void SpinboxT<T>::setValue(T v, bool notify) {
    // The text is rewritten even when the value stays the same, so 999 typed with a maximum of 100
    // turns into 100. The event needs both a real change and notify.
    const T c = v < minimum ? minimum : std::min(v, maximum);
    if (text) {
        char buffer[64];
        int n = 0;
        if constexpr (std::is_same_v<T, float>)
            snprintf(buffer, sizeof buffer, format, static_cast<double>(c), &n);
        else
            snprintf(buffer, sizeof buffer, format, c, &n);
        text->setText(buffer);
    }
    if (c != value) {
        value = c;
        if (notify) fireValueChanged();
    }
}

template <class T>
void SpinboxT<T>::setRange(T lo, T hi) {
    minimum = lo;
    maximum = hi;
    setValue(value, true);
}

template <class T>
void SpinboxT<T>::setStep(T s, T w) {
    step = s;
    wheelStep = w;
}

template <class T>
void SpinboxT<T>::commitText(bool notify) {
    // Text is read back only after textChanged has accepted an edit. Float text carries six
    // significant digits, so reading it without need would turn 1234.5678 into 1234.57.
    if (dirty) parseText(notify);
}

template <class T>
void SpinboxT<T>::parseText(bool notify) {
    T v = 0;
    int n = 0;
    const char* t = text && text->getText() ? text->getText() : "";
    // sscanf does not count %n, so a result of 1 means the number was read. Empty text or a lone
    // sign becomes 0, which setValue then clamps.
    if (sscanf(t, format, &v, &n) != 1) v = 0;
    setValue(v, notify);
    // Cleared last, so a change reported while setValue rewrites the text cannot leave the flag
    // set.
    dirty = false;
}

template <class T>
void SpinboxT<T>::setSuffix(const char* suffix) {
    if (text) text->setSuffix(suffix);
}

template <class T>
int SpinboxT<T>::consumed(const char* s) const {
    T v = 0;
    // Stays -1 when no number can be read, since sscanf then never reaches %n, and so matches no
    // text length.
    int n = -1;
    sscanf(s, format, &v, &n);
    return n;
}

template <class T>
void SpinboxT<T>::textChanged(const char* typed) {
    const std::string t = typed ? typed : "";
    const int length = static_cast<int>(t.size());
    // The whole text has to be consumed: of "12a" only 2 of 3 characters are read, so it is
    // refused and the last accepted text put back. A lone "-" passes the second test because "-0"
    // is read to its end.
    bool accepted = t.empty() || consumed(t.c_str()) == length;
    // A sign or a decimal point alone, while the number is being typed.
    if (!accepted && length <= 2) accepted = consumed((t + "0").c_str()) == length + 1;
    if (accepted) {
        dirty = true;
        lastText = copyText(t.c_str());
    } else if (text) {
        text->setText(lastText ? lastText.get() : "");
    }
}

template <class T>
void SpinboxT<T>::copyTo(SpinboxT& copy) const {
    copy.minimum = minimum;
    copy.maximum = maximum;
    copy.step = step;
    copy.wheelStep = wheelStep;
    copy.value = value;
    // Rewrites the copy's text, which its own initialise wrote from the default value.
    copy.setValue(value, false);
}

template <class T>
void SpinboxT<T>::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "value")) value = static_cast<T>(floatProperty(v));
    if (const char* v = property(p, "min")) minimum = static_cast<T>(floatProperty(v));
    if (const char* v = property(p, "max")) maximum = static_cast<T>(floatProperty(v));
    if (const char* v = property(p, "step")) step = wheelStep = static_cast<T>(floatProperty(v));
    text = getPart<Textbox>("_text");
    if (const char* v = property(p, "suffix"); v && text) text->setSuffix(v);
    if (text) {
        text->eventChanged.bind([this](Textbox*, const char* t) { textChanged(t); });
        text->eventSubmit.bind([this](Textbox*) { commitText(true); });
        text->eventLostFocus.bind([this](Widget*) { commitText(true); });
        // A number still being typed is taken over silently first, so the wheel steps from it and
        // not from the older value.
        text->eventMouseWheel.bind([this](Widget*, int d) {
            commitText(false);
            setValue(static_cast<T>(value + static_cast<T>(d) * wheelStep), true);
        });
    }
    if (Button* inc = getPart<Button>("_inc"))
        inc->eventPressed.bind([this](Button*) { setValue(static_cast<T>(value + step), true); });
    if (Button* dec = getPart<Button>("_dec"))
        dec->eventPressed.bind([this](Button*) { setValue(static_cast<T>(value - step), true); });
    setValue(value, false);
}

// The member templates are defined in this source file, so another value type would need its own
// line here to link.
template class SpinboxT<int>;
template class SpinboxT<float>;

// One format serves for writing and reading. The closing %n reports how many characters were
// handled, and is the reason snprintf is also given &n.
Spinbox::Spinbox(const Rect& r, Skin* s) : SpinboxT<int>(r, s, "%d%n") {
    minimum = -100000;
    maximum = 100000;
    setValue(0, true);
}

void Spinbox::fireValueChanged() {
    fire(eventValueChanged, this, value);
}

Widget* Spinbox::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Spinbox* s = cast<Spinbox>(w)) copyTo(*s);
    return w;
}

SpinboxFloat::SpinboxFloat(const Rect& r, Skin* s) : SpinboxT<float>(r, s, "%g%n") {
    minimum = -1000000.0f;
    maximum = 1000000.0f;
    setValue(0, true);
}

void SpinboxFloat::fireValueChanged() {
    fire(eventValueChanged, this, value);
}

Widget* SpinboxFloat::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (SpinboxFloat* s = cast<SpinboxFloat>(w)) copyTo(*s);
    return w;
}

// Scroll bar

Scrollbar::Scrollbar(const Rect& r, Skin* s, int lo, int hi)
    : Widget(r, s), minimum(lo), maximum(hi), value(lo) {}

int Scrollbar::trackLength() const {
    return block && block->getParent(true) ? along(block->getParent(true)->getSize(), orientation) : 0;
}

int Scrollbar::blockLength() const {
    return block ? along(block->getSize(), orientation) : 0;
}

// The block moves before the event fires, so a handler finds it in place. A value that is
// unchanged after clamping does neither.
void Scrollbar::setValue(int v) {
    const int c = v < minimum ? minimum : std::min(v, maximum);
    if (c == value) return;
    value = c;
    updateBlock();
    fire(eventChanged, this, value);
}

// An upper limit below the lower one is raised to it, which gives an empty range. A value still
// inside the limits raises no event.
void Scrollbar::setRange(int lo, int hi, int s) {
    minimum = lo;
    step = s;
    maximum = std::max(hi, lo);
    setValue(value);
}

void Scrollbar::updateBlock() {
    if (!block) return;
    if (minimum >= maximum) {
        block->setPosition(0, 0);
        return;
    }
    // The product is formed in 64 bits, as a long range times the free travel can exceed an int.
    // Value 75 of 0 to 300, with a track of 200 and a block of 40, gives 75 * 160 / 300 = 40.
    const long long p =
        static_cast<long long>(value - minimum) * (trackLength() - blockLength()) / (maximum - minimum);
    const int at = static_cast<int>(p);
    if (orientation)
        block->setPosition(0, at);
    else
        block->setPosition(at, 0);
}

void Scrollbar::setBlockRatio(float ratio) {
    if (!block) return;
    const int T = trackLength();
    int L = toInt(std::floor(static_cast<double>(T) * static_cast<double>(ratio) + 0.5));
    // The track length wins over the least size of 16. In a track of 200, a ratio of 0.01 rounds
    // to 2 and becomes 16.
    L = std::min(std::max(L, 16), T);
    Point size = block->getSize();
    (orientation ? size.y : size.x) = L;
    block->setSize(size);
    updateBlock();
}

void Scrollbar::setSize(int width, int height) {
    Widget::setSize(width, height);
    updateBlock();
}

Widget* Scrollbar::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Scrollbar* s = cast<Scrollbar>(w)) {
        s->minimum = minimum;
        s->maximum = maximum;
        s->value = value;
        s->orientation = orientation;
        s->step = step;
    }
    return w;
}

void Scrollbar::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "min")) minimum = intProperty(v);
    if (const char* v = property(p, "max")) maximum = std::max(intProperty(v), minimum);
    const char* start = property(p, "value");
    const int number = intProperty(start ? start : "0");
    if (isText(property(p, "orientation"), "horizontal")) orientation = 0;
    block = findPart("_block");
    if (Button* dec = getPart<Button>("_dec"))
        dec->eventMouseDown.bind([this](Widget*, const Point&, int) { setValue(value - step); });
    if (Button* inc = getPart<Button>("_inc"))
        inc->eventMouseDown.bind([this](Widget*, const Point&, int) { setValue(value + step); });
    if (block) {
        // grab is the point inside the block where the drag began; a negative x means that no drag
        // is going on.
        block->eventMouseDown.bind([this](Widget*, const Point& at, int) {
            if (minimum < maximum) grab = at;
        });
        block->eventMouseMove.bind([this](Widget*, const Point& at, int buttons) {
            if (!buttons || grab.x < 0) {
                grab.x = -1;
                return;
            }
            // The block follows the pointer, so at minus grab is the distance still to go. The
            // value comes from reversing updateBlock: position 40 of 160 free pixels in a range of
            // 0 to 300 gives 75. Equal lengths leave no travel to divide by.
            const int T = trackLength(), B = blockLength();
            if (T == B) return;
            const Point p = block->getPosition() + (at - grab);
            setValue(static_cast<int>(minimum + static_cast<long long>(maximum - minimum) *
                                                    along(p, orientation) / (T - B)));
        });
    }
    // Starting one lower makes setValue see a change for a start value inside the range, so the
    // block is placed and the event fired even if that value was already held.
    value = number - 1;
    setValue(number);
}

void Scrollbar::onMouseButton(const Point& position, int pressed, int released) {
    Widget::onMouseButton(position, pressed, released);
}

bool Scrollbar::onMouseWheel(int delta) {
    setValue(value - delta * step);
    return true;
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
    // The press point is kept in the handle's own space. The base handler may have deleted the
    // handle, hence the check.
    if (self && pressed) grab = position;
}

namespace {

// One axis of a resize by a handle at hx with extent hw; the axis' anchor code picks the edge.
void resizeAxis(int code, int d, int hx, int hw, bool clamp, int limit, int& x, int& w) {
    // The near edge moves and the far one stays. With x 100, w 200 and a handle ending at 10, d
    // 195 would leave a width of 5, so the result is 10 at x 290, still ending at 300. With clamp,
    // d -130 stops at x 0 and w 300.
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
        // The handle keeps its distance from the far edge, so the width stops where the handle
        // would reach 0: 200 wide with the handle at 190 shrinks to 10 at the least.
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
    const Point d = to - grab;
    const Widget* outer = target->getParent();
    const Point P = outer ? outer->getSize() : Point(0, 0);
    Rect r = target->getRect();
    if (mode == 0) {
        Point at = r.position() + d;
        if (clamp && outer) {
            at.x = std::max(std::min(at.x, P.x - rect.width), 0);
            at.y = std::max(std::min(at.y, P.y - rect.height), 0);
        }
        if (at != r.position()) target->setPosition(at);
        return;
    }
    const bool limit = clamp && outer;
    // Each axis is resized by its own part of the anchor, and a code other than 1 or 4 leaves that
    // axis unchanged.
    resizeAxis(anchor & 0xF, d.x, rect.x, rect.width, limit, P.x, r.x, r.width);
    resizeAxis(anchor >> 4, d.y, rect.y, rect.height, limit, P.y, r.y, r.height);
    if (r.position() != target->getPosition()) target->setPosition(r.position());
    if (r.size() != target->getSize()) target->setSize(r.size());
}

} // namespace gui
