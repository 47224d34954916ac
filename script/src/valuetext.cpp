// Text: numbers as text and back, the text form of values, splitting texts.

#include "internal.h"
#include "value_local.h"
#include <script/function.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

namespace script {

using namespace detail;

namespace detail {

// Writes six significant digits in the shorter of fixed and exponent form, whatever the locale:
// 0.1f widened to double gives 0.1, and 1234567 gives 1.23457e+06. to_chars adds no terminator,
// hence the append by length; 64 bytes is ample at this precision.
void appendNumber(std::string& out, double d) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
    out.append(buffer, r.ptr);
}

namespace {

// strtof_l and strtod_l need a terminated text, which the caller's range need not be, so it is
// copied first: up to 63 characters on the stack, longer ones on the heap. The copy dies on
// return, so f must not hand back a pointer into it.
template <class F>
auto withCLocale(const char* text, size_t length, F f) {
    // Made on the first call and kept, so that the decimal point is a dot whatever locale the
    // process has set.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char small[64];
    std::string large;
    const char* s = small;
    if (length < sizeof small) {
        memcpy(small, text, length);
        small[length] = 0;
    } else {
        large.assign(text, length);
        s = large.c_str();
    }
    return f(s, c);
}

} // namespace

// Parsed straight to float, since going through double could round twice. Reading stops at the
// first character that does not fit: "1.5x" gives 1.5, and a text with no number gives 0.
float parseFloat(const char* text, size_t length) {
    return withCLocale(text, length, [](const char* s, locale_t c) { return strtof_l(s, nullptr, c); });
}

double parseDouble(const char* text, size_t length) {
    return withCLocale(text, length, [](const char* s, locale_t c) { return strtod_l(s, nullptr, c); });
}

} // namespace detail

// --- text form

namespace {

void appendText(std::string& out, const Value& v, int depth, bool quote, bool pretty, int indent);

// n may be at most 4, the size of c.
void appendVector(std::string& out, const Value& v, int n) {
    float c[4];
    v.toVec4(c);
    out += '(';
    for (int i = 0; i < n; ++i) {
        if (i) out += ", ";
        detail::appendNumber(out, c[i]);
    }
    out += ')';
}

// depth is the number of container levels still to open; a negative one never meets the zero tests
// and sets no limit. quote matters only for a string at the top, as nested calls pass true.
void appendText(std::string& out, const Value& v, int depth, bool quote, bool pretty, int indent) {
    char buffer[32];
    switch (v.getType()) {
    case Value::Null: out += "null"; return;
    case Value::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Int:
        snprintf(buffer, sizeof buffer, "%d", v.asInt());
        out += buffer;
        return;
    case Value::Hex:
        // Zero comes out as plain 0, since # adds the 0x prefix only to other values.
        snprintf(buffer, sizeof buffer, "%#x", v.asUInt());
        out += buffer;
        return;
    case Value::Float: detail::appendNumber(out, v.asFloat()); return;
    case Value::Double: detail::appendNumber(out, v.asDouble()); return;
    case Value::Vec2: appendVector(out, v, 2); return;
    case Value::Vec3: appendVector(out, v, 3); return;
    case Value::Vec4: appendVector(out, v, 4); return;
    case Value::String: {
        const char* s = v.getString();
        if (quote) out += '"';
        out += s ? s : "";
        if (quote) out += '"';
        return;
    }
    case Value::FunctionType:
        if (const Function* f = v.getFunction()) out += f->toTextWithBody(false).c_str();
        return;
    case Value::Object: {
        if (depth == 0) {
            out += "{...}";
            return;
        }
        if (v.size() == 0) {
            out += "{}";
            return;
        }
        std::vector<Value::Member> members;
        for (const Value::Member& m : v) members.push_back(m);
        // Sorted by name, so the text does not depend on the order in which the object yields its
        // members.
        std::sort(members.begin(), members.end(),
                  [](const Value::Member& a, const Value::Member& b) { return strcmp(a.name, b.name) < 0; });
        out += '{';
        for (const Value::Member& m : members) {
            if (pretty) {
                out += '\n';
                out.append(static_cast<size_t>(2 * (indent + 1)), ' ');
            } else {
                out += ' ';
            }
            out += m.name;
            out += " = ";
            appendText(out, *m.value, depth - 1, true, pretty, indent + 1);
        }
        if (pretty) {
            out += '\n';
            // The brace lines up with the line that opened the object: at indent 1 members get
            // four spaces and the brace two.
            out.append(static_cast<size_t>(2 * indent), ' ');
            out += '}';
        } else {
            out += " }";
        }
        return;
    }
    case Value::Array: {
        if (depth == 0) {
            out += "[...]";
            return;
        }
        if (v.size() == 0) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const Value::Member& m : v) {
            if (!first) out += ", ";
            first = false;
            // Objects inside an array stay on one line even in a pretty text, as pretty is dropped
            // here.
            appendText(out, *m.value, depth - 1, true, false, 0);
        }
        out += ']';
        return;
    }
    }
}

} // namespace

RefString Value::toText(int depth, bool quoteStrings, bool pretty, int indent) const {
    std::string out;
    appendText(out, *this, depth, quoteStrings, pretty, indent);
    return RefString(out.c_str());
}

std::vector<RefString> splitString(const char* text, const char* delimiters, bool keepEmpty,
                                   const char* trim) {
    std::vector<RefString> out;
    if (!text || !delimiters || !*delimiters) return out;
    const bool trimming = trim && *trim;
    // strchr also finds the terminator, so without the test on c the loops below would run past
    // the end of the text.
    const auto isIn = [](const char* set, char c) { return c && strchr(set, c); };
    const char* s = text;
    if (trimming) {
        while (isIn(trim, *s)) ++s;
    }
    const char* start = s;
    for (;;) {
        const char* p = start;
        while (*p && !isIn(delimiters, *p)) ++p;
        const char* e = p;
        if (trimming) {
            while (e > start && isIn(trim, e[-1])) --e;
        }
        const bool last = !*p;
        const bool afterDelimiter = start > s;
        // With keepEmpty, "a,,b" gives "a", "" and "b", but nothing is added after a closing
        // delimiter: "a," gives just "a". An empty text gives no pieces.
        if (e > start || (keepEmpty && !(last && (afterDelimiter || !*s)))) {
            out.emplace_back(start, static_cast<int>(e - start));
        }
        if (last) break;
        // p stands on a delimiter here, not on the terminator, so the next start is still within
        // the text.
        start = p + 1;
    }
    return out;
}

} // namespace script
