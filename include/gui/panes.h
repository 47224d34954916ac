#pragma once

// Panes that arrange their children: in a row or a column split by draggable sashes, as
// pages one at a time under a strip of tabs, or as a body folding away under a header.

#include <gui/button.h>

#include <base/delegate.h>

namespace gui {

class SplitPane : public Widget {
    GUI_WIDGET_TYPE(SplitPane, Widget)
public:
    // Orientation 0 puts the panes side by side, 1 stacks them.
    SplitPane(const Rect& rect, Skin* skin, int orientation = 1)
        : Widget(rect, skin), orientation(orientation) {}

    int getOrientation() const { return orientation; }
    int getMinimum() const { return minimum; }
    int getResizeMode() const { return resizeMode; }
    // The sash after pane i; null when there is none.
    Widget* getSash(int i) const { return i < 0 ? nullptr : getPart(static_cast<unsigned>(i)); }

    void setSize(int width, int height) override;
    using Widget::setSize;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void add(Widget* child, int index) override;
    using Widget::add;
    bool remove(Widget* child) override;
    void updateLayout() override;
    void updateAutosize() override {}
    Widget* getWidget(const Point& point, unsigned hash, bool all, bool parts, bool bounds) override;
    using Widget::getWidget;

private:
    void bindSash(Widget* sash);
    void clampSashes();
    void dragSash(Widget* sash, const Point& at, int buttons);
    // A copy of the sash template at the front of the parts.
    Widget* addSashCopy();
    int thickness() const;

    int orientation;
    int grab = -100;
    int activeSash = 0;
    int minimum = 0;
    int resizeMode = 0;
    Widget* sash = nullptr; // a template part
};

class TabbedPane : public Widget {
    GUI_WIDGET_TYPE(TabbedPane, Widget)
public:
    TabbedPane(const Rect& rect, Skin* skin) : Widget(rect, skin) {}

    Delegate<void(TabbedPane*)> eventTabChanged;

    // A null page makes a plain one; a negative index appends.
    Widget* addPage(const char* name, Widget* page = nullptr, int index = -1);
    void removePage(int index, bool deletePage = true);
    void removePage(const char* name, bool deletePage = true);
    void selectTab(int index);
    void selectTab(const char* name);
    int getPageCount() const;
    Widget* getPage(int index) const;
    Widget* getPage(const char* name) const;
    Widget* getCurrentPage() const { return getPage(current); }
    int getCurrentIndex() const { return current; }
    const char* getPageName(int index) const;
    const char* getCurrentPageName() const { return getPageName(current); }
    int indexOfPage(const char* name) const;
    Button* getTab(int index) const;

    void initialise(Root* root, const PropertyMap& properties) override;
    void add(Widget* child, int index) override;
    using Widget::add;

private:
    void layoutTabs();
    void tabPressed(Button* pressed);
    // Strip part index of page i's tab.
    int tabIndex(int page) const;
    // Shows page i alone with its tab selected; no event.
    void showPage(int index);

    Button* tab = nullptr;      // a template part
    Widget* tabStrip = nullptr; // a template part
    Widget* pages = nullptr;    // a template part or this
    int current = -1;
};

class CollapsePane : public Widget {
    GUI_WIDGET_TYPE(CollapsePane, Widget)
public:
    CollapsePane(const Rect& rect, Skin* skin) : Widget(rect, skin) {}

    Delegate<void(CollapsePane*, bool)> eventChecked;

    void setExpanded(bool expanded);
    bool isExpanded() const { return !collapsed; }
    void setCaption(const char* text);
    const char* getCaption() const;
    void setChecked(bool checked);
    bool isChecked() const;
    // Dragging the header moves the pane.
    void setMoveable(bool moveable);
    bool isMoveable() const { return moveable; }

    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void updateAutosize() override;

private:
    Button* header = nullptr;  // a template part
    Checkbox* check = nullptr; // a template part
    bool collapsed = false;
    bool moveable = false;
    Point grab;
};

} // namespace gui
