#pragma once

// Dynamically typed value of the script language, and the data tree through which the
// program reads what scripts define. Objects, vectors and arrays keep their contents in a
// shared, reference-counted Record: assigning one of them shares the contents. A value can
// be bound to a variable of the program; reads and writes then go through to it.

#include <base/delegate.h>
#include <base/refstring.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

struct vec2;
struct vec3;

namespace script {

class Function;
class Path;
class TextStore;
class Value;

namespace detail {
// The creating access by id with its common cases inline, for the library (value_local.h).
inline Value& atId(Value& v, uint32_t id);
} // namespace detail

class Value {
public:
    enum Type : uint32_t {
        Null = 0,
        Object = 1,
        Bool = 2,
        Int = 3,
        Hex = 4,
        Float = 5,
        Double = 6,
        Vec2 = 7,
        Vec3 = 8,
        Vec4 = 9,
        Array = 10,
        String = 11,
        FunctionType = 12,
    };
    enum Flags : uint32_t {
        TypeMask = 0x0f,
        FixedType = 0x20,
        ReadOnly = 0x40,
        Bound = 0x80,
        NoCreate = 0x100,
    };
    // Options of bind.
    enum BindOptions { BindReadOnly = 1, BindScriptWins = 2 };

    // Members of an object can hold at most this many entries; slots are 16-bit.
    static constexpr uint32_t maxMembers = 0xfffe;
    // Arrays never grow beyond this many elements (writes, repeats and joins past it are refused).
    static constexpr uint32_t maxElements = 1u << 20;
    // Strings made by joining never grow beyond this many bytes.
    static constexpr uint32_t maxStringLength = 1u << 24;

    using Callback = Delegate<void(Value&)>;

    // The shared body of objects, vectors and arrays, laid out in the library's value_local.h:
    // a ListRecord holds the counts and values, a Record adds the member tables.
    struct ListRecord;
    struct Record;

    // Test hook for programs that run untrusted scripts to the end and then need every
    // reference cycle gone (shared records can hold each other): while tracking is on,
    // every record is listed, and clearTrackedRecords empties all of them.
    static void trackRecords(bool on);
    static void clearTrackedRecords();
    // Frees the records that only hold each other. Runs by itself when the outermost
    // script context ends.
    static void collectCycles();
    // Records in use (not counting those kept for reuse).
    static size_t liveRecords();

    struct Member {
        const char* name; // null for array elements
        uint32_t id;      // name id, or the element index
        Value* value;
    };

    class iterator {
    public:
        iterator(const Value* owner, uint32_t index) : m_owner(owner), m_index(index) {}
        iterator(const iterator& o) : m_owner(o.m_owner), m_index(o.m_index) {}
        iterator& operator=(const iterator& o) {
            m_owner = o.m_owner;
            m_index = o.m_index;
            m_cached = false;
            return *this;
        }
        iterator& operator++() {
            ++m_index;
            m_cached = false;
            return *this;
        }
        bool operator==(const iterator& o) const { return m_index == o.m_index; }
        bool operator!=(const iterator& o) const { return m_index != o.m_index; }
        const Member& operator*() const { return entry(); }
        const Member* operator->() const { return &entry(); }

    private:
        const Value* m_owner;
        uint32_t m_index;
        mutable bool m_cached = false;
        mutable Member m_member{};
        const Member& entry() const;
    };

    static const Value nullValue;

    Value() = default;
    Value(const Value& o) {
        // Plain scalars are copied directly; everything else takes the assignment's path.
        if (isPlainScalar(o.m_flags)) {
            m_flags = o.m_flags & (TypeMask | NoCreate);
            m_data = o.m_data;
        } else if (isShared(o.m_flags)) {
            shareFrom(o);
        } else {
            *this = o;
        }
    }
    [[gnu::always_inline]] Value(Value&& o) noexcept : m_flags(o.m_flags), m_data(o.m_data) {
        if (o.m_callback) {
            m_callback = o.m_callback;
            o.m_callback.release();
        }
        o.m_flags = 0;
        o.m_data.bits = 0;
    }
    ~Value() {
        if (ownsContent()) release();
    }

