#pragma once

// The value's private side, which the script library's sources and the readers that build
// many values at once (the dialogue reader, through the library's private interface in
// cmake/layers.txt) include: the layout of the records that objects, vectors and arrays
// share, the fast paths Value declares for them, the text store, and what the value sources
// share beside (a value's own text, the record pool and the list of records where a cycle
// may come loose).
//
// Sections, each opening with a "// ---" line:
//   the records
//   what Value declares for the library and its readers
//   the text store
//   texts, records and cycles

#include "lists_local.h"
#include <script/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SCRIPT_TEXT_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIPT_TEXT_POISON 1
#endif
#endif
#ifdef SCRIPT_TEXT_POISON
#include <sanitizer/asan_interface.h>
#define SCRIPT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SCRIPT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SCRIPT_POISON(p, n) ((void)(p), (void)(n))
#define SCRIPT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace script {

// --- the records

// What every record holds: its counts and its values (members, or the elements of an
// array). An array made at its size is only this, with room for its elements right after
// it; its record is never read as a Record beyond these members.
struct Value::ListRecord {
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

struct Value::Record : Value::ListRecord {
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

// Member names checked once, for a reader that makes many objects of the same few:
// usable (count above 0) where makeObject(ids, count) would take them.
struct Value::Names {
    uint64_t mask = 0;
    uint8_t ids[8] = {};
    uint32_t count = 0;
};

// --- what Value declares for the library and its readers

// Texts. setJoined: the string of the two texts, given with their lengths, one after the
// other. makeJoined: this null value (no flags, no callback) becomes the join of a and b,
// plain strings; false, with nothing done, for any other values or a join longer than a
// string may be. appendInPlace: appends to a plain string of its own (no flags, no callback)
// where it lies; false, with nothing done, for any other value. appendString: appendInPlace
// of the text of b, a plain string, when the join is no longer than a string may be; false,
// with nothing done, otherwise. refillText: a plain string of its own takes the text of o, a
// plain string, in its own block when the text fits there, as an assignment of a copy of o
// would leave it; false, with nothing done, otherwise.

// The number of a value whose flags are exactly Float.
inline float Value::plainFloat() const {
    return m_data.f;
}

// The record of an object or vector (the values with named members), else null.
inline Value::Record* Value::memberRecord() const {
    return ((1u << (m_flags & TypeMask)) & namedTypes) ? m_data.record : nullptr;
}

inline uint32_t Value::recordCount() const {
    return static_cast<uint32_t>(m_data.record->values.size());
}

// Builders for a reader that knows a value's content at once. makeObject(ids, count): a null
// value (no flags, no callback) becomes a new object of the named members, null, in that
// order, its record sized once; gives the first member (the others follow it), or null with
// nothing done for any other value, a name that repeats or lies past 63, or one the table
// does not hold; its record is compact until its members change. makeEmptyObject: a null
// value (no flags, no callback) becomes a new object of no members whose compact record has
// room for that many (1 to inlineMembers): each new name below 64 written to it takes the
// next place there, the record compact still; false, with nothing done, for any other value
// or room. makeObject(ids, places, count): makeObject whose members are the values at the
// places given, taken over (left null) into the record where they stay; false, with nothing
// done, where makeObject would give null. makeObject(ids, values, count): of the count
// values that lie one after another at values. checkNames: names checked once (Names).
// makeObject(names, values, given): makeObject(ids, count) of the names checked, the first
// given members taking the values that lie one after another at values (left null), the
// others null; gives the first member, or null with nothing done for any other value or
// names not usable. makeArray: a null value becomes a new array of the values, taken over
// (left null); any other value, as writing each after its last element. refillOwnObject:
// makes a plain object that no other value shares hold only the named values (taken over),
// keeping its tables' room; false, with nothing done, for any other value.

// The record of a plain object that no other value shares, whose members are the named ones
// in that order and all plain (no content owned, no callbacks): new values can be written
// into its members where they lie. Null for any other value. For a context's scopes, which
// are never compact records (their tables are read without a test).
inline Value::Record* Value::sameNamesRecord(const uint32_t* ids, int count) const {
    return sameNames<true>(ids, count);
}

// sameNamesRecord whose members may own content (no callbacks still): each member takes its
// new value with refillOwnedMember, as refillOwnObject would.
inline Value::Record* Value::sameNamesOwnRecord(const uint32_t* ids, int count) const {
    return sameNames<false>(ids, count);
}

// sameNamesRecord (Plain: members own no content) and sameNamesOwnRecord.
template <bool Plain>
inline Value::Record* Value::sameNames(const uint32_t* ids, int count) const {
    if (m_flags != Object || m_callback) return nullptr;
    Record* r = m_data.record;
    if (r->refs != 1 || r->candidate >= 0 || !r->far.empty() || r->ids.size() != static_cast<size_t>(count))
        return nullptr;
    const uint32_t* own = r->ids.data();
    const Value* members = r->values.data();
    for (int i = 0; i < count; ++i) {
        if (own[i] != ids[i] || (Plain && members[i].ownsContent()) || members[i].m_callback) return nullptr;
    }
    return r;
}

// A member of a sameNamesOwnRecord takes the value (left null); an array or object it
// holds already keeps its count.
inline void Value::refillOwnedMember(Value&& v) {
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
inline void Value::refillMember(Value&& v) {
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
inline bool Value::holdsShareOf(const Value& v) const {
    return (v.m_flags == Array || v.m_flags == Object) && m_flags == v.m_flags &&
           m_data.record == v.m_data.record && !m_callback && !v.m_callback;
}

// refillOwnedMember of a plain float made in place; false, with nothing done, when the
// member owns content.
inline bool Value::refillFloat(float f) {
    if (ownsContent()) return false;
    m_flags = Float;
    m_data.bits = 0;
    m_data.f = f;
    return true;
}

// The assignment to this null or string of a string o that is dropped next: o's text is
// taken instead of copied and o gets this one's. False, with nothing done, unless both are
// plain (no kept type, binding, callback or mark).
inline bool Value::takeString(Value& o) {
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
inline bool Value::refillSameNames(const uint32_t* ids, Value* values, int count) {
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
inline bool Value::holdsOnlyPlainMembers() const {
    if (m_flags != Object || m_callback) return false;
    const Record* r = m_data.record;
    const size_t n = r->values.size();
    if (r->refs != 1 || r->candidate >= 0 || !r->far.empty() || n > 16 || n != r->ids.size()) return false;
    for (const Value& member : r->values) {
        if (member.m_callback || ((1u << (member.m_flags & TypeMask)) & (namedTypes | sharedTypes)))
            return false;
    }
    return true;
}

// Lets go of a share of an object's record that other values hold too and that is not
// listed as a possible cycle root, without listing it: this value becomes null. False,
// with nothing done, for any other value.
inline bool Value::dropHeldShare() {
    if ((m_flags & ~uint32_t(NoCreate)) != Object || m_callback) return false;
    Record* r = m_data.record;
    if (r->refs <= 1 || r->candidate >= 0) return false;
    --r->refs;
    m_flags = Null;
    m_data.bits = 0;
    return true;
}

// Scope records kept between contexts. parkScope: a plain object of a few members that no
// other value shares empties its members (their names stay) and waits at the level (below
// parkedLevels) for the next scope made there, not counted as live meanwhile; false, with
// nothing done, for any other value. takeScope: makes a value at place (raw room for one) of
// the object parked at the level; false, with nothing made, when none waits there.
// parkScopes: parkScope for scopes[1] to scopes[made - 1], each at its level; all of them are
// destroyed. takeScopes: takeScope for the levels from `from` on, at scopes[level], while one
// waits (below limit); gives the first level not taken.

// --- the text store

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

} // namespace script

// --- texts, records and cycles

namespace script::detail {

// Value::get by id, with an object's present member found inline, and the creating
// Value::operator[] by id, with an object's present member and an array's element found
// inline: for the evaluator's lookups and stores, which mostly find one.
inline const Value& getById(const Value& v, uint32_t id) {
    if (v.getType() == Value::Object) {
        const Value::Record* r = v.getRecord();
        const uint16_t slot = r->slot(id);
        return slot == Value::Record::absent ? Value::nullValue : r->values[slot];
    }
    return v.get(id);
}
inline Value& atId(Value& v, uint32_t id) {
    const Value::Type type = v.getType();
    if (type == Value::Object) {
        Value::Record* r = v.getRecord();
        const uint16_t slot = r->slot(id);
        return slot != Value::Record::absent ? r->values[slot] : v.createMember(id);
    }
    if (type == Value::Array) {
        Value::Record* r = v.getRecord();
        if (id < r->values.size()) return r->values[id];
    }
    return v[id];
}

// A text for a bound variable: plain malloc, freed by the program.
inline char* copyText(const char* s) {
    if (!s) s = "";
    const size_t n = strlen(s) + 1;
    char* t = static_cast<char*>(malloc(n));
    if (!t) abort();
    memcpy(t, s, n);
    return t;
}

// A value's own text keeps its length just before the characters, and before that its place:
// for a block of its own (from malloc) ownTextBit with the count of characters the block has
// room for, else the distance back to the start of a TextStore's block, which counts the
// texts in it. An own block's room past the text is kept poisoned for the address sanitizer.
constexpr size_t lengthBytes = sizeof(uint32_t);
constexpr size_t textHeaderBytes = 2 * sizeof(uint32_t);
constexpr uint32_t ownTextBit = 1u << 31;

inline void setTextHeader(char* t, uint32_t place, size_t length) {
    const auto n = static_cast<uint32_t>(length);
    memcpy(t - textHeaderBytes, &place, sizeof place);
    memcpy(t - lengthBytes, &n, lengthBytes);
    t[length] = 0;
}

// The last small own block let go on the thread, kept for the next text made: a run that
// replaces a string by another of about its length then calls the heap not at all. A kept
// block is poisoned whole for the address sanitizer.
struct SpareText {
    static constexpr uint32_t maxRoom = 256;
    enum State : uint8_t { Unready, Ready, Ended };
    char* text = nullptr;
    uint32_t room = 0;
    State state = Unready; // Ready once the thread's end frees the block, Ended after
};
extern constinit thread_local SpareText spareText;

inline char* allocText(size_t length) {
    SpareText& spare = spareText;
    if (spare.text && length <= spare.room) {
        char* t = spare.text;
        spare.text = nullptr;
        SCRIPT_UNPOISON(t - textHeaderBytes, textHeaderBytes + length + 1);
        setTextHeader(t, ownTextBit | spare.room, length);
        return t;
    }
    auto* block = static_cast<char*>(malloc(textHeaderBytes + length + 1));
    if (!block) abort();
    char* t = block + textHeaderBytes;
    setTextHeader(t, ownTextBit | static_cast<uint32_t>(length), length);
    return t;
}

inline char* ownText(const char* s, size_t length) {
    char* t = allocText(length);
    if (length) memcpy(t, s, length);
    return t;
}

inline char* ownText(const char* s) {
    if (!s) s = "";
    return ownText(s, strlen(s));
}

inline uint32_t textPlace(const char* t) {
    uint32_t place;
    memcpy(&place, t - textHeaderBytes, sizeof place);
    return place;
}

// Lets go of a text in a shared block.
void releaseSharedText(char* t, uint32_t place);

// Lets go of a text in a block of its own (of that room): kept as the spare or freed.
void freeOwnText(char* t, uint32_t room);

inline void freeText(char* t) {
    if (!t) return;
    const uint32_t place = textPlace(t);
    if (place & ownTextBit)
        freeOwnText(t, place & ~ownTextBit);
    else
        releaseSharedText(t, place);
}

inline uint32_t textLength(const char* t) {
    uint32_t n;
    memcpy(&n, t - lengthBytes, lengthBytes);
    return n;
}

// Records whose count fell without reaching zero: the places where a cycle can come loose.
struct Candidates {
    std::vector<Value::Record*> list;
    bool off = false;
};

inline Candidates& candidates() {
    static Candidates c;
    return c;
}

inline void dropCandidate(Value::Record* r) {
    if (r->candidate < 0) return;
    auto& list = candidates().list;
    Value::Record* last = list.back();
    list[static_cast<size_t>(r->candidate)] = last;
    last->candidate = r->candidate;
    list.pop_back();
    r->candidate = -1;
}

inline size_t& liveCount() {
    static size_t n = 0;
    return n;
}

struct Tracking {
    bool on = false;
    std::unordered_set<Value::Record*> records;
};

// Set once tracking is first turned on: until then no record needs the table.
inline bool everTracked = false;

inline Tracking& tracking() {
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

inline Pool& pool() {
    static Pool p;
    return p;
}

// A record with a count of 1, from the pool when it has one.
inline Value::Record* newRecord() {
    Pool& p = pool();
    ++liveCount();
    if (p.free.empty()) return new Value::Record;
    Value::Record* r = p.free.back();
    p.free.pop_back();
    r->refs = 1;
    if (everTracked && tracking().on) tracking().records.insert(r);
    return r;
}

// A record with a count of 1 and room inside for that many values (at most inlineMembers),
// for a value whose count is known.
inline Value::Record* newRecord(uint32_t room) {
    if (room == Value::Record::inlineMembers) return newRecord();
    ++liveCount();
    return new (Value::Record::Room{room}) Value::Record(room);
}

// A record of an array with a count of 1 and room right after it for that many values (at
// most inlineMembers), for an array whose count is known. Made where the record store is, in
// one step with its place.
Value::Record* newList(uint32_t room);

// An object made at its size (Value::makeObject): its member names (below 64, a byte each)
// in a short list after it, found by a scan, and its values after them, with no slot table,
// far list or name list. Read through a Record pointer it has the same names mask and a slot
// table of no entries, so lookups go on to farSlot, which scans the names. It turns into a
// full Record in its own block (expandCompact, its values moving to a heap block) before
// anything changes its members, except a new member that takes room it has left; the block
// is never smaller than a Record for that reason.
struct CompactRecord : Value::ListRecord {
    uint64_t names = 0;
    uint32_t noSlots = 0; // where a Record's slot table keeps its count
    uint32_t unused = 0;
    // With room for that many names and values (1 to inlineMembers), made by
    // new (Room{room}) CompactRecord(room).
    explicit CompactRecord(uint32_t room);
    uint8_t* ids() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* ids() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    static constexpr size_t idBytes(uint32_t room) { return (room + 7) & ~size_t(7); }
    static constexpr size_t bytes(uint32_t room) {
        const size_t own = sizeof(CompactRecord) + idBytes(room) + room * sizeof(Value);
        return own < sizeof(Value::Record) ? sizeof(Value::Record) : own;
    }
    static void* operator new(size_t size, Room room);
    static void operator delete(void* place);
    static void operator delete(void* place, Room room);
};
// The compiler places the members of these non-standard-layout types as it would plain ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(CompactRecord) == 56 &&
              offsetof(CompactRecord, names) == offsetof(Value::Record, names) &&
              offsetof(CompactRecord, noSlots) ==
                  offsetof(Value::Record, slots) + InlineList<uint16_t, 16>::sizeOffset());
#pragma GCC diagnostic pop

inline const CompactRecord* asCompact(const Value::ListRecord* r) {
    return static_cast<const CompactRecord*>(r);
}

// The name of an object's record's member at that place, whichever its form.
inline uint32_t memberId(const Value::Record* r, uint32_t place) {
    return r->compact ? asCompact(r)->ids()[place] : r->ids[place];
}

// A compact record becomes a full Record in the same place, its members the same.
Value::Record* expandCompact(Value::Record* record);

// An object's record with a count of 1, made at its size: room for count names and values
// (1 to inlineMembers). Made where the record store is, in one step with its place.
Value::Record* newCompact(uint32_t count);

// Scopes are always full records (their lookups read the tables directly): a compact object
// becomes one when a context takes it as a scope.
inline void makeFullScope(const Value& scope) {
    Value::Record* r = scope.memberRecord();
    if (r && r->compact) expandCompact(r);
}

// Drops a reference to the record; one still held becomes a candidate for the cycle search.
void releaseRecord(Value::Record* record);

inline Value& mutableNull() {
    return const_cast<Value&>(Value::nullValue);
}

} // namespace script::detail
