#pragma once

// What the value sources share: a value's own text, the record pool and the list of
// records where a cycle may come loose.

#include "internal.h"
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

namespace script::detail {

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
