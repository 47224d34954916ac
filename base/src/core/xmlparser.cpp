// Reading and writing the XML text form: a single forgiving pass over a writable buffer,
// and a tab-indented writer that escapes nothing.

#include <base/file.h>
#include <base/xml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace base {

namespace {

enum : unsigned char { SPACE = 1, NAME = 2 };

struct CharTable {
    unsigned char flags[256] = {};
    constexpr CharTable() {
        flags[static_cast<unsigned char>(' ')] = SPACE;
        flags[static_cast<unsigned char>('\t')] = SPACE;
        flags[static_cast<unsigned char>('\n')] = SPACE;
        flags[static_cast<unsigned char>('\r')] = SPACE;
        for (int c = 'a'; c <= 'z'; ++c) flags[c] = NAME;
        for (int c = 'A'; c <= 'Z'; ++c) flags[c] = NAME;
        for (int c = '0'; c <= '9'; ++c) flags[c] = NAME;
        flags[static_cast<unsigned char>('-')] = NAME;
        flags[static_cast<unsigned char>('.')] = NAME;
        flags[static_cast<unsigned char>(':')] = NAME;
        flags[static_cast<unsigned char>('_')] = NAME;
        flags[127] = NAME;
    }
};
constexpr CharTable chars;

inline bool isSpace(char c) {
    return chars.flags[static_cast<unsigned char>(c)] & SPACE;
}
inline bool isName(char c) {
    return chars.flags[static_cast<unsigned char>(c)] & NAME;
}

inline char* skipSpace(char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

inline char* endOf(char* p) {
    return p + strlen(p);
}

void parseError(const char* reason, const char* at) {
    printf("XML Parse Error: %s [%.32s]\n", reason, at);
}

} // namespace

// Shares the text of recently seen short strings (tag names, attribute names and common
// values repeat a lot), so that most of them cost no allocation. Texts are shared as any
// copied XMLString is.
class StringCache {
public:
    XMLString get(const char* p, size_t n) {
        if (n > maxLength) return XMLString::fromRange(p, n);
        Entry& e = m_entries[slot(p, n)];
        if (e.length != n || !e.text.str() || memcmp(e.text.str(), p, n) != 0) {
            e.text = XMLString::fromRange(p, n);
            e.length = n;
        }
        return e.text;
    }

private:
    static constexpr size_t maxLength = 48, size = 1024;
    struct Entry {
        XMLString text;
        size_t length = 0;
    };
    Entry m_entries[size];

    // Mixes the length with the first and last (up to) eight bytes.
    static size_t slot(const char* p, size_t n) {
        uint64_t a = 0, b = 0;
        if (n >= 8) {
            memcpy(&a, p, 8);
            memcpy(&b, p + n - 8, 8);
        } else {
            for (size_t i = 0; i < n; ++i) a = a << 8 | static_cast<unsigned char>(p[i]);
        }
        uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xFF51AFD7ED558CCDull;
        return static_cast<size_t>(h >> 54) & (size - 1);
    }
};

class XMLParser {
public:
    explicit XMLParser(XMLDocument& doc) : m_doc(doc) { m_open.reserve(32); }

    void parse(char* p) {
        run(p);
        // Elements left open keep what they received.
        while (!m_open.empty()) close();
    }

private:
    XMLDocument& m_doc;
    std::vector<XMLElement*> m_open; // innermost last; the document is the root
    // m_children[k] collects the children of m_open[k] until it closes, so that each
    // element's vector is allocated once, at its final size.
    std::vector<std::vector<XMLElement>> m_children;
    StringCache m_strings;

    std::vector<XMLElement>& innermost() { return m_children[m_open.size() - 1]; }

    void open(XMLElement* e) {
        m_open.push_back(e);
        if (m_children.size() < m_open.size()) m_children.emplace_back();
    }

