/*
 * Implements a tagged value: the type bits in m_flags decide how m_data is read, whether as a
 * number, a text, a counted record or function, or, when bound, a pointer to a variable of the
 * program. Assignments first ask setType for the new type; where a fixed type or binding refuses,
 * numbers are converted into the type that stays. Objects, arrays and functions are shared by
 * count, while vectors are assigned member by member. Texts live in blocks of their own, one of
 * which is kept per thread for reuse, or in blocks that a TextStore fills and counts.
 */
#include <script/value.h>

#include "internal.h"
#include "report_local.h"
#include "value_local.h"
#include <base/vec.h>
#include <script/function.h>
#include <script/nametable.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace script {

using namespace detail;

constinit thread_local uint64_t detail::nameEpoch = 0;

// getById gives this for an absent member, and mutableNull hands it out without const, so the
// read-only mark is what makes the assignments leave it null.
constinit const Value Value::nullValue{Value::ReadOnlyTag{}};

// Constant-initialized and without a destructor, so it can still be read while other thread-local
// objects are destroyed; SpareRelease does the freeing for it.
constinit thread_local SpareText detail::spareText;

namespace {

// Frees the spare text block at the thread's end; texts let go after that are freed at once.
struct SpareRelease {
    // Holds no information: writing it is a use of the thread-local object, which constructs it
    // and registers its destructor.
    bool armed = false;
    ~SpareRelease() {
        SpareText& spare = spareText;
        // Set before the block goes, so that a text let go by a later thread-local destructor is
        // not kept with nobody left to free it.
        spare.state = SpareText::Ended;
        if (!spare.text) return;
        // The kept block is poisoned whole, header included, and its memory has to be opened again
        // before it returns to the heap.
        SCRIPT_UNPOISON(spare.text - textHeaderBytes, textHeaderBytes + spare.room + 1);
        free(spare.text - textHeaderBytes);
        spare.text = nullptr;
    }
};

thread_local SpareRelease spareRelease;

// Makes the thread's end free the spare block; false after the end.
[[gnu::noinline]] bool readySpare() {
    SpareText& spare = spareText;
    // freeOwnText asks only when the state is not Ready, so a refusal here means the thread's end
    // has passed.
    if (spare.state != SpareText::Unready) return false;
    spareRelease.armed = true; // made here, so that its end comes with the thread's
    spare.state = SpareText::Ready;
    return true;
}

} // namespace

// Keeps the block as the thread's spare or frees it. With a spare of room 20, letting go of a
// block of room 50 keeps the 50 and frees the 20; a block of room 10 after that is freed directly,
// and one of room over 256 is never kept.
[[gnu::noinline]] void detail::freeOwnText(char* t, uint32_t room) {
    SpareText& spare = spareText;
    // The larger block is kept: it takes any text the other would.
    if (room <= SpareText::maxRoom && (!spare.text || room > spare.room) &&
        (spare.state == SpareText::Ready || readySpare())) {
        char* const kept = spare.text;
        const uint32_t keptRoom = spare.room;
        spare.text = t;
        spare.room = room;
        SCRIPT_POISON(t - textHeaderBytes, textHeaderBytes + room + 1);
        if (!kept) return;
        t = kept;
        room = keptRoom;
        // The displaced spare was poisoned whole. Its header is opened here, its characters by the
        // common path below.
        SCRIPT_UNPOISON(t - textHeaderBytes, textHeaderBytes);
    }
    // A live text's block may still be poisoned past its terminator, so the whole room is opened
    // before the free.
    SCRIPT_UNPOISON(t, room + 1);
    free(t - textHeaderBytes);
}

