/*
 * Keeps named rectangles in a plain vector, addressed by index. Names are not checked for
 * duplicates.
 */
#include <gui/iconlist.h>

#include <cstring>
#include <stdexcept>

namespace gui {

namespace {
// Keeps at most 63 characters and always terminates; null becomes an empty name.
void copyName(char (&out)[64], const char* name) {
    strncpy(out, name ? name : "", sizeof(out) - 1);
    out[sizeof(out) - 1] = 0;
}
} // namespace

// The first of several equal names wins.
int IconList::find(const char* name) const {
    if (!name) return -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (strcmp(m_entries[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

int IconList::add(const char* name, const Rect& rect) {
    Entry e;
    copyName(e.name, name);
    e.rect = rect;
    m_entries.push_back(e);
    return static_cast<int>(m_entries.size()) - 1;
}

// Throws on a bad index, whereas the setters ignore one. The reference lasts until entries are
// added or removed.
const Rect& IconList::getRect(int i) const {
    if (i < 0) throw std::out_of_range("IconList::getRect");
    return m_entries.at(static_cast<size_t>(i)).rect;
}

IconList::Entry* IconList::getEntry(int i) {
    if (i < 0 || i >= getCount()) return nullptr;
    return &m_entries[i];
}

void IconList::setRect(int i, const Rect& rect) {
    if (Entry* e = getEntry(i)) e->rect = rect;
}

void IconList::setName(int i, const char* name) {
    if (Entry* e = getEntry(i)) copyName(e->name, name);
}

// Later entries move down by one, so indices held for them go stale.
void IconList::remove(unsigned i) {
    if (i < m_entries.size()) m_entries.erase(m_entries.begin() + i);
}

} // namespace gui
