/*
 * Keeps an integer within a range and shows it as the place of a block inside a track. Buttons,
 * wheel, dragging and outside callers all go through setValue, which clamps, moves the block and
 * then fires eventChanged. updateBlock turns the value into a position, and the drag handler in
 * initialise does the reverse.
 */
#include <gui/button.h>
#include <gui/root.h>
#include <gui/scrollbar.h>

#include "convert.h"
#include "widget_local.h"

#include <algorithm>

namespace gui {

Scrollbar::Scrollbar(const Rect& r, Skin* s, int lo, int hi)
    : Widget(r, s), minimum(lo), maximum(hi), value(lo) {}

int Scrollbar::trackLength() const {
    return block && block->getParent(true) ? along(block->getParent(true)->getSize(), orientation) : 0;
}

int Scrollbar::blockLength() const {
    return block ? along(block->getSize(), orientation) : 0;
}

void Scrollbar::setValue(int v) {
    const int c = v < minimum ? minimum : std::min(v, maximum);
    // An unchanged value fires nothing, which also ends loops where a handler sets the same value
    // again. The event comes last, so handlers see the new value and block position.
    if (c == value) return;
    value = c;
    updateBlock();
    fire(eventChanged, this, value);
}

void Scrollbar::setRange(int lo, int hi, int s) {
    minimum = lo;
    step = s;
    maximum = std::max(hi, lo);
    // If the value still fits, this does not move the block; Scrollpane follows up with
    // setBlockRatio, which does.
    setValue(value);
}

void Scrollbar::updateBlock() {
    if (!block) return;
    if (minimum >= maximum) {
        block->setPosition(0, 0);
        return;
    }
    // Multiplied in 64 bits, as a wide range times the track could overflow an int. For range 0 to
    // 100, value 50, track 200 and block 40, this is 50 * 160 / 100 = 80.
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
    // The track length is applied last and wins over the minimum of 16: a track of 10 gives a
    // block of 10.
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
        // Assigned directly rather than through setValue, so copying fires no event.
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
        block->eventMouseDown.bind([this](Widget*, const Point& at, int) {
            if (minimum < maximum) grab = at;
        });
        block->eventMouseMove.bind([this](Widget*, const Point& at, int buttons) {
            // A negative grab.x means that no drag is under way.
            if (!buttons || grab.x < 0) {
                grab.x = -1;
                return;
            }
            const int T = trackLength(), B = blockLength();
            // A block that fills the track has nowhere to go, and the division below would be by
            // zero.
            if (T == B) return;
            const Point p = block->getPosition() + (at - grab);
            // With the same numbers, a block dragged from 80 to 96 gives 96 * 100 / 160 = 60.
            // Positions past the ends are left to the clamp in setValue.
            setValue(static_cast<int>(minimum + static_cast<long long>(maximum - minimum) *
                                                    along(p, orientation) / (T - B)));
        });
    }
    // Starting one below makes a number within the range count as a change, so the block is
    // placed.
    value = number - 1;
    setValue(number);
}

void Scrollbar::onMouseButton(const Point& position, int pressed, int released) {
    Widget::onMouseButton(position, pressed, released);
}

bool Scrollbar::onMouseWheel(int delta) {
    setValue(value - delta * step);
    // Handled even at the ends of the range, so the wheel does not go on to a parent.
    return true;
}

} // namespace gui
