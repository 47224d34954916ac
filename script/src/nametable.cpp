/*
 * Gives each distinct name a small number and turns it back into text; dotted paths are kept as
 * lists of those numbers. One table, made on first use, holds a map from text to id and a list
 * from id to text, and intern adds to both together so that an id is the index of its name.
 * Interning null gives the id of the empty name, while finding null gives none.
 */
#include <script/nametable.h>

#include <base/hashmap.h>

#include <cstring>
#include <string>

namespace script {

namespace {

struct Table {
    base::HashMap<uint32_t> ids{8};
    std::vector<const char*> names; // the map's key copies, which never move
};

Table& table() {
    static Table t;
    return t;
}

// Runs f with a zero-terminated copy of the first length characters of text.
template <class F>
uint32_t withTerminated(const char* text, size_t length, F f) {
    char small[128];
    // Up to 127 characters fit beside the zero; longer text goes through a string.
    if (length < sizeof small) {
        memcpy(small, text, length);
        small[length] = 0;
        return f(small);
    }
    const std::string copy(text, length);
    return f(copy.c_str());
}

} // namespace

uint32_t NameTable::intern(const char* text) {
    if (!text) text = "";
    Table& t = table();
    const auto it = t.ids.find(text);
    if (it != t.ids.end()) return it->value;
    const auto id = static_cast<uint32_t>(t.names.size());
    t.ids[text] = id;
    // The caller's text may be a short-lived copy from withTerminated, so the list keeps the map's
    // key instead.
    t.names.push_back(t.ids.find(text)->key);
    return id;
}

uint32_t NameTable::intern(const char* text, size_t length) {
    return withTerminated(text, length, [](const char* s) { return intern(s); });
}

uint32_t NameTable::find(const char* text) {
    if (!text) return none;
    return table().ids.get(text, none);
}

uint32_t NameTable::find(const char* text, size_t length) {
    return withTerminated(text, length, [](const char* s) { return find(s); });
}

const char* NameTable::name(uint32_t id) {
    const Table& t = table();
    return id < t.names.size() ? t.names[id] : "";
}

uint32_t NameTable::count() {
    return static_cast<uint32_t>(table().names.size());
}

// For "a.b.c" the result is the id of a, and rest points at the dot before b; without a dot, rest
// points at the closing zero.
uint32_t NameTable::firstComponent(const char* text, bool internName, const char** rest) {
    if (!text) text = "";
    const char* dot = strchr(text, '.');
    const char* end = dot ? dot : text + strlen(text);
    if (rest) *rest = end;
    const auto length = static_cast<size_t>(end - text);
    return internName ? intern(text, length) : find(text, length);
}

Path::Path(const char* dotted) {
    if (!dotted) return;
    const char* s = dotted;
    while (*s) {
        const char* e = s;
        while (*e && *e != '.') ++e;
        // Empty components are skipped: "a..b" and ".a.b" both give a and b.
        if (e > s) m_ids.push_back(NameTable::intern(s, static_cast<size_t>(e - s)));
        s = *e ? e + 1 : e;
    }
}

Path& Path::append(uint32_t id) {
    m_ids.push_back(id);
    return *this;
}

Path& Path::append(const char* name) {
    m_ids.push_back(NameTable::intern(name));
    return *this;
}

Path& Path::append(const Path& other) {
    m_ids.insert(m_ids.end(), other.m_ids.begin(), other.m_ids.end());
    return *this;
}

RefString Path::toText() const {
    std::string s;
    for (size_t i = 0; i < m_ids.size(); ++i) {
        if (i) s += '.';
        s += NameTable::name(m_ids[i]);
    }
    return RefString(s.c_str());
}

} // namespace script
