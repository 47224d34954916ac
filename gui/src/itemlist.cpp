/*
 * Keeps a list of items with text, data, icon and flags, plus the indices of the selected ones,
 * and lets several lists share one copy of both. Sharing lists hold the same two vectors and a
 * common group of pointers to each other, through which a change notice reaches every member.
 * Selection is stored twice, as a flag in the item and as an index in the selection, and code that
 * changes one has to change the other. Leaving a group drops the vectors, so a list must join
 * another group or get fresh vectors before further use.
 */
#include <gui/itemlist.h>

#include "widget_local.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace gui {

namespace {

// Accessors return data by reference, so a bad index needs an object that outlives the call.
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
    // Text and data are copied before the vector changes, so they may come from an item of this
    // same list even though the insertion can move the items.
    Item item;
    item.text = copyText(text);
    item.data = data;
    item.icon = icon;
    items->insert(items->begin() + index, std::move(item));
    // Selected indices from the insertion point on move up with their items: inserting at 2 turns
    // 1 and 3 into 1 and 4.
    for (unsigned& s : *selection)
        if (s >= index) ++s;
    notifyItemsChanged();
}

void ItemList::removeItem(unsigned index) {
    if (index >= getItemCount()) return;
    items->erase(items->begin() + index);
    // The removed index leaves the selection first, then the higher ones close the gap: removing 1
    // turns 1 and 3 into 2. An index past the end changes nothing and sends no notice.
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

// The setters for single items change the shared copy without a notice, so a caller that needs the
// lists to react must see to it.
void ItemList::setItemText(unsigned index, const char* text) {
    if (index < getItemCount()) (*items)[index].text = copyText(text);
}

void ItemList::setItemData(unsigned index, const Any& data) {
    // Setting an item's data to itself is skipped, as can happen with a reference from
    // getItemData.
    if (index < getItemCount() && &(*items)[index].data != &data) (*items)[index].data = data;
}

void ItemList::setItemChecked(unsigned index, bool checked) {
    if (index < getItemCount()) (*items)[index].checked = checked;
}

void ItemList::setItemIcon(unsigned index, int icon) {
    if (index < getItemCount()) (*items)[index].icon = icon;
}

// Gives the first exact match. Null is searched for as an empty text, and an item without text
// matches it too.
int ItemList::findItem(const char* text) const {
    const char* wanted = text ? text : "";
    for (size_t i = 0; i < items->size(); ++i)
        if (strcmp(textOf((*items)[i]), wanted) == 0) return static_cast<int>(i);
    return -1;
}

// The items are sorted through small records that hold what the comparison reads first (the
// first eight bytes of the text, most significant first, or its length), then moved once into
// their places. The records take the same comparisons in the same order as the items would,
// so the order, equal texts included, is the one std::sort gives the items themselves.
void ItemList::sort(int flags) {
    struct Key {
        uint64_t head;
        const char* text;
        unsigned index;
    };
    const size_t n = items->size();
    std::vector<Key> keys(n);
    // The low two bits choose the order: 0 and 1 are by text, up and down; 2 and 3 are by length,
    // up and down.
    const bool byLength = (flags & 3) >= 2;
    for (size_t i = 0; i < n; ++i) {
        const char* t = textOf((*items)[i]);
        uint64_t head = 0;
        if (byLength) {
            head = strlen(t);
        } else {
            for (int k = 0; k < 8 && t[k]; ++k)
                head |= uint64_t(static_cast<unsigned char>(t[k])) << (56 - 8 * k);
        }
        keys[i] = {head, t, static_cast<unsigned>(i)};
    }
    // strcmp(a, b) < 0: the heads hold the first bytes, and a head with a NUL in it ends its
    // text, so equal heads without one go on to the rest.
    const auto before = [](const Key& a, const Key& b) {
        if (a.head != b.head) return a.head < b.head;
        // A last byte other than 0 means both texts have at least eight characters, so reading
        // from offset 8 stays inside them.
        return (a.head & 0xff) != 0 && strcmp(a.text + 8, b.text + 8) < 0;
    };
    switch (flags & 3) {
    case 0: std::sort(keys.begin(), keys.end(), before); break;
    case 1:
        // Descending order swaps the arguments; negating the result would call equal texts smaller
        // than each other, which std::sort does not allow.
        std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) { return before(b, a); });
        break;
    case 2:
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.head < b.head; });
        break;
    default:
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.head > b.head; });
        break;
    }
    std::vector<Item> sorted;
    sorted.reserve(n);
    for (const Key& k : keys) sorted.push_back(std::move((*items)[k.index]));
    // The contents are swapped and the vector object stays, so lists that share it see the new
    // order.
    items->swap(sorted);
}

// Each item's text is stored under its decimal index as key and is appended to what the list
// already holds. Without a count nothing is read.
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
    // Clearing comes before the index test, so an exclusive select with an index past the end
    // leaves nothing selected.
    if (exclusive) clearSelection();
    // An item already selected is not added again, which keeps the indices in the selection
    // unique.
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

// Here and in the next three getters i counts within the selection, in the order items were
// selected, and is not an item index.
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

// A group with a single member counts as no group, since there is nobody else to keep the items
// for.
std::shared_ptr<ItemList::Group> ItemList::bigGroup() const {
    return sharedWith && sharedWith->size() >= 2 ? sharedWith : nullptr;
}

void ItemList::unshare() {
    // With other members left, only this list's pointer leaves the group and the items live on
    // with them; otherwise the items are cleared. The local pointer keeps the group alive while
    // members let go of it.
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
    // Detaching a list that isn't shared does nothing, so it keeps its items; moveTo with null
    // would empty it.
    if (!other && !sharedWith) return;
    moveTo(other);
}

void ItemList::moveTo(ItemList* other) {
    // Lists that share already hold the same vector, so this also covers a list moved to itself.
    if (other && other->items == items) return;
    // Taken before unshare, which drops sharedWith; afterwards it holds just the members still to
    // be moved.
    const std::shared_ptr<Group> old = bigGroup();
    unshare();
    if (other) {
        items = other->items;
        selection = other->selection;
        // A list shared for the first time starts a group with itself as first member.
        if (!other->sharedWith) other->sharedWith = std::make_shared<Group>(Group{other});
        sharedWith = other->sharedWith;
        sharedWith->push_back(this);
    } else {
        makePrivate();
    }
    notifyItemsChanged();
    notifySelectionChanged();
    // The rest of the old group follows one by one: if A, B and C share and A moves to D, then B
    // moves and then C, which by then has no group, so the chain ends. With null each ends up with
    // its own empty list.
    if (old && !old->empty()) old->front()->moveTo(other);
}

} // namespace gui
