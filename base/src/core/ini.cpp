/*
 * Holds a document of named sections with typed values, and reads and writes it as ini text. The
 * parser stores what it reads as text, and a value is converted when a caller asks for a number or
 * a bool. A section keeps its entries in order and a map from key to entry index for lookups; the
 * entries borrow their key pointers from that map. The document owns its sections through raw
 * pointers, which governs how it is copied, moved and cleared. Writing first checks that the text
 * would survive the parser's trimming and comment rules.
 */
#include <base/file.h>
#include <base/ini.h>
#include <base/print.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    // The terminating zero counts as a line end, so the scanning loops stop at the end of the text
    // without a separate check.
    return c == '\n' || c == '\r' || c == 0;
}

// Integer conversions of text, without the undefined behaviour of atoi on overflow.
long long textToInteger(const char* text) {
    // Reads decimal digits up to the first other character, so "12abc" gives 12 and text without a
    // number gives 0. Values beyond 64 bits stop at the limits of long long.
    return text ? strtoll(text, nullptr, 10) : 0;
}

// Converting a float outside the target's range is undefined, so the limits are tested before the
// cast. INT_MAX becomes 2147483648 as a float, and the >= catches that very value, which an int
// cannot hold. Fractions are cut towards zero and NaN gives 0.
long long floatToInteger(float f, long long low, long long high) {
    if (std::isnan(f)) return 0;
    if (f <= static_cast<float>(low)) return low;
    if (f >= static_cast<float>(high)) return high;
    return static_cast<long long>(f);
}

const IniFile::Value& emptyValue() {
    // One shared value answers failed lookups, so get can return a reference without allocating.
    static const IniFile::Value value;
    return value;
}

} // namespace

// ---- Value

IniFile::Value::Value(const char* text) {
    if (text) {
        m_text = text;
        m_hasText = true;
    }
}

IniFile::Value::Value(float v) : m_type(FLOAT) {
    store(v);
}
// Kept as an unsigned char holding 0 or 1; the readers of BOOL must load that same type.
IniFile::Value::Value(bool v) : m_type(BOOL) {
    store(static_cast<unsigned char>(v ? 1 : 0));
}
IniFile::Value::Value(int v) : m_type(INT) {
    store(v);
}
IniFile::Value::Value(unsigned v) : m_type(UNSIGNED) {
    store(v);
}

// Stores the pointer and no copy of the text, so the text has to outlive the value.
IniFile::Value IniFile::Value::borrowed(const char* text) {
    Value v;
    v.m_type = BORROWED_TEXT;
    v.store(text);
    return v;
}

template <class T>
void IniFile::Value::store(T v) {
    static_assert(sizeof(T) <= sizeof m_payload);
    // Types narrower than the payload fill it in part, so the remaining bytes are cleared to keep
    // nothing of an earlier value.
    m_payload = 0;
    memcpy(&m_payload, &v, sizeof v);
}

// T must be the type that was stored for the current m_type, since the bytes are copied back
// without a conversion.
template <class T>
T IniFile::Value::load() const {
    T v;
    memcpy(&v, &m_payload, sizeof v);
    return v;
}

void IniFile::Value::setType(int type) {
    // Drops the text, cached or real, but leaves m_payload alone. A value switched to TEXT reads
    // as null until it is given a text.
    m_type = type;
    m_text.clear();
    m_text.shrink_to_fit();
    m_hasText = false;
}

const char* IniFile::Value::textOrNull() const {
    // m_hasText tells a null text from an empty one, which m_text alone could not.
    if (m_type == TEXT) return m_hasText ? m_text.c_str() : nullptr;
    if (m_type == BORROWED_TEXT) return load<const char*>();
    return nullptr;
}

const char* IniFile::Value::getText() const {
    return textOrNull();
}

