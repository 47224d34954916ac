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

// What InlineList and TailList share: a list of elements at m_data, in the list's own room
// until they outgrow it, then in one heap block that grows by doubling. The list L has
// m_data, m_size and m_capacity, and says where its room is (local(), isLocal()), how many
// elements fit there (localRoom()) and the least heap block's count (least).
template <class L, class T>
class ListBody {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    size_t size() const { return self().m_size; }
    size_t capacity() const { return self().m_capacity; }
    bool empty() const { return self().m_size == 0; }
    T* data() { return self().m_data; }
    const T* data() const { return self().m_data; }
    T& operator[](size_t i) { return self().m_data[i]; }
    const T& operator[](size_t i) const { return self().m_data[i]; }
    T* begin() { return self().m_data; }
    T* end() { return self().m_data + self().m_size; }
    const T* begin() const { return self().m_data; }
    const T* end() const { return self().m_data + self().m_size; }
    T& front() { return self().m_data[0]; }
    T& back() { return self().m_data[self().m_size - 1]; }
    const T& back() const { return self().m_data[self().m_size - 1]; }

    void reserve(size_t n) {
        if (n > self().m_capacity) moveTo(n);
    }
    template <class... A>
    T& emplace_back(A&&... args) {
        L& s = self();
        if (s.m_size == s.m_capacity) {
            // The arguments may lie in this list: made before the elements move.
            T made(std::forward<A>(args)...);
            moveTo(2 * size_t(s.m_capacity));
            return *new (s.m_data + s.m_size++) T(std::move(made));
        }
        return *new (s.m_data + s.m_size++) T(std::forward<A>(args)...);
    }
    void push_back(const T& v) { emplace_back(v); }
    void push_back(T&& v) { emplace_back(std::move(v)); }
    void pop_back() {
        L& s = self();
        s.m_data[--s.m_size].~T();
    }
    void clear() {
        L& s = self();
        // The size falls after the elements are gone, as a standard vector's does.
        for (uint32_t i = 0; i < s.m_size; ++i) s.m_data[i].~T();
        s.m_size = 0;
    }
    // The new elements are counted once made (the count cannot change under them: a store
    // through T may otherwise alias it).
    void resize(size_t n) {
        L& s = self();
        if (n < s.m_size) {
            for (size_t i = n; i < s.m_size; ++i) s.m_data[i].~T();
            s.m_size = static_cast<uint32_t>(n);
            return;
        }
        reserve(n);
        for (T *p = s.m_data + s.m_size, *e = s.m_data + n; p < e; ++p) new (p) T();
        s.m_size = static_cast<uint32_t>(n);
    }
    void resize(size_t n, const T& v) {
        L& s = self();
        if (n <= s.m_size) return resize(n);
        const T copy(v);
        reserve(n);
        for (T *p = s.m_data + s.m_size, *e = s.m_data + n; p < e; ++p) new (p) T(copy);
        s.m_size = static_cast<uint32_t>(n);
    }
    T* erase(T* at) {
        for (T* p = at; p + 1 < end(); ++p) *p = std::move(p[1]);
        pop_back();
        return at;
    }
    T* insert(T* at, const T& v) {
        L& s = self();
        const size_t i = static_cast<size_t>(at - s.m_data);
        T made(v);
        emplace_back();
        for (size_t j = s.m_size - 1; j > i; --j) s.m_data[j] = std::move(s.m_data[j - 1]);
        s.m_data[i] = std::move(made);
        return s.m_data + i;
    }

protected:
    ListBody() = default;
    ListBody(const ListBody&) = default;
    ~ListBody() = default;

    L& self() { return static_cast<L&>(*this); }
    const L& self() const { return static_cast<const L&>(*this); }

