// Records: the pool they come from and go back to, and the scopes parked between calls.

#include "internal.h"
#include "value_local.h"
#include <script/function.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace script {

using namespace detail;

namespace {

void recycle(Value::Record* r) {
    dropCandidate(r);
    --liveCount();
    r->values.clear();
    if (r->compact) {
        delete static_cast<CompactRecord*>(static_cast<Value::ListRecord*>(r));
        return;
    }
    if (!r->named) {
        // An array made at its size: freed, never pooled.
        delete static_cast<Value::ListRecord*>(r);
        return;
    }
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
    if (p.dead || p.free.size() >= Pool::limit || r->values.capacity() > 64 || r->slots.capacity() > 4096 ||
        r->values.room() != Value::Record::inlineMembers) {
        delete r;
        return;
    }
    if (everTracked && !tracking().records.empty()) tracking().records.erase(r);
    p.free.push_back(r);
}

} // namespace

// Records are freed one after another rather than recursively, so that a deeply nested
// value cannot exhaust the stack when it goes.
void detail::releaseRecord(Value::Record* record) {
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

// --- the record store

// Records are cut from blocks of many of one size (one list of blocks for each room inside),
// each block with its own list of free places: taking one and giving it back are a few steps
// each. A block that empties is kept for any size's next block, up to keptBlocks of them, and
// goes back to the heap whole past that: a reader that makes and lets go of a large tree again
// and again reuses the same blocks, where the heap would place new ones among its other
// blocks and grow. The address sanitizer sees each record as a block of its own, of its own
// size.
#if defined(__SANITIZE_ADDRESS__)
#define SCRIPT_RECORD_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRIPT_RECORD_HEAP 1
#endif
#endif

namespace {

// The kinds of record, each with its own sizes.
enum Kind : uint32_t { ListKind, RecordKind, CompactKind, kinds };

// Bytes of a record of the kind with room for that many values.
constexpr size_t recordBytes(Kind kind, uint32_t room) {
    if (kind == CompactKind) return CompactRecord::bytes(room);
    return (kind == RecordKind ? sizeof(Value::Record) : sizeof(Value::ListRecord)) + room * sizeof(Value);
}
static_assert(sizeof(Value::Record) % alignof(Value::Record) == 0 &&
              sizeof(Value::ListRecord) % alignof(Value::Record) == 0 &&
              sizeof(Value) % alignof(Value::Record) == 0 && sizeof(Value) == 32);

#ifndef SCRIPT_RECORD_HEAP

// One size of record for each room of each kind.
constexpr uint32_t rooms = Value::Record::inlineMembers + 1;
constexpr uint32_t sizes = kinds * rooms;
constexpr uint32_t storeOf(Kind kind, uint32_t room) {
    return kind * rooms + room;
}

struct FreePlace {
    FreePlace* next;
};

struct RecordBlock {
    static constexpr size_t bytes = 64 * 1024;
    RecordBlock* prev; // in the list of blocks with free places
    RecordBlock* next;
    FreePlace* free; // given back
    uint32_t fresh;  // places never taken start here
    uint32_t used;
    uint32_t store;  // its index in stores
    uint32_t places; // records it holds
    uint32_t size;   // bytes of each
    bool listed;
    static constexpr size_t headerBytes = 64; // the places start here
    static constexpr uint32_t placesFor(size_t size) {
        return static_cast<uint32_t>((bytes - headerBytes) / size);
    }
    void* place(uint32_t i) {
        return reinterpret_cast<unsigned char*>(this) + headerBytes + size_t(i) * size;
    }
    static RecordBlock* of(void* p) {
        return reinterpret_cast<RecordBlock*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(bytes) - 1));
    }
};
static_assert(sizeof(RecordBlock) <= RecordBlock::headerBytes &&
              RecordBlock::headerBytes % alignof(Value::Record) == 0 &&
              RecordBlock::placesFor(recordBytes(RecordKind, rooms - 1)) >= 16 &&
              RecordBlock::placesFor(recordBytes(CompactKind, rooms - 1)) >= 16);

struct Store {
    RecordBlock* open; // blocks with free places, the one to take from first
};
constinit Store stores[sizes]{};

// Empty blocks kept back, linked through next: at most 32 MiB.
constexpr uint32_t keptBlocks = 512;
struct Kept {
    RecordBlock* first;
    uint32_t count;
};
constinit Kept kept{};

void link(Store& store, RecordBlock* b) {
    b->prev = nullptr;
    b->next = store.open;
    if (store.open) store.open->prev = b;
    store.open = b;
    b->listed = true;
}