// Unlike getText, also gives numbers and bools as text. They are formatted into m_text, so even
// this const method changes the object, and the returned pointer holds until the value is changed,
// destroyed or formatted again.
const char* IniFile::Value::toText() const {
    char buffer[64];
    switch (m_type) {
    case TEXT:
    case BORROWED_TEXT: return textOrNull();
    case FLOAT: {
        // "%f" of a large float needs far more than a small fixed cache.
        const double f = load<float>();
        // The first call measures and the second prints: 0.5 gives n = 8 for "0.500000", while the
        // largest float needs 39 digits before the point. The extra byte in the second call is the
        // string's own terminator.
        const int n = snprintf(nullptr, 0, "%f", f);
        m_text.assign(static_cast<size_t>(n), '\0');
        snprintf(m_text.data(), m_text.size() + 1, "%f", f);
        return m_text.c_str();
    }
    case BOOL: m_text = load<unsigned char>() ? "true" : "false"; break;
    case INT:
        snprintf(buffer, sizeof buffer, "%d", load<int>());
        m_text = buffer;
        break;
    case UNSIGNED:
        snprintf(buffer, sizeof buffer, "%u", load<unsigned>());
        m_text = buffer;
        break;
    default: return nullptr;
    }
    return m_text.c_str();
}

float IniFile::Value::toFloat() const {
    switch (m_type) {
    case TEXT:
    case BORROWED_TEXT: {
        const char* text = textOrNull();
        return text ? strtof(text, nullptr) : 0.0f;
    }
    case FLOAT: return load<float>();
    case BOOL: return load<unsigned char>() ? 1.0f : 0.0f;
    case INT: return static_cast<float>(load<int>());
    case UNSIGNED: return static_cast<float>(load<unsigned>());
    default: return 0.0f;
    }
}

int IniFile::Value::toInt() const {
    switch (m_type) {
    case TEXT:
    case BORROWED_TEXT: return static_cast<int>(textToInteger(textOrNull()));
    // Floats outside the int range end at INT_MIN or INT_MAX, whereas text passes through 64 bits
    // and is then narrowed without such a limit.
    case FLOAT: return static_cast<int>(floatToInteger(load<float>(), INT_MIN, INT_MAX));
    case BOOL: return load<unsigned char>() ? 1 : 0;
    case INT: return load<int>();
    case UNSIGNED: return static_cast<int>(load<unsigned>());
    default: return 0;
    }
}

unsigned IniFile::Value::toUnsigned() const {
    switch (m_type) {
    case TEXT:
    // The detour through 64 bits keeps the upper half of the unsigned range: with 32 bits
    // "4294967295" survives, and "-1" wraps to the same number.
    case BORROWED_TEXT: return static_cast<unsigned>(textToInteger(textOrNull()));
    case FLOAT: return static_cast<unsigned>(floatToInteger(load<float>(), LLONG_MIN, LLONG_MAX));
    case BOOL: return load<unsigned char>() ? 1u : 0u;
    case INT: return static_cast<unsigned>(load<int>());
    case UNSIGNED: return load<unsigned>();
    default: return 0;
    }
}

bool IniFile::Value::toBool() const {
    switch (m_type) {
    case TEXT:
    case BORROWED_TEXT: {
        const char* t = textOrNull();
        // The comparison is exact and respects case, so "True", "on" and "2" give false, although
        // an INT of 2 gives true.
        return t && (strcmp(t, "1") == 0 || strcmp(t, "true") == 0 || strcmp(t, "yes") == 0);
    }
    case FLOAT: return load<float>() != 0.0f; // a NaN counts as true
    case BOOL: return load<unsigned char>() != 0;
    case INT: return load<int>() != 0;
    case UNSIGNED: return load<unsigned>() != 0;
    default: return false;
    }
}

// ---- Section

IniFile::Section::Section(const char* name) : m_name(name ? name : "") {}

// The copied entries still point into the other section's map until pointAtOwnKeys has run, so the
// maps must be copied before it.
IniFile::Section::Section(const Section& o) : m_name(o.m_name), m_keys(o.m_keys), m_entries(o.m_entries) {
    pointAtOwnKeys();
}

IniFile::Section& IniFile::Section::operator=(const Section& o) {
    if (this != &o) {
        m_name = o.m_name;
        m_keys = o.m_keys;
        m_entries = o.m_entries;
        pointAtOwnKeys();
    }
    return *this;
}