namespace detail {

// Truncates toward zero and clamps, since casting a double out of range is undefined: -3.7 gives
// -3, 1e10 gives INT32_MAX, and NaN gives 0.
int32_t toInt32(double d) {
    if (d != d) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Goes through a 64-bit integer and keeps the low 32 bits, so values wrap instead of clamping:
// -1.0 gives 4294967295 and 4294967301.0 gives 5. Beyond the 64-bit range the ends are used, whose
// low bits are all ones at the top and 0 at the bottom.
uint32_t toUInt32(double d) {
    if (d != d) return 0;
    if (d >= 9223372036854775807.0) return static_cast<uint32_t>(INT64_MAX);
    if (d <= -9223372036854775808.0) return static_cast<uint32_t>(INT64_MIN);
    return static_cast<uint32_t>(static_cast<int64_t>(d));
}

} // namespace detail

namespace {

int sign(int c) {
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Values of which neither is less count as equal, so a NaN gives 0 against any number.
template <class T>
int order(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

} // namespace

// --- lifetime

void Value::shareFrom(const Value& o) {
    // A share takes the type and the NoCreate mark but not a fixed type, binding or read-only
    // mark. The source must hold a function or a record: any type other than a function is taken
    // to have a record below.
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
    // The flags move whole, so a binding or fixed type of the source comes along. The source's
    // reference becomes this value's, which is why no count changes and the source is simply made
    // null.
    m_flags = o.m_flags;
    m_data = o.m_data;
    m_callback = o.m_callback;
    o.m_callback.release();
    o.m_flags = 0;
    o.m_data = {};
    return *this;
}

void Value::release() {
    // A bound value's m_data points at the program's variable, which is not the value's to free.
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
    // Only the content is cleared; the type bits stay, so a caller must set the flags or new
    // content next.
    m_data = {};
}

// Gives true at once when the type is already right, even for a read-only value, so callers that
// write afterwards test isReadOnly themselves. A real change drops the old content and all marks,
// and starts from zero, a null text or function, or a new record.
bool Value::setType(uint32_t type) {
    if (getType() == type) return true;
    if (type > FunctionType || (m_flags & (FixedType | ReadOnly | Bound))) return false;
    if (ownsContent()) release();
    m_flags = type;
    m_data = {};
    if (hasRecord()) {
        m_data.record = newRecord();
        if (isVector()) {
            // The vector types are numbered one after another, so Vec4 gives 2 + 2 = 4 members.
            // Creating them here means a vector has its components from the start.
            const int n = static_cast<int>(type - Vec2) + 2;
            for (int i = 0; i < n; ++i) createMember(vectorIds().id[i]);
        }
    }
    return true;
}

// --- raw content, through the binding when bound

#define RAW(field, ptr) (isBound() ? *m_data.ptr : m_data.field)

const char* Value::getString() const {
    // Null means either that this is no string or that the string has no text; size and the
    // comparisons treat the latter as empty.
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
        // The program's text has no length header, so it is counted up to its terminator.
        const char* s = *m_data.textPtr;
        return s ? static_cast<uint32_t>(strlen(s)) : 0;
    }
    default: return 0;
    }
}

int Value::useCount() const {
    // Only objects and vectors report their record's count; every other type, arrays included,
    // gives 1.
    return getType() == Object || isVector() ? m_data.record->refs : 1;
}

// --- readings

bool Value::asBool() const {
    switch (getType()) {
    // An unbound Bool is kept in the integer field, while a bound one is a real bool of the
    // program, so RAW does not fit here.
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

// Strings are not parsed: they read as 1 when not empty, so both "12" and "0" give 1. The other
// number readings follow the same rule.
int32_t Value::readInt() const {
    switch (getType()) {
    case Bool:
    case String: return asBool() ? 1 : 0;
    case Int: return RAW(i, intPtr);
    // The bits are kept, so 0xffffffff reads as -1; asUInt turns it back the same way.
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
    // Containers count as true even when empty, whereas asBool gives false for them.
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

// Objects and vectors are read by component name, so a plain object with those members serves as
// well. A single number fills all four places, and any other type gives zeros.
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

// The type held decides the conversion, never the type of n: 3.9 stored into an Int becomes 3,
// into a Bool true. False, with nothing written, for read-only values and types that are not
// numbers.
template <class N>
bool Value::setFromNumber(N n) {
    if (isReadOnly()) return false;
    switch (getType()) {
    case Bool:
        // Compared with zero before any conversion, so 0.5 is true instead of being cut to 0
        // first.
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
    // The result is left unread on purpose: if the type is fixed or bound, the setter converts
    // into it, so true stored into a fixed Float becomes 1.0. The other number assignments work
    // the same way.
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
    // Unsigned numbers make a Hex value, not an Int.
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
        // The copy is made before the old text is freed, so text may point into the very string
        // being replaced.
        char* copy = copyText(text);
        // The bound variable must hold null or a malloc block, since the old text is handed to
        // free.
        free(*m_data.textPtr);
        *m_data.textPtr = copy;
    } else {
        char* copy = ownText(text);
        freeText(m_data.text);
        m_data.text = copy;
    }
    return *this;
}

// The flags are compared whole, not just the type bits, so fixed, bound, read-only or otherwise
// marked values are turned away.
bool Value::makeJoined(const Value& a, const Value& b) {
    if (m_flags != Null || m_callback || a.m_flags != String || b.m_flags != String || !a.m_data.text ||
        !b.m_data.text)
        return false;
    const uint32_t lengthA = textLength(a.m_data.text);
    const uint32_t lengthB = textLength(b.m_data.text);
    // Added as size_t, so that two 32-bit lengths cannot wrap and slip under the limit.
    const size_t n = static_cast<size_t>(lengthA) + lengthB;
    if (n > maxStringLength) return false;
    char* t = allocText(n);
    if (lengthA) memcpy(t, a.m_data.text, lengthA);
    if (lengthB) memcpy(t + lengthA, b.m_data.text, lengthB);
    m_flags = String;
    m_data.text = t;
    return true;
}

Value& Value::setJoined(const char* a, uint32_t lengthA, const char* b, uint32_t lengthB) {
    if (isReadOnly() || !setType(String)) return *this;
    const size_t n = static_cast<size_t>(lengthA) + lengthB;
    if (isBound()) {
        // The joined copy comes first because either part may lie in the bound text. The
        // assignment then takes a C string, so a zero inside the parts ends it.
        std::string s(a, lengthA);
        s.append(b, lengthB);
        return *this = s.c_str();
    }
    char* t = allocText(n);
    if (lengthA) memcpy(t, a, lengthA);
    if (lengthB) memcpy(t + lengthA, b, lengthB);
    // Freed only after both parts are copied, as they may point into the old text.
    freeText(m_data.text);
    m_data.text = t;
    return *this;
}

bool Value::appendInPlace(const char* b, uint32_t lengthB) {
    if (m_flags != String || m_callback || !m_data.text) return false;
    const uint32_t place = textPlace(m_data.text);
    // A text in a shared block has a neighbour right after it and no room to grow.
    if (!(place & ownTextBit)) return false;
    size_t room = place & ~ownTextBit;
    const uint32_t lengthA = textLength(m_data.text);
    const size_t n = static_cast<size_t>(lengthA) + lengthB;
    char* t = m_data.text;
    if (n > room) {
        // The room doubles, so that a string built piece by piece is copied a few times rather
        // than at every piece, and stays under twice its text.
        SCRIPT_UNPOISON(t, room + 1);
        // With room 10 and 8 characters, appending 5 needs 13 and gets 20; appending 50 needs 58
        // and gets exactly 58, as doubling would not do.
        room = std::max(n, std::min(2 * room, size_t{maxStringLength}));
        // A fresh block and a copy: small blocks come from malloc's per-thread cache, which
        // realloc passes by.
        auto* block = static_cast<char*>(malloc(textHeaderBytes + room + 1));
        if (!block) abort();
        memcpy(block + textHeaderBytes, t, lengthA);
        free(t - textHeaderBytes);
        t = block + textHeaderBytes;
        m_data.text = t;
    } else {
        // The old terminator's byte is open already. With 3 characters and 2 more, bytes 4 and 5
        // are opened, the last for the new terminator.
        SCRIPT_UNPOISON(t + lengthA + 1, lengthB);
    }
    if (lengthB) memcpy(t + lengthA, b, lengthB);
    setTextHeader(t, ownTextBit | static_cast<uint32_t>(room), n);
    SCRIPT_POISON(t + n + 1, room - n);
    return true;
}

bool Value::appendString(const Value& b) {
    if (b.m_flags != String || !b.m_data.text || m_flags != String || !m_data.text) return false;
    const uint32_t lengthB = textLength(b.m_data.text);
    // The limit is tested here because appendInPlace does not test it.
    if (static_cast<size_t>(textLength(m_data.text)) + lengthB > maxStringLength) return false;
    return appendInPlace(b.m_data.text, lengthB);
}

bool Value::refillText(const Value& o) {
    if (m_flags != String || m_callback || !m_data.text || o.m_flags != String || !o.m_data.text)
        return false;
    const uint32_t place = textPlace(m_data.text);
    if (!(place & ownTextBit)) return false;
    const size_t room = place & ~ownTextBit;
    const uint32_t n = textLength(o.m_data.text);
    // The same text is refused too, since memcpy must not be given overlapping memory.
    if (n > room || o.m_data.text == m_data.text) return false;
    char* t = m_data.text;
    SCRIPT_UNPOISON(t, room + 1);
    memcpy(t, o.m_data.text, n);
    // The place goes back unchanged: the block keeps its full room however short the new text is,
    // so a later longer one may still fit.
    setTextHeader(t, place, n);
    SCRIPT_POISON(t + n + 1, room - n);
    return true;
}

// --- shared text blocks

namespace {

constexpr uint32_t textBlockBytes = TextStore::blockBytes;
constexpr uint32_t textBlockStart = TextStore::blockStart;
constexpr uint32_t sharedTextLimit = TextStore::sharedLimit;
// TextStore writes the headers by its own constant while textPlace and textLength read them by the
// other, so the two must agree.
static_assert(TextStore::headerBytes == textHeaderBytes);

// The count takes the first four bytes of the block, before blockStart.
uint32_t& blockCount(char* block) {
    return *reinterpret_cast<uint32_t*>(block);
}

void releaseTextBlock(char* block) {
    // The count is a plain integer, so values whose texts share a block must not be let go on
    // different threads at once.
    if (--blockCount(block) == 0) free(block);
}

} // namespace

void detail::releaseSharedText(char* t, uint32_t place) {
    // The place is the distance from the block's start to the characters. The first text has its
    // header at 8 and its characters at 16, so its place is 16 and going back 16 finds the block.
    releaseTextBlock(t - place);
}

TextStore::~TextStore() {
    // Gives up only the store's own count; the block lives on while values still hold texts in it.
    if (m_block) releaseTextBlock(m_block);
}

void TextStore::setOther(Value& value, const char* text, uint32_t length) {
    // Long texts would waste shared space, and bound, read-only or callback-carrying values need
    // the general assignment, so these go to setJoined.
    if (length > sharedTextLimit || value.isBound() || value.isReadOnly() || value.m_callback) {
        value.setJoined(text, length, "", 0);
        return;
    }
    // A null value simply becomes a string; any other goes through the type's change.
    if (value.m_flags != Value::Null && !value.setType(Value::String)) return;
    // Headers stay 4-byte aligned.
    const uint32_t need = (static_cast<uint32_t>(textHeaderBytes) + length + 1 + 3) & ~3u;
    // A text of 5 characters needs 8 + 5 + 1 = 14 bytes, rounded up to 16. The rest of a full
    // block is left unused, and a new block has room for any text up to the limit.
    if (!m_block || m_used + need > textBlockBytes) {
        if (m_block) releaseTextBlock(m_block);
        m_block = static_cast<char*>(malloc(textBlockBytes));
        if (!m_block) abort();
        // This first count is the store's own; it keeps the block while it is being filled, even
        // if all its texts are dropped meanwhile.
        blockCount(m_block) = 1;
        m_used = textBlockStart;
    }
    char* t = put(text, length, need);
    if (value.m_flags == Value::Null) {
        value.m_flags = Value::String;
        value.m_data.bits = 0;
    } else {
        // Comes after the copy in put, because text may lie in the string being replaced.
        freeText(value.m_data.text);
    }
    value.m_data.text = t;
}

Value& Value::operator=(Function* function) {
    if (m_flags == Null) {
        // A plain null simply becomes the function.
        m_flags = FunctionType;
        m_data.bits = 0;
        if (function) function->addRef();
        m_data.function = function;
        return *this;
    }
    if (isReadOnly() || !setType(FunctionType)) return *this;
    // Counted before the old one is released: assigning the function already held could otherwise
    // drop its last reference.
    if (function) function->addRef();
    if (m_data.function) m_data.function->release();
    m_data.function = function;
    return *this;
}

Value& Value::set(float x, float y) {
    setType(Vec2);
    // Tests for any vector, not just this size: a fixed Vec3 refuses the change of type but still
    // takes x and y and keeps its z.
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
        // Counted before release, because the source may live inside the object this value lets go
        // of; for the same reason its flags are read first.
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
        // The type could not change, so a number is converted into the one kept: a Double 2.9
        // assigned to a fixed Int stores 2. Sources that are not numbers, null among them, are
        // reported and leave the value as it was.
        switch (t) {
        case Bool:
        case Int: setFromInt(o.asInt()); break;
        case Hex: setFromUInt(o.asUInt()); break;
        case Float: setFromFloat(o.asFloat()); break;
        case Double: setFromDouble(o.asDouble()); break;
        default: detail::report("Unsupported type conversion\n"); break;
        }
    }
    // A marked source marks this value, but an unmarked source of the same type does not clear a
    // mark already here.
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
        // The new record is counted before the old is released, as the old one may hold the last
        // reference to it.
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
        // The members are written into this vector's own record instead of sharing the source's,
        // so later changes to one vector do not show in the other.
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
        // The length is passed along, so zeros inside an unbound string are kept.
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
    // Types must match exactly: an Int 1 and a Float 1 are unequal here, though compare finds them
    // equal. Objects, arrays and functions are equal only when they are the same one.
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

// Gives -1, 0 or 1 for an order, and 2 when the values differ without one or cannot be compared.
int Value::compare(const Value& o) const {
    // Exact flags mean an unbound plain number, so the field can be read without the type switch.
    if (m_flags == Float && o.m_flags == Float) return order(m_data.f, o.m_data.f);
    if (m_flags == Int && o.m_flags == Int) return order(m_data.i, o.m_data.i);
    // Both sides are read as whichever of the two types is numbered higher.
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
        // The size comes from the common type. A number on the other side was spread over all
        // components by toVec4, so 1 equals a vector of ones.
        const int n = static_cast<int>(t - Vec2) + 2;
        for (int i = 0; i < n; ++i) {
            if (a[i] != b[i]) return 2;
        }
        return 0;
    }
    // strcmp may return any positive number; reduced to its sign, it cannot be mistaken for the 2
    // that means no order.
    case String: return sign(strcmp(toString(), o.toString()));
    default: return 2;
    }
}

// --- iteration and copies

const Value::Member& Value::iterator::entry() const {
    // The entry is built on first reading, so stepping over members without looking costs no name
    // lookup. An array's element has no name and its index as id.
    if (!m_cached) {
        const Record* r = m_owner->m_data.record;
        if (m_owner->isArray()) {
            m_member = {nullptr, m_index, const_cast<Value*>(&r->values[m_index])};
        } else {
            // memberId handles compact records too, whose names are not in the ids list.
            const uint32_t id = detail::memberId(r, m_index);
            m_member = {NameTable::name(id), id, const_cast<Value*>(&r->values[m_index])};
        }
        m_cached = true;
    }
    return m_member;
}

Value Value::copy(const Value& value, int depth) {
    // At depth 0 the value is handed back as an ordinary copy. Depth 1 thus makes a new object or
    // array whose nested ones are not copied deeper, and the falling depth also ends the walk
    // through a cycle.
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

} // namespace script
