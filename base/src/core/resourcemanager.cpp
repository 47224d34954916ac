/*
 * Looks up a file name in the search paths and copies the found path into the caller's buffer.
 */
#include <base/resourcemanager.h>

#include <cstring>

namespace base {

ResourceManagerBase::~ResourceManagerBase() = default;

bool ResourceManagerBase::findFile(const char* name, char* out, size_t size) const {
    if (!out || size == 0) return false;
    std::string found;
    // One byte stays reserved for the terminator.
    if (!m_paths.find(name, found, size - 1)) {
        out[0] = 0;
        return false;
    }
    memcpy(out, found.c_str(), found.size() + 1);
    return true;
}

} // namespace base
