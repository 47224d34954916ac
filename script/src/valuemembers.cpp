// Members: objects' slot tables, arrays' elements, paths.

#include "internal.h"
#include "report_local.h"
#include "value_local.h"
#include <script/nametable.h>

#include <algorithm>
#include <cstdio>

namespace script {

using namespace detail;

// --- members

namespace {

// The slot table may cover this many ids for an object of n members.
size_t denseBound(size_t n) {
    return std::max<size_t>(Value::Record::denseIds, 8 * (n + 1));
}

// Whether the name table holds the id. Names are never taken back, so a count once read
// stays a lower bound.
bool tableHolds(uint32_t id) {
    static uint32_t known = 0;
    // Only an id at or past the last count read asks the name table again.
    return id < known || id < (known = NameTable::count());
}

} // namespace

// A compact record has no tables, so its few byte-sized ids are scanned in slot order. Otherwise
// the far list is searched by halves, which needs it sorted by id.
uint16_t Value::Record::farSlot(uint32_t id) const {
    if (compact) {
        const uint8_t* own = asCompact(this)->ids();
        for (uint32_t i = 0, n = static_cast<uint32_t>(values.size()); i < n; ++i) {
            if (own[i] == id) return static_cast<uint16_t>(i);
        }
        return absent;
    }
    const auto it =
        std::lower_bound(far.begin(), far.end(), id,
                         [](const std::pair<uint32_t, uint16_t>& e, uint32_t k) { return e.first < k; });
    return it != far.end() && it->first == id ? it->second : absent;
}

// Plain objects are answered here, arrays and vectors by getOther(). An absent member gives the
// shared nullValue, and nothing is created.
const Value& Value::get(uint32_t id) const {
    if ((m_flags & TypeMask) == Object) {
        const Record* r = m_data.record;
        const uint16_t slot = r->slot(id);
        return slot == Record::absent ? nullValue : r->values[slot];
    }
    return getOther(id);
}

Value& Value::operator[](uint32_t id) {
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

// A value without a record ends at 0.
Value::iterator Value::end() const {
    return iterator(this, hasRecord() ? recordCount() : 0);
}

// The value must already hold a record keyed by name, since m_data.record is used unchecked.
// Callers get the present member or a new one, or the shared null if the id or the member count is
// refused. Adding may expand a compact record, which moves its values, so references to other
// members must not be kept across the call.
Value& Value::createMember(uint32_t id) {
    Record* r = m_data.record;
    const uint16_t found = r->slot(id);
    if (found != Record::absent) return r->values[found];
    if (r->compact) {
        // A name below 64 that the table holds takes the room the record has left, if any,
        // where it lies: the record stays compact.
        const auto count = static_cast<uint32_t>(r->values.size());
        if (count < r->values.capacity() && id < 64 && tableHolds(id)) {
            static_cast<CompactRecord*>(static_cast<ListRecord*>(r))->ids()[count] = static_cast<uint8_t>(id);
            r->names |= Record::nameBit(id);
            ++detail::nameEpoch;
            return r->values.emplace_back();
        }
        // The expanded record lies at the same address, so m_data.record and other holders of the
        // record need no update.
        r = expandCompact(r);
    }
    // The name table is asked only about ids that the slot table does not cover.
    if (id >= r->slots.size() && !tableHolds(id)) return mutableNull();
    // Slots are 16 bits wide, so the count is checked before it is narrowed below.
    if (r->values.size() >= maxMembers) {
        detail::report("Error: An object holds at most %u members\n", maxMembers);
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
        // Entries that stay are shifted forward in their old order, so the far list remains
        // sorted.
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
        // Inserted at its sorted place, as farSlot() searches by halves. The id cannot be there
        // yet, since slot() found nothing above.
        const auto at =
            std::lower_bound(r->far.begin(), r->far.end(), id,
                             [](const std::pair<uint32_t, uint16_t>& e, uint32_t k) { return e.first < k; });
        r->far.insert(at, {id, slot});
    }
    // The epoch moves only when the mask gains a bit. A bit may be set already without this
    // member, as remove() leaves the mask alone.
    if (!(r->names & Record::nameBit(id))) {
        r->names |= Record::nameBit(id);
        ++detail::nameEpoch;
    }
    // ids and values run in parallel: ids[i] names values[i], and remove() depends on that.
    r->ids.push_back(id);
    r->values.emplace_back();
    return r->values.back();
}

namespace {

// Repoints or clears an id that is already recorded, in whichever table covers it. An id found in
// neither is ignored, not added.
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

// For an array the id is an index, for objects and vectors a name.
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

// Array elements are not reached by name, so an array has none, not even "0".
bool Value::has(const char* name) const {
    if (isArray()) return false;
    return has(NameTable::find(name));
}

// Presence is told by address, so a member that exists but holds null counts as present.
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

// The slow way of operator[]: it grows arrays, finds vector components, and turns other values
// into objects where setType() allows it.
Value& Value::access(uint32_t id) {
    if (isArray()) {
        Record* r = m_data.record;
        if (id >= r->values.size()) {
            if (id >= maxElements) {
                // Shown as signed, so an index of -1 that arrived as 4294967295 is reported as -1.
                detail::report("Error: Array index %d out of range\n", static_cast<int32_t>(id));
                return mutableNull();
            }
            // Index 5 on an array of 2 makes it 6 long, with new elements at 2 to 5.
            r->values.resize(static_cast<size_t>(id) + 1);
        }
        return r->values[id];
    }
    if (getType() == Object || isVector()) {
        const uint16_t slot = m_data.record->slot(id);
        if (slot != Record::absent) return m_data.record->values[slot];
    }
    // A vector asked for a name it lacks also gets here, and so does a plain value given its first
    // member.
    if (!setType(Object)) return mutableNull();
    return createMember(id);
}

Value& Value::operator[](const char* name) {
    // Tested before intern(), so that a refused name is not left in the name table, which never
    // gives names back.
    if (isArray()) return mutableNull();
    return (*this)[NameTable::intern(name)];
}

// Array elements after the removed one move down by one. In an object the last member fills the
// hole instead, which spares the others but changes the order. With ids 5, 8, 9, 12, removing 8
// moves 12 into slot 1 and leaves 5, 12, 9.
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
    // The steps below edit ids and the slot tables, which a compact record does not have.
    if (r->compact) r = expandCompact(r);
    const uint16_t hole = r->slot(id);
    const auto last = static_cast<uint16_t>(r->values.size() - 1);
    setSlot(r, id, Record::absent);
    if (hole != last) {
        r->values[hole] = std::move(r->values[last]);
        // The moved member's id is read from ids[last], so this has to come before the pop.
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

// Walks the path one name at a time, creating what is missing. After each step rest stands at the
// separator, or at the end of the text when the last name was read.
Value& Value::member(const char* path) {
    if (!path) return mutableNull();
    const char* rest;
    uint32_t id = NameTable::firstComponent(path, true, &rest);
    Value* v = this;
    for (;;) {
        // Under isNoCreate() only a missing member in the middle of the path stops the walk; the
        // last one may still be created.
        if (v->isNoCreate() && *rest && !v->has(id)) return mutableNull();
        if (v->isArray()) return mutableNull();
        Value& m = (*v)[id];
        // Stops at the shared null, so that the rest of the path is not created inside it.
        if (&m == &nullValue || !*rest) return m;
        id = NameTable::firstComponent(rest + 1, true, &rest);
        v = &m;
    }
}

// The reading counterpart of member(): it goes down through objects and vectors only, creates no
// members, and gives nullValue for a null or empty path and for a missing step.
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
    // An empty path would otherwise name this value itself.
    return path.empty() ? nullValue : *v;
}

// The path setters assign through member(), so missing objects on the way are created first.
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

// A filled array becomes an object whose members are named by index: the elements of a two-element
// array end up under "0" and "1". An empty array and other types are left to setType().
bool Value::setObject() {
    if (getType() == Object) return true;
    if (isArray() && size() > 0 && !isFixed() && !isReadOnly()) {
        Record* old = m_data.record;
        // Checked before anything changes, so a refused array stays as it was.
        if (old->values.size() > maxMembers) {
            detail::report("Error: An object holds at most %u members\n", maxMembers);
            return false;
        }
        // Elements are moved only if no one else holds the array; other holders keep their
        // elements, so those are copied.
        const bool sole = old->refs == 1;
        // The new record and type have to be in place before the loop, because createMember()
        // works on m_data.record. The old one is released last, as the elements come from it.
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

namespace {

// makeObject's record for the names, its values not made yet; null for names it does not
// take: none or more than a record holds inside, one that repeats or lies past 63, or one
// the table does not hold.
[[gnu::always_inline]] inline CompactRecord* compactFor(const uint32_t* ids, uint32_t count, uint32_t room) {
    if (room == 0 || count > room || room > Value::Record::inlineMembers) return nullptr;
    // Every id is below 64 when no bit from 64 up is set in any of them.
    uint64_t names = 0, repeated = 0;
    uint32_t any = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The mask keeps the shift in range for large ids; those are refused below through any,
        // where ids 3 and 70 give 71.
        const uint64_t bit = uint64_t(1) << (ids[i] & 63);
        any |= ids[i];
        repeated |= names & bit;
        names |= bit;
    }
    if (any >= 64 || repeated) return nullptr;
    // The table holds all ids below its count, so testing the highest is enough. Bits 3 and 9 give
    // 63 - 54 = 9. Without names the test is skipped, as __builtin_clzll is undefined for 0.
    if (names && !tableHolds(static_cast<uint32_t>(63 - __builtin_clzll(names)))) return nullptr;
    auto* c = static_cast<CompactRecord*>(static_cast<Value::ListRecord*>(newCompact(room)));
    uint8_t* own = c->ids();
    for (uint32_t i = 0; i < count; ++i) own[i] = static_cast<uint8_t>(ids[i]);
    // Every name is new to a fresh record.
    c->names = names;
    ++detail::nameEpoch;
    return c;
}

} // namespace

// Returns the new values for the caller to fill, in the order of ids. It takes only a null value
// with no flag and no callback; a null result leaves the value unchanged, and the object has to be
// built another way.
Value* Value::makeObject(const uint32_t* ids, uint32_t count) {
    if (m_flags != Null || m_callback) return nullptr;
    CompactRecord* c = compactFor(ids, count, count);
    if (!c) return nullptr;
    c->values.resize(count);
    m_flags = Object;
    m_data.record = static_cast<Record*>(static_cast<ListRecord*>(c));
    return c->values.data();
}

// Values are moved only after the names are accepted, so on false the caller still has them all.
template <class From>
bool Value::makeObjectOf(const uint32_t* ids, From values, uint32_t count) {
    if (m_flags != Null || m_callback) return false;
    CompactRecord* c = compactFor(ids, count, count);
    if (!c) return false;
    c->values.moveIn(values, count);
    m_flags = Object;
    m_data.record = static_cast<Record*>(static_cast<ListRecord*>(c));
    return true;
}

bool Value::makeObject(const uint32_t* ids, Value* const* values, uint32_t count) {
    return makeObjectOf(ids, values, count);
}

// The room lets createMember() add that many low-numbered names before the record has to be
// expanded.
bool Value::makeEmptyObject(uint32_t room) {
    if (m_flags != Null || m_callback) return false;
    CompactRecord* c = compactFor(nullptr, 0, room);
    if (!c) return false;
    m_flags = Object;
    m_data.record = static_cast<Record*>(static_cast<ListRecord*>(c));
    return true;
}

bool Value::makeObject(const uint32_t* ids, Value* values, uint32_t count) {
    return makeObjectOf(ids, values, count);
}

// mask and count are filled in last, so ids alone may be partly written when a check fails.
Value::Names Value::checkNames(const uint32_t* ids, uint32_t count) {
    Names checked;
    if (count == 0 || count > Record::inlineMembers) return checked;
    uint64_t names = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (ids[i] >= 64 || (names & Record::nameBit(ids[i]))) return checked;
        names |= Record::nameBit(ids[i]);
        checked.ids[i] = static_cast<uint8_t>(ids[i]);
    }
    // names is not 0 here because a count of 0 was turned away above.
    if (!tableHolds(63 - static_cast<uint32_t>(__builtin_clzll(names)))) return checked;
    checked.mask = names;
    checked.count = count;
    return checked;
}

// Rebuilds a compact record as a full one in the same memory, so pointers to the record stay valid
// while pointers to its values do not. A full Record must therefore fit in a compact record's
// block.
Value::Record* detail::expandCompact(Value::Record* record) {
    auto* c = static_cast<CompactRecord*>(static_cast<Value::ListRecord*>(record));
    const int32_t refs = c->refs, candidate = c->candidate, gcCount = c->gcCount;
    const uint8_t gcMark = c->gcMark;
    const uint64_t names = c->names;
    const auto count = static_cast<uint32_t>(c->values.size());
    uint32_t ids[Value::Record::inlineMembers];
    // Raw room, so only the values in use are constructed; they are destroyed by hand below.
    alignas(Value) unsigned char room[sizeof ids / sizeof *ids * sizeof(Value)];
    auto* values = reinterpret_cast<Value*>(room);
    uint32_t highest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = c->ids()[i];
        highest = std::max(highest, ids[i]);
        new (values + i) Value(std::move(c->values[i]));
    }
    // The record keeps its place in the tracking table, if it has one.
    const bool tracked = everTracked && tracking().records.count(record);
    c->~CompactRecord();
    // A Record with no room inside: its values lie in a heap block from the start.
    auto* r = ::new (static_cast<void*>(c)) Value::Record(0);
    // Puts the table back as it was, whatever the destructor and constructor did to it.
    if (tracked)
        tracking().records.insert(r);
    else if (everTracked)
        tracking().records.erase(r);
    // Holders still count on this record, so its count and collector state carry over.
    r->refs = refs;
    r->candidate = candidate;
    r->gcCount = gcCount;
    r->gcMark = gcMark;
    r->names = names;
    // Ids 3 and 9 give a table of 10 entries, with 3 at slot 0 and 9 at slot 1. Compact ids are
    // below 64, so the far list can stay empty.
    if (count) r->slots.resize(highest + 1, Value::Record::absent);
    r->ids.resize(count);
    // One more than needed, for the member createMember() is about to add.
    r->values.reserve(count + 1);
    for (uint32_t i = 0; i < count; ++i) {
        r->slots[ids[i]] = static_cast<uint16_t>(i);
        r->ids[i] = ids[i];
        r->values.emplace_back(std::move(values[i]));
        values[i].~Value();
    }
    return r;
}

// A filled object becomes an array of its values in slot order, losing the names. The array is
// lengthened to n if shorter, but not cut.
bool Value::setArray(uint32_t n) {
    if (n > maxElements) {
        detail::report("Error: Array index %d out of range\n", static_cast<int32_t>(n));
        return false;
    }
    if (getType() == Object && size() > 0 && !isFixed() && !isReadOnly()) {
        Record* old = m_data.record;
        Record* r = newRecord();
        // As in setObject(), a shared record is copied so that its other holders keep their
        // members.
        if (old->refs == 1)
            r->values = std::move(old->values);
        else
            r->values = old->values;
        releaseRecord(old);
        m_data.record = r;
        // Sets the whole word, so other flags the object had are dropped.
        m_flags = Array;
    } else if (!setType(Array)) {
        return false;
    }
    auto& values = m_data.record->values;
    if (values.size() < n) values.resize(n);
    return true;
}

} // namespace script
