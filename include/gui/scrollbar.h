#pragma once

// An int value in a range, shown by a block part moving along a track; stepped by the
// increment and decrement parts and the wheel, set by dragging the block.

#include <gui/widget.h>

#include <base/delegate.h>

namespace gui {

class Scrollbar : public Widget {
    GUI_WIDGET_TYPE(Scrollbar, Widget)
public:
    Scrollbar(const Rect& rect, Skin* skin, int minimum = 0, int maximum = 100);

    Delegate<void(Scrollbar*, int)> eventChanged;

    void setValue(int value);
    int getValue() const { return value; }
    int getStep() const { return step; }
    int getOrientation() const { return orientation; }
    // Minimum and maximum.
    Point getRange() const { return Point(minimum, maximum); }
    void setRange(int minimum, int maximum, int step);
    // The block's length along the track as a share of the track, at least 16.
    void setBlockRatio(float ratio);
    void updateBlock();
    Widget* getBlock() const { return block; }

    void setSize(int width, int height) override;
    using Widget::setSize;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    bool onMouseWheel(int delta) override;

private:
    // The block's track length and the block's length along the axis.
    int trackLength() const;
    int blockLength() const;

    int orientation = 1;
    int minimum;
    int maximum;
    int value;
    int step = 1;
    Point grab;
    Widget* block = nullptr; // a template part
};

} // namespace gui