    // The destructor's work.
    void release() {
        clear();
        if (!self().isLocal()) ::operator delete(self().m_data);
    }
    void copyFrom(const L& o) {
        L& s = self();
        if (&s == &o) return;
        clear();
        reserve(o.m_size);
        for (const T& v : o) new (s.m_data + s.m_size++) T(v);
    }
    void moveFrom(L& o) noexcept {
        L& s = self();
        if (&s == &o) return;
        clear();
        if (!s.isLocal()) {
            ::operator delete(s.m_data);
            s.m_data = s.local();
            s.m_capacity = s.localRoom();
        }
        take(o);
    }
    // Into an empty list that holds its elements in its room.
    void take(L& o) noexcept {
        L& s = self();
        if (o.isLocal()) {
            if (o.m_size > s.m_capacity) moveTo(o.m_size);
            for (uint32_t i = 0; i < o.m_size; ++i) {
                new (s.m_data + i) T(std::move(o.m_data[i]));
                o.m_data[i].~T();
            }
            s.m_size = o.m_size;
            o.m_size = 0;
            return;
        }
        s.m_data = o.m_data;
        s.m_size = o.m_size;
        s.m_capacity = o.m_capacity;
        o.m_data = o.local();
        o.m_size = 0;
        o.m_capacity = o.localRoom();
    }
    void moveTo(size_t capacity) {
        L& s = self();
        if (capacity < L::least) capacity = L::least;
        T* p = static_cast<T*>(::operator new(capacity * sizeof(T)));
        for (uint32_t i = 0; i < s.m_size; ++i) {
            new (p + i) T(std::move(s.m_data[i]));
            s.m_data[i].~T();
        }
        if (!s.isLocal()) ::operator delete(s.m_data);
        s.m_data = p;
        s.m_capacity = static_cast<uint32_t>(capacity);
    }
};

// A list whose first N elements lie inside it, so that a record's usual few members need no
// block of their own; past N they move to one heap block, which grows by doubling.
// Size and Align name T's, for a T not yet complete where the list is declared.
template <class T, uint32_t N, size_t Size = sizeof(T), size_t Align = alignof(T)>
class InlineList : public ListBody<InlineList<T, N, Size, Align>, T> {
public:
    InlineList() noexcept : m_data(local()) { static_assert(sizeof(T) == Size && alignof(T) <= Align); }
    InlineList(const InlineList& o) : InlineList() { this->copyFrom(o); }
    InlineList(InlineList&& o) noexcept : InlineList() { this->take(o); }
    ~InlineList() { this->release(); }
    InlineList& operator=(const InlineList& o) {
        this->copyFrom(o);
        return *this;
    }
    InlineList& operator=(InlineList&& o) noexcept {
        this->moveFrom(o);
        return *this;
    }

    // Where in the list its count lies.
    static constexpr size_t sizeOffset() { return offsetof(InlineList, m_size); }

private:
    friend class ListBody<InlineList, T>;
    static constexpr uint32_t least = N;
    T* local() { return reinterpret_cast<T*>(m_local); }
    bool isLocal() const { return m_data == reinterpret_cast<const T*>(m_local); }
    static constexpr uint32_t localRoom() { return N; }

    // The count first: a compact record keeps a slot table's count of 0 right after its names.
    uint32_t m_size = 0;
    uint32_t m_capacity = N;
    T* m_data;
    alignas(Align) unsigned char m_local[N * Size];
};

// A list whose first room elements lie at a fixed distance after the list itself, inside the
// block that holds both (a record, whose other members may stand between): past its room it
// moves to one heap block, which grows by doubling from at least Least. Size and Align name
// T's, for a T not yet complete where the list is declared. Made on its own, it has no room.
template <class T, uint32_t Least, size_t Size = sizeof(T), size_t Align = alignof(T)>
class TailList : public ListBody<TailList<T, Least, Size, Align>, T> {
public:
    TailList() noexcept {
        static_assert(sizeof(T) == Size && alignof(T) <= Align);
        m_data = local();
    }
    // Room for room elements starting distance bytes after the list (a multiple of Align).
    TailList(uint32_t room, uint32_t distance) noexcept
        : m_capacity(room), m_room(room), m_distance(distance) {
        m_data = local();
    }
    TailList(const TailList& o) : TailList() { this->copyFrom(o); }
    TailList(TailList&& o) noexcept : TailList() { this->take(o); }
    ~TailList() { this->release(); }
    TailList& operator=(const TailList& o) {
        this->copyFrom(o);
        return *this;
    }
    TailList& operator=(TailList&& o) noexcept {
        this->moveFrom(o);
        return *this;
    }

    // Elements that fit in the list's own room.
    uint32_t room() const { return m_room; }

