// Reading and writing the XML text form: a single forgiving pass over a writable buffer,
// and a tab-indented writer that escapes nothing.

#include <base/file.h>
#include <base/print.h>
#include <base/xml.h>

#include "xmlstore.h"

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
    base::print("XML Parse Error: %s [%.32s]\n", reason, at);
}

} // namespace

// Parses into a document. Over its own buffer (parse, load) the parser cuts names, values,
// texts and comments in place and the tree points into the buffer, which the document's
// store keeps; over a caller's buffer (parseText) the tree gets copies in the store.
class XMLParser {
public:
    XMLParser(XMLDocument& doc, std::unique_ptr<char[]> buffer)
        : m_doc(doc), m_owned(buffer != nullptr), m_store(new XMLStore(std::move(buffer))) {
        m_open.reserve(32);
    }
    ~XMLParser() { m_store->release(); }
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    void parse(char* p) {
        run(p);
        // Elements left open keep what they received.
        while (!m_open.empty()) close();
    }

private:
    XMLDocument& m_doc;
    const bool m_owned;
    XMLStore* m_store;
    std::vector<XMLElement*> m_open; // innermost last; the document is the root
    // m_children[k] collects the children of m_open[k] until it closes, so that each
    // element's vector is allocated once, at its final size.
    std::vector<std::vector<XMLElement>> m_children;
    // The attributes of the start tag being read.
    std::vector<XMLAttributeList::Entry> m_attributes;

    std::vector<XMLElement>& innermost() { return m_children[m_open.size() - 1]; }

    void open(XMLElement* e) {
        m_open.push_back(e);
        if (m_children.size() < m_open.size()) m_children.emplace_back();
    }

    void close() {
        std::vector<XMLElement>& pending = innermost();
        if (!pending.empty()) {
            XMLElement::Children& children = m_open.back()->m_children;
            if (children.capacity() == 0)
                children = XMLElement::Children(XMLChildAllocator<XMLElement>(m_store));
            children.reserve(children.size() + pending.size());
            for (XMLElement& c : pending) children.push_back(std::move(c));
            pending.clear();
        }
        m_open.pop_back();
    }

    // The text from p to e: over the parser's own buffer it ends at e (where cut is false
    // the byte at e is a '<' that the main loop overwrites next), else a copy.
    char* piece(char* p, char* e, bool cut = true) {
        if (!m_owned) return m_store->copy(p, static_cast<size_t>(e - p));
        if (cut) *e = 0;
        return p;
    }
    XMLString text(char* p, char* e, bool cut = true) {
        return XMLString(piece(p, e, cut), m_store->newCount());
    }

    // Gives the element the attributes read from its start tag.
    void setAttributes(XMLElement* el) {
        if (m_attributes.empty()) return;
        if (el->m_listed || el->m_attributes.map) { // a document parsed into again
            XMLElement::Attributes& map = el->attributes();
            for (const auto& a : m_attributes)
                map[a.name] = XMLString(const_cast<char*>(a.value), m_store->newCount());
        } else {
            const size_t n = m_attributes.size();
            auto* list = static_cast<XMLAttributeList*>(
                m_store->allocate(sizeof(XMLAttributeList) + n * sizeof(XMLAttributeList::Entry)));
            list->store = m_store;
            list->count = static_cast<uint32_t>(n);
            memcpy(list->entries(), m_attributes.data(), n * sizeof(XMLAttributeList::Entry));
            m_store->hold();
            el->m_listed = true;
            el->m_attributes.list = list;
        }
        m_attributes.clear();
    }

    bool startTag(XMLElement* el, char*& p);

    // Skips a declaration up to and including its '>'; null at the end of the text.
    static char* skipTag(char* p) {
        char* e = strchr(p, '>');
        if (!e) parseError("Expected '>'", endOf(p));
        return e ? e + 1 : nullptr;
    }

    // Skips a DOCTYPE up to and including its '>', with quoted literals and an internal
    // subset in brackets (whose declarations, literals, comments and processing
    // instructions may hold '>' and ']'); null at the end of the text.
    static char* skipDoctype(char* p) {
        for (;;) {
            switch (*p) {
            case 0: parseError("Expected '>'", p); return nullptr;
            case '>': return p + 1;
            case '"':
            case '\'': {
                char* e = strchr(p + 1, *p);
                if (!e) {
                    parseError("No end quote", endOf(p));
                    return nullptr;
                }
                p = e + 1;
                break;
            }
            case '[':
                if (!(p = skipSubset(p + 1))) return nullptr;
                break;
            default: ++p;
            }
        }
    }

