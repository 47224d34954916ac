#include <base/xml.h>

#include <base/print.h>

#include "xmlstore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace base {

// ---- XMLString ----

XMLString::XMLString(const char* s) : m_text(nullptr), m_counter(nullptr) {
    if (s) init(s);
}

XMLString::XMLString(const XMLString& o) : m_text(o.m_text), m_counter(o.m_counter) {
    if (m_counter) ++*m_counter;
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
        if (o.m_counter) ++*o.m_counter;
        release();
        m_text = o.m_text;
        m_counter = o.m_counter;
    }
    return *this;
}

// The holder always lets go of the text, also when others still share it: keeping the
// pointers would make the destructor give up the same share a second time.
void XMLString::release() {
    if (!m_counter) {
        m_text = nullptr;
        return;
    }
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

XMLElement::XMLElement(int kind) : m_kind(kind) {}

XMLElement::XMLElement(const char* name) : m_kind(ELEMENT), m_name(name) {}

XMLElement::XMLElement(const XMLElement& o)
    : m_kind(o.m_kind), m_listed(o.m_listed), m_name(o.m_name), m_children(o.m_children) {
    if (m_listed) {
        m_attributes.list = o.m_attributes.list; // immutable, so shared
        m_attributes.list->store->hold();
    } else if (o.m_attributes.map) {
        m_attributes.map = new Attributes(*o.m_attributes.map);
    }
}

XMLElement::XMLElement(XMLElement&& o) noexcept
    : m_kind(o.m_kind), m_listed(o.m_listed), m_name(std::move(o.m_name)),
      m_children(std::move(o.m_children)), m_attributes(o.m_attributes) {
    o.m_listed = false;
    o.m_attributes.map = nullptr;
}

XMLElement::~XMLElement() {
    releaseAttributes();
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
        XMLElement old(std::move(o));
        std::swap(m_kind, old.m_kind);
        std::swap(m_listed, old.m_listed);
        std::swap(m_name, old.m_name);
        m_children.swap(old.m_children);
        std::swap(m_attributes, old.m_attributes);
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
    makeMap();
    if (!m_attributes.map) m_attributes.map = new Attributes(8);
    return *m_attributes.map;
}

// The values share the list's texts, each with a count of its own from the store; a
// repeated name replaces the earlier value, as setting them one by one does.
void XMLElement::makeMap() const {
    if (!m_listed) return;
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
    XMLElement copy(e); // e may be this element or one of its children
    m_children.push_back(std::move(copy));
    return &m_children.back();
}

XMLElement* XMLElement::addChild(const char* name) {
    if (this == &sharedEmpty()) return this;
    return &m_children.emplace_back(name);
}

XMLElement* XMLElement::addText(const char* text) {
    if (this == &sharedEmpty()) return this;
    XMLElement& t = m_children.emplace_back(TEXT);
    t.m_name = XMLString(text);
    return &t;
}

void XMLElement::setText(const char* text) {
    if (this == &sharedEmpty()) return;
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
    m_children.clear();
}

// ---- XMLDocument ----

XMLDocument& XMLDocument::operator=(const XMLElement& e) {
    XMLElement::operator=(e);
    return *this;
}

} // namespace base
