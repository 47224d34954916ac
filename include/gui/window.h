#pragma once

// A frame moved by its caption, resized by its corner part and closed by its close part; and
// a transient panel that closes when the focus leaves it and its nested popups.

#include <gui/button.h>

#include <base/delegate.h>

#include <memory>
#include <vector>

namespace gui {

class Window : public Widget, public IconInterface {
    GUI_WIDGET_TYPE(Window, Widget)
public:
    Window(const Rect& rect, Skin* skin) : Widget(rect, skin) {}

    Delegate<void(Window*)> eventClosed;

    void setCaption(const char* text);
    const char* getCaption() const;
    void setMinimumSize(int width, int height);
    const Point& getMinimumSize() const { return minimumSize; }

    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;

private:
    // Raises the window and keeps a left press as the grab point.
    void press(const Point& position, int pressed);

    Button* caption = nullptr; // a template part
    Point grab;
    Point minimumSize{80, 40};
};

class Popup : public Widget {
    GUI_WIDGET_TYPE(Popup, Widget)
public:
    Popup(const Rect& rect, Skin* skin);
    ~Popup() override;

    // Shown on the Root's root widget at a point; owner's popup, if any, lists this one.
    void show(Root* root, const Point& position, Widget* owner);
    // Beside the owner: 0 left, 1 right, 2 above, 3 below.
    void show(Widget* owner, int side);
    void hide();
    // An item from a template, stacked below the last; null when the template is unknown.
    Widget* addItem(Root* root, const char* templateName, const char* name, const char* caption,
                    Delegate<void(Button*)> pressed);
    const std::vector<Popup*>& getSubPopups() const { return subPopups; }

    void initialise(Root* root, const PropertyMap& properties) override;

private:
    // Binds w's lost-focus event to this popup's focus watch.
    void watch(Widget* w);
    void focusLost();

    std::vector<Popup*> subPopups; // not owned
    std::vector<Popup*> listedBy;  // popups whose subPopups hold this one
    // Null once the popup is gone, for focus watches left on other widgets.
    std::shared_ptr<Popup*> self;
    bool hiding = false;
};

} // namespace gui