    // Skips an internal subset up to and including its ']'.
    static char* skipSubset(char* p) {
        for (;;) {
            char* e = nullptr;
            if (!*p) {
                parseError("Expected ']'", p);
                return nullptr;
            }
            if (*p == ']') return p + 1;
            if (strncmp(p, "<!--", 4) == 0) {
                if ((e = strstr(p + 4, "-->"))) e += 3;
            } else if (strncmp(p, "<?", 2) == 0) {
                if ((e = strstr(p + 2, "?>"))) e += 2;
            } else if (*p == '"' || *p == '\'') {
                if ((e = strchr(p + 1, *p))) e += 1;
            } else {
                e = p + 1;
            }
            if (!e) {
                parseError("Expected ']'", endOf(p));
                return nullptr;
            }
            p = e;
        }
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
                if (!(p = skipDoctype(p + 8))) return;
                continue;
            }
            if (strncmp(p, "![CDATA[", 8) == 0) {
                // Text of the innermost element, byte for byte; it joins a text run that
                // comes right before it.
                char* start = p + 8;
                char* e = strstr(start, "]]>");
                if (!e) {
                    parseError("Expected ']]>'", endOf(start));
                    return;
                }
                if (!m_open.empty() && e > start) {
                    std::vector<XMLElement>& children = innermost();
                    *e = 0;
                    if (!children.empty() && children.back().m_kind == XMLElement::TEXT)
                        children.back().m_name.append(start);
                    else
                        children.emplace_back(XMLElement::TEXT).m_name = text(start, e);
                }
                p = e + 3;
                continue;
            }
            if (p[1] != '-' || p[2] != '-') return; // other declarations end the parse
            char* start = p + 3;
            char* e = strstr(start, "-->");
            if (!e) {
                parseError("Extected '-->'", endOf(start));
                return;
            }
            if (m_open.empty()) {
                base::print("Warning: Comment outside root element\n");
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
            for (char* t = e; t > closing && isSpace(t[-1]);) *--t = 0; // as in "</a >"
            if (m_open.empty()) {
                base::print("XML: Invalid closing tag '%s'. No element is open\n", closing);
                return;
            }
            const char* expected = m_open.back()->m_name.str();
            if (strcmp(closing, expected) != 0) {
                base::print("XML: Invalid closing tag '%s'. Expected %s\n", closing, expected);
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
        // The name is cut once the tag is read: the byte after it may be the start of an
        // error message's text.
        char* nameEnd = p;
        el->m_name = text(start, nameEnd, false);
        const bool more = startTag(el, p);
        setAttributes(el);
        if (m_owned) *nameEnd = 0;
        if (!more) return;
    }
}

// The rest of a start tag from its name on; false when parsing stops.
bool XMLParser::startTag(XMLElement* el, char*& p) {
    for (;;) {
        p = skipSpace(p);
        const char c = *p;
        if (!c) {
            parseError("Expected '>'", p);
            return false;
        }
        if (c == '>') {
            open(el);
            p = skipSpace(p + 1);
            if (*p && *p != '<') {
                char* first = p;
                p = strchr(p, '<');
                if (!p) return false; // a text the file ends in is dropped
                char* e = p;
                // Blanks before a CDATA section are part of the text it continues.
                if (strncmp(p + 1, "![CDATA[", 8) != 0)
                    while (e > first && isSpace(e[-1])) --e;
                innermost().emplace_back(XMLElement::TEXT).m_name = text(first, e, e < p);
            }
            return true;
        }
        if (c == '/') {
            if (p[1] != '>') {
                parseError("Expected >", p + 1);
                return false;
            }
            p += 2;
            return true;
        }
        // An attribute: name, '=', then a value in single or double quotes.
        char* key = p;
        while (isName(*p)) ++p;
        char* keyEnd = p;
        p = skipSpace(p);
        if (*p != '=') {
            parseError("Expected '='", p);
            return false;
        }
        p = skipSpace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'') {
            parseError("Expected \"", p);
            return false;
        }
        char* value = p + 1;
        char* e = strchr(value, quote);
        if (!e) {
            parseError("No end quote", endOf(value));
            return false;
        }
        *keyEnd = 0;
        m_attributes.push_back({m_owned ? key : piece(key, keyEnd), piece(value, e)});
        p = e + 1;
    }
}

