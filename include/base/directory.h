#pragma once

// Listing of a folder's entries: folders first, then by name without regard to case.

#include <string>
#include <vector>

namespace base {

class Directory {
public:
    struct Entry {
        std::string name;
        // Index of the character after the first dot that is not the name's last
        // character, or the name's length without such a dot.
        int extension = 0;
        int folder = 0; // 1 for a folder
    };
    using iterator = std::vector<Entry>::const_iterator;

    explicit Directory(const char* path);

    const char* getPath() const { return m_path.c_str(); }

    // Lists the folder again, "." and ".." included; a folder that cannot be listed
    // gives no entries.
    void scan();
    // Exact (case-sensitive) match of a name; scans first when nothing is listed.
    bool contains(const char* name);
    // Scans, then the first entry.
    iterator begin();
    iterator end() const { return m_entries.end(); }
    size_t size() const { return m_entries.size(); }

private:
    std::string m_path;
    std::vector<Entry> m_entries;
};

} // namespace base