// Entries point at the key copies of their own section's map.
void IniFile::Section::pointAtOwnKeys() {
    for (Entry& e : m_entries) {
        // The old pointer is still readable here because the source section is alive, and the
        // lookup succeeds because its keys have just been copied. Entries with a null key are raw
        // lines and have nothing to redirect.
        if (e.key) e.key = m_keys.find(e.key)->key;
    }
}

bool IniFile::Section::has(const char* key) const {
    return key && m_keys.contains(key);
}

const IniFile::Value& IniFile::Section::get(const char* key) const {
    if (!key) return emptyValue();
    const auto it = m_keys.find(key);
    // The map holds an index, not a pointer, so it stays right when the list of entries grows.
    return it == m_keys.end() ? emptyValue() : m_entries[static_cast<size_t>(it->value)].value;
}

// Adds an entry at the end even if the key exists already. index decides whether lookups of an
// existing key move to the new entry; a new key is indexed either way, and a null key makes a raw
// line that lookups cannot find.
IniFile::Value& IniFile::Section::append(const char* key, const Value& value, bool index) {
    const char* stored = nullptr;
    if (key) {
        const int next = static_cast<int>(m_entries.size());
        auto it = m_keys.find(key);
        if (it == m_keys.end()) {
            m_keys[key] = next;
            // The second lookup fetches the map's own copy of the key. The entry must hold that
            // one, as the caller's string may be a temporary.
            it = m_keys.find(key);
        } else if (index) {
            it->value = next;
        }
        stored = it->key;
    }
    m_entries.push_back({stored, value});
    return m_entries.back().value;
}

// Replaces the value that lookups see and keeps its place in the order; older entries with the
// same key stay as they are. A null key is treated as an empty one.
void IniFile::Section::set(const char* key, const Value& value) {
    if (!key) key = "";
    const auto it = m_keys.find(key);
    if (it != m_keys.end()) {
        m_entries[static_cast<size_t>(it->value)].value = value;
    } else {
        append(key, value, true);
    }
}

void IniFile::Section::setValue(const char* key, const Value& value) {
    // Adds a further entry without moving the lookup: after set("a", 1) and setValue("a", 2),
    // get("a") still gives 1, and both are in the list.
    append(key, value, false);
}

IniFile::Value& IniFile::Section::getOrAdd(const char* key) {
    if (!key) key = "";
    const auto it = m_keys.find(key);
    if (it != m_keys.end()) return m_entries[static_cast<size_t>(it->value)].value;
    return append(key, Value(), true);
}

// ---- Document

IniFile::IniFile(const IniFile& o) {
    // Each section is cloned, because two documents sharing the pointers would both delete them.
    for (const auto& node : o.m_sections) m_sections[node.key] = new Section(*node.value);
}

IniFile& IniFile::operator=(const IniFile& o) {
    if (this != &o) {
        // The copy is finished before the old content is released, so an exception while copying
        // leaves this document unchanged.
        IniFile copy(o);
        *this = std::move(copy);
    }
    return *this;
}

IniFile::IniFile(IniFile&& o) noexcept : m_sections(o.m_sections) {
    // The pointers were copied with the map, so the source has to forget them or its destructor
    // would delete sections that now belong here.
    o.m_sections.clear();
}

IniFile& IniFile::operator=(IniFile&& o) noexcept {
    if (this != &o) {
        // The sections held so far must be deleted before the map is overwritten, since nothing
        // else points to them.
        clear();
        m_sections = o.m_sections;
        o.m_sections.clear();
    }
    return *this;
}

IniFile::~IniFile() {
    clear();
}

void IniFile::clear() {
    for (const auto& node : m_sections) delete node.value;
    m_sections.clear();
}

bool IniFile::hasSection(const char* name) const {
    return name && m_sections.contains(name);
}

const IniFile::Section& IniFile::getSection(const char* name) const {
    // An unknown section reads as an empty one, so callers can go straight on to get without
    // testing for null.
    static const Section empty("");
    if (!name) return empty;
    const auto it = m_sections.find(name);
    return it == m_sections.end() ? empty : *it->value;
}

