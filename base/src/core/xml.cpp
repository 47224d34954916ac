#include <base/xml.h>

#include <base/file.h>
#include <base/print.h>

#include "xmlparser_local.h"
#include "xmlstore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace base {

// ---- XMLString ----

XMLString::XMLString(const char* s) : m_text(nullptr), m_counter(nullptr) {
    if (s) init(s);
}

XMLString::XMLString(const XMLString& o) : m_text(o.m_text), m_counter(o.m_counter) {
    if (m_counter) {
        ++*m_counter;
        touchStore();
    }
}

void XMLString::touchStore() const {
    if (inStore()) XMLStore::of(m_counter)->touch();
}

XMLString XMLString::allocate(size_t n) {
    auto* block = static_cast<int32_t*>(malloc(sizeof(int32_t) + n + 1));
    if (!block) throw std::bad_alloc();
    *block = 1;
    return XMLString(reinterpret_cast<char*>(block + 1), block);
}

XMLString XMLString::fromRange(const char* s, size_t length) {
    XMLString r = allocate(length);
    memcpy(r.m_text, s, length);
    r.m_text[length] = 0;
    return r;
}

XMLString& XMLString::operator=(const XMLString& o) {
    if (o.m_text != m_text) {
        if (o.m_counter) {
            ++*o.m_counter;
            o.touchStore();
        }
        release();
        m_text = o.m_text;
        m_counter = o.m_counter;
    }
    return *this;
}

// The holder always lets go of the text, also when others still share it: keeping the
// pointers would make the destructor give up the same share a second time.
void XMLString::releaseShared() {
    if (*m_counter == 0) {
        base::print("Error: Invalid reference %p\n", static_cast<void*>(m_text));
        --*m_counter;
    } else if (*m_counter == 1) {
        dispose();
    } else {
        --*m_counter;
    }
    m_text = nullptr;
    m_counter = nullptr;
}

// The last holder frees its own block, or lets go of the document store its text is in.
void XMLString::dispose() {
    if (m_text == reinterpret_cast<char*>(m_counter + 1)) {
        free(m_counter);
    } else {
        *m_counter = 0;
        XMLStore::of(m_counter)->release();
    }
}

void XMLString::init(const char* s) {
    if (!s) {
        m_text = nullptr;
        m_counter = nullptr;
        return;
    }
    XMLString copy = fromRange(s, strlen(s));
    m_text = copy.m_text;
    m_counter = copy.m_counter;
    copy.m_text = nullptr;
    copy.m_counter = nullptr;
}

void XMLString::append(const char* s) {
    if (!s || !*s) return;
    touchStore(); // the tree gets a text of the heap
    if (!m_text) {
        init(s);
        return;
    }
    const size_t a = strlen(m_text), b = strlen(s);
    XMLString joined = allocate(a + b);
    memcpy(joined.m_text, m_text, a);
    memcpy(joined.m_text + a, s, b + 1);
    *this = std::move(joined);
}

namespace {

// '#' introduces hexadecimal digits; otherwise the prefix picks the base as strtol's base 0
// does. Results are taken modulo 2^32, as on a platform with a 32-bit long, so colours
// such as #ff000000 keep their bits.
int readInt(const char* text) {
    if (!text) return 0;
    const long long v = text[0] == '#' ? strtoll(text + 1, nullptr, 16) : strtoll(text, nullptr, 0);
    return static_cast<int>(static_cast<uint32_t>(v));
}

unsigned readUnsigned(const char* text) {
    if (!text) return 0;
    const unsigned long long v =
        text[0] == '#' ? strtoull(text + 1, nullptr, 16) : strtoull(text, nullptr, 0);
    return static_cast<uint32_t>(v);
}

double readDouble(const char* text) {
    return text ? atof(text) : 0.0;
}

} // namespace

float XMLString::toFloat() const {
    return static_cast<float>(readDouble(m_text));
}
int XMLString::toInt() const {
    return readInt(m_text);
}
unsigned XMLString::toUnsigned() const {
    return readUnsigned(m_text);
}

// ---- XMLElement ----

void* allocateXMLChildren(XMLStore* store, size_t n) {
    if (!store) return ::operator new(n);
    store->hold();
    return store->allocate(n);
}

void freeXMLChildren(XMLStore* store, void* block) noexcept {
    if (store)
        store->release();
    else
        ::operator delete(block);
}

namespace {

// The element failed lookups return, for every document. Writes to it are ignored, so
// that no lookup ever sees what one caller tried to store in it.
XMLElement& sharedEmpty() {
    static XMLElement empty(XMLElement::ELEMENT);
    return empty;
}

} // namespace

