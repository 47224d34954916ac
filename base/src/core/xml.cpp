#include <base/xml.h>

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

XMLString XMLString::fromRange(const char* s, size_t length) {
    XMLString r;
    r.m_text = static_cast<char*>(malloc(length + 1));
    memcpy(r.m_text, s, length);
    r.m_text[length] = 0;
    r.m_counter = new int32_t(1);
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

XMLString& XMLString::operator=(XMLString&& o) noexcept {
    if (&o != this) {
        release();
        m_text = o.m_text;
        m_counter = o.m_counter;
        o.m_text = nullptr;
        o.m_counter = nullptr;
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
        printf("Error: Invalid reference %p\n", static_cast<void*>(m_text));
        --*m_counter;
    } else if (*m_counter == 1) {
        free(m_text);
        delete m_counter;
    } else {
        --*m_counter;
    }
    m_text = nullptr;
    m_counter = nullptr;
}

void XMLString::init(const char* s) {
    if (!s) {
        m_text = nullptr;
        m_counter = nullptr;
        return;
    }
    const size_t n = strlen(s);
    m_text = static_cast<char*>(malloc(n + 1));
    memcpy(m_text, s, n + 1);
    m_counter = new int32_t(1);
}

void XMLString::append(const char* s) {
    if (!s || !*s) return;
    if (!m_text) {
        init(s);
        return;
    }
    const size_t a = strlen(m_text), b = strlen(s);
    char* text = static_cast<char*>(malloc(a + b + 1));
    memcpy(text, m_text, a);
    memcpy(text + a, s, b + 1);
    release();
    m_text = text;
    m_counter = new int32_t(1);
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

XMLElement::XMLElement(int kind) : m_kind(kind) {}

XMLElement::XMLElement(const char* name) : m_kind(ELEMENT), m_name(name) {}

XMLElement::XMLElement(const XMLElement& o)
    : m_kind(o.m_kind), m_name(o.m_name), m_children(o.m_children),
      m_attributes(o.m_attributes ? new Attributes(*o.m_attributes) : nullptr) {}

XMLElement::XMLElement(XMLElement&& o) noexcept
    : m_kind(o.m_kind), m_name(std::move(o.m_name)), m_children(std::move(o.m_children)),
      m_attributes(o.m_attributes) {
    o.m_attributes = nullptr;
}

XMLElement::~XMLElement() {
    delete m_attributes;
}

// Both assignments build the new content before dropping the old, so the source may be a
// descendant of the target.
XMLElement& XMLElement::operator=(const XMLElement& o) {
    if (&o != this) *this = XMLElement(o);
    return *this;
}

XMLElement& XMLElement::operator=(XMLElement&& o) noexcept {
    if (&o != this) {
        XMLElement old(std::move(o));
        std::swap(m_kind, old.m_kind);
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
    static const XMLElement empty(ELEMENT);
    if (!name) return empty;
    for (const XMLElement& c : m_children) {
        if (c.m_name.str() && strcmp(c.m_name.str(), name) == 0 && --n < 0) return c;
    }
    return empty;
}

XMLElement& XMLElement::getChild(const char* name, int n) {
    static XMLElement empty(ELEMENT);
    if (!name) return empty;
    for (XMLElement& c : m_children) {
        if (c.m_name.str() && strcmp(c.m_name.str(), name) == 0 && --n < 0) return c;
    }
    return empty;
}

const XMLElement::Attributes& XMLElement::getAttributes() const {
    static const Attributes none;
    return m_attributes ? *m_attributes : none;
}

XMLElement::Attributes& XMLElement::attributes() {
    if (!m_attributes) m_attributes = new Attributes(8);
    return *m_attributes;
}

bool XMLElement::hasAttribute(const char* name) const {
    return m_attributes && m_attributes->contains(name);
}

const char* XMLElement::getAttribute(const char* name, const char* def) const {
    if (!m_attributes) return def;
    const auto it = m_attributes->find(name);
    return it == m_attributes->end() ? def : it->value.str();
}

float XMLElement::getFloat(const char* name, float def) const {
    return hasAttribute(name) ? static_cast<float>(readDouble(getAttribute(name))) : def;
}

double XMLElement::getDouble(const char* name, double def) const {
    return hasAttribute(name) ? readDouble(getAttribute(name)) : def;
}

int XMLElement::getInt(const char* name, int def) const {
    return hasAttribute(name) ? readInt(getAttribute(name)) : def;
}

unsigned XMLElement::getUnsigned(const char* name, unsigned def) const {
    return hasAttribute(name) ? readUnsigned(getAttribute(name)) : def;
}

void XMLElement::setAttribute(const char* name, const char* value) {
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

XMLElement* XMLElement::addChild(const XMLElement& e) {
    XMLElement copy(e); // e may be this element or one of its children
    m_children.push_back(std::move(copy));
    return &m_children.back();
}

XMLElement* XMLElement::addChild(const char* name) {
    return &m_children.emplace_back(name);
}

XMLElement* XMLElement::addText(const char* text) {
    XMLElement& t = m_children.emplace_back(TEXT);
    t.m_name = XMLString(text);
    return &t;
}

void XMLElement::setText(const char* text) {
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
    m_children.clear();
}

// ---- XMLDocument ----

XMLDocument& XMLDocument::operator=(const XMLElement& e) {
    XMLElement::operator=(e);
    return *this;
}

} // namespace base