// Returns the existing section if there is one, so a name that appears twice in a text collects
// its entries in a single section. Sections live on the heap, and the reference stays valid while
// others are added.
IniFile::Section& IniFile::addSection(const char* name) {
    if (!name) name = "";
    const auto it = m_sections.find(name);
    if (it != m_sections.end()) return *it->value;
    auto* section = new Section(name);
    m_sections[name] = section;
    return *section;
}

// Works through the text line by line: blank space and comments are skipped, a header selects the
// current section, and other lines become entries of it. Lines before the first accepted header
// are dropped.
IniFile IniFile::parse(const char* text) {
    IniFile ini;
    if (!text) return ini;
    Section* current = nullptr;
    const char* p = text;
    // Stops on the line end without passing it; the loop's first step consumes it.
    auto skipLine = [&p] {
        while (!isLineEnd(*p)) ++p;
    };
    for (;;) {
        while (isBlank(*p) || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        if (*p == '#' || *p == ';') {
            skipLine();
            continue;
        }
        if (*p == '[') {
            const char* name = p + 1;
            while (isBlank(*name)) ++name;
            const char* close = name;
            while (!isLineEnd(*close) && *close != ']') ++close;
            if (*close != ']') {
                base::print("Expected ']' for ini section\n");
            } else {
                const char* end = close;
                while (end > name && (isBlank(end[-1]) || end[-1] == ']')) --end;
                // A refused header leaves current as it was, so the lines after it go to the
                // section selected before, if there is one.
                if (end - name < 2) {
                    base::print("Invalid ini section name\n");
                } else {
                    current = &ini.addSection(std::string(name, end).c_str());
                }
            }
            p = close;
            skipLine();
            continue;
        }
        // A '#' or ';' ends the content wherever it stands, and there is no quoting: "speed = 10 ;
        // fast" gives the key "speed" and the value "10".
        const char* end = p;
        while (!isLineEnd(*end) && *end != '#' && *end != ';') ++end;
        if (current) {
            // The first '=' divides the line, so "a = b = c" gives the key "a" and the value "b =
            // c".
            const auto* equals = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
            if (equals) {
                const char* keyEnd = equals;
                while (keyEnd > p && (isBlank(keyEnd[-1]) || keyEnd[-1] == '=')) --keyEnd;
                if (keyEnd == p) {
                    base::print("INI Warning: found '=' with no name\n");
                } else {
                    const char* value = equals + 1;
                    const char* valueEnd = end;
                    while (value < valueEnd && isBlank(*value)) ++value;
                    while (valueEnd > value && isBlank(valueEnd[-1])) --valueEnd;
                    // A repeated key gets an entry of its own, so that lists such as
                    // the input's bindings survive; lookups see its last value.
                    if (valueEnd > value) {
                        current->append(std::string(p, keyEnd).c_str(),
                                        Value(std::string(value, valueEnd).c_str()), true);
                    }
                }
            } else if (end - p >= 2) {
                current->append(nullptr, Value(std::string(p, end).c_str()), false);
            }
        }
        p = end;
        skipLine();
    }
    return ini;
}

bool IniFile::load(const char* path) {
    // Clearing first means that a failed load leaves the document empty, not with its former
    // content.
    clear();
    std::unique_ptr<char[]> text = base::readTextFile(path);
    if (!text) return false;
    *this = parse(text.get());
    return true;
}

namespace {

// A text as one line of a message: line ends shown as \n and \r.
std::string printable(const char* text) {
    std::string out;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n')
            out += "\\n";
        else if (*c == '\r')
            out += "\\r";
        else
            out += *c;
    }
    return out;
}

// Why the parser would not read a text back as it is, or "" when it would: too short,
// holding a byte the parser stops at, or with blanks it trims (a raw line keeps those
// at its end).
enum TextKind { NAME, KEY, VALUE, RAW };
std::string textFault(const char* text, TextKind kind) {
    // Each set holds what would end or split that kind of text. A value may contain '=' because
    // the first one has already divided the line, and a name may contain '#' because a header is
    // scanned for ']' alone.
    static const char* const stops[] = {"]\r\n", "=#;\r\n", "#;\r\n", "=#;\r\n"};
    // One-letter section names stay writable, as in "[s]", though the reader refuses them.
    const size_t minimum = kind == RAW ? 2 : 1;
    const size_t n = text ? strlen(text) : 0;
    if (n == 0) return "is empty";
    if (n < minimum) return "is shorter than two characters";
    if (const char* c = strpbrk(text, stops[kind])) {
        return *c == '\n' || *c == '\r' ? "holds a line end" : std::string("holds '") + *c + "'";
    }
    if (isBlank(text[0]) || (kind != RAW && isBlank(text[n - 1]))) return "begins or ends with a blank";
    // The parser would take such a line for a section header.
    if ((kind == KEY || kind == RAW) && text[0] == '[') return "begins with '['";
    return "";
}

// The first entry of the document that the format cannot express, reported as an error.
bool reportUnwritable(const base::HashMap<IniFile::Section*>& sections) {
    for (const auto& node : sections) {
        const IniFile::Section& section = *node.value;
        const std::string name = printable(section.getName());
        std::string fault = textFault(section.getName(), NAME);
        if (!fault.empty()) {
            base::print("Error: Cannot write ini section '%s': the name %s\n", name.c_str(), fault.c_str());
            return true;
        }
        for (const IniFile::Section::Entry& e : section) {
            const IniFile::Value& v = e.value;
            // Numbers and bools under a key need no check, as their formatted text contains none
            // of the stop characters.
            const bool text =
                v.getType() == IniFile::Value::TEXT || v.getType() == IniFile::Value::BORROWED_TEXT;
            if (!e.key) {
                // Raw lines are checked through toText whatever their type, because write prints
                // them the same way.
                fault = textFault(v.toText(), RAW);
                if (!fault.empty())
                    base::print("Error: Cannot write ini line '%s' in section '%s': the line %s\n",
                                printable(v.toText()).c_str(), name.c_str(), fault.c_str());
            } else if (!(fault = textFault(e.key, KEY)).empty()) {
                base::print("Error: Cannot write ini key '%s' in section '%s': the key %s\n",
                            printable(e.key).c_str(), name.c_str(), fault.c_str());
            } else if (text && !(fault = textFault(v.getText(), VALUE)).empty()) {
                base::print("Error: Cannot write ini value of '%s' in section '%s': the value %s\n",
                            printable(e.key).c_str(), name.c_str(), fault.c_str());
            }
            if (!fault.empty()) return true;
        }
    }
    return false;
}

} // namespace

