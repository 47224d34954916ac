#pragma once

// An ordered list of items (text, data value, icon, check mark) with a selection kept in the
// order it was made. Several lists may share one set of items and one selection; the owner
// hears of changes through the two virtual operations. Main thread only.

#include <gui/any.h>
#include <gui/widget.h>

#include <memory>
#include <vector>

namespace gui {

class ItemList {
public:
    struct Item {
        std::unique_ptr<char[]> text; // null for an empty text
        Any data;
        int icon = -1;
        bool selected = false;
        bool checked = false;
    };

    ItemList();
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    virtual ~ItemList();

    virtual void itemsChanged() {}
    virtual void selectionChanged() {}

    // Items.
    void addItem(const char* text, const Any& data = Any(), int icon = -1);
    template <class T>
    void addItem(const char* text, const T& data, int icon = -1) requires(!std::is_same_v<T, Any>) {
        addItem(text, Any(data), icon);
    }
    void insertItem(unsigned index, const char* text, const Any& data = Any(), int icon = -1);
    void removeItem(unsigned index);
    void clear();
    unsigned getItemCount() const { return static_cast<unsigned>(items->size()); }
    const char* getItemText(unsigned index) const;
    const Any& getItemData(unsigned index) const;
    int getItemIcon(unsigned index) const;
    bool isItemChecked(unsigned index) const;
    bool isItemSelected(unsigned index) const;
    void setItemText(unsigned index, const char* text);
    void setItemData(unsigned index, const Any& data);
    template <class T>
    void setItemData(unsigned index, const T& data) requires(!std::is_same_v<T, Any>) {
        setItemData(index, Any(data));
    }
    void setItemChecked(unsigned index, bool checked);
    void setItemIcon(unsigned index, int icon);
    int findItem(const char* text) const;
    template <class T>
    int findItemData(const T& value) const {
        for (size_t i = 0; i < items->size(); ++i)
            if ((*items)[i].data == value) return static_cast<int>(i);
        return -1;
    }
    // 0 ascending, 1 descending by bytes; 2 shorter texts first, 3 longer first.
    void sort(int flags);
    // The loader's "item" children: keys "0".."count".
    void readItems(const PropertyMap& properties);

    // Selection, in selection order.
    void select(unsigned index, bool exclusive);
    void deselect(unsigned index);
    void clearSelection();
    unsigned getSelectionCount() const { return static_cast<unsigned>(selection->size()); }
    int getSelectedIndex(unsigned i) const;
    const char* getSelectedText(unsigned i) const;
    const Any& getSelectedData(unsigned i) const;
    int getSelectedIcon(unsigned i) const;

    // Notification and sharing.
    void notifyItemsChanged();
    void notifySelectionChanged();
    // Shares other's items and selection, bringing this list's whole group along; null
    // dissolves this list's group into empty private lists.
    void shareItems(ItemList* other);
    void unshare();
    bool isShared() const { return sharedWith != nullptr; }

private:
    using Group = std::vector<ItemList*>;
    // Leaves the current items for other's (a new private list when null), then moves the
    // rest of the old group the same way.
    void moveTo(ItemList* other);
    void makePrivate();
    // The group this list belongs to when it has two or more members, else null.
    std::shared_ptr<Group> bigGroup() const;

    std::shared_ptr<std::vector<Item>> items;
    std::shared_ptr<std::vector<unsigned>> selection;
    std::shared_ptr<Group> sharedWith;
};

} // namespace gui
