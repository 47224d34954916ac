#pragma once

// Named rectangles of one renderer image, so widgets can show icons by name or number.

#include <base/vec.h>

#include <vector>

namespace gui {

class IconList {
public:
    struct Entry {
        char name[64] = {}; // at most 63 characters; longer names are cut
        Rect rect;
    };

    int find(const char* name) const; // -1 when absent
    int add(const char* name, const Rect& rect);
    // Throws std::out_of_range outside the list.
    const Rect& getRect(int i) const;
    Entry* getEntry(int i); // null outside the list
    void setRect(int i, const Rect& rect);
    void setName(int i, const char* name);
    void remove(unsigned i);
    void clear() { m_entries.clear(); }

    void setImage(int image) { m_image = image; }
    int getImage() const { return m_image; }
    int getCount() const { return static_cast<int>(m_entries.size()); }

private:
    std::vector<Entry> m_entries;
    int m_image = 0;
};

} // namespace gui
