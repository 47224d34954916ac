#include <base/resourcemanager.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {

namespace {

bool canOpen(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

} // namespace

ResourceManagerBase::~ResourceManagerBase() {
    for (char* p : m_paths) free(p);
}

void ResourceManagerBase::addPath(const char* path) {
    if (path && *path) m_paths.push_back(strdup(path));
}

bool ResourceManagerBase::findFile(const char* name, char* out, size_t size) const {
    if (!name || !*name || !out || size == 0) return false;
    if (m_paths.empty()) {
        if (strlen(name) >= size || !canOpen(name)) return false;
        memcpy(out, name, strlen(name) + 1);
        return true;
    }
    for (const char* path : m_paths) {
        // A cut candidate could name some other file: skip it.
        int n = snprintf(out, size, "%s/%s", path, name);
        if (n < 0 || static_cast<size_t>(n) >= size) continue;
        if (canOpen(out)) return true;
    }
    out[0] = 0;
    return false;
}

} // namespace base
