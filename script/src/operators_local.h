#pragma once

// The operators' arithmetic and comparisons on values, shared by the tree's evaluator and
// the compiled form.

#include "internal.h"
#include "report_local.h"
#include <script/expression.h>
#include <script/value.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace script::ops {

inline Value& mutableNull() {
    return const_cast<Value&>(Value::nullValue);
}

inline Value makeBool(bool b) {
    Value v;
    v = b;
    return v;
}

inline Value makeInt(int32_t n) {
    Value v;
    v = static_cast<int>(n);
    return v;
}

inline Value makeHex(uint32_t n) {
    Value v;
    v = static_cast<unsigned>(n);
    return v;
}

inline Value makeFloat(float f) {
    Value v;
    v = f;
    return v;
}

inline Value makeDouble(double d) {
    Value v;
    v = d;
    return v;
}

inline Value makeVector(int n, const float c[4]) {
    Value v;
    switch (n) {
    case 2: v.set(c[0], c[1]); break;
    case 3: v.set(c[0], c[1], c[2]); break;
    default: v.set(c[0], c[1], c[2], c[3]); break;
    }
    return v;
}

// A member by id, never an element: arrays have no named members.
inline const Value& memberOf(const Value& v, uint32_t id) {
    return v.isArray() ? Value::nullValue : detail::getById(v, id);
}

// The value reached from v through the members named by ids, up to NameTable::none.
inline const Value& memberPath(const Value& v, const uint32_t* ids) {
    const Value* r = &v;
    for (; *ids != NameTable::none && r != &Value::nullValue; ++ids) r = &memberOf(*r, *ids);
    return *r;
}

inline Value& createIn(Value& v, uint32_t id) {
    if (v.isArray()) return mutableNull();
    return detail::atId(v, id);
}

inline bool tooLong(size_t n) {
    if (n <= Value::maxElements) return false;
    detail::report("Error: An array holds at most %u elements\n", Value::maxElements);
    return true;
}

inline Value joinArrays(const Value& a, const Value& b) {
    if (tooLong(static_cast<size_t>(a.size()) + b.size())) return Value();
    Value out;
    out.setType(Value::Array);
    auto& values = out.getRecord()->values;
    values.reserve(a.size() + b.size());
    for (const Value::Member& m : a) values.push_back(*m.value);
    for (const Value::Member& m : b) values.push_back(*m.value);
    return out;
}

inline Value repeatArray(const Value& a, int32_t times) {
    if (times < 0) times = 0;
    if (tooLong(static_cast<size_t>(a.size()) * static_cast<size_t>(times))) return Value();
    Value out;
    out.setType(Value::Array);
    auto& values = out.getRecord()->values;
    values.reserve(static_cast<size_t>(a.size()) * static_cast<size_t>(times));
    const auto& source = a.getRecord()->values;
    const size_t n = source.size();
    for (int32_t t = 0; t < times; ++t) {
        for (size_t i = 0; i < n; ++i) values.push_back(source[i]);
    }
    return out;
}

// A string operand as it stands, anything else in its text form.
struct TextOf {
    RefString text;
    const char* chars;
    uint32_t length;
    explicit TextOf(const Value& v) {
        if (v.isString() && v.getString()) {
            chars = v.getString();
            length = v.size();
        } else {
            text = v.toString();
            chars = text.c_str();
            length = static_cast<uint32_t>(strlen(chars));
        }
    }
};

inline bool fitsString(size_t n) {
    if (n <= Value::maxStringLength) return true;
    detail::report("Error: A string holds at most %u characters\n", Value::maxStringLength);
    return false;
}

inline Value joinStrings(const Value& a, const Value& b) {
    const TextOf x(a);
    const TextOf y(b);
    if (!fitsString(static_cast<size_t>(x.length) + y.length)) return Value();
    Value out;
    out.setJoined(x.chars, x.length, y.chars, y.length);
    return out;
}

// The join of a temporary string and b, made in the temporary's own block where it can be.
inline Value joinOnto(Value&& a, const Value& b) {
    if (a.getFlags() != Value::String || b.getType() > Value::String) return joinStrings(a, b);
    if (a.appendString(b)) return std::move(a);
    const TextOf y(b);
    if (!fitsString(static_cast<size_t>(a.size()) + y.length)) return Value();
    if (!a.appendInPlace(y.chars, y.length)) return joinStrings(a, b);
    return std::move(a);
}

// Unary minus: floats and doubles keep their type; booleans, integers and hex numbers
// become integers (the lowest integer stays itself); anything else is null.
inline Value negate(const Value& v) {
    switch (v.getType()) {
    case Value::Float: return makeFloat(-v.toFloat());
    case Value::Double: return makeDouble(-v.toDouble());
    case Value::Bool:
    case Value::Int:
    case Value::Hex: return makeInt(static_cast<int32_t>(0u - static_cast<uint32_t>(v.toInt())));
    default: return Value();
    }
}

