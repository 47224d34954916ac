#pragma once

// A bar part stretched in proportion to a value, and a handle that moves or resizes its
// parent widget when dragged.

#include <gui/widget.h>

namespace gui {

class ProgressBar : public Widget {
    GUI_WIDGET_TYPE(ProgressBar, Widget)
public:
    // Orientation 0 grows the bar's width, 1 its height.
    ProgressBar(const Rect& rect, Skin* skin, int orientation = 0);

    void setValue(float value);
    float getValue() const { return value; }
    float getMinimum() const { return minimum; }
    float getMaximum() const { return maximum; }
    void setRange(float minimum, float maximum);
    // The bar part's colour; the part, null without one.
    Widget* setBarColour(int rgb);
    Widget* getBar() const { return bar; }
    int getOrientation() const { return orientation; }

    void setSize(int width, int height) override;
    using Widget::setSize;
    void initialise(Root* root, const PropertyMap& properties) override;

private:
    float minimum = 0;
    float maximum = 1;
    float value = 1;
    int startMargin = 0;
    int endMargin = 0;
    int orientation = 0;
    Widget* bar = nullptr; // a template part
};

// Mode 0 moves the parent, 1 resizes it on the edges given by the handle's own anchor.
class DragHandle : public Widget {
    GUI_WIDGET_TYPE(DragHandle, Widget)
public:
    DragHandle(const Rect& rect, Skin* skin) : Widget(rect, skin) {}

    int getMode() const { return mode; }
    bool getClamp() const { return clamp; }

    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;

private:
    int mode = 0;
    bool clamp = false;
    Point grab;
};

} // namespace gui
