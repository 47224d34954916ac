// Reading the XML text form: a single forgiving pass over a writable buffer.

#include "xmlparser_local.h"

#include <base/print.h>
#include <base/scan.h>
#include <base/xml.h>

#include "xmlstore.h"

#include <compare>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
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

// Four bytes a step while they all match: the NUL that ends the text does not, so no test
// reads past it.
inline char* skipName(char* p) {
    while (isName(p[0]) && isName(p[1]) && isName(p[2]) && isName(p[3])) p += 4;
    while (isName(*p)) ++p;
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
    XMLParser(XMLDocument& doc, std::unique_ptr<char[]> buffer, size_t textLength)
        : m_doc(doc), m_owned(buffer != nullptr), m_length(textLength),
          m_store(new XMLStore(std::move(buffer), textLength)) {
        m_open.reserve(32);
        m_openNameLengths.reserve(32);
        // A document parsed into again mixes trees: it is taken apart part by part.
        if (!doc.m_name.empty() || !doc.m_children.empty() || doc.m_listed || doc.m_attributes.map) {
            doc.touchStores();
            m_store->touch();
        }
    }
    ~XMLParser() {
        for (std::vector<Pending>& level : m_children)
            for (Pending& c : level) c.e.~XMLElement();
        m_store->release();
    }
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    XMLParseEnd parse(char* p) {
        m_end = p ? p + m_length : nullptr;
        run(p);
        XMLParseEnd end{m_how, {}};
        if (end.how == XMLParseEnd::COMPLETE && !m_open.empty()) {
            end.how = XMLParseEnd::UNCLOSED;
            if (const char* name = m_open.back()->m_name.str()) end.open = name;
        }
        // Elements left open keep what they received.
        while (!m_open.empty()) close();
        return end;
    }

private:
    XMLDocument& m_doc;
    const bool m_owned;
    const size_t m_length;
    char* m_end = nullptr; // the text's terminating NUL
    XMLStore* m_store;
    std::vector<XMLElement*> m_open;                // innermost last; the document is the root
    std::vector<size_t> m_openNameLengths;          // of the names of m_open
    size_t m_nameLength = 0;                        // of the name of the element the next open() opens
    XMLParseEnd::How m_how = XMLParseEnd::COMPLETE; // set where parsing stops early
    // An element being built; it moves without touching the store. Its destructor does
    // nothing: a move leaves nothing behind, close() moves every pending element into the
    // tree, and the parser's destructor takes apart what an exception left.
    struct Pending {
        union {
            XMLElement e;
        };
        explicit Pending(int kind) { new (&e) XMLElement(kind); }
        Pending(Pending&& o) noexcept { new (&e) XMLElement(std::move(o.e), XMLElement::Relocate{}); }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending() {}
    };
    // m_children[k] collects the children of m_open[k] until it closes, so that each
    // element's vector is allocated once, at its final size.
    std::vector<std::vector<Pending>> m_children;
    // The attributes of the start tag being read.
    std::vector<XMLAttributeList::Entry> m_attributes;

    std::vector<Pending>& innermost() { return m_children[m_open.size() - 1]; }

    // Past the blanks from p on: between tags mostly a line break and indentation, taken
    // sixteen bytes a step. It stops at a NUL the parser wrote, as at the one that ends the
    // text.
    char* skipIndentation(char* p) const {
        if (!isSpace(*p)) return p;
        return const_cast<char*>(firstNotOf<' ', '\t', '\n', '\r'>(p + 1, m_end));
    }
    // The first C from p on, or null at the end of the text, found many bytes a step. The
    // parser writes no NUL ahead of where it reads, so this is what strchr would find.
    template <char C>
    char* next(char* p) const {
        char* e = const_cast<char*>(firstOf<C>(p, m_end));
        return e == m_end ? nullptr : e;
    }
    // A new child of the innermost element with the text from p to e as its name, or as
    // the text of a text or comment node. The new node holds no string yet, so both words
    // are set in place rather than assigned through a temporary.
    XMLElement& newChild(int kind, char* p, char* e, bool cut = true) {
        XMLElement& child = innermost().emplace_back(kind).e;
        child.m_name.m_text = piece(p, e, cut);
        child.m_name.m_counter = m_store->newCount();
        return child;
    }

    void open(XMLElement* e) {
        m_open.push_back(e);
        m_openNameLengths.push_back(m_nameLength);
        if (m_children.size() < m_open.size()) m_children.emplace_back();
    }

    // Over the pending elements of a level, as the elements to build its children from: a
    // random access iterator, so that the child array is allocated at its size at once.
    struct Abandoning {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = XMLElement::Abandoned;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = XMLElement::Abandoned;
        Pending* at;
        XMLElement::Abandoned operator*() const { return {&at->e}; }
        XMLElement::Abandoned operator[](difference_type n) const { return {&at[n].e}; }
        Abandoning& operator++() {
            ++at;
            return *this;
        }
        Abandoning operator++(int) { return {at++}; }
        Abandoning& operator--() {
            --at;
            return *this;
        }
        Abandoning operator--(int) { return {at--}; }
        Abandoning& operator+=(difference_type n) {
            at += n;
            return *this;
        }
        Abandoning& operator-=(difference_type n) {
            at -= n;
            return *this;
        }
        Abandoning operator+(difference_type n) const { return {at + n}; }
        Abandoning operator-(difference_type n) const { return {at - n}; }
        difference_type operator-(const Abandoning& o) const { return at - o.at; }
        auto operator<=>(const Abandoning&) const = default;
    };

    void close() {
        std::vector<Pending>& pending = innermost();
        if (!pending.empty()) {
            XMLElement::Children& children = m_open.back()->m_children;
            Pending* first = pending.data();
            Pending* last = first + pending.size();
            if (children.capacity() == 0) {
                // One block at its final size, each element built in place.
                children = XMLElement::Children(Abandoning{first}, Abandoning{last},
                                                XMLChildAllocator<XMLElement>(m_store));
            } else { // a document parsed into again
                children.reserve(children.size() + pending.size());
                for (Pending* c = first; c != last; ++c) children.emplace_back(c->e, XMLElement::Abandon{});
            }
            pending.clear(); // the pending elements are dropped, their destructors not run
        }
        m_open.pop_back();
        m_openNameLengths.pop_back();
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
            // Mostly a few: copied here rather than by a call.
            XMLAttributeList::Entry* to = list->entries();
            for (const XMLAttributeList::Entry& a : m_attributes) *to++ = a;
            m_store->hold();
            el->m_listed = true;
            el->m_attributes.list = list;
        }
        m_attributes.clear();
    }

    bool startTag(XMLElement* el, char*& p);

    // The parse-error line; parsing stops.
    void error(const char* reason, const char* at) {
        parseError(reason, at);
        m_how = XMLParseEnd::ERROR;
    }

    // Skips a declaration up to and including its '>'; null at the end of the text.
    char* skipTag(char* p) {
        char* e = strchr(p, '>');
        if (!e) error("Expected '>'", endOf(p));
        return e ? e + 1 : nullptr;
    }

    // Skips a DOCTYPE up to and including its '>', with quoted literals and an internal
    // subset in brackets (whose declarations, literals, comments and processing
    // instructions may hold '>' and ']'); null at the end of the text.
    char* skipDoctype(char* p) {
        for (;;) {
            switch (*p) {
            case 0: error("Expected '>'", p); return nullptr;
            case '>': return p + 1;
            case '"':
            case '\'': {
                char* e = strchr(p + 1, *p);
                if (!e) {
                    error("No end quote", endOf(p));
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
    char* skipSubset(char* p) {
        for (;;) {
            char* e = nullptr;
            if (!*p) {
                error("Expected ']'", p);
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
                error("Expected ']'", endOf(p));
                return nullptr;
            }
            p = e;
        }
    }

    // The main loop, and what it reads after a '<': each gives where the loop goes on, or
    // null where parsing stops. Inlined into the loop, as one function's branches.
    void run(char* p);
    [[gnu::always_inline]] inline char* markup(char* p);
    [[gnu::always_inline]] inline char* cdata(char* start);
    [[gnu::always_inline]] inline char* comment(char* start);
    [[gnu::always_inline]] inline char* endTag(char* closing);
    [[gnu::always_inline]] inline char* element(char* p);
};

// After "<!": a DOCTYPE, a CDATA section or a comment; any other declaration ends the parse.
char* XMLParser::markup(char* p) {
    if (strncmp(p, "!DOCTYPE", 8) == 0) return skipDoctype(p + 8);
    if (strncmp(p, "![CDATA[", 8) == 0) return cdata(p + 8);
    if (p[1] != '-' || p[2] != '-') {
        m_how = XMLParseEnd::DECLARATION;
        return nullptr;
    }
    return comment(p + 3);
}

// Text of the innermost element, byte for byte, from start on; it joins a text run that
// comes right before it.
char* XMLParser::cdata(char* start) {
    char* e = strstr(start, "]]>");
    if (!e) {
        error("Expected ']]>'", endOf(start));
        return nullptr;
    }
    if (!m_open.empty() && e > start) {
        std::vector<Pending>& children = innermost();
        *e = 0;
        if (!children.empty() && children.back().e.m_kind == XMLElement::TEXT)
            children.back().e.m_name.append(start);
        else
            newChild(XMLElement::TEXT, start, e);
    }
    return e + 3;
}

// A comment's text from start on: a child of the innermost element.
char* XMLParser::comment(char* start) {
    char* e = strstr(start, "-->");
    if (!e) {
        error("Extected '-->'", endOf(start));
        return nullptr;
    }
    if (m_open.empty()) {
        base::print("Warning: Comment outside root element\n");
    } else {
        newChild(XMLElement::COMMENT, start, e);
    }
    *e = 0;
    return e + 3;
}

// An end tag from its name on, which closes the innermost element; null once the root is
// complete (the rest is not read) or at an error.
char* XMLParser::endTag(char* closing) {
    // Mostly the name of the innermost element, whitespace and '>'.
    if (!m_open.empty()) {
        const size_t n = m_openNameLengths.back();
        if (static_cast<size_t>(m_end - closing) > n && sameBytes(closing, m_open.back()->m_name.str(), n)) {
            char* t = skipSpace(closing + n);
            if (*t == '>') {
                close();
                return m_open.empty() ? nullptr : t + 1;
            }
        }
    }
    char* e = strchr(closing, '>');
    if (!e) {
        error("Extected '>'", endOf(closing));
        return nullptr;
    }
    *e = 0;
    for (char* t = e; t > closing && isSpace(t[-1]);) *--t = 0; // as in "</a >"
    if (m_open.empty()) {
        base::print("XML: Invalid closing tag '%s'. No element is open\n", closing);
        m_how = XMLParseEnd::ERROR;
        return nullptr;
    }
    const char* expected = m_open.back()->m_name.str();
    if (strcmp(closing, expected) != 0) {
        base::print("XML: Invalid closing tag '%s'. Expected %s\n", closing, expected);
        m_how = XMLParseEnd::ERROR;
        return nullptr;
    }
    close();
    return m_open.empty() ? nullptr : e + 1;
}

// A start tag: the name follows '<' directly and may be empty.
char* XMLParser::element(char* p) {
    char* start = p;
    p = skipName(p);
    if (m_open.size() >= static_cast<size_t>(XMLDocument::maxDepth)) {
        error("Elements nested deeper than 1024", start);
        return nullptr;
    }
    // The name is cut once the tag is read: the byte after it may be the start of an
    // error message's text.
    char* nameEnd = p;
    XMLElement* el = &m_doc;
    if (m_open.empty())
        m_doc.m_name = text(start, nameEnd, false);
    else
        el = &newChild(XMLElement::ELEMENT, start, nameEnd, false);
    m_nameLength = static_cast<size_t>(nameEnd - start);
    const bool more = startTag(el, p);
    setAttributes(el);
    if (m_owned) *nameEnd = 0;
    return more ? p : nullptr;
}

void XMLParser::run(char* p) {
    if (!p || !*p) return;
    while (p) {
        p = skipIndentation(p);
        if (*p != '<' && !(p = next<'<'>(p))) return;
        *p++ = 0;
        switch (*p) {
        case '?': p = skipTag(p); break;
        case '!': p = markup(p); break;
        case '/': p = endTag(p + 1); break;
        default: p = element(p); break;
        }
    }
}

// The rest of a start tag from its name on; false when parsing stops.
bool XMLParser::startTag(XMLElement* el, char*& p) {
    for (;;) {
        p = skipSpace(p);
        const char c = *p;
        if (!c) {
            error("Expected '>'", p);
            return false;
        }
        if (c == '>') {
            open(el);
            p = skipIndentation(p + 1);
            if (*p && *p != '<') {
                char* first = p;
                p = next<'<'>(p);
                if (!p) return false; // a text the file ends in is dropped
                char* e = p;
                // Blanks before a CDATA section are part of the text it continues.
                if (p[1] != '!' || strncmp(p + 1, "![CDATA[", 8) != 0)
                    while (e > first && isSpace(e[-1])) --e;
                newChild(XMLElement::TEXT, first, e, e < p);
            }
            return true;
        }
        if (c == '/') {
            if (p[1] != '>') {
                error("Expected >", p + 1);
                return false;
            }
            p += 2;
            return true;
        }
        // An attribute: name, '=', then a value in single or double quotes.
        char* key = p;
        p = skipName(p);
        char* keyEnd = p;
        p = skipSpace(p);
        if (*p != '=') {
            error("Expected '='", p);
            return false;
        }
        p = skipSpace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'') {
            error("Expected \"", p);
            return false;
        }
        char* value = p + 1;
        char* e = quote == '"' ? next<'"'>(value) : next<'\''>(value);
        if (!e) {
            error("No end quote", endOf(value));
            return false;
        }
        *keyEnd = 0;
        m_attributes.push_back({m_owned ? key : piece(key, keyEnd), piece(value, e)});
        p = e + 1;
    }
}

XMLParseEnd parseXML(XMLDocument& doc, std::unique_ptr<char[]> buffer, char* text, size_t length) {
    return XMLParser(doc, std::move(buffer), text ? length : 0).parse(text);
}

void reportXMLEnd(const XMLParseEnd& end, const char* name) {
    if (!name) name = "";
    switch (end.how) {
    case XMLParseEnd::COMPLETE: break;
    case XMLParseEnd::ERROR:
        base::print("Error: Invalid XML file %s: read only up to the error above\n", name);
        break;
    case XMLParseEnd::UNCLOSED:
        base::print("Error: Invalid XML file %s: the text ends before </%s>\n", name, end.open.c_str());
        break;
    case XMLParseEnd::DECLARATION:
        base::print("Error: Invalid XML file %s: read only up to a \"<!\" declaration it cannot read\n",
                    name);
        break;
    }
}

} // namespace base
