#include <script/value.h>

#include "internal.h"
#include <base/print.h>
#include <base/vec.h>
#include <script/function.h>
#include <script/nametable.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <malloc.h>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace script {

constinit thread_local uint64_t detail::nameEpoch = 0;

constinit const Value Value::nullValue{Value::ReadOnlyTag{}};

namespace detail {

int32_t toInt32(double d) {
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

uint32_t toUInt32(double d) {
    if (d != d) return 0;
    if (d >= 9223372036854775807.0) return static_cast<uint32_t>(INT64_MAX);
    if (d <= -9223372036854775808.0) return static_cast<uint32_t>(INT64_MIN);
    return static_cast<uint32_t>(static_cast<int64_t>(d));
}

void appendNumber(std::string& out, double d) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
    out.append(buffer, r.ptr);
}

namespace {

template <class F>
auto withCLocale(const char* text, size_t length, F f) {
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

float parseFloat(const char* text, size_t length) {
    return withCLocale(text, length, [](const char* s, locale_t c) { return strtof_l(s, nullptr, c); });
}

double parseDouble(const char* text, size_t length) {
    return withCLocale(text, length, [](const char* s, locale_t c) { return strtod_l(s, nullptr, c); });
}

} // namespace detail

namespace {

using detail::vectorIds;

// A text for a bound variable: plain malloc, freed by the program.
char* copyText(const char* s) {
    if (!s) s = "";
    const size_t n = strlen(s) + 1;
    char* t = static_cast<char*>(malloc(n));
    if (!t) abort();
    memcpy(t, s, n);
    return t;
}

// A value's own text keeps its length just before the characters.
constexpr size_t lengthBytes = sizeof(uint32_t);

char* allocText(size_t length) {
    auto* block = static_cast<char*>(malloc(lengthBytes + length + 1));
    if (!block) abort();
    const auto n = static_cast<uint32_t>(length);
    memcpy(block, &n, lengthBytes);
    block[lengthBytes + length] = 0;
    return block + lengthBytes;
}

char* ownText(const char* s, size_t length) {
    char* t = allocText(length);
    if (length) memcpy(t, s, length);
    return t;
}

char* ownText(const char* s) {
    if (!s) s = "";
    return ownText(s, strlen(s));
}

void freeText(char* t) {
    if (t) free(t - lengthBytes);
}

uint32_t textLength(const char* t) {
    uint32_t n;
    memcpy(&n, t - lengthBytes, lengthBytes);
    return n;
}

// Records whose count fell without reaching zero: the places where a cycle can come loose.
struct Candidates {
    std::vector<Value::Record*> list;
    bool off = false;
};

Candidates& candidates() {
    static Candidates c;
    return c;
}

void dropCandidate(Value::Record* r) {
    if (r->candidate < 0) return;
    auto& list = candidates().list;
    Value::Record* last = list.back();
    list[static_cast<size_t>(r->candidate)] = last;
    last->candidate = r->candidate;
    list.pop_back();
    r->candidate = -1;
}

size_t& liveCount() {
    static size_t n = 0;
    return n;
}

struct Tracking {
    bool on = false;
    std::unordered_set<Value::Record*> records;
};

Tracking& tracking() {
    static Tracking t;
    return t;
}

// Emptied records are kept for reuse with their lists' room: calls and blocks make one
// scope object each.
struct Pool {
    static constexpr size_t limit = 256;
    std::vector<Value::Record*> free;
    Value::Record* parked[Value::parkedLevels] = {};
    bool dead = false;
    ~Pool() {
        dead = true;
        for (Value::Record* r : free) delete r;
        for (Value::Record* r : parked) delete r;
    }
};

Pool& pool() {
    static Pool p;
    return p;
}

Value::Record* newRecord() {
    Pool& p = pool();
    ++liveCount();
    if (p.free.empty()) return new Value::Record;
    Value::Record* r = p.free.back();
    p.free.pop_back();
    r->refs = 1;
    if (tracking().on) tracking().records.insert(r);
    return r;
}

void recycle(Value::Record* r) {
    dropCandidate(r);
    --liveCount();
    r->values.clear();
    // A small slot table is kept, emptied entry by entry, for the next object's members.
    if (r->slots.size() <= Value::Record::denseIds && r->far.empty()) {
        for (const uint32_t id : r->ids) r->slots[id] = Value::Record::absent;
    } else {
        r->slots.clear();
    }
    r->ids.clear();
    r->names = 0;
    r->far.clear();
    Pool& p = pool();
    if (p.dead || p.free.size() >= Pool::limit || r->values.capacity() > 64 || r->slots.capacity() > 4096) {
        delete r;
        return;
    }
    if (!tracking().records.empty()) tracking().records.erase(r);
    p.free.push_back(r);
}

// Records are freed one after another rather than recursively, so that a deeply nested
// value cannot exhaust the stack when it goes.
void releaseRecord(Value::Record* record) {
    if (--record->refs > 0) {
        if (record->candidate < 0 && !candidates().off) {
            auto& list = candidates().list;
            record->candidate = static_cast<int32_t>(list.size());
            list.push_back(record);
        }
        return;
    }
    static thread_local std::vector<Value::Record*> pending;
    static thread_local bool draining = false;
    if (draining) {
        pending.push_back(record);
        return;
    }
    draining = true;
    recycle(record);
    while (!pending.empty()) {
        Value::Record* r = pending.back();
        pending.pop_back();
        recycle(r);
    }
    draining = false;
}

int sign(int c) {
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

template <class T>
int order(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

Value& mutableNull() {
    return const_cast<Value&>(Value::nullValue);
}

} // namespace

// --- construction and lifetime

Value::Record::Record() {
    if (tracking().on) tracking().records.insert(this);
}

Value::Record::~Record() {
    if (!tracking().records.empty()) tracking().records.erase(this);
}

void Value::trackRecords(bool on) {
    tracking().on = on;
}

void Value::clearTrackedRecords() {
    std::vector<Record*> records(tracking().records.begin(), tracking().records.end());
    for (Record* r : records) ++r->refs;
    for (Record* r : records) {
        std::vector<Value> values = std::move(r->values);
        r->values.clear();
        r->ids.clear();
        r->names = 0;
        r->slots.clear();
        r->far.clear();
    }
    for (Record* r : records) releaseRecord(r);
}

namespace {

template <class F>
void forEachChild(Value::Record* r, F f) {
    for (const Value& v : r->values) {
        if (Value::Record* c = v.getRecord()) f(c);
    }
}

} // namespace

// Trial deletion: within the records reachable from the candidates, counts that are not
// explained by references from those records come from outside. Whatever such records
// reach lives; the rest only hold each other.
void Value::collectCycles() {
    Candidates& c = candidates();
    if (c.list.empty() || c.off) return;
    static std::vector<Record*> roots, order, stack, garbage;
    roots.swap(c.list);
    c.list.clear();
    order.clear();
    // Gather the subgraph, each record with its count.
    for (Record* r : roots) {
        r->candidate = -1;
        if (r->gcMark) continue;
        r->gcMark = 1;
        stack.push_back(r);
        while (!stack.empty()) {
            Record* x = stack.back();
            stack.pop_back();
            x->gcCount = x->refs;
            order.push_back(x);
            forEachChild(x, [](Record* child) {
                if (child->gcMark) return;
                child->gcMark = 1;
                stack.push_back(child);
            });
        }
    }
    roots.clear();
    for (Record* x : order) forEachChild(x, [](Record* child) { --child->gcCount; });
    // Held from outside, and what those reach.
    for (Record* x : order) {
        if (x->gcCount <= 0 || x->gcMark == 2) continue;
        x->gcMark = 2;
        stack.push_back(x);
        while (!stack.empty()) {
            Record* y = stack.back();
            stack.pop_back();
            forEachChild(y, [](Record* child) {
                if (child->gcMark == 2) return;
                child->gcMark = 2;
                stack.push_back(child);
            });
        }
    }
    garbage.clear();
    for (Record* x : order) {
        if (x->gcMark != 2) garbage.push_back(x);
        x->gcMark = 0;
    }
    order.clear();
    if (garbage.empty()) return;
    // Empty them while each is still held here, then let go.
    std::vector<Record*> dead;
    dead.swap(garbage);
    c.off = true;
    for (Record* r : dead) ++r->refs;
    for (Record* r : dead) {
        std::vector<Value> values = std::move(r->values);
        r->values.clear();
        r->ids.clear();
        r->names = 0;
        r->slots.clear();
        r->far.clear();
    }
    c.off = false;
    for (Record* r : dead) releaseRecord(r);
}

void detail::forgetCycleRoot(Value::Record* record) {
    dropCandidate(record);
}

size_t Value::liveRecords() {
    return liveCount();
}

uint16_t Value::Record::farSlot(uint32_t id) const {
    const auto it =
        std::lower_bound(far.begin(), far.end(), id,
                         [](const std::pair<uint32_t, uint16_t>& e, uint32_t k) { return e.first < k; });
    return it != far.end() && it->first == id ? it->second : absent;
}

void Value::shareFrom(const Value& o) {
    m_flags = o.m_flags & (TypeMask | NoCreate);
    m_data = o.m_data;
    if ((m_flags & TypeMask) == FunctionType) {
        if (m_data.function) m_data.function->addRef();
    } else {
        ++m_data.record->refs;
    }
}

Value& Value::moveFrom(Value& o) noexcept {
    if (&o == this || isReadOnly()) return *this;
    // A fixed or bound value keeps its type and binding: it converts like any assignment.
    if (m_flags & (FixedType | Bound)) return *this = static_cast<const Value&>(o);
    release();
    m_flags = o.m_flags;
    m_data = o.m_data;
    m_callback = o.m_callback;
    o.m_callback.release();
    o.m_flags = 0;
    o.m_data = {};
    return *this;
}

void Value::release() {
    if (isBound()) return;
    switch (getType()) {
    case Object:
    case Array:
    case Vec2:
    case Vec3:
    case Vec4: releaseRecord(m_data.record); break;
    case String: freeText(m_data.text); break;
    case FunctionType:
        if (m_data.function) m_data.function->release();
        break;
    default: break;
    }
    m_data = {};
}

bool Value::refillOwnObject(const uint32_t* ids, Value* values, int count) {
    if (m_flags != Object || m_callback) return false;
    Record* r = m_data.record;
    if (r->refs != 1 || r->candidate >= 0 || !r->far.empty()) return false;
    bool same = r->ids.size() == static_cast<size_t>(count);
    for (int i = 0; same && i < count; ++i) same = r->ids[static_cast<size_t>(i)] == ids[i];
    if (same) {
        // The same names in the same order (a function's next call at this level), some
        // member or value not plain (refillSameNames takes the plain case): each member is
        // made again from its new value where it lies.
        for (int i = 0; i < count; ++i) {
            Value& member = r->values[static_cast<size_t>(i)];
            member.~Value();
            new (&member) Value(std::move(values[i]));
        }
        return true;
    }
    // The name mask stays: a set bit only sends the lookup on to the table.
    for (const uint32_t id : r->ids) r->slots[id] = Record::absent;
    r->ids.clear();
    r->values.clear();
    for (int i = 0; i < count; ++i) createMember(ids[i]) = std::move(values[i]);
    return true;
}

bool Value::parkScope(int level) {
    if (m_flags != Object || m_callback || level < 0 || level >= parkedLevels) return false;
    Record* r = m_data.record;
    if (r->refs != 1 || r->candidate >= 0 || !r->far.empty() || r->values.size() > 16) return false;
    Pool& p = pool();
    if (p.dead) return false;
    for (Value& member : r->values) {
        if (member.ownsContent() || member.m_callback) {
            member.~Value();
            new (&member) Value();
        } else {
            member.m_flags = 0;
            member.m_data.bits = 0;
        }
    }
    // The members' contents may have let go of the record waiting here.
    if (Record* old = p.parked[level]) {
        p.parked[level] = nullptr;
        ++liveCount();
        releaseRecord(old);
    }
    --liveCount();
    p.parked[level] = r;
    m_flags = Null;
    m_data = {};
    return true;
}

bool Value::takeScope(int level, void* place) {
    if (level < 0 || level >= parkedLevels) return false;
    Pool& p = pool();
    Record* r = p.parked[level];
    if (!r) return false;
    p.parked[level] = nullptr;
    ++liveCount();
    Value* v = new (place) Value();
    v->m_flags = Object;
    v->m_data.record = r;
    return true;
}

void Value::parkScopes(Value* scopes, int made) {
    Pool& p = pool();
    for (int level = made - 1; level > 0; --level) {
        Value& v = scopes[level];
        Record* r = v.m_flags == Object ? v.m_data.record : nullptr;
        // The common case of parkScope: an object of plain members and no record waiting.
        if (r && !v.m_callback && level < parkedLevels && r->refs == 1 && r->candidate < 0 &&
            r->far.empty() && r->values.size() <= 16 && !p.parked[level] && !p.dead) {
            bool plain = true;
            for (const Value& member : r->values)
                plain = plain && !member.ownsContent() && !member.m_callback;
            if (plain) {
                for (Value& member : r->values) {
                    member.m_flags = 0;
                    member.m_data.bits = 0;
                }
                --liveCount();
                p.parked[level] = r;
                v.m_flags = Null;
                v.m_data = {};
                continue;
            }
        }
        v.parkScope(level);
        v.~Value();
    }
}

int Value::takeScopes(Value* scopes, int from, int limit) {
    Pool& p = pool();
    int level = from;
    for (; level < limit && level < parkedLevels && p.parked[level]; ++level) {
        Record* r = p.parked[level];
        p.parked[level] = nullptr;
        ++liveCount();
        Value* v = new (&scopes[level]) Value();
        v->m_flags = Object;
        v->m_data.record = r;
    }
    return level;
}

bool Value::setType(uint32_t type) {
    if (getType() == type) return true;
    if (type > FunctionType || (m_flags & (FixedType | ReadOnly | Bound))) return false;
    release();
    m_flags = type;
    m_data = {};
    if (hasRecord()) {
        m_data.record = newRecord();
        if (isVector()) {
            const int n = static_cast<int>(type - Vec2) + 2;
            for (int i = 0; i < n; ++i) createMember(vectorIds().id[i]);
        }
    }
    return true;
}

// --- raw content, through the binding when bound

#define RAW(field, ptr) (isBound() ? *m_data.ptr : m_data.field)

const char* Value::getString() const {
    if (!isString()) return nullptr;
    return isBound() ? *m_data.textPtr : m_data.text;
}

uint32_t Value::size() const {
    switch (getType()) {
    case Object:
    case Array:
    case Vec2:
    case Vec3:
    case Vec4: return recordCount();
    case String: {
        if (!isBound()) return m_data.text ? textLength(m_data.text) : 0;
        const char* s = *m_data.textPtr;
        return s ? static_cast<uint32_t>(strlen(s)) : 0;
    }
    default: return 0;
    }
}

int Value::useCount() const {
    return getType() == Object || isVector() ? m_data.record->refs : 1;
}

// --- readings

bool Value::asBool() const {
    switch (getType()) {
    case Bool: return isBound() ? *m_data.boolPtr : m_data.i != 0;
    case Int: return RAW(i, intPtr) != 0;
    case Hex: return RAW(u, uintPtr) != 0;
    case Float: return RAW(f, floatPtr) != 0;
    case Double: return RAW(d, doublePtr) != 0;
    case String: {
        const char* s = getString();
        return s && *s;
    }
    default: return false;
    }
}

int32_t Value::readInt() const {
    switch (getType()) {
    case Bool:
    case String: return asBool() ? 1 : 0;
    case Int: return RAW(i, intPtr);
    case Hex: return static_cast<int32_t>(RAW(u, uintPtr));
    case Float: return detail::toInt32(RAW(f, floatPtr));
    case Double: return detail::toInt32(RAW(d, doublePtr));
    default: return 0;
    }
}

uint32_t Value::asUInt() const {
    switch (getType()) {
    case Bool:
    case String: return asBool() ? 1 : 0;
    case Int: return static_cast<uint32_t>(RAW(i, intPtr));
    case Hex: return RAW(u, uintPtr);
    case Float: return detail::toUInt32(RAW(f, floatPtr));
    case Double: return detail::toUInt32(RAW(d, doublePtr));
    default: return 0;
    }
}

float Value::readFloat() const {
    switch (getType()) {
    case Bool:
    case String: return asBool() ? 1.f : 0.f;
    case Int: return static_cast<float>(RAW(i, intPtr));
    case Hex: return static_cast<float>(RAW(u, uintPtr));
    case Float: return RAW(f, floatPtr);
    case Double: return static_cast<float>(RAW(d, doublePtr));
    default: return 0;
    }
}

double Value::asDouble() const {
    switch (getType()) {
    case Bool:
    case String: return asBool() ? 1.0 : 0.0;
    case Int: return RAW(i, intPtr);
    case Hex: return RAW(u, uintPtr);
    case Float: return RAW(f, floatPtr);
    case Double: return RAW(d, doublePtr);
    default: return 0;
    }
}

bool Value::readBool() const {
    return getType() == Object || isArray() || isVector() || asBool();
}

vec2 Value::toVec2() const {
    float v[4];
    toVec4(v);
    return vec2(v[0], v[1]);
}

vec3 Value::toVec3() const {
    float v[4];
    toVec4(v);
    return vec3(v[0], v[1], v[2]);
}

void Value::toVec4(float out[4]) const {
    if (getType() == Object || isVector()) {
        for (int i = 0; i < 4; ++i) out[i] = get(vectorIds().id[i]).asFloat();
    } else if (isNumber()) {
        out[0] = out[1] = out[2] = out[3] = asFloat();
    } else {
        out[0] = out[1] = out[2] = out[3] = 0;
    }
}

// --- typed setters

#define STORE(field, ptr, v)                                                                                 \
    do {                                                                                                     \
        if (isBound())                                                                                       \
            *m_data.ptr = (v);                                                                               \
        else                                                                                                 \
            m_data.field = (v);                                                                              \
    } while (0)

namespace {

// A number as a 32-bit integer: integers wrap, floating values go through the fixed conversions.
template <class N>
int32_t asInt32(N n) {
    if constexpr (std::is_floating_point_v<N>)
        return detail::toInt32(n);
    else
        return static_cast<int32_t>(n);
}
template <class N>
uint32_t asUInt32(N n) {
    if constexpr (std::is_floating_point_v<N>)
        return detail::toUInt32(n);
    else
        return static_cast<uint32_t>(n);
}

} // namespace

template <class N>
bool Value::setFromNumber(N n) {
    if (isReadOnly()) return false;
    switch (getType()) {
    case Bool:
        if (isBound())
            *m_data.boolPtr = n != 0;
        else
            m_data.i = n != 0;
        return true;
    case Int: STORE(i, intPtr, asInt32(n)); return true;
    case Hex: STORE(u, uintPtr, asUInt32(n)); return true;
    case Float: STORE(f, floatPtr, static_cast<float>(n)); return true;
    case Double: STORE(d, doublePtr, static_cast<double>(n)); return true;
    default: return false;
    }
}

bool Value::setFromInt(int32_t n) {
    return setFromNumber(n);
}
bool Value::setFromUInt(uint32_t n) {
    return setFromNumber(n);
}
bool Value::setFromFloat(float f) {
    return setFromNumber(f);
}
bool Value::setFromDouble(double d) {
    return setFromNumber(d);
}

// --- assignments

Value& Value::assignBool(bool b) {
    setType(Bool);
    setFromInt(b ? 1 : 0);
    return *this;
}

Value& Value::assignInt(int n) {
    setType(Int);
    setFromInt(n);
    return *this;
}

Value& Value::operator=(unsigned n) {
    setType(Hex);
    setFromUInt(n);
    return *this;
}

void Value::assignFloat(float f) {
    setType(Float);
    setFromFloat(f);
}

Value& Value::operator=(double d) {
    setType(Double);
    setFromDouble(d);
    return *this;
}

Value& Value::operator=(const char* text) {
    if (isReadOnly() || !setType(String)) return *this;
    if (isBound()) {
        char* copy = copyText(text);
        free(*m_data.textPtr);
        *m_data.textPtr = copy;
    } else {
        char* copy = ownText(text);
        freeText(m_data.text);
        m_data.text = copy;
    }
    return *this;
}

Value& Value::setJoined(const char* a, uint32_t lengthA, const char* b, uint32_t lengthB) {
    if (isReadOnly() || !setType(String)) return *this;
    const size_t n = static_cast<size_t>(lengthA) + lengthB;
    if (isBound()) {
        std::string s(a, lengthA);
        s.append(b, lengthB);
        return *this = s.c_str();
    }
    char* t = allocText(n);
    if (lengthA) memcpy(t, a, lengthA);
    if (lengthB) memcpy(t + lengthA, b, lengthB);
    freeText(m_data.text);
    m_data.text = t;
    return *this;
}

bool Value::appendInPlace(const char* b, uint32_t lengthB) {
    if (m_flags != String || m_callback || !m_data.text) return false;
    const uint32_t lengthA = textLength(m_data.text);
    const size_t n = static_cast<size_t>(lengthA) + lengthB;
    // The block grows by at least half again, so that a string built piece by piece is
    // copied a few times rather than at every piece.
    char* block = m_data.text - lengthBytes;
    const size_t need = lengthBytes + n + 1;
    const size_t room = malloc_usable_size(block);
    if (need > room) {
        block = static_cast<char*>(realloc(block, std::max(need, room + room / 2)));
        if (!block) abort();
    }
    const auto length = static_cast<uint32_t>(n);
    memcpy(block, &length, lengthBytes);
    if (lengthB) memcpy(block + lengthBytes + lengthA, b, lengthB);
    block[lengthBytes + n] = 0;
    m_data.text = block + lengthBytes;
    return true;
}

Value& Value::operator=(Function* function) {
    if (isReadOnly() || !setType(FunctionType)) return *this;
    if (function) function->addRef();
    if (m_data.function) m_data.function->release();
    m_data.function = function;
    return *this;
}

Value& Value::set(float x, float y) {
    setType(Vec2);
    if (isVector() && !isReadOnly()) {
        (*this)[vectorIds().id[0]] = x;
        (*this)[vectorIds().id[1]] = y;
    }
    return *this;
}

Value& Value::set(float x, float y, float z) {
    setType(Vec3);
    if (isVector() && !isReadOnly()) {
        (*this)[vectorIds().id[0]] = x;
        (*this)[vectorIds().id[1]] = y;
        (*this)[vectorIds().id[2]] = z;
    }
    return *this;
}

Value& Value::set(float x, float y, float z, float w) {
    setType(Vec4);
    if (isVector() && !isReadOnly()) {
        (*this)[vectorIds().id[0]] = x;
        (*this)[vectorIds().id[1]] = y;
        (*this)[vectorIds().id[2]] = z;
        (*this)[vectorIds().id[3]] = w;
    }
    return *this;
}

Value& Value::copyFrom(const Value& o) {
    if (&o == this || isReadOnly()) return *this;
    const Type t = o.getType();
    if ((t == Object || t == Array) && getType() != t && !(m_flags & (FixedType | Bound))) {
        // Share the source's body straight away instead of making one to replace.
        Record* r = o.m_data.record;
        ++r->refs;
        const uint32_t noCreate = o.m_flags & NoCreate;
        release();
        m_flags = t | noCreate;
        m_data.record = r;
        return *this;
    }
    if (setType(t)) {
        assignFrom(o);
    } else {
        switch (t) {
        case Bool:
        case Int: setFromInt(o.asInt()); break;
        case Hex: setFromUInt(o.asUInt()); break;
        case Float: setFromFloat(o.asFloat()); break;
        case Double: setFromDouble(o.asDouble()); break;
        default: base::print("Unsupported type conversion\n"); break;
        }
    }
    if (o.isNoCreate()) m_flags |= NoCreate;
    return *this;
}

// Copies the content of a value of the same type.
void Value::assignFrom(const Value& o) {
    switch (getType()) {
    case Object:
    case Array: {
        Record* r = o.m_data.record;
        if (r == m_data.record) return;
        ++r->refs;
        releaseRecord(m_data.record);
        m_data.record = r;
        return;
    }
    case Vec2:
    case Vec3:
    case Vec4: {
        if (o.m_data.record == m_data.record) return;
        // The source may live inside this vector's members; keep its body alive.
        Record* source = o.m_data.record;
        ++source->refs;
        for (size_t i = 0; i < source->values.size(); ++i) {
            Value& target = createMember(source->ids[i]);
            target = source->values[i];
        }
        releaseRecord(source);
        return;
    }
    case String: {
        const char* t = o.getString();
        if (!t) t = "";
        setJoined(t, o.size(), "", 0);
        return;
    }
    case Int: STORE(i, intPtr, o.asInt()); return;
    case Hex: STORE(u, uintPtr, o.asUInt()); return;
    case Float: STORE(f, floatPtr, o.asFloat()); return;
    case Double: STORE(d, doublePtr, o.asDouble()); return;
    case Bool: setFromInt(o.asBool() ? 1 : 0); return;
    case FunctionType: *this = o.m_data.function; return;
    default: return;
    }
}

bool Value::operator==(const Value& o) const {
    if (getType() != o.getType()) return false;
    switch (getType()) {
    case Null: return true;
    case Object:
    case Array: return m_data.record == o.m_data.record;
    case FunctionType: return m_data.function == o.m_data.function;
    case Bool: return asBool() == o.asBool();
    case Int: return asInt() == o.asInt();
    case Hex: return asUInt() == o.asUInt();
    case Float: return asFloat() == o.asFloat();
    case Double: return asDouble() == o.asDouble();
    case Vec2:
    case Vec3:
    case Vec4: {
        float a[4], b[4];
        toVec4(a);
        o.toVec4(b);
        const int n = static_cast<int>(getType() - Vec2) + 2;
        for (int i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    case String: {
        const char* a = getString();
        const char* b = o.getString();
        return strcmp(a ? a : "", b ? b : "") == 0;
    }
    }
    return false;
}

int Value::compare(const Value& o) const {
    if (m_flags == Float && o.m_flags == Float) return order(m_data.f, o.m_data.f);
    if (m_flags == Int && o.m_flags == Int) return order(m_data.i, o.m_data.i);
    const Type t = std::max(getType(), o.getType());
    switch (t) {
    case Null: return 0;
    case Object: return getType() != o.getType() || m_data.record != o.m_data.record ? 2 : 0;
    case Bool: return order(asBool(), o.asBool());
    case Int: return order(asInt(), o.asInt());
    case Hex: return order(asUInt(), o.asUInt());
    case Float: return order(asFloat(), o.asFloat());
    case Double: return order(asDouble(), o.asDouble());
    case Vec2:
    case Vec3:
    case Vec4: {
        float a[4], b[4];
        toVec4(a);
        o.toVec4(b);
        const int n = static_cast<int>(t - Vec2) + 2;
        for (int i = 0; i < n; ++i) {
            if (a[i] != b[i]) return 2;
        }
        return 0;
    }
    case String: return sign(strcmp(toString(), o.toString()));
    default: return 2;
    }
}

// --- text form

namespace {

void appendText(std::string& out, const Value& v, int depth, bool quote, bool pretty, int indent);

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

// --- members

namespace {

// The slot table may cover this many ids for an object of n members.
size_t denseBound(size_t n) {
    return std::max<size_t>(Value::Record::denseIds, 8 * (n + 1));
}

} // namespace

Value& Value::createMember(uint32_t id) {
    Record* r = m_data.record;
    const uint16_t found = r->slot(id);
    if (found != Record::absent) return r->values[found];
    if (id >= r->slots.size()) {
        // Names are never taken back, so a count once read stays a lower bound.
        static uint32_t names = 0;
        if (id >= names && id >= (names = NameTable::count())) return mutableNull();
    }
    if (r->values.size() >= maxMembers) {
        base::print("Error: An object holds at most %u members\n", maxMembers);
        return mutableNull();
    }
    const auto slot = static_cast<uint16_t>(r->values.size());
    if (id < r->slots.size()) {
        r->slots[id] = slot;
    } else if (id < denseBound(r->values.size())) {
        // Grow the table over the id, taking in the far members it now covers.
        const size_t size =
            std::min(denseBound(r->values.size()), std::max<size_t>(id + 1, r->slots.size() * 2));
        r->slots.resize(size, Record::absent);
        auto keep = r->far.begin();
        for (auto& e : r->far) {
            if (e.first < size)
                r->slots[e.first] = e.second;
            else
                *keep++ = e;
        }
        r->far.erase(keep, r->far.end());
        r->slots[id] = slot;
    } else {
        const auto at =
            std::lower_bound(r->far.begin(), r->far.end(), id,
                             [](const std::pair<uint32_t, uint16_t>& e, uint32_t k) { return e.first < k; });
        r->far.insert(at, {id, slot});
    }
    if (!(r->names & Record::nameBit(id))) {
        r->names |= Record::nameBit(id);
        ++detail::nameEpoch;
    }
    r->ids.push_back(id);
    r->values.emplace_back();
    return r->values.back();
}

namespace {

void setSlot(Value::Record* r, uint32_t id, uint16_t slot) {
    if (id < r->slots.size()) {
        r->slots[id] = slot;
        return;
    }
    const auto at =
        std::lower_bound(r->far.begin(), r->far.end(), id,
                         [](const std::pair<uint32_t, uint16_t>& e, uint32_t k) { return e.first < k; });
    if (at == r->far.end() || at->first != id) return;
    if (slot == Value::Record::absent)
        r->far.erase(at);
    else
        at->second = slot;
}

} // namespace

bool Value::has(uint32_t id) const {
    switch (getType()) {
    case Array: return id < recordCount();
    case Object:
    case Vec2:
    case Vec3:
    case Vec4: return m_data.record->slot(id) != Record::absent;
    default: return false;
    }
}

bool Value::has(const char* name) const {
    if (isArray()) return false;
    return has(NameTable::find(name));
}

bool Value::has(const Path& path) const {
    return &find(path) != &nullValue;
}

const Value& Value::getOther(uint32_t id) const {
    switch (getType()) {
    case Array: return id < recordCount() ? m_data.record->values[id] : nullValue;
    case Object:
    case Vec2:
    case Vec3:
    case Vec4: {
        const Record* r = m_data.record;
        const uint16_t slot = r->slot(id);
        return slot == Record::absent ? nullValue : r->values[slot];
    }
    default: return nullValue;
    }
}

const Value& Value::get(const char* name) const {
    if (isArray()) return nullValue;
    return get(NameTable::find(name));
}

Value& Value::operator[](uint32_t id) {
    if (isArray()) {
        Record* r = m_data.record;
        if (id >= r->values.size()) {
            if (id >= maxElements) {
                base::print("Error: Array index %d out of range\n", static_cast<int32_t>(id));
                return mutableNull();
            }
            r->values.resize(static_cast<size_t>(id) + 1);
        }
        return r->values[id];
    }
    if (getType() == Object || isVector()) {
        const uint16_t slot = m_data.record->slot(id);
        if (slot != Record::absent) return m_data.record->values[slot];
    }
    if (!setType(Object)) return mutableNull();
    return createMember(id);
}

Value& Value::operator[](const char* name) {
    if (isArray()) return mutableNull();
    return (*this)[NameTable::intern(name)];
}

bool Value::remove(uint32_t id) {
    if (isReadOnly()) return false;
    if (isArray()) {
        auto& values = m_data.record->values;
        if (id >= values.size()) return false;
        values.erase(values.begin() + id);
        return true;
    }
    if (getType() != Object || isFixed() || !has(id)) return false;
    Record* r = m_data.record;
    const uint16_t hole = r->slot(id);
    const auto last = static_cast<uint16_t>(r->values.size() - 1);
    setSlot(r, id, Record::absent);
    if (hole != last) {
        r->values[hole] = std::move(r->values[last]);
        setSlot(r, r->ids[last], hole);
        r->ids[hole] = r->ids[last];
    }
    r->values.pop_back();
    r->ids.pop_back();
    return true;
}

bool Value::remove(const char* name) {
    if (isArray()) return false;
    return remove(NameTable::find(name));
}

Value& Value::member(const char* path) {
    if (!path) return mutableNull();
    const char* rest;
    uint32_t id = NameTable::firstComponent(path, true, &rest);
    Value* v = this;
    for (;;) {
        if (v->isNoCreate() && *rest && !v->has(id)) return mutableNull();
        if (v->isArray()) return mutableNull();
        Value& m = (*v)[id];
        if (&m == &nullValue || !*rest) return m;
        id = NameTable::firstComponent(rest + 1, true, &rest);
        v = &m;
    }
}

const Value& Value::find(const char* path) const {
    if (!path || !*path) return nullValue;
    const char* rest;
    uint32_t id = NameTable::firstComponent(path, false, &rest);
    const Value* v = this;
    for (;;) {
        if (v->getType() != Object && !v->isVector()) return nullValue;
        const Value& m = v->get(id);
        if (&m == &nullValue || !*rest) return m;
        id = NameTable::firstComponent(rest + 1, false, &rest);
        v = &m;
    }
}

const Value& Value::find(const Path& path) const {
    const Value* v = this;
    for (const uint32_t id : path) {
        if (v->getType() != Object && !v->isVector()) return nullValue;
        v = &v->get(id);
        if (v == &nullValue) return nullValue;
    }
    return path.empty() ? nullValue : *v;
}

Value& Value::set(const char* path, const char* text) {
    return member(path) = text;
}

Value& Value::set(const char* path, Function* function) {
    return member(path) = function;
}

Value& Value::set(const char* path, int n) {
    return member(path) = n;
}

Value& Value::set(const char* path, const Value& v) {
    return member(path) = v;
}

Value& Value::set(uint32_t index, const Value& v) {
    return (*this)[index] = v;
}

bool Value::setObject() {
    if (isArray() && size() > 0 && !isFixed() && !isReadOnly()) {
        Record* old = m_data.record;
        if (old->values.size() > maxMembers) {
            base::print("Error: An object holds at most %u members\n", maxMembers);
            return false;
        }
        const bool sole = old->refs == 1;
        m_data.record = newRecord();
        m_flags = (m_flags & ~uint32_t(TypeMask)) | Object;
        char name[24];
        for (size_t i = 0; i < old->values.size(); ++i) {
            snprintf(name, sizeof name, "%zu", i);
            Value& m = createMember(NameTable::intern(name));
            if (sole)
                m = std::move(old->values[i]);
            else
                m = old->values[i];
        }
        releaseRecord(old);
        return true;
    }
    return setType(Object);
}

bool Value::setArray(uint32_t n) {
    if (n > maxElements) {
        base::print("Error: Array index %d out of range\n", static_cast<int32_t>(n));
        return false;
    }
    if (getType() == Object && size() > 0 && !isFixed() && !isReadOnly()) {
        Record* old = m_data.record;
        Record* r = newRecord();
        if (old->refs == 1)
            r->values = std::move(old->values);
        else
            r->values = old->values;
        releaseRecord(old);
        m_data.record = r;
        m_flags = Array;
    } else if (!setType(Array)) {
        return false;
    }
    auto& values = m_data.record->values;
    if (values.size() < n) values.resize(n);
    return true;
}

// --- binding

namespace {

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
template <>
char* readAs<char*>(const Value& v) {
    return v.isString() ? copyText(v.getString()) : nullptr;
}

} // namespace

template <class T>
bool Value::bindScalar(T* variable, Type type, int options) {
    if (!variable || isReadOnly()) return false;
    unbind();
    T current = readAs<T>(*this);
    if (!setType(type)) {
        if constexpr (std::is_same_v<T, char*>) free(current);
        return false;
    }
    if (!isBound()) release();
    m_flags |= Bound;
    if (options & BindReadOnly) m_flags |= ReadOnly;
    if constexpr (std::is_same_v<T, char*>) {
        m_data.textPtr = variable;
        if (options & BindScriptWins) {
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

bool Value::bindVector(float* components, int count, int options) {
    if (!components || count < 2 || count > 4 || isReadOnly()) return false;
    unbind();
    if (!setType(static_cast<uint32_t>(Vec2 + count - 2))) return false;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        Value& m = createMember(vectorIds().id[i]);
        ok = m.bind(components + i, options) && ok;
    }
    return ok;
}

bool Value::bind(const char* path, vec3* variable, int options) {
    Value& m = member(path);
    return &m != &nullValue && m.bind(variable, options);
}

bool Value::bind(const char* path, float* variable, int options) {
    Value& m = member(path);
    return &m != &nullValue && m.bind(variable, options);
}

void Value::unbind() {
    if (isVector()) {
        for (int i = 0; i < 4; ++i) {
            if (has(vectorIds().id[i])) (*this)[vectorIds().id[i]].unbind();
        }
        return;
    }
    if (!isBound()) return;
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
    m_flags = (m_flags & ~uint32_t(Bound)) | FixedType;
}

void Value::setCallback(const Callback& callback) {
    if (isReadOnly()) return;
    m_callback = callback;
    if (isVector()) {
        for (int i = 0; i < 4; ++i) {
            if (has(vectorIds().id[i])) (*this)[vectorIds().id[i]].m_callback = callback;
        }
    }
}

void Value::notifyChange() {
    if (m_callback) m_callback(*this);
}

// --- iteration and copies

const Value::Member& Value::iterator::entry() const {
    if (!m_cached) {
        const Record* r = m_owner->m_data.record;
        if (m_owner->isArray()) {
            m_member = {nullptr, m_index, const_cast<Value*>(&r->values[m_index])};
        } else {
            const uint32_t id = r->ids[m_index];
            m_member = {NameTable::name(id), id, const_cast<Value*>(&r->values[m_index])};
        }
        m_cached = true;
    }
    return m_member;
}

Value Value::copy(const Value& value, int depth) {
    if (depth <= 0) return value;
    Value out;
    if (value.isObject()) {
        out.setType(Object);
        for (const Member& m : value) out[m.id] = copy(*m.value, depth - 1);
        return out;
    }
    if (value.isArray()) {
        out.setType(Array);
        out.m_data.record->values.reserve(value.size());
        for (const Member& m : value) out.m_data.record->values.push_back(copy(*m.value, depth - 1));
        return out;
    }
    return value;
}

std::vector<RefString> splitString(const char* text, const char* delimiters, bool keepEmpty,
                                   const char* trim) {
    std::vector<RefString> out;
    if (!text || !delimiters || !*delimiters) return out;
    const bool trimming = trim && *trim;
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
        if (e > start || (keepEmpty && !(last && (afterDelimiter || !*s)))) {
            out.emplace_back(start, static_cast<int>(e - start));
        }
        if (last) break;
        start = p + 1;
    }
    return out;
}

} // namespace script
