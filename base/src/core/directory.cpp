/*
 * Lists a folder's entries, sorted with folders first. The path is normalised once at
 * construction, and begin() reads the folder afresh, while contains() reuses a list that is
 * already filled.
 */
#include <base/directory.h>
#include <base/file.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace base {

namespace {

// Counts from the first dot: "a.tar.gz" gives 2, so the extension is "tar.gz". With no dot, or
// only a final one, the offset is the name's length and the extension is empty.
int extensionOffset(const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return static_cast<int>(name.size());
    return static_cast<int>(dot + 1);
}

unsigned char upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// Folders come first, then names without regard to ASCII case; a name that is a prefix of another
// precedes it.
bool before(const Directory::Entry& a, const Directory::Entry& b) {
    if (a.folder != b.folder) return a.folder > b.folder;
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = upper(a.name[i]), y = upper(b.name[i]);
        if (x != y) return x < y;
    }
    return a.name.size() < b.name.size();
}

} // namespace

Directory::Directory(const char* path) {
    const size_t length = path ? strlen(path) : 0;
    // The normalised text is never longer than the path (or ".").
    std::string buffer(length + 2, '\0');
    // A null path becomes ".", which fits the two bytes reserved for it.
    const int n = normalisePath(path, buffer.data(), static_cast<int>(buffer.size()));
    m_path.assign(buffer.data(), static_cast<size_t>(n));
}

void Directory::scan() {
    m_entries.clear();
    DIR* dir = opendir(m_path.c_str());
    // A folder that cannot be opened leaves the list empty.
    if (!dir) return;
    while (const dirent* d = readdir(dir)) {
        Entry entry;
        entry.name = d->d_name;
        bool folder = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
            // Links count as what they point at.
            struct stat st;
            const std::string full = m_path + '/' + entry.name;
            // A link whose target is missing fails stat() and is listed as a file.
            folder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entry.folder = folder ? 1 : 0;
        entry.extension = extensionOffset(entry.name);
        m_entries.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(m_entries.begin(), m_entries.end(), before);
}

bool Directory::contains(const char* name) {
    if (!name) return false;
    if (m_entries.empty()) scan();
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.name == name; });
}

Directory::iterator Directory::begin() {
    // Rescanning refills the list, so iterators from an earlier begin() are no longer valid.
    scan();
    return m_entries.begin();
}

} // namespace base