XMLElement::XMLElement(const char* name) : m_kind(ELEMENT), m_name(name) {}

XMLElement::XMLElement(const XMLElement& o)
    : m_kind(o.m_kind), m_listed(o.m_listed), m_name(o.m_name), m_children(o.m_children) {
    o.touchStores();
    if (m_listed) {
        m_attributes.list = o.m_attributes.list; // immutable, so shared
        m_attributes.list->store->hold();
    } else if (o.m_attributes.map) {
        m_attributes.map = new Attributes(*o.m_attributes.map);
    }
}

XMLElement::XMLElement(XMLElement&& o) noexcept : XMLElement(std::move(o), Relocate{}) {
    touchStores();
}

void XMLElement::swapContents(XMLElement& o) noexcept {
    std::swap(m_kind, o.m_kind);
    std::swap(m_listed, o.m_listed);
    std::swap(m_name, o.m_name);
    m_children.swap(o.m_children);
    std::swap(m_attributes, o.m_attributes);
}

void XMLElement::touchStores() const {
    m_name.touchStore();
    if (m_listed) m_attributes.list->store->touch();
    if (XMLStore* store = m_children.get_allocator().store()) store->touch();
}

void XMLElement::releaseAttributes() {
    if (m_listed)
        m_attributes.list->store->release();
    else
        delete m_attributes.map;
    m_listed = false;
    m_attributes.map = nullptr;
}

// Both assignments build the new content before dropping the old, so the source may be a
// descendant of the target.
XMLElement& XMLElement::operator=(const XMLElement& o) {
    if (&o != this && this != &sharedEmpty()) *this = XMLElement(o);
    return *this;
}

XMLElement& XMLElement::operator=(XMLElement&& o) noexcept {
    if (&o != this && this != &sharedEmpty()) {
        touchStores();
        XMLElement old(std::move(o));
        swapContents(old);
    }
    return *this;
}

const char* XMLElement::getName() const {
    return m_kind == TEXT || m_kind == COMMENT ? nullptr : m_name.str();
}

const char* XMLElement::getText() const {
    if (m_kind == TEXT || m_kind == COMMENT) return m_name.str();
    if (!m_children.empty() && m_children.front().m_kind == TEXT) return m_children.front().m_name.str();
    return nullptr;
}

bool XMLElement::operator==(const char* s) const {
    return s && m_name.str() && strcmp(m_name.str(), s) == 0;
}

const XMLElement& XMLElement::getChild(const char* name, int n) const {
    if (!name) return sharedEmpty();
    for (const XMLElement& c : m_children) {
        if (c.m_name.str() && strcmp(c.m_name.str(), name) == 0 && --n < 0) return c;
    }
    return sharedEmpty();
}

XMLElement& XMLElement::getChild(const char* name, int n) {
    if (!name) return sharedEmpty();
    for (XMLElement& c : m_children) {
        if (c.m_name.str() && strcmp(c.m_name.str(), name) == 0 && --n < 0) return c;
    }
    return sharedEmpty();
}

const XMLElement::Attributes& XMLElement::getAttributes() const {
    static const Attributes none;
    makeMap();
    return m_attributes.map ? *m_attributes.map : none;
}

XMLElement::Attributes& XMLElement::attributes() {
    touchStores();
    makeMap();
    if (!m_attributes.map) m_attributes.map = new Attributes(8);
    return *m_attributes.map;
}

// The values share the list's texts, each with a count of its own from the store; a
// repeated name replaces the earlier value, as setting them one by one does.
void XMLElement::makeMap() const {
    if (!m_listed) return;
    touchStores();
    XMLAttributeList* list = m_attributes.list;
    auto* map = new Attributes(8);
    for (uint32_t i = 0; i < list->count; ++i) {
        const XMLAttributeList::Entry& e = list->entries()[i];
        (*map)[e.name] = XMLString(const_cast<char*>(e.value), list->store->newCount());
    }
    m_listed = false;
    m_attributes.map = map;
    list->store->release();
}

bool XMLElement::lookup(const char* name, const char*& value) const {
    if (m_listed) {
        const XMLAttributeList::Entry* e = m_attributes.list->find(name);
        if (!e) return false;
        value = e->value;
        return true;
    }
    if (!m_attributes.map) return false;
    const auto it = m_attributes.map->find(name);
    if (it == m_attributes.map->end()) return false;
    value = it->value.str();
    return true;
}

bool XMLElement::hasAttribute(const char* name) const {
    const char* value;
    return lookup(name, value);
}

const char* XMLElement::getAttribute(const char* name, const char* def) const {
    const char* value;
    return lookup(name, value) ? value : def;
}