    // Appends the n values at from (or at the n places given), moved: they are left as a
    // move leaves them.
    void moveIn(T* from, size_t n) {
        this->reserve(m_size + n);
        T* to = m_data + m_size;
        for (size_t i = 0; i < n; ++i) new (to + i) T(std::move(from[i]));
        m_size += static_cast<uint32_t>(n);
    }
    void moveIn(T* const* from, size_t n) {
        this->reserve(m_size + n);
        T* to = m_data + m_size;
        for (size_t i = 0; i < n; ++i) new (to + i) T(std::move(*from[i]));
        m_size += static_cast<uint32_t>(n);
    }
    // An empty list that holds its elements in its room counts the whole room: the caller
    // makes every element there, at once.
    T* takeRoom() {
        m_size = m_room;
        return m_data;
    }
    // Empty from the first step: the elements go after the list has let go of them.
    void drain() {
        T* data = m_data;
        const uint32_t n = m_size;
        m_size = 0;
        for (uint32_t i = 0; i < n; ++i) data[i].~T();
    }

private:
    friend class ListBody<TailList, T>;
    static constexpr uint32_t least = Least;
    T* local() { return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + m_distance); }
    bool isLocal() const {
        return m_data ==
               reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(this) + m_distance);
    }
    uint32_t localRoom() const { return m_room; }

    T* m_data;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_room = 0;
    uint32_t m_distance = 0;
};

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

    // What every record holds: its counts and its values (members, or the elements of an
    // array). An array made at its size is only this, with room for its elements right after
    // it; its record is never read as a Record beyond these members.
    struct ListRecord {
        static constexpr uint32_t inlineMembers = 6;
        int32_t refs = 1;
        int32_t candidate = -1; // place in the list of possible cycle roots, or -1
        int32_t gcCount = 0;    // the collection's working count
        uint8_t gcMark = 0;     // 0 outside a collection, 1 visited, 2 held from outside
        bool named;             // a Record, with the member tables below
        bool compact = false;   // an object made at its size: names in a short list, no tables
        // Their room lies at the end of the record's block.
        TailList<Value, inlineMembers, 32, 8> values;
        struct Room {
            uint32_t values;
        };
        // With room for that many values (at most inlineMembers), made by
        // new (Room{room}) ListRecord(room).
        explicit ListRecord(uint32_t room);
        ~ListRecord();
        ListRecord(const ListRecord&) = delete;
        ListRecord& operator=(const ListRecord&) = delete;
        static void* operator new(size_t size, Room room);
        static void operator delete(void* place);
        static void operator delete(void* place, Room room);

    protected:
        // The room starts head bytes into the record.
        ListRecord(uint32_t room, size_t head, bool named);
    };

    struct Record : ListRecord {
        // By name id below slots.size(): index into values, or absent. The table covers at
        // most a few times the member count (and at least denseIds); higher ids go to far.
        // The usual few members, their names and a table over small ids lie inside the
        // record, which is one block of the record store. A record made for a known count of
        // values has room inside for only those: the block ends after them.
        //
        // Bit id % 64 of every name added since the record was last emptied: a clear bit
        // answers "absent" without the table.
        uint64_t names = 0;
        InlineList<uint16_t, 16> slots;
        std::vector<std::pair<uint32_t, uint16_t>> far; // (id, index), sorted by id
        InlineList<uint32_t, inlineMembers> ids;        // member names in order of creation
        static constexpr uint16_t absent = 0xffff;
        static constexpr uint32_t denseIds = 256;
        Record();
        // With room inside for that many values (at most inlineMembers), made by
        // new (Record::Room{room}) Record(room).
        explicit Record(uint32_t room);
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        static void* operator new(size_t size);
        static void* operator new(size_t size, Room room);
        static void operator delete(void* place);
        static void operator delete(void* place, Room room);
        static uint64_t nameBit(uint32_t id) { return uint64_t(1) << (id & 63); }
        // Index of the member, or absent. A compact record (an object made at its size, see
        // detail::CompactRecord) reads as one of no slot table, and farSlot finds its members.
        uint16_t slot(uint32_t id) const {
            if (!(names & nameBit(id))) return absent;
            if (id < slots.size()) return slots[id];
            return compact || !far.empty() ? farSlot(id) : absent;
        }
        // A member whose id the slot table does not cover.
        uint16_t farSlot(uint32_t id) const;
    };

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
    // The string of the two texts, given with their lengths, one after the other.
    Value& setJoined(const char* a, uint32_t lengthA, const char* b, uint32_t lengthB);
    // This null value (no flags, no callback) becomes the join of a and b, plain strings;
    // false, with nothing done, for any other values or a join longer than a string may be.
    bool makeJoined(const Value& a, const Value& b);
    // Appends to a plain string of its own (no flags, no callback) where it lies; false,
    // with nothing done, for any other value.
    bool appendInPlace(const char* b, uint32_t lengthB);
    // appendInPlace of the text of b, a plain string, when the join is no longer than a string
    // may be; false, with nothing done, otherwise.
    bool appendString(const Value& b);
    // A plain string of its own takes the text of o, a plain string, in its own block when the
    // text fits there, as an assignment of a copy of o would leave it; false, with nothing
    // done, otherwise.
    bool refillText(const Value& o);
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
    // The record of an object or vector (the values with named members), else null.
    Record* memberRecord() const {
        return ((1u << (m_flags & TypeMask)) & namedTypes) ? m_data.record : nullptr;
    }
    uint32_t size() const;
    int useCount() const;

    // Readings (a bound value reads through its binding).
    bool asBool() const;
    int32_t asInt() const { return (m_flags & (TypeMask | Bound)) == Int ? m_data.i : readInt(); }
    uint32_t asUInt() const;
    float asFloat() const { return (m_flags & (TypeMask | Bound)) == Float ? m_data.f : readFloat(); }
    // The number of a value whose flags are exactly Float.
    float plainFloat() const { return m_data.f; }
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
    const Value& get(uint32_t id) const {
        if ((m_flags & TypeMask) == Object) {
            const Record* r = m_data.record;
            const uint16_t slot = r->slot(id);
            return slot == Record::absent ? nullValue : r->values[slot];
        }
        return getOther(id);
    }
    const Value& get(int index) const { return get(static_cast<uint32_t>(index)); }
    const Value& get(const char* name) const;
    const Value& operator[](uint32_t id) const { return get(id); }
    const Value& operator[](int index) const { return get(static_cast<uint32_t>(index)); }
    const Value& operator[](const char* name) const { return get(name); }
    // Creating access: grows arrays, adds members, turns other values into objects.
    Value& operator[](uint32_t id) {
        // Present members and elements are found here, the rest by access.
        const uint32_t type = m_flags & TypeMask;
        if (type == Object) {
            Record* r = m_data.record;
            const uint16_t slot = r->slot(id);
            return slot != Record::absent ? r->values[slot] : createMember(id);
        }
        if (type == Array && id < m_data.record->values.size()) return m_data.record->values[id];
        return access(id);
    }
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
    // Builders for a reader that knows a value's content at once. makeObject: a null value
    // (no flags, no callback) becomes a new object of the named members, null, in that order,
    // its record sized once; gives the first member (the others follow it), or null with
    // nothing done for any other value, a name that repeats or lies past 63, or one the table
    // does not hold; its record is compact until its members change. makeArray: a null value
    // becomes a new array of the values, taken over (left null); any other value, as writing
    // each after its last element.
    Value* makeObject(const uint32_t* ids, uint32_t count);
    // A null value (no flags, no callback) becomes a new object of no members whose compact
    // record has room for that many (1 to inlineMembers): each new name below 64 written to
    // it takes the next place there, the record compact still. False, with nothing done, for
    // any other value or room.
    bool makeEmptyObject(uint32_t room);
    // makeObject whose members are the values at the places given, taken over (left null)
    // into the record where they stay; false, with nothing done, where makeObject would give
    // null.
    bool makeObject(const uint32_t* ids, Value* const* values, uint32_t count);
    // makeObject of the count values that lie one after another at values.
    bool makeObject(const uint32_t* ids, Value* values, uint32_t count);
    // Member names checked once, for a reader that makes many objects of the same few:
    // usable (count above 0) where makeObject(ids, count) would take them.
    struct Names {
        uint64_t mask = 0;
        uint8_t ids[8] = {};
        uint32_t count = 0;
    };
    static Names checkNames(const uint32_t* ids, uint32_t count);
    // makeObject(ids, count) of the names checked: the first given members take the values
    // that lie one after another at values (left null), the others are null. Gives the
    // first member, or null with nothing done for any other value or names not usable.
    Value* makeObject(const Names& names, Value* values, uint32_t given);
    void makeArray(Value* values, uint32_t count);
    // Makes a plain object that no other value shares hold only the named values (taken
    // over), keeping its tables' room; false, with nothing done, for any other value.
    bool refillOwnObject(const uint32_t* ids, Value* values, int count);
    // The record of a plain object that no other value shares, whose members are the named
    // ones in that order and all plain (no content owned, no callbacks): new values can be
    // written into its members where they lie. Null for any other value. For a context's
    // scopes, which are never compact records (their tables are read without a test).
    Record* sameNamesRecord(const uint32_t* ids, int count) const { return sameNames<true>(ids, count); }
    // sameNamesRecord whose members may own content (no callbacks still): each member takes
    // its new value with refillOwnedMember, as refillOwnObject would.
    Record* sameNamesOwnRecord(const uint32_t* ids, int count) const { return sameNames<false>(ids, count); }
    // A member of a sameNamesOwnRecord takes the value (left null); an array or object it
    // holds already keeps its count.
    void refillOwnedMember(Value&& v) {
        if (!v.m_callback) {
            if (!ownsContent()) {
                m_flags = v.m_flags;
                m_data = v.m_data;
                v.m_flags = 0;
                v.m_data.bits = 0;
                return;
            }
            if ((v.m_flags == Array || v.m_flags == Object) && m_flags == v.m_flags &&
                m_data.record == v.m_data.record) {
                --v.m_data.record->refs;
                v.m_flags = 0;
                v.m_data.bits = 0;
                return;
            }
        }
        this->~Value();
        new (this) Value(std::move(v));
    }
    // A member of a sameNamesRecord takes the value as it stands (the value is left null).
    void refillMember(Value&& v) {
        if (v.m_callback) {
            this->~Value();
            new (this) Value(std::move(v));
            return;
        }
        m_flags = v.m_flags;
        m_data = v.m_data;
        v.m_flags = 0;
        v.m_data.bits = 0;
    }
    // This member holds the array or object v shares already: refillOwnedMember of a copy
    // of v would leave all as it is.
    bool holdsShareOf(const Value& v) const {
        return (v.m_flags == Array || v.m_flags == Object) && m_flags == v.m_flags &&
               m_data.record == v.m_data.record && !m_callback && !v.m_callback;
    }
    // refillOwnedMember of a plain float made in place; false, with nothing done, when the
    // member owns content.
    bool refillFloat(float f) {
        if (ownsContent()) return false;
        m_flags = Float;
        m_data.bits = 0;
        m_data.f = f;
        return true;
    }
    // The assignment to this null or string of a string o that is dropped next: o's text is
    // taken instead of copied and o gets this one's. False, with nothing done, unless both are
    // plain (no kept type, binding, callback or mark).
    bool takeString(Value& o) {
        if ((m_flags != String && m_flags != Null) || o.m_flags != String || m_callback || o.m_callback)
            return false;
        if (m_flags == Null) {
            m_flags = String;
            m_data.text = o.m_data.text;
            o.m_flags = Null;
            o.m_data.bits = 0;
        } else {
            std::swap(m_data.text, o.m_data.text);
        }
        return true;
    }
    // refillOwnObject's common case: the same names in the same order, every member and
    // value plain (no content owned by the member, no callbacks).
    bool refillSameNames(const uint32_t* ids, Value* values, int count) {
        Record* r = sameNamesRecord(ids, count);
        if (!r) return false;
        for (int i = 0; i < count; ++i) {
            if (values[i].m_callback) return false;
        }
        Value* members = r->values.data();
        for (int i = 0; i < count; ++i) members[i].refillMember(std::move(values[i]));
        return true;
    }
    // A plain object (no flags, no callback) that no other value shares and that is listed
    // nowhere, of at most 16 members, none with a callback or holding a record or a function.
    bool holdsOnlyPlainMembers() const {
        if (m_flags != Object || m_callback) return false;
        const Record* r = m_data.record;
        const size_t n = r->values.size();
        if (r->refs != 1 || r->candidate >= 0 || !r->far.empty() || n > 16 || n != r->ids.size())
            return false;
        for (const Value& member : r->values) {
            if (member.m_callback || ((1u << (member.m_flags & TypeMask)) & (namedTypes | sharedTypes)))
                return false;
        }
        return true;
    }
    // Lets go of a share of an object's record that other values hold too and that is not
    // listed as a possible cycle root, without listing it: this value becomes null. False,
    // with nothing done, for any other value.
    bool dropHeldShare() {
        if ((m_flags & ~uint32_t(NoCreate)) != Object || m_callback) return false;
        Record* r = m_data.record;
        if (r->refs <= 1 || r->candidate >= 0) return false;
        --r->refs;
        m_flags = Null;
        m_data.bits = 0;
        return true;
    }
    // Scope records kept between contexts: a plain object of a few members that no other
    // value shares empties its members (their names stay) and waits at the level (below
    // parkedLevels) for the next scope made there, not counted as live meanwhile; false,
    // with nothing done, for any other value.
    static constexpr int parkedLevels = 16;
    bool parkScope(int level);
    // Makes a value at place (raw room for one) of the object parked at the level; false,
    // with nothing made, when none waits there.
    static bool takeScope(int level, void* place);
    // parkScope for scopes[1] to scopes[made - 1], each at its level; all of them are
    // destroyed.
    static void parkScopes(Value* scopes, int made);
    // takeScope for the levels from `from` on, at scopes[level], while one waits (below
    // limit); gives the first level not taken.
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
    iterator end() const { return iterator(this, hasRecord() ? recordCount() : 0); }

    static Value copy(const Value& value, int depth);

