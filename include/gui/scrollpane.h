#pragma once

// A content widget seen through a viewport, with scroll bars kept in step; and a box that
// draws and hit-tests its content scaled about its top-left corner.

#include <gui/widget.h>

#include <base/delegate.h>

namespace gui {

class Scrollbar;

class Scrollpane : public Widget {
    GUI_WIDGET_TYPE(Scrollpane, Widget)
public:
    Scrollpane(const Rect& rect, Skin* skin);

    Delegate<void(Scrollpane*)> eventScrolled;

    void setContentSize(int width, int height);
    Point getContentSize() const;
    Widget* getViewport() const { return viewport; }
    Widget* getContent() const { return content; }
    // Minus the content's position in the viewport.
    Point getOffset() const;
    void setOffset(int x, int y);
    // Scrolls so that the content point p shows; prints the request and the result.
    void ensureVisible(const Point& p);
    void setFullSize(bool fullSize);
    bool getFullSize() const { return fullSize; }
    bool getShowScrollbars() const { return showScrollbars; }
    Scrollbar* getVerticalScrollbar() const { return vertical; }
    Scrollbar* getHorizontalScrollbar() const { return horizontal; }

    void setSize(int width, int height) override;
    using Widget::setSize;
    Point getPreferredSize() const override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void add(Widget* child, int index) override;
    using Widget::add;
    bool onMouseWheel(int delta) override;
    void updateAutosize() override;

private:
    // setContentSize; with force also when the size stays.
    void resizeContent(int width, int height, bool force);
    // Reads the offset from the bars (or the content) and applies it.
    void scrollUpdate();
    // Shows or hides one bar for the content and sets its range.
    void updateBar(Scrollbar* bar, Scrollbar* other, int axis, bool hadAutosize);

    bool showScrollbars = true;
    bool fullSize = true;
    Scrollbar* vertical = nullptr;   // a template part
    Scrollbar* horizontal = nullptr; // a template part
    Widget* viewport = this;
    Widget* content = nullptr; // a template part of the viewport
};

class ScaleBox : public Widget {
    GUI_WIDGET_TYPE(ScaleBox, Widget)
public:
    ScaleBox(const Rect& rect, Skin* skin);

    void setScale(float scale);
    float getScale() const { return scale; }

    void setPosition(int x, int y) override;
    void setSize(int width, int height) override;
    using Widget::setPosition;
    using Widget::setSize;
    Point getPreferredSize() const override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void updateAutosize() override;
    void updateTransform() override;
    Widget* getWidget(const Point& point, unsigned hash, bool all, bool parts, bool bounds) override;
    using Widget::getWidget;

private:
    float scale = 1;
};

} // namespace gui