void XMLDocument::parseText(char* buffer) {
    XMLParser(*this, nullptr).parse(buffer);
}

XMLDocument XMLDocument::parse(const char* text) {
    XMLDocument doc;
    if (!text) return doc;
    const size_t n = strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy) return doc;
    memcpy(copy.get(), text, n + 1);
    char* p = copy.get();
    XMLParser(doc, std::move(copy)).parse(p);
    return doc;
}

// Text mode on this platform is a plain read: line ends pass through as they are. The
// document keeps the file's text as its store.
XMLDocument XMLDocument::load(const char* path) {
    XMLDocument doc;
    if (std::unique_ptr<char[]> text = readFile(path)) {
        char* p = text.get();
        XMLParser(doc, std::move(text)).parse(p);
    }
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
        if (e.m_listed) {
            const XMLAttributeList& list = *e.m_attributes.list;
            if (list.count <= 6) { // at most six names: the map would keep its first 8 slots
                int32_t slots[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
                uint32_t hashes[8];
                const XMLAttributeList::Entry* entries = list.entries();
                for (uint32_t i = 0; i < list.count; ++i) {
                    const uint32_t h = XMLElement::Attributes::hash(entries[i].name);
                    uint32_t s = h & 7;
                    while (slots[s] >= 0 &&
                           !(hashes[s] == h && strcmp(entries[slots[s]].name, entries[i].name) == 0))
                        s = (s + 1) & 7;
                    slots[s] = static_cast<int32_t>(i);
                    hashes[s] = h;
                }
                for (int32_t i : slots) {
                    if (i >= 0) attribute(entries[i].name, entries[i].value);
                }
            } else {
                for (uint32_t i : slotOrder(list)) attribute(list.entries()[i].name, list.entries()[i].value);
            }
        } else if (e.m_attributes.map) {
            for (const auto& a : *e.m_attributes.map) attribute(a.key, a.value.str());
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
    std::vector<int32_t> m_slots;
    std::vector<uint32_t> m_hashes, m_order;

    void attribute(const char* name, const char* value) {
        put(' ');
        put(name);
        put("=\"", 2);
        put(value);
        put('"');
    }

    // The entries of a parsed list in the order of the slots the attribute map built from
    // it would give them (the same hash, probing and growth), one per name with its last
    // value; the writer so needs no map.
    const std::vector<uint32_t>& slotOrder(const XMLAttributeList& list) {
        using Map = XMLElement::Attributes;
        uint32_t capacity = 8, count = 0;
        m_slots.assign(capacity, -1);
        m_hashes.resize(capacity);
        const XMLAttributeList::Entry* entries = list.entries();
        for (uint32_t i = 0; i < list.count; ++i) {
            const uint32_t h = Map::hash(entries[i].name);
            uint32_t s = h % capacity;
            while (m_slots[s] >= 0 &&
                   !(m_hashes[s] == h && strcmp(entries[m_slots[s]].name, entries[i].name) == 0))
                s = (s + 1) % capacity;
            if (m_slots[s] >= 0) { // a repeated name: the later value replaces the earlier
                m_slots[s] = static_cast<int32_t>(i);
                continue;
            }
            if (1.5f * static_cast<float>(count) > static_cast<float>(capacity)) {
                const auto grown = static_cast<uint32_t>(static_cast<float>(capacity) * 1.5f);
                std::vector<int32_t> slots(grown, -1);
                std::vector<uint32_t> hashes(grown);
                for (uint32_t k = 0; k < capacity; ++k) {
                    if (m_slots[k] < 0) continue;
                    uint32_t t = m_hashes[k] % grown;
                    while (slots[t] >= 0) t = (t + 1) % grown;
                    slots[t] = m_slots[k];
                    hashes[t] = m_hashes[k];
                }
                m_slots.swap(slots);
                m_hashes.swap(hashes);
                capacity = grown;
                s = h % capacity;
                while (m_slots[s] >= 0) s = (s + 1) % capacity;
            }
            m_slots[s] = static_cast<int32_t>(i);
            m_hashes[s] = h;
            ++count;
        }
        m_order.clear();
        for (int32_t i : m_slots) {
            if (i >= 0) m_order.push_back(static_cast<uint32_t>(i));
        }
        return m_order;
    }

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