    Value& operator=(const Value& o) {
        // Number to number: the type follows the source; a kept type keeps its no-create mark.
        if (isPlainScalar(o.m_flags) && isPlainScalar(m_flags) && !(m_flags & (ReadOnly | FixedType))) {
            const uint32_t keep = ((m_flags ^ o.m_flags) & TypeMask) ? 0 : m_flags & NoCreate;
            m_flags = (o.m_flags & (TypeMask | NoCreate)) | keep;
            m_data = o.m_data;
            return *this;
        }
        // A plain null takes a share of an object or array, as copyFrom would give it.
        if (m_flags == Null && !m_callback && isShared(o.m_flags) && (o.m_flags & TypeMask) != FunctionType) {
            shareFrom(o);
            return *this;
        }
        return copyFrom(o);
    }
    Value& operator=(Value&& o) noexcept {
        // A plain target without a callback takes the source's content as it stands.
        if (!(m_flags & (ReadOnly | FixedType)) && !ownsContent() && !isBound() && !m_callback &&
            !o.m_callback && &o != this) {
            m_flags = o.m_flags;
            m_data = o.m_data;
            o.m_flags = 0;
            o.m_data.bits = 0;
            return *this;
        }
        return moveFrom(o);
    }
    Value& operator=(bool b) {
        if (isPlainTarget()) {
            m_flags = Bool;
            m_data.bits = 0;
            m_data.i = b ? 1 : 0;
            return *this;
        }
        return assignBool(b);
    }
    Value& operator=(int n) {
        if (isPlainTarget()) {
            m_flags = Int;
            m_data.bits = 0;
            m_data.i = n;
            return *this;
        }
        return assignInt(n);
    }
    Value& operator=(unsigned n);
    Value& operator=(float f) {
        const uint32_t state = m_flags & (TypeMask | Bound | ReadOnly | FixedType);
        if ((state & ~uint32_t(FixedType)) == Float) {
            m_data.f = f;
        } else if (state == Null) {
            m_flags = Float;
            m_data.bits = 0;
            m_data.f = f;
        } else {
            assignFloat(f);
        }
        return *this;
    }
    Value& operator=(double d);
    Value& operator=(const char* text);
    Value& operator=(const RefString& text) { return *this = text.c_str(); }
    Value& operator=(Function* function);
    Value& set(float x, float y);
    Value& set(float x, float y, float z);
    Value& set(float x, float y, float z, float w);

    // Type and flags.
    Type getType() const { return static_cast<Type>(m_flags & TypeMask); }
    uint32_t getFlags() const { return m_flags; }
    bool isNull() const { return getType() == Null; }
    bool isObject() const { return getType() == Object; }
    bool isArray() const { return getType() == Array; }
    bool isVector() const { return getType() >= Vec2 && getType() <= Vec4; }
    bool isNumber() const { return getType() >= Int && getType() <= Double; }
    bool isBool() const { return getType() == Bool; }
    bool isString() const { return getType() == String; }
    bool isFunction() const { return getType() == FunctionType; }
    bool isReadOnly() const { return m_flags & ReadOnly; }
    bool isBound() const { return m_flags & Bound; }
    bool isFixed() const { return m_flags & FixedType; }
    bool isNoCreate() const { return m_flags & NoCreate; }
    void setReadOnly() { m_flags |= ReadOnly; }
    void setNoCreate(bool on) {
        if (!isReadOnly()) m_flags = on ? m_flags | NoCreate : m_flags & ~uint32_t(NoCreate);
    }
    bool setType(uint32_t type);

    const char* getString() const;
    Function* getFunction() const { return isFunction() ? m_data.function : nullptr; }
    // The shared body of an object, vector or array, else null.
    Record* getRecord() const { return hasRecord() ? m_data.record : nullptr; }
    uint32_t size() const;
    int useCount() const;