    void close() {
        std::vector<XMLElement>& pending = innermost();
        std::vector<XMLElement>& children = m_open.back()->m_children;
        children.reserve(children.size() + pending.size());
        for (XMLElement& c : pending) children.push_back(std::move(c));
        pending.clear();
        m_open.pop_back();
    }

    XMLString text(const char* p, const char* e) {
        return XMLString::fromRange(p, static_cast<size_t>(e - p));
    }
    XMLString name(const char* p, const char* e) { return m_strings.get(p, static_cast<size_t>(e - p)); }

    // Skips a declaration or DOCTYPE up to and including its '>'; null at the end of the text.
    static char* skipTag(char* p) {
        char* e = strchr(p, '>');
        if (!e) parseError("Expected '>'", endOf(p));
        return e ? e + 1 : nullptr;
    }

    void run(char* p);
};

void XMLParser::run(char* p) {
    if (!p || !*p) return;
    for (;;) {
        p = strchr(p, '<');
        if (!p) return;
        *p++ = 0;

        if (*p == '?') {
            if (!(p = skipTag(p))) return;
            continue;
        }
        if (*p == '!') {
            if (strncmp(p, "!DOCTYPE", 8) == 0) {
                if (!(p = skipTag(p))) return;
                continue;
            }
            if (p[1] != '-' || p[2] != '-') return; // CDATA and the like end the parse
            char* start = p + 3;
            char* e = strstr(start, "-->");
            if (!e) {
                parseError("Extected '-->'", endOf(start));
                return;
            }
            if (m_open.empty()) {
                printf("Warning: Comment outside root element\n");
            } else {
                innermost().emplace_back(XMLElement::COMMENT).m_name = text(start, e);
            }
            *e = 0;
            p = e + 3;
            continue;
        }
        if (*p == '/') {
            char* closing = p + 1;
            char* e = strchr(closing, '>');
            if (!e) {
                parseError("Extected '>'", endOf(closing));
                return;
            }
            *e = 0;
            if (m_open.empty()) {
                printf("XML: Invalid closing tag '%s'. No element is open\n", closing);
                return;
            }
            const char* expected = m_open.back()->m_name.str();
            if (strcmp(closing, expected) != 0) {
                printf("XML: Invalid closing tag '%s'. Expected %s\n", closing, expected);
                return;
            }
            close();
            if (m_open.empty()) return; // the root is complete; the rest is not read
            p = e + 1;
            continue;
        }

        // A start tag: the name follows '<' directly and may be empty.
        char* start = p;
        while (isName(*p)) ++p;
        if (m_open.size() >= static_cast<size_t>(XMLDocument::maxDepth)) {
            parseError("Elements nested deeper than 1024", start);
            return;
        }
        XMLElement* el = m_open.empty() ? &m_doc : &innermost().emplace_back(XMLElement::ELEMENT);
        el->m_name = name(start, p);
        for (;;) {
            p = skipSpace(p);
            const char c = *p;
            if (!c) {
                parseError("Expected '>'", p);
                return;
            }
            if (c == '>') {
                open(el);
                p = skipSpace(p + 1);
                if (*p && *p != '<') {
                    char* first = p;
                    p = strchr(p, '<');
                    if (!p) return; // a text the file ends in is dropped
                    char* e = p;
                    while (e > first && isSpace(e[-1])) --e;
                    innermost().emplace_back(XMLElement::TEXT).m_name = text(first, e);
                }
                break;
            }
            if (c == '/') {
                if (p[1] != '>') {
                    parseError("Expected >", p + 1);
                    return;
                }
                p += 2;
                break;
            }
            // An attribute: name, '=', then a value in single or double quotes.
            char* key = p;
            while (isName(*p)) ++p;
            char* keyEnd = p;
            p = skipSpace(p);
            if (*p != '=') {
                parseError("Expected '='", p);
                return;
            }
            p = skipSpace(p + 1);
            const char quote = *p;
            if (quote != '"' && quote != '\'') {
                parseError("Expected \"", p);
                return;
            }
            char* value = p + 1;
            char* e = strchr(value, quote);
            if (!e) {
                parseError("No end quote", endOf(value));
                return;
            }
            *keyEnd = 0;
            el->attributes()[key] = name(value, e);
            p = e + 1;
        }
    }
}

void XMLDocument::parseText(char* buffer) {
    XMLParser(*this).parse(buffer);
}

XMLDocument XMLDocument::parse(const char* text) {
    XMLDocument doc;
    if (!text) return doc;
    const size_t n = strlen(text);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy) return doc;
    memcpy(copy, text, n + 1);
    doc.parseText(copy);
    free(copy);
    return doc;
}

