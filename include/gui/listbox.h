#pragma once

// A list box draws its items as rows shaped by hidden template parts ("_check", "_icon",
// "_text") under a vertical scroll bar; a combo box is a text part with a drop-down list box
// that opens on the root widget above everything else.

#include <gui/itemlist.h>
#include <gui/widget.h>

#include <base/delegate.h>

namespace gui {

class Combobox;
class Icon;
class IconList;
class Scrollbar;

class Listbox : public Widget, public ItemList {
    GUI_WIDGET_TYPE(Listbox, Widget)
public:
    Listbox(const Rect& rect, Skin* skin);
    ~Listbox() override;

    Delegate<void(Listbox*, int)> eventSelect;

    void setMultiSelect(bool multi) { multiSelect = multi; }
    int getRowHeight() const { return rowHeight; }
    Scrollbar* getScrollbar() const { return scroll; }
    const IconList* getIconList() const;
    void setIconList(const IconList* list);
    void ensureVisible(int index);
    void ensureItemVisible(int index);
    void updateScrollRange();
    int getRowState(unsigned index, const Rect& row, const Point& pointer) const;
    // The row under a point of the list box's own space, -1 outside the client.
    int getRowAt(const Point& position) const;
    virtual void refreshItems();

    void draw() override;
    void setSize(int width, int height) override;
    using Widget::setSize;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    bool onMouseWheel(int delta) override;
    void itemsChanged() override { refreshItems(); }

private:
    void scrollTo(int y, int height);
    // The client's top-left in the list box's own space.
    Point clientOffset() const;

    Scrollbar* scroll = nullptr; // template parts, owned by the tree
    bool multiSelect = false;
    int rowHeight = 20;
    Widget* textPart = nullptr;
    Widget* checkPart = nullptr;
    Icon* iconPart = nullptr;
    Combobox* owner = nullptr; // the combo box whose drop-down list this is
    friend class Combobox;
};

class Combobox : public Widget, public ItemList {
    GUI_WIDGET_TYPE(Combobox, Widget)
public:
    Combobox(const Rect& rect, Skin* skin);
    ~Combobox() override;

    Delegate<void(Combobox*, int)> eventSelect;
    Delegate<void(Combobox*, const char*)> eventTextChanged;
    Delegate<void(Combobox*)> eventSubmit;

    // Selects one item and shows its text and icon; fires nothing.
    void select(int index);
    using ItemList::select;
    void setText(const char* text);
    const char* getText() const;
    void setIconList(const IconList* list);
    const IconList* getIconList() const;
    Listbox* getList() const { return list; }
    void openPopup();
    void closePopup();
    void togglePopup();
    virtual void refreshItems();

    void setPosition(int x, int y) override;
    using Widget::setPosition;
    void setVisible(bool visible) override;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onLoseFocus() override;
    void itemsChanged() override { refreshItems(); }

private:
    Listbox* list = nullptr; // a template part, owned by the tree wherever it hangs
    friend class Listbox;
    Icon* iconPart = nullptr;
    Widget* textPart = nullptr;
};

} // namespace gui
