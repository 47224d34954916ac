#pragma once

// Lenient readers of a widget's property texts: numbers from the start of the text (0 when
// it does not start with one), null for an absent key.

#include <gui/widget.h>

#include <cstdlib>
#include <cstring>

namespace gui {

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

} // namespace gui
