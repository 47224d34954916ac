#pragma once

// One entry of an icon list, and a whole renderer image, as widgets.

#include <gui/widget.h>

namespace gui {

class IconList;

class Icon : public Widget {
    GUI_WIDGET_TYPE(Icon, Widget)
public:
    Icon(const Rect& rect, Skin* skin);

    void setIcon(int index);
    // Looked up in the list: "Error: Icon %s not found" for an unknown name.
    void setIcon(const char* name);
    void setIcon(const IconList* list, int icon, int selected);
    void setSelectedIcon(int index) { selectedIcon = index; }
    void setSelectedIcon(const char* name);
    void setAngle(float radians) { angle = radians; }
    const IconList* getIconList() const { return iconList; }
    int getIcon() const { return icon; }
    int getSelectedIcon() const { return selectedIcon; }
    float getAngle() const { return angle; }
    // The list's entry of the current icon; null without one.
    const Rect* getIconEntry() const;

    void draw() override;
    Point getPreferredSize() const override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;

private:
    const IconList* iconList = nullptr; // not owned
    int icon = 0;
    int selectedIcon = -1;
    float angle = 0;
};

class Image : public Widget {
    GUI_WIDGET_TYPE(Image, Widget)
public:
    Image(const Rect& rect, Skin* skin);

    void setImage(const char* name);
    void setImage(int index);
    int getImage() const { return image; }
    float getAngle() const { return angle; }

    void draw() override;
    Point getPreferredSize() const override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;

private:
    int image = -1;
    float angle = 0;
};

} // namespace gui