// Integer arithmetic wraps; division by zero and the one overflowing quotient give null.
inline Value intArithmetic(int32_t op, int32_t a, int32_t b) {
    const auto ua = static_cast<uint32_t>(a);
    const auto ub = static_cast<uint32_t>(b);
    switch (op) {
    case OpAdd: return makeInt(static_cast<int32_t>(ua + ub));
    case OpSubtract: return makeInt(static_cast<int32_t>(ua - ub));
    case OpMultiply: return makeInt(static_cast<int32_t>(ua * ub));
    default:
        if (b == 0 || (a == INT32_MIN && b == -1)) return Value();
        return makeInt(a / b);
    }
}

inline Value hexArithmetic(int32_t op, uint32_t a, uint32_t b) {
    switch (op) {
    case OpAdd: return makeHex(a + b);
    case OpSubtract: return makeHex(a - b);
    case OpMultiply: return makeHex(a * b);
    default:
        if (b == 0) return Value();
        return makeHex(a / b);
    }
}

template <class T>
inline T floatArithmetic(int32_t op, T a, T b) {
    switch (op) {
    case OpAdd: return a + b;
    case OpSubtract: return a - b;
    case OpMultiply: return a * b;
    default: return a / b;
    }
}

[[gnu::noinline]] inline Value arithmetic(int32_t op, const Value& l, const Value& r) {
    if (l.getFlags() == Value::Float && r.getFlags() == Value::Float)
        return makeFloat(floatArithmetic(op, l.plainFloat(), r.plainFloat()));
    const auto t = std::max(l.getType(), r.getType());
    switch (t) {
    case Value::Int: return intArithmetic(op, l.toInt(), r.toInt());
    case Value::Hex: return hexArithmetic(op, l.toUInt(), r.toUInt());
    case Value::Float: return makeFloat(floatArithmetic(op, l.toFloat(), r.toFloat()));
    case Value::Double: return makeDouble(floatArithmetic(op, l.toDouble(), r.toDouble()));
    case Value::Vec2:
    case Value::Vec3:
    case Value::Vec4: {
        float a[4], b[4], c[4];
        l.toVec4(a);
        r.toVec4(b);
        for (int i = 0; i < 4; ++i) c[i] = floatArithmetic(op, a[i], b[i]);
        return makeVector(static_cast<int>(t - Value::Vec2) + 2, c);
    }
    case Value::Array:
        if (op == OpAdd) return l.isArray() && r.isArray() ? joinArrays(l, r) : Value();
        if (op == OpMultiply) {
            if (l.isArray() && r.isNumber()) return repeatArray(l, r.toInt());
            if (r.isArray() && l.isNumber()) return repeatArray(r, l.toInt());
        }
        return Value();
    case Value::String: return op == OpAdd ? joinStrings(l, r) : Value();
    default: return Value();
    }
}

// A comparison of two plain numbers as Value::compare orders them (unordered floats
// compare equal).
template <class T>
inline Value compareNumbers(int32_t op, T a, T b) {
    const int k = a < b ? -1 : b < a ? 1 : 0;
    switch (op) {
    case OpEqual: return makeBool(k == 0);
    case OpNotEqual: return makeBool(k != 0);
    case OpGreater: return makeBool(k == 1);
    case OpGreaterEqual: return makeBool(k != -1);
    case OpLess: return makeBool(k == -1);
    default: return makeBool(k != 1);
    }
}

// A comparison or arithmetic of two plain integers or two plain floats, as
// compareOrCompute gives it.
inline Value intOperator(int32_t op, int32_t a, int32_t b) {
    return op <= OpLessEqual ? compareNumbers(op, a, b) : intArithmetic(op, a, b);
}
[[gnu::always_inline]] inline Value floatOperator(int32_t op, float a, float b) {
    return op <= OpLessEqual ? compareNumbers(op, a, b) : makeFloat(floatArithmetic(op, a, b));
}

// The comparisons and the arithmetic operators.
inline bool comparesOrComputes(int32_t op) {
    return op >= OpEqual && op <= OpDivide && op != OpNot && op != OpNegate;
}
[[gnu::always_inline]] inline Value compareOrCompute(int32_t op, const Value& l, const Value& r) {
    if (detail::bothPlain(l, r, Value::Float)) return floatOperator(op, l.plainFloat(), r.plainFloat());
    if (detail::bothPlain(l, r, Value::Int)) return intOperator(op, l.asInt(), r.asInt());
    switch (op) {
    case OpEqual: return makeBool(l.compare(r) == 0);
    case OpNotEqual: return makeBool(l.compare(r) != 0);
    case OpGreater: return makeBool(l.compare(r) == 1);
    case OpGreaterEqual: return makeBool(l.compare(r) != -1);
    case OpLess: return makeBool(l.compare(r) == -1);
    case OpLessEqual: {
        const int k = l.compare(r);
        return makeBool(k == -1 || k == 0);
    }
    default: return arithmetic(op, l, r);
    }
}

// The truth of a comparison, as the value compareOrCompute gives would have it.
// Unordered floats compare equal: each test is written with < alone.
template <class T>
[[gnu::always_inline]] inline bool testNumbers(int32_t op, T a, T b) {
    switch (op) {
    case OpEqual: return !(a < b) && !(b < a);
    case OpNotEqual: return a < b || b < a;
    case OpGreater: return b < a;
    case OpGreaterEqual: return !(a < b);
    case OpLess: return a < b;
    default: return !(b < a);
    }
}

} // namespace script::ops
