#include <gui/itemlist.h>

#include "widget_local.h"

#include <algorithm>
#include <cstring>

namespace gui {

namespace {

const Any& emptyAny() {
    static const Any empty;
    return empty;
}

const char* textOf(const ItemList::Item& item) {
    return item.text ? item.text.get() : "";
}

} // namespace

ItemList::ItemList() {
    makePrivate();
}

ItemList::~ItemList() {
    unshare();
}

void ItemList::makePrivate() {
    items = std::make_shared<std::vector<Item>>();
    selection = std::make_shared<std::vector<unsigned>>();
    sharedWith.reset();
}

void ItemList::addItem(const char* text, const Any& data, int icon) {
    insertItem(getItemCount(), text, data, icon);
}

void ItemList::insertItem(unsigned index, const char* text, const Any& data, int icon) {
    if (index > getItemCount()) index = getItemCount();
    Item item;
    item.text = copyText(text);
    item.data = data;
    item.icon = icon;
    items->insert(items->begin() + index, std::move(item));
    for (unsigned& s : *selection)
        if (s >= index) ++s;
    notifyItemsChanged();
}

void ItemList::removeItem(unsigned index) {
    if (index >= getItemCount()) return;
    items->erase(items->begin() + index);
    std::erase(*selection, index);
    for (unsigned& s : *selection)
        if (s > index) --s;
    notifyItemsChanged();
}

void ItemList::clear() {
    items->clear();
    selection->clear();
    notifyItemsChanged();
}

const char* ItemList::getItemText(unsigned index) const {
    return index < getItemCount() ? (*items)[index].text.get() : nullptr;
}

const Any& ItemList::getItemData(unsigned index) const {
    return index < getItemCount() ? (*items)[index].data : emptyAny();
}

int ItemList::getItemIcon(unsigned index) const {
    return index < getItemCount() ? (*items)[index].icon : -1;
}

bool ItemList::isItemChecked(unsigned index) const {
    return index < getItemCount() && (*items)[index].checked;
}

bool ItemList::isItemSelected(unsigned index) const {
    return index < getItemCount() && (*items)[index].selected;
}

void ItemList::setItemText(unsigned index, const char* text) {
    if (index < getItemCount()) (*items)[index].text = copyText(text);
}

void ItemList::setItemData(unsigned index, const Any& data) {
    if (index < getItemCount() && &(*items)[index].data != &data) (*items)[index].data = data;
}

void ItemList::setItemChecked(unsigned index, bool checked) {
    if (index < getItemCount()) (*items)[index].checked = checked;
}

void ItemList::setItemIcon(unsigned index, int icon) {
    if (index < getItemCount()) (*items)[index].icon = icon;
}

int ItemList::findItem(const char* text) const {
    const char* wanted = text ? text : "";
    for (size_t i = 0; i < items->size(); ++i)
        if (strcmp(textOf((*items)[i]), wanted) == 0) return static_cast<int>(i);
    return -1;
}

void ItemList::sort(int flags) {
    auto by = [this](auto less) {
        std::sort(items->begin(), items->end(),
                  [&](const Item& a, const Item& b) { return less(textOf(a), textOf(b)); });
    };
    switch (flags & 3) {
    case 0: by([](const char* a, const char* b) { return strcmp(a, b) < 0; }); break;
    case 1: by([](const char* a, const char* b) { return strcmp(a, b) > 0; }); break;
    case 2: by([](const char* a, const char* b) { return strlen(a) < strlen(b); }); break;
    default: by([](const char* a, const char* b) { return strlen(a) > strlen(b); }); break;
    }
}

void ItemList::readItems(const PropertyMap& properties) {
    const char* count = property(properties, "count");
    if (!count) return;
    const long n = std::min(strtol(count, nullptr, 10), 99999L);
    char key[24];
    for (long i = 0; i <= n; ++i) {
        snprintf(key, sizeof key, "%ld", i);
        addItem(property(properties, key), Any(), 0);
    }
}

void ItemList::select(unsigned index, bool exclusive) {
    if (exclusive) clearSelection();
    if (index >= getItemCount() || (*items)[index].selected) return;
    (*items)[index].selected = true;
    selection->push_back(index);
}

void ItemList::deselect(unsigned index) {
    if (index >= getItemCount() || !(*items)[index].selected) return;
    (*items)[index].selected = false;
    std::erase(*selection, index);
}

void ItemList::clearSelection() {
    for (unsigned s : *selection)
        if (s < getItemCount()) (*items)[s].selected = false;
    selection->clear();
}

int ItemList::getSelectedIndex(unsigned i) const {
    return i < getSelectionCount() ? static_cast<int>((*selection)[i]) : -1;
}

const char* ItemList::getSelectedText(unsigned i) const {
    return i < getSelectionCount() ? textOf((*items)[(*selection)[i]]) : nullptr;
}

const Any& ItemList::getSelectedData(unsigned i) const {
    return i < getSelectionCount() ? (*items)[(*selection)[i]].data : emptyAny();
}

int ItemList::getSelectedIcon(unsigned i) const {
    return i < getSelectionCount() ? (*items)[(*selection)[i]].icon : -1;
}

void ItemList::notifyItemsChanged() {
    if (!sharedWith) return itemsChanged();
    const Group members = *sharedWith; // a handler may change the group
    for (ItemList* l : members) l->itemsChanged();
}

void ItemList::notifySelectionChanged() {
    if (!sharedWith) return selectionChanged();
    const Group members = *sharedWith;
    for (ItemList* l : members) l->selectionChanged();
}

std::shared_ptr<ItemList::Group> ItemList::bigGroup() const {
    return sharedWith && sharedWith->size() >= 2 ? sharedWith : nullptr;
}

void ItemList::unshare() {
    if (auto group = bigGroup()) {
        std::erase(*group, this);
        // A member left alone keeps the items as its own.
        if (group->size() == 1) group->front()->sharedWith.reset();
    } else if (items) {
        clear();
    }
    items.reset();
    selection.reset();
    sharedWith.reset();
}

void ItemList::shareItems(ItemList* other) {
    if (!other && !sharedWith) return;
    moveTo(other);
}

void ItemList::moveTo(ItemList* other) {
    if (other && other->items == items) return;
    const std::shared_ptr<Group> old = bigGroup();
    unshare();
    if (other) {
        items = other->items;
        selection = other->selection;
        if (!other->sharedWith) other->sharedWith = std::make_shared<Group>(Group{other});
        sharedWith = other->sharedWith;
        sharedWith->push_back(this);
    } else {
        makePrivate();
    }
    notifyItemsChanged();
    notifySelectionChanged();
    if (old && !old->empty()) old->front()->moveTo(other);
}

} // namespace gui
