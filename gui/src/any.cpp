/*
 * Heap-allocated text in which null and "" both become a null pointer, so a non-null buffer made
 * here holds at least one character; length and comparison rely on that.
 */
#include <gui/any.h>

#include <cstdio>
#include <cstring>

namespace gui {

namespace {

// Adds the terminator itself, so the n characters at s need none.
std::unique_ptr<char[]> copyOf(const char* s, size_t n) {
    std::unique_ptr<char[]> out(new char[n + 1]);
    memcpy(out.get(), s, n);
    out[n] = 0;
    return out;
}

} // namespace

String::String(const char* s) {
    if (s && *s) text = copyOf(s, strlen(s));
}

String::String(const char* s, size_t maxLength) {
    if (!s || !*s || maxLength == 0) return;
    text = copyOf(s, strnlen(s, maxLength));
}

// The copy is complete before the old buffer is freed, so s may point inside the current text.
void String::set(const char* s) {
    if (s == text.get()) return;
    text = s && *s ? copyOf(s, strlen(s)) : nullptr;
}

size_t String::length() const {
    return text ? strlen(text.get()) : 0;
}

// For "ab" and "cde" the buffer is 2 + 3 + 1 = 6 bytes.
String String::operator+(const char* s) const {
    if (empty()) return String(s);
    if (!s || !*s) return String(*this);
    const size_t a = strlen(text.get()), b = strlen(s);
    std::unique_ptr<char[]> joined(new char[a + b + 1]);
    snprintf(joined.get(), a + b + 1, "%s%s", text.get(), s);
    return String(joined.get());
}

String& String::operator+=(const char* s) {
    if (s && *s) *this = *this + s;
    return *this;
}

bool String::operator==(const String& other) const {
    if (!text || !other.text) return !text && !other.text;
    return strcmp(text.get(), other.text.get()) == 0;
}

// A null pointer equals an empty string, as both convert to no text.
bool String::operator==(const char* other) const {
    return *this == String(other);
}

} // namespace gui
