#pragma once

// Helpers the widget classes share.

#include <gui/widget.h>

#include <cstring>
#include <memory>

namespace gui {

// A copy of a text, null for null or empty.
inline std::unique_ptr<char[]> copyText(const char* s) {
    if (!s || !*s) return nullptr;
    const size_t n = strlen(s) + 1;
    std::unique_ptr<char[]> out(new char[n]);
    memcpy(out.get(), s, n);
    return out;
}

// A key's value in a widget's property map, null when the key is absent.
inline const char* property(const PropertyMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->value.c_str();
}

} // namespace gui
