#pragma once

// Reference-counted C string: copies share one heap text and one counter, and a writer
// detaches first (copy on write). The empty string holds no text. The counter is a plain
// int: a string is used on one thread at a time.

#include <cstdint>
#include <vector>

class RefString {
public:
    RefString(const char* s = nullptr);
    RefString(const char* s, int n);
    // Concatenation of two non-null texts; always holds a text, even an empty one.
    RefString(const char* a, const char* b);
    RefString(const RefString& o);
    RefString(RefString&& o) noexcept;
    ~RefString() { release(); }

    RefString& operator=(const RefString& o);
    RefString& operator=(RefString&& o) noexcept;
    // s may point into this string's own text.
    RefString& operator=(const char* s);

    // Initialisers for raw storage: they release nothing.
    void init(const char* s);
    void initSubstring(const char* s, unsigned n);

    // Drops this holder's share; the last holder frees the text. Afterwards the string is empty.
    void release();
    // Takes a private copy of a shared text.
    void detach();
    // Replaces the string by the concatenation of the texts; empty when they are all empty.
    void join(const std::vector<const char*>& parts);

    char& operator[](int i);
    char operator[](int i) const;

    bool isEmpty() const { return !m_text || !*m_text; }
    int length() const;
    const char* c_str() const { return m_text ? m_text : ""; }
    operator const char*() const { return c_str(); }

    // The same pointer is equal (so the empty string equals null); null against a text is
    // not; otherwise the texts are compared.
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }

private:
    char* m_text = nullptr;
    int32_t* m_refs = nullptr;

    void adopt(char* text);
};

// Both non-empty: a new text. Otherwise a shared copy of the non-empty side.
RefString operator+(const RefString& a, const RefString& b);
// s null: a shared copy of a. a non-empty: a new text a + s. a empty: a new string of s.
RefString operator+(const RefString& a, const char* s);
// s null: a shared copy of b. b non-empty: a new text s + b. b empty: a new string of s.
RefString operator+(const char* s, const RefString& b);
