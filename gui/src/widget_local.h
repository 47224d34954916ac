#pragma once

// Helpers the widget classes share.

#include <gui/widget.h>

#include <cstdlib>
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

// Lenient readers of a widget's property texts: a key's value, null when it is absent;
// numbers from the start of the text, 0 when it does not start with one.
inline const char* property(const PropertyMap& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->value.c_str();
}

inline int intProperty(const char* text) {
    return text ? static_cast<int>(strtol(text, nullptr, 0)) : 0;
}

inline float floatProperty(const char* text) {
    return text ? static_cast<float>(atof(text)) : 0.0f;
}

inline bool isText(const char* text, const char* expected) {
    return text && strcmp(text, expected) == 0;
}

// A point's coordinate along an axis: 0 for x, else y.
inline int& along(Point& p, int axis) {
    return axis ? p.y : p.x;
}
inline int along(const Point& p, int axis) {
    return axis ? p.y : p.x;
}

} // namespace gui