void unlink(Store& store, RecordBlock* b) {
    if (b->prev)
        b->prev->next = b->next;
    else
        store.open = b->next;
    if (b->next) b->next->prev = b->prev;
    b->listed = false;
}

// A block with free places for the store, a kept one or a new one, once every block is full.
[[gnu::noinline]] RecordBlock* openBlock(Kind kind, uint32_t room) {
    const uint32_t index = storeOf(kind, room);
    Store& store = stores[index];
    RecordBlock* b = kept.first;
    if (b) {
        kept.first = b->next;
        --kept.count;
    } else {
        b = static_cast<RecordBlock*>(aligned_alloc(RecordBlock::bytes, RecordBlock::bytes));
        if (!b) abort();
    }
    b->free = nullptr;
    b->fresh = 0;
    b->used = 0;
    b->store = index;
    b->size = static_cast<uint32_t>(recordBytes(kind, room));
    b->places = RecordBlock::placesFor(b->size);
    link(store, b);
    return b;
}

inline void* take(Kind kind, uint32_t room) {
    Store& store = stores[storeOf(kind, room)];
    RecordBlock* b = store.open;
    if (!b) [[unlikely]]
        b = openBlock(kind, room);
    void* p = b->free;
    if (p) {
        b->free = b->free->next;
    } else {
        p = b->place(b->fresh++);
        // A reader making many records writes the next places soon: four lines from the
        // place a few records ahead (the whole of most records) are fetched for writing, so
        // that the stores do not wait on them. Past the block's end a fetch is only wasted.
        constexpr uintptr_t ahead = 4, line = 64;
        const uintptr_t next = reinterpret_cast<uintptr_t>(p) + ahead * b->size;
        __builtin_prefetch(reinterpret_cast<const void*>(next), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(next + line), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(next + 2 * line), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(next + 3 * line), 1);
    }
    if (++b->used == b->places) unlink(store, b);
    return p;
}

void giveBack(void* p) {
    if (!p) return;
    RecordBlock* b = RecordBlock::of(p);
    Store& store = stores[b->store];
    auto* place = static_cast<FreePlace*>(p);
    place->next = b->free;
    b->free = place;
    if (!b->listed) link(store, b);
    if (--b->used > 0) return;
    unlink(store, b);
    if (kept.count < keptBlocks) {
        b->next = kept.first;
        kept.first = b;
        ++kept.count;
        return;
    }
    free(b);
}

#endif

} // namespace

void* Value::Record::operator new(size_t size) {
#ifdef SCRIPT_RECORD_HEAP
    return ::operator new(size + inlineMembers * sizeof(Value));
#else
    (void)size;
    return take(RecordKind, inlineMembers);
#endif
}

void* Value::Record::operator new(size_t size, Room room) {
    if (room.values > inlineMembers) abort();
#ifdef SCRIPT_RECORD_HEAP
    (void)size;
    return ::operator new(recordBytes(RecordKind, room.values));
#else
    (void)size;
    return take(RecordKind, room.values);
#endif
}

void* Value::ListRecord::operator new(size_t size, Room room) {
    if (room.values > inlineMembers) abort();
#ifdef SCRIPT_RECORD_HEAP
    (void)size;
    return ::operator new(recordBytes(ListKind, room.values));
#else
    (void)size;
    return take(ListKind, room.values);
#endif
}

void* CompactRecord::operator new(size_t size, Room room) {
    if (room.values > inlineMembers) abort();
#ifdef SCRIPT_RECORD_HEAP
    (void)size;
    return ::operator new(recordBytes(CompactKind, room.values));
#else
    (void)size;
    return take(CompactKind, room.values);
#endif
}

void CompactRecord::operator delete(void* p) {
    ListRecord::operator delete(p);
}

void CompactRecord::operator delete(void* p, Room) {
    ListRecord::operator delete(p);
}

void Value::ListRecord::operator delete(void* p) {
#ifdef SCRIPT_RECORD_HEAP
    ::operator delete(p);
#else
    giveBack(p);
#endif
}

void Value::ListRecord::operator delete(void* p, Room) {
    operator delete(p);
}

void Value::Record::operator delete(void* p) {
#ifdef SCRIPT_RECORD_HEAP
    ::operator delete(p);
#else
    giveBack(p);
#endif
}

void Value::Record::operator delete(void* p, Room) {
    operator delete(p);
}

// --- construction and lifetime

namespace {

// Lists a new record while tracking is on: kept out of the constructors, which run for every
// record.
[[gnu::noinline]] void trackNew(Value::ListRecord* r) {
    if (tracking().on) tracking().records.insert(static_cast<Value::Record*>(r));
}

} // namespace

