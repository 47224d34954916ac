/*
 * Keeps a text on the heap together with a separately allocated use counter, which copies share
 * instead of duplicating the characters. Copying raises the counter, release() lowers it and frees
 * both blocks when it reaches zero, and writable access first goes through detach() to get a text
 * of its own. Pointer and counter are set and cleared together, both null when nothing is held.
 * The counter is a plain integer, so strings sharing one text must not be copied or dropped on
 * several threads at once.
 */
#include <base/refstring.h>

#include <cassert>
#include <cstring>
#include <memory>

namespace {

char* copyText(const char* s, size_t n) {
    char* text = new char[n + 1];
    memcpy(text, s, n);
    text[n] = 0;
    return text;
}

char* concatenate(const char* a, const char* b) {
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    char* text = new char[la + lb + 1];
    memcpy(text, a, la);
    memcpy(text + la, b, lb + 1);
    return text;
}

} // namespace

// Takes ownership of a new text with a counter of 1; the string must hold nothing.
void RefString::adopt(char* text) {
    // Frees the text if allocating the counter throws.
    std::unique_ptr<char[]> owned(text);
    m_refs = new int32_t(1);
    m_text = owned.release();
}

RefString::RefString(const char* s) {
    if (s && *s) adopt(copyText(s, strlen(s)));
}

RefString::RefString(const char* s, int n) {
    if (!s || n <= 0) return;
    // Reads at most n characters, so s needs no terminator within them: ("abcd", 2) gives "ab",
    // ("ab", 5) gives "ab".
    const size_t len = strnlen(s, static_cast<size_t>(n));
    if (len) adopt(copyText(s, len));
}

RefString::RefString(const char* a, const char* b) {
    adopt(concatenate(a, b));
}

RefString::RefString(const RefString& o) : m_text(o.m_text), m_refs(o.m_refs) {
    if (m_refs) ++*m_refs;
}

RefString::RefString(RefString&& o) noexcept : m_text(o.m_text), m_refs(o.m_refs) {
    o.m_text = nullptr;
    o.m_refs = nullptr;
}

RefString& RefString::operator=(const RefString& o) {
    // Share first, so that assigning a string to itself keeps its text.
    char* text = o.m_text;
    int32_t* refs = o.m_refs;
    if (refs) ++*refs;
    release();
    m_text = text;
    m_refs = refs;
    return *this;
}

RefString& RefString::operator=(RefString&& o) noexcept {
    if (&o != this) {
        release();
        m_text = o.m_text;
        m_refs = o.m_refs;
        o.m_text = nullptr;
        o.m_refs = nullptr;
    }
    return *this;
}

RefString& RefString::operator=(const char* s) {
    // Copy before releasing: s may point into the old text.
    std::unique_ptr<char[]> copy(s && *s ? copyText(s, strlen(s)) : nullptr);
    release();
    if (copy) adopt(copy.release());
    return *this;
}

// Overwrites both pointers without releasing them, so it suits only a string that holds nothing. s
// must not be null; an empty s still gets an allocated text, unlike in the constructor.
void RefString::init(const char* s) {
    m_text = nullptr;
    m_refs = nullptr;
    adopt(copyText(s, strlen(s)));
}

void RefString::initSubstring(const char* s, unsigned n) {
    m_text = nullptr;
    m_refs = nullptr;
    const size_t len = strnlen(s, n);
    if (len) adopt(copyText(s, len));
}

void RefString::release() {
    if (m_refs && --*m_refs == 0) {
        delete[] m_text;
        delete m_refs;
    }
    m_text = nullptr;
    m_refs = nullptr;
}

void RefString::detach() {
    if (!m_refs || *m_refs <= 1) return;
    // Both allocations come before the shared counter drops, so a throw leaves this string as it
    // was.
    std::unique_ptr<char[]> copy(copyText(m_text, strlen(m_text)));
    auto refs = std::make_unique<int32_t>(1);
    --*m_refs;
    m_text = copy.release();
    m_refs = refs.release();
}

void RefString::join(const std::vector<const char*>& parts) {
    size_t total = 0;
    for (const char* p : parts) {
        if (p) total += strlen(p);
    }
    // The result is complete before release(), because parts may point into this string's own
    // text. Null parts are skipped, and a total of zero leaves the string without a text.
    std::unique_ptr<char[]> text(total ? new char[total + 1] : nullptr);
    if (text) {
        char* out = text.get();
        for (const char* p : parts) {
            if (!p) continue;
            const size_t n = strlen(p);
            memcpy(out, p, n);
            out += n;
        }
        *out = 0;
    }
    release();
    if (text) adopt(text.release());
}

char& RefString::operator[](int i) {
    assert(m_text && i >= 0 && i < length());
    detach();
    return m_text[i];
}

char RefString::operator[](int i) const {
    assert(m_text && i >= 0 && i < length());
    return m_text[i];
}

int RefString::length() const {
    return m_text ? static_cast<int>(strlen(m_text)) : 0;
}

bool RefString::operator==(const char* s) const {
    // Also covers null compared with a string that holds no text.
    if (s == m_text) return true;
    if (!s || !m_text) return false;
    return strcmp(m_text, s) == 0;
}

RefString operator+(const RefString& a, const RefString& b) {
    if (!a.isEmpty() && !b.isEmpty()) return RefString(a.c_str(), b.c_str());
    // With one side empty the other is returned as a sharing copy, without a new text.
    return a.isEmpty() ? b : a;
}

RefString operator+(const RefString& a, const char* s) {
    if (!s) return a;
    if (!a.isEmpty()) return RefString(a.c_str(), s);
    return RefString(s);
}

RefString operator+(const char* s, const RefString& b) {
    if (!s) return b;
    if (!b.isEmpty()) return RefString(s, b.c_str());
    return RefString(s);
}