    // Readings (a bound value reads through its binding).
    bool asBool() const;
    int32_t asInt() const { return (m_flags & (TypeMask | Bound)) == Int ? m_data.i : readInt(); }
    uint32_t asUInt() const;
    float asFloat() const { return (m_flags & (TypeMask | Bound)) == Float ? m_data.f : readFloat(); }
    double asDouble() const;
    bool toBool() const { return (m_flags & (TypeMask | Bound)) == Bool ? m_data.i != 0 : readBool(); }
    int32_t toInt() const { return asInt(); }
    uint32_t toUInt() const { return asUInt(); }
    float toFloat() const { return asFloat(); }
    double toDouble() const { return asDouble(); }
    vec2 toVec2() const;
    vec3 toVec3() const;
    void toVec4(float out[4]) const;

    // Store a number into the current type without changing it.
    bool setFromInt(int32_t n);
    bool setFromUInt(uint32_t n);
    bool setFromFloat(float f);
    bool setFromDouble(double d);

    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }
    // -1, 0, 1, or 2 when the values cannot be compared.
    int compare(const Value& o) const;
    RefString toText(int depth, bool quoteStrings, bool pretty, int indent) const;
    RefString toString() const { return toText(1, false, true, 0); }

    // Members and elements. Lookups that find nothing give nullValue.
    bool has(uint32_t id) const;
    bool has(int index) const { return has(static_cast<uint32_t>(index)); }
    bool has(const char* name) const;
    bool has(const Path& path) const;
    const Value& get(uint32_t id) const;
    const Value& get(int index) const { return get(static_cast<uint32_t>(index)); }
    const Value& get(const char* name) const;
    const Value& operator[](uint32_t id) const { return get(id); }
    const Value& operator[](int index) const { return get(static_cast<uint32_t>(index)); }
    const Value& operator[](const char* name) const { return get(name); }
    // Creating access: grows arrays, adds members, turns other values into objects.
    Value& operator[](uint32_t id);
    Value& operator[](int index) { return (*this)[static_cast<uint32_t>(index)]; }
    Value& operator[](const char* name);
    bool remove(uint32_t id);
    bool remove(int index) { return remove(static_cast<uint32_t>(index)); }
    bool remove(const char* name);
    // Dotted paths ("a.b.c").
    Value& member(const char* path);
    const Value& find(const char* path) const;
    const Value& find(const Path& path) const;
    Value& set(const char* path, const char* text);
    Value& set(const char* path, Function* function);
    Value& set(const char* path, int n);
    Value& set(const char* path, const Value& v);
    Value& set(uint32_t index, const Value& v);

    bool setObject();
    bool setArray(uint32_t n = 0);

    // The library's own fast paths, and the builders of a reader that makes many values at
    // once (the dialogue reader): described, and defined where inline, in the library's
    // private header value_local.h, which their callers include.
    struct Names;
    Value& setJoined(const char* a, uint32_t lengthA, const char* b, uint32_t lengthB);
    bool makeJoined(const Value& a, const Value& b);
    bool appendInPlace(const char* b, uint32_t lengthB);
    bool appendString(const Value& b);
    bool refillText(const Value& o);
    inline float plainFloat() const;
    inline Record* memberRecord() const;
    Value* makeObject(const uint32_t* ids, uint32_t count);
    bool makeEmptyObject(uint32_t room);
    bool makeObject(const uint32_t* ids, Value* const* values, uint32_t count);
    bool makeObject(const uint32_t* ids, Value* values, uint32_t count);
    static Names checkNames(const uint32_t* ids, uint32_t count);
    Value* makeObject(const Names& names, Value* values, uint32_t given);
    void makeArray(Value* values, uint32_t count);
    bool refillOwnObject(const uint32_t* ids, Value* values, int count);
    inline Record* sameNamesRecord(const uint32_t* ids, int count) const;
    inline Record* sameNamesOwnRecord(const uint32_t* ids, int count) const;
    inline void refillOwnedMember(Value&& v);
    inline void refillMember(Value&& v);
    inline bool holdsShareOf(const Value& v) const;
    inline bool refillFloat(float f);
    inline bool takeString(Value& o);
    inline bool refillSameNames(const uint32_t* ids, Value* values, int count);
    inline bool holdsOnlyPlainMembers() const;
    inline bool dropHeldShare();
    static constexpr int parkedLevels = 16;
    bool parkScope(int level);
    static bool takeScope(int level, void* place);
    static void parkScopes(Value* scopes, int made);
    static int takeScopes(Value* scopes, int from, int limit);