// Text mode on this platform is a plain read: line ends pass through as they are.
XMLDocument XMLDocument::load(const char* path) {
    XMLDocument doc;
    if (std::unique_ptr<char[]> text = readFile(path)) doc.parseText(text.get());
    return doc;
}

// ---- writer ----

class XMLWriter {
public:
    XMLWriter() { grow(1024); }
    ~XMLWriter() { free(m_data); }

    char* release() {
        ensure(0);
        m_data[m_size] = 0;
        char* r = m_data;
        m_data = nullptr;
        return r;
    }

    void put(const char* s, size_t n) {
        ensure(n);
        memcpy(m_data + m_size, s, n);
        m_size += n;
    }
    void put(const char* s) {
        if (s) put(s, strlen(s));
    }
    void put(char c) {
        ensure(1);
        m_data[m_size++] = c;
    }
    void tabs(int n) {
        ensure(static_cast<size_t>(n));
        memset(m_data + m_size, '\t', static_cast<size_t>(n));
        m_size += static_cast<size_t>(n);
    }

    void node(const XMLElement& e, int depth) {
        // Room for a typical node up front; longer pieces grow the buffer themselves.
        if (m_capacity - m_size < 512) grow(m_capacity + 1024);
        tabs(depth);
        if (e.m_kind == XMLElement::TEXT) {
            put(e.m_name.str());
            put('\n');
            return;
        }
        if (e.m_kind == XMLElement::COMMENT) {
            put("<!--", 4);
            put(e.m_name.str());
            put("-->\n", 4);
            return;
        }
        put('<');
        put(e.m_name.str());
        if (e.m_attributes) {
            for (const auto& a : *e.m_attributes) {
                put(' ');
                put(a.key);
                put("=\"", 2);
                put(a.value.str());
                put('"');
            }
        }
        if (e.m_children.empty()) {
            put("/>\n", 3);
            return;
        }
        const XMLElement& first = e.m_children.front();
        if (e.m_children.size() == 1 && first.m_kind == XMLElement::TEXT) {
            put('>');
            put(first.m_name.str());
        } else {
            put(">\n", 2);
            for (const XMLElement& c : e.m_children) node(c, depth + 1);
            tabs(depth);
        }
        put("</", 2);
        put(e.m_name.str());
        put(">\n", 2);
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;

    // Keeps room for n more bytes and the final NUL.
    void ensure(size_t n) {
        if (m_capacity - m_size < n + 1) grow(m_size + n + 256);
    }
    // At least doubles, so that long documents cost a few reallocations, not one per node.
    void grow(size_t capacity) {
        if (capacity < 2 * m_capacity) capacity = 2 * m_capacity;
        char* data = static_cast<char*>(realloc(m_data, capacity));
        if (!data) abort();
        m_data = data;
        m_capacity = capacity;
    }
};

// A document without a root name writes only the declaration.
char* XMLDocument::toText() const {
    XMLWriter w;
    w.put("<?xml version=\"1.0\"?>\n");
    if (m_kind != ELEMENT || !m_name.empty()) w.node(*this, 0);
    return w.release();
}

bool XMLDocument::save(const char* path) const {
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (!f) return false;
    char* text = toText();
    const size_t n = strlen(text);
    bool ok = fwrite(text, 1, n, f) == n;
    if (fclose(f) != 0) ok = false;
    free(text);
    return ok;
}

} // namespace base