private:
    // The two makeObject forms that take their values over, from a list of places or one
    // after another.
    template <class From>
    bool makeObjectOf(const uint32_t* ids, From values, uint32_t count);
    // sameNamesRecord (Plain: members own no content) and sameNamesOwnRecord.
    template <bool Plain>
    Record* sameNames(const uint32_t* ids, int count) const {
        if (m_flags != Object || m_callback) return nullptr;
        Record* r = m_data.record;
        if (r->refs != 1 || r->candidate >= 0 || !r->far.empty() ||
            r->ids.size() != static_cast<size_t>(count))
            return nullptr;
        const uint32_t* own = r->ids.data();
        const Value* members = r->values.data();
        for (int i = 0; i < count; ++i) {
            if (own[i] != ids[i] || (Plain && members[i].ownsContent()) || members[i].m_callback)
                return nullptr;
        }
        return r;
    }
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
    uint32_t recordCount() const { return static_cast<uint32_t>(m_data.record->values.size()); }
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
};

// Strings written one after another into shared blocks, for a reader that makes many short
// texts at once: each string holds its block, which is freed with the last string in it.
class TextStore {
public:
    TextStore() = default;
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;
    // Makes value the string of the length characters at text, as setJoined(text, length, "", 0).
    void set(Value& value, const char* text, uint32_t length) {
        // Headers stay 4-byte aligned.
        const uint32_t need = (headerBytes + length + 1 + 3) & ~3u;
        if (value.m_flags != Value::Null || value.m_callback || length > sharedLimit || !m_block ||
            m_used + need > blockBytes) {
            setOther(value, text, length);
            return;
        }
        // The common case, made here: a plain null takes a short text where the block has room.
        char* t = put(text, length, need);
        value.m_flags = Value::String;
        value.m_data.bits = 0;
        value.m_data.text = t;
    }

