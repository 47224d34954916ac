// Binding values to the program's variables, and change callbacks.

#include "internal.h"
#include "value_local.h"
#include <base/vec.h>

#include <cstdlib>
#include <type_traits>

namespace script {

using namespace detail;

// --- binding

namespace {

// The answer is taken through the value's own conversions, so the value need not have the type of
// T.
template <class T>
T readAs(const Value& v);
template <>
bool readAs<bool>(const Value& v) {
    return v.asBool();
}
template <>
int32_t readAs<int32_t>(const Value& v) {
    return v.asInt();
}
template <>
uint32_t readAs<uint32_t>(const Value& v) {
    return v.asUInt();
}
template <>
float readAs<float>(const Value& v) {
    return v.asFloat();
}
template <>
double readAs<double>(const Value& v) {
    return v.asDouble();
}
// The text comes back as a heap copy that the caller has to free; a value that is no string gives
// null.
template <>
char* readAs<char*>(const Value& v) {
    return v.isString() ? copyText(v.getString()) : nullptr;
}

} // namespace

// The value is read out first, since setType() and the stored pointer replace what it held. The
// variable is written only under BindScriptWins; otherwise it keeps its content and the value
// shows that.
template <class T>
bool Value::bindScalar(T* variable, Type type, int options) {
    if (!variable || isReadOnly()) return false;
    // An earlier binding becomes plain data here, so its variable can still be read for the
    // current value.
    unbind();
    T current = readAs<T>(*this);
    if (!setType(type)) {
        if constexpr (std::is_same_v<T, char*>) free(current);
        return false;
    }
    // Plain data has to be let go before m_data takes the pointer.
    if (!isBound()) release();
    m_flags |= Bound;
    if (options & BindReadOnly) m_flags |= ReadOnly;
    if constexpr (std::is_same_v<T, char*>) {
        m_data.textPtr = variable;
        if (options & BindScriptWins) {
            // The variable owns its text: it must hold null or a malloc block here, and it takes
            // over the copy made above.
            free(*variable);
            *variable = current;
        } else {
            free(current);
        }
    } else {
        if constexpr (std::is_same_v<T, bool>)
            m_data.boolPtr = variable;
        else if constexpr (std::is_same_v<T, int32_t>)
            m_data.intPtr = variable;
        else if constexpr (std::is_same_v<T, uint32_t>)
            m_data.uintPtr = variable;
        else if constexpr (std::is_same_v<T, float>)
            m_data.floatPtr = variable;
        else
            m_data.doublePtr = variable;
        if (options & BindScriptWins) *variable = current;
    }
    return true;
}

bool Value::bind(bool* variable, int options) {
    return bindScalar(variable, Bool, options);
}
bool Value::bind(int32_t* variable, int options) {
    return bindScalar(variable, Int, options);
}
bool Value::bind(uint32_t* variable, int options) {
    return bindScalar(variable, Hex, options);
}
bool Value::bind(float* variable, int options) {
    return bindScalar(variable, Float, options);
}
bool Value::bind(double* variable, int options) {
    return bindScalar(variable, Double, options);
}
bool Value::bind(char** variable, int options) {
    return bindScalar(variable, String, options);
}
bool Value::bind(vec2* variable, int options) {
    return bindVector(&variable->x, 2, options);
}
bool Value::bind(vec3* variable, int options) {
    return bindVector(&variable->x, 3, options);
}

// The floats are reached as components + i, so they have to lie side by side in the order x, y, z.
bool Value::bindVector(float* components, int count, int options) {
    if (!components || count < 2 || count > 4 || isReadOnly()) return false;
    unbind();
    // Relies on Vec2, Vec3 and Vec4 being consecutive: a count of 3 gives Vec2 + 1, which is Vec3.
    if (!setType(static_cast<uint32_t>(Vec2 + count - 2))) return false;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        Value& m = createMember(vectorIds().id[i]);
        // The call stands before ok so that it runs for later components even after one has
        // failed.
        ok = m.bind(components + i, options) && ok;
    }
    return ok;
}

// A path that cannot be followed ends at the shared null value, which must not be bound.
bool Value::bind(const char* path, vec3* variable, int options) {
    Value& m = member(path);
    return &m != &nullValue && m.bind(variable, options);
}

bool Value::bind(const char* path, float* variable, int options) {
    Value& m = member(path);
    return &m != &nullValue && m.bind(variable, options);
}

// A vector holds no pointer itself; its components are unbound one by one.
void Value::unbind() {
    if (isVector()) {
        for (int i = 0; i < 4; ++i) {
            if (has(vectorIds().id[i])) (*this)[vectorIds().id[i]].unbind();
        }
        return;
    }
    if (!isBound()) return;
    // Built apart from m_data, because the variable's pointer is read from there until the copy is
    // done.
    Data plain{};
    switch (getType()) {
    case Bool: plain.i = *m_data.boolPtr ? 1 : 0; break;
    case Int: plain.i = *m_data.intPtr; break;
    case Hex: plain.u = *m_data.uintPtr; break;
    case Float: plain.f = *m_data.floatPtr; break;
    case Double: plain.d = *m_data.doublePtr; break;
    case String: plain.text = ownText(*m_data.textPtr); break;
    default: break;
    }
    m_data = plain;
    // FixedType stays behind, so the value keeps the type it was bound with.
    m_flags = (m_flags & ~uint32_t(Bound)) | FixedType;
}

void Value::setCallback(const Callback& callback) {
    if (isReadOnly()) return;
    m_callback = callback;
    if (isVector()) {
        // Components carry the callback too; a change reported by one of them passes that
        // component, not the vector.
        for (int i = 0; i < 4; ++i) {
            if (has(vectorIds().id[i])) (*this)[vectorIds().id[i]].m_callback = callback;
        }
    }
}

void Value::notifyChange() {
    if (m_callback) m_callback(*this);
}

} // namespace script
