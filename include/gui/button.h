#pragma once

// Buttons with an optional icon part and a pressed event, and check boxes that keep an on/off
// state (the selected flag) and, in drag mode, copy it onto boxes the pointer is dragged over.

#include <gui/label.h>

#include <base/delegate.h>

namespace gui {

class Icon;
class IconList;

// An "_icon" template part of the owner; not owned.
class IconInterface {
public:
    void initialise(Widget* owner, Root* root, const PropertyMap& properties);
    void setIcon(int index);
    void setIcon(const char* name);
    void setIcon(const IconList* list, int icon, int selected);
    int getIcon() const;
    const IconList* getIconList() const;
    void setSelectedIcon(int index);
    void setSelectedIcon(const char* name);
    int getSelectedIcon() const;
    // rgb with alpha 0-1 as the part's custom colour.
    void setIconColour(int rgb, float alpha);
    Icon* getIconWidget() const { return icon; }

protected:
    Icon* icon = nullptr;
};

class Button : public Label, public IconInterface {
    GUI_WIDGET_TYPE(Button, Label)
public:
    Button(const Rect& rect, Skin* skin, const char* caption = nullptr);

    Delegate<void(Button*)> eventPressed;

    void setCaption(const char* text) override;
    const char* getCaption() const override;

    void draw() override;
    Point getPreferredSize() const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void updateAutosize() override;
};

class Checkbox : public Button {
    GUI_WIDGET_TYPE(Checkbox, Button)
public:
    Checkbox(const Rect& rect, Skin* skin, const char* caption = nullptr) : Button(rect, skin, caption) {}

    Delegate<void(Button*)> eventChanged;

    void setChecked(bool checked) { setSelected(checked); }
    bool isChecked() const { return isSelected(); }
    void setDragMode(bool on) { drag = on; }
    bool getDragMode() const { return drag; }

    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;
    void onKey(int key, uint16_t character, int modifiers) override;

private:
    void toggle();
    bool drag = false;
};

} // namespace gui