    // A block of texts begins with the count of the texts in it and of the store filling it;
    // each text follows its header (its distance back to the block's start, its length) and
    // ends with a zero.
    static constexpr uint32_t blockBytes = 32 * 1024;
    static constexpr uint32_t blockStart = 8; // the first text's header
    static constexpr uint32_t headerBytes = 8;
    // Longer texts get a block of their own.
    static constexpr uint32_t sharedLimit = blockBytes / 16;

private:
    static constexpr uint32_t ahead = 256;
    // set for any other value, text or block.
    void setOther(Value& value, const char* text, uint32_t length);
    // The text with its header and zero in the next need bytes of the block, which has them;
    // the block counts it.
    char* put(const char* text, uint32_t length, uint32_t need) {
        const uint32_t place = m_used + headerBytes;
        char* t = m_block + place;
        m_used += need;
        // The next texts' room is fetched for writing a few lines ahead.
        if (m_used + ahead < blockBytes) __builtin_prefetch(m_block + m_used + ahead, 1);
        copy(t, text, length);
        memcpy(t - headerBytes, &place, sizeof place);
        memcpy(t - sizeof length, &length, sizeof length);
        t[length] = 0;
        uint32_t count;
        memcpy(&count, m_block, sizeof count);
        ++count;
        memcpy(m_block, &count, sizeof count);
        return t;
    }
    // Copies n bytes in moves of 16, 8, 4 or 1 that may overlap, all within [to, to + n): the
    // few bytes of a line's text cost a handful of moves, not a string instruction's start.
    static void copy(char* to, const char* from, size_t n) {
        constexpr size_t wide = 16;
        if (n >= wide) {
            for (size_t i = 0; i + wide < n; i += wide) memcpy(to + i, from + i, wide);
            memcpy(to + n - wide, from + n - wide, wide);
        } else if (n >= 8) {
            memcpy(to, from, 8);
            memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            memcpy(to, from, 4);
            memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }

    char* m_block = nullptr; // being filled, held by the store
    uint32_t m_used = 0;
};

// Cuts the text at each delimiter character; see the implementation for the rules.
std::vector<RefString> splitString(const char* text, const char* delimiters, bool keepEmpty,
                                   const char* trim = nullptr);

} // namespace script