    // Binding to variables of the program. A bound text variable holds null or a text
    // allocated with malloc; assigning a string frees the old text.
    bool bind(bool* variable, int options = 0);
    bool bind(int32_t* variable, int options = 0);
    bool bind(uint32_t* variable, int options = 0);
    bool bind(float* variable, int options = 0);
    bool bind(double* variable, int options = 0);
    bool bind(char** variable, int options = 0);
    bool bind(vec2* variable, int options = 0);
    bool bind(vec3* variable, int options = 0);
    // count (2 to 4) consecutive floats as a vec2, vec3 or vec4.
    bool bindVector(float* components, int count, int options = 0);
    bool bind(const char* path, vec3* variable, int options = 0);
    bool bind(const char* path, float* variable, int options = 0);
    void unbind();

    void setCallback(const Callback& callback);
    void notifyChange();

    iterator begin() const { return iterator(this, 0); }
    iterator end() const;

    static Value copy(const Value& value, int depth);

private:
    template <class From>
    bool makeObjectOf(const uint32_t* ids, From values, uint32_t count);
    template <bool Plain>
    Record* sameNames(const uint32_t* ids, int count) const;
    template <class N>
    bool setFromNumber(N n);

    struct ReadOnlyTag {};
    constexpr explicit Value(ReadOnlyTag) : m_flags(ReadOnly) {}

    uint32_t m_flags = 0;
    union Data {
        uint64_t bits; // first, so that zeroing covers the whole payload
        int32_t i;
        uint32_t u;
        float f;
        double d;
        char* text;
        Record* record;
        Function* function;
        bool* boolPtr;
        int32_t* intPtr;
        uint32_t* uintPtr;
        float* floatPtr;
        double* doublePtr;
        char** textPtr;
    } m_data{};
    Callback m_callback;

    bool hasRecord() const { return getType() == Object || getType() == Array || isVector(); }
    inline uint32_t recordCount() const;
    void release();
    static bool isPlainScalar(uint32_t flags) {
        return !(flags & Bound) && ((1u << (flags & TypeMask)) & scalarTypes);
    }
    // Objects, arrays and functions: a copy shares the body.
    static bool isShared(uint32_t flags) {
        return !(flags & Bound) && ((1u << (flags & TypeMask)) & sharedTypes);
    }
    void shareFrom(const Value& o);
    Value& copyFrom(const Value& o);
    Value& moveFrom(Value& o) noexcept;
    bool ownsContent() const { return !(m_flags & Bound) && ((1u << (m_flags & TypeMask)) & ownerTypes); }
    static constexpr uint32_t scalarTypes =
        (1u << Null) | (1u << Bool) | (1u << Int) | (1u << Hex) | (1u << Float) | (1u << Double);
    static constexpr uint32_t namedTypes = (1u << Object) | (1u << Vec2) | (1u << Vec3) | (1u << Vec4);
    static constexpr uint32_t sharedTypes = (1u << Object) | (1u << Array) | (1u << FunctionType);
    static constexpr uint32_t ownerTypes = (1u << Object) | (1u << Vec2) | (1u << Vec3) | (1u << Vec4) |
                                           (1u << Array) | (1u << String) | (1u << FunctionType);
    float readFloat() const;
    bool readBool() const;
    int32_t readInt() const;
    // Null or a plain number, neither fixed nor read-only: an assignment simply replaces it.
    bool isPlainTarget() const {
        return (m_flags & ~uint32_t(TypeMask)) == 0 && ((1u << m_flags) & scalarTypes);
    }
    Value& assignBool(bool b);
    Value& assignInt(int n);
    const Value& getOther(uint32_t id) const;
    void assignFloat(float f);
    void assignFrom(const Value& o);
    Value& createMember(uint32_t id);
    Value& access(uint32_t id);
    template <class T>
    bool bindScalar(T* variable, Type type, int options);
    friend class iterator;
    friend class TextStore;
    friend Value& detail::atId(Value& v, uint32_t id);
};

// Cuts the text at each delimiter character; see the implementation for the rules.
std::vector<RefString> splitString(const char* text, const char* delimiters, bool keepEmpty,
                                   const char* trim = nullptr);

} // namespace script