// Refuses, before touching the file, a document that would not read back as it is.
bool IniFile::write(const char* path) const {
    // The check comes before fopen, whose "w" mode would already have emptied an existing file.
    if (!path || reportUnwritable(m_sections)) return false;
    FILE* f = fopen(path, "w");
    if (!f) return false;
    for (const auto& node : m_sections) {
        const Section& section = *node.value;
        fprintf(f, "[%s]\n", section.getName());
        for (const Section::Entry& e : section) {
            const Value& v = e.value;
            if (!e.key) {
                const char* text = v.toText();
                fprintf(f, "%s\n", text ? text : "");
                continue;
            }
            switch (v.getType()) {
            case Value::TEXT:
            case Value::BORROWED_TEXT: {
                const char* text = v.getText();
                fprintf(f, "%s = %s\n", e.key, text ? text : "");
                break;
            }
            // %g prints up to six significant digits without trailing zeros, so 0.1 is written as
            // "0.1" where toText gives "0.100000".
            case Value::FLOAT: fprintf(f, "%s = %g\n", e.key, static_cast<double>(v.toFloat())); break;
            case Value::BOOL: fprintf(f, "%s = %s\n", e.key, v.toBool() ? "true" : "false"); break;
            case Value::INT: fprintf(f, "%s = %d\n", e.key, v.toInt()); break;
            case Value::UNSIGNED: fprintf(f, "%s = %u\n", e.key, v.toUnsigned()); break;
            default: break;
            }
        }
        fputc('\n', f);
    }
    // The error flag has to be read before fclose ends the stream. fclose stands first in the
    // result so that the file is closed after an error too, and its own failure counts because
    // buffered text may be written only then.
    const bool ok = !ferror(f);
    return fclose(f) == 0 && ok;
}