Value::ListRecord::ListRecord(uint32_t room, size_t head, bool named)
    : named(named), values(room, static_cast<uint32_t>(head - offsetof(ListRecord, values))) {
    if (everTracked) trackNew(this);
}

Value::ListRecord::ListRecord(uint32_t room) : ListRecord(room, sizeof(ListRecord), false) {}

CompactRecord::CompactRecord(uint32_t room) : ListRecord(room, sizeof(CompactRecord) + idBytes(room), false) {
    compact = true;
}

namespace {

// newList and newCompact, made where they are called in this file.
[[gnu::always_inline]] inline Value::ListRecord* listHere(uint32_t room) {
    ++liveCount();
    return new (Value::ListRecord::Room{room}) Value::ListRecord(room);
}

// An array's record is smaller than a Record and only ever read as a ListRecord: it is
// passed on as a Record without a downcast.
Value::Record* asRecord(Value::ListRecord* list) {
    return static_cast<Value::Record*>(static_cast<void*>(list));
}

[[gnu::always_inline]] inline CompactRecord* compactHere(uint32_t count) {
    ++liveCount();
    return new (Value::ListRecord::Room{count}) CompactRecord(count);
}

} // namespace

Value::Record* detail::newList(uint32_t room) {
    return asRecord(listHere(room));
}

Value::Record* detail::newCompact(uint32_t count) {
    return static_cast<Value::Record*>(static_cast<Value::ListRecord*>(compactHere(count)));
}

Value::ListRecord::~ListRecord() {
    if (everTracked && !tracking().records.empty()) tracking().records.erase(static_cast<Record*>(this));
}

Value::Record::Record() : ListRecord(inlineMembers, sizeof(Record), true) {}

Value::Record::Record(uint32_t room) : ListRecord(room, sizeof(Record), true) {}

// --- builders for a reader that knows a value's content at once (next to the store, whose
// taking they inline)

Value* Value::makeObject(const Names& names, Value* values, uint32_t given) {
    if (m_flags != Null || m_callback || names.count == 0 || given > names.count) return nullptr;
    CompactRecord* c = compactHere(names.count);
    static_assert(CompactRecord::idBytes(Record::inlineMembers) == sizeof names.ids);
    memcpy(c->ids(), names.ids, sizeof names.ids);
    c->names = names.mask;
    ++detail::nameEpoch;
    // The record's room is names.count values.
    Value* to = c->values.takeRoom();
    for (uint32_t i = 0; i < given; ++i) new (to + i) Value(std::move(values[i]));
    for (uint32_t i = given; i < names.count; ++i) new (to + i) Value();
    m_flags = Object;
    m_data.record = static_cast<Record*>(static_cast<ListRecord*>(c));
    return c->values.data();
}

void Value::makeArray(Value* values, uint32_t count) {
    if (m_flags != Null || m_callback || count > maxElements) {
        if (!setType(Array)) return;
        for (uint32_t i = 0; i < count; ++i) (*this)[size()] = std::move(values[i]);
        return;
    }
    // Room inside for the values when they fit, else none: they take a block of their own.
    ListRecord* r;
    if (count <= Record::inlineMembers) {
        r = listHere(count);
        Value* to = r->values.takeRoom();
        for (uint32_t i = 0; i < count; ++i) new (to + i) Value(std::move(values[i]));
    } else {
        r = listHere(0);
        r->values.moveIn(values, count);
    }
    m_flags = Array;
    m_data.record = asRecord(r);
}

size_t Value::liveRecords() {
    return liveCount();
}

bool Value::refillOwnObject(const uint32_t* ids, Value* values, int count) {
    if (m_flags != Object || m_callback) return false;
    if (m_data.record->refs == 1 && m_data.record->candidate < 0 && m_data.record->compact)
        m_data.record = expandCompact(m_data.record);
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
            Value& v = values[i];
            if (!member.m_callback && !v.m_callback) {
                if ((v.m_flags == Array || v.m_flags == Object) && member.m_flags == v.m_flags &&
                    member.m_data.record == v.m_data.record) {
                    // The member holds this share already (an array or object passed again):
                    // the value's reference goes, the count falling back to where it was.
                    --v.m_data.record->refs;
                    v.m_flags = 0;
                    v.m_data.bits = 0;
                    continue;
                }
                if (!member.ownsContent()) {
                    member.m_flags = v.m_flags;
                    member.m_data = v.m_data;
                    v.m_flags = 0;
                    v.m_data.bits = 0;
                    continue;
                }
            }
            member.~Value();
            new (&member) Value(std::move(v));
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

} // namespace script