float XMLElement::getFloat(const char* name, float def) const {
    const char* value;
    return lookup(name, value) ? static_cast<float>(readDouble(value)) : def;
}

double XMLElement::getDouble(const char* name, double def) const {
    const char* value;
    return lookup(name, value) ? readDouble(value) : def;
}

int XMLElement::getInt(const char* name, int def) const {
    const char* value;
    return lookup(name, value) ? readInt(value) : def;
}

unsigned XMLElement::getUnsigned(const char* name, unsigned def) const {
    const char* value;
    return lookup(name, value) ? readUnsigned(value) : def;
}

void XMLElement::setAttribute(const char* name, const char* value) {
    if (this == &sharedEmpty() || !name) return;
    attributes()[name] = XMLString(value);
}

void XMLElement::setAttribute(const char* name, double value) {
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    setAttribute(name, text);
}

void XMLElement::setAttribute(const char* name, float value) {
    setAttribute(name, static_cast<double>(value));
}

void XMLElement::setAttribute(const char* name, int value, bool hex) {
    char text[16];
    if (hex)
        snprintf(text, sizeof text, "#%x", static_cast<unsigned>(value));
    else
        snprintf(text, sizeof text, "%d", value);
    setAttribute(name, text);
}

// On the shared empty element the adds store nothing and return that element again.
XMLElement* XMLElement::addChild(const XMLElement& e) {
    if (this == &sharedEmpty()) return this;
    touchStores();
    XMLElement copy(e); // e may be this element or one of its children
    m_children.push_back(std::move(copy));
    return &m_children.back();
}

XMLElement* XMLElement::addChild(const char* name) {
    if (this == &sharedEmpty()) return this;
    touchStores();
    return &m_children.emplace_back(name);
}

XMLElement* XMLElement::addText(const char* text) {
    if (this == &sharedEmpty()) return this;
    touchStores();
    XMLElement& t = m_children.emplace_back(TEXT);
    t.m_name = XMLString(text);
    return &t;
}

void XMLElement::setText(const char* text) {
    if (this == &sharedEmpty()) return;
    touchStores();
    if (m_kind == TEXT || m_kind == COMMENT) {
        m_name = XMLString(text);
        return;
    }
    XMLString copy(text); // text may belong to a child about to go
    clearChildren();
    XMLElement& t = m_children.emplace_back(TEXT);
    t.m_name = std::move(copy);
}

void XMLElement::clearChildren() {
    if (this == &sharedEmpty()) return;
    touchStores();
    m_children.clear();
}

// ---- XMLDocument ----

XMLDocument& XMLDocument::operator=(const XMLElement& e) {
    XMLElement::operator=(e);
    return *this;
}

// The old tree goes after the new one is in place, as with elements.
XMLDocument& XMLDocument::operator=(XMLDocument&& o) noexcept {
    if (&o != this) {
        XMLDocument old(std::move(*this));
        swapContents(o);
    }
    return *this;
}

// Every part of an untouched tree lives in the store, and every hold on the store is the
// tree's own: the store goes as a whole, and the parts are forgotten unvisited.
void XMLDocument::discardTree() noexcept {
    if (!m_name.inStore()) return;
    XMLStore* store = XMLStore::of(m_name.m_counter);
    if (store->touched()) return;
    m_name.m_text = nullptr;
    m_name.m_counter = nullptr;
    ::new (static_cast<void*>(&m_children)) Children(); // the old array is in the store
    m_listed = false;
    m_attributes.map = nullptr;
    store->discard();
}

void XMLDocument::parseText(char* buffer) {
    parseXML(*this, nullptr, buffer, buffer ? strlen(buffer) : 0);
}

XMLDocument XMLDocument::parse(const char* text) {
    return parse(text, nullptr);
}

XMLDocument XMLDocument::parse(const char* text, const char* name) {
    XMLDocument doc;
    if (!text) return doc;
    const size_t n = strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (!copy) return doc;
    memcpy(copy.get(), text, n + 1);
    char* p = copy.get();
    const XMLParseEnd end = parseXML(doc, std::move(copy), p, n);
    if (name) reportXMLEnd(end, name);
    return doc;
}

// Text mode on this platform is a plain read: line ends pass through as they are. The
// document keeps the file's text as its store.
XMLDocument XMLDocument::load(const char* path) {
    XMLDocument doc;
    size_t size = 0;
    if (std::unique_ptr<char[]> text = readTextFile(path, &size)) {
        char* p = text.get();
        reportXMLEnd(parseXML(doc, std::move(text), p, strnlen(p, size)), path);
    }
    return doc;
}

// ---- writer: tab-indented, escaping nothing ----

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
