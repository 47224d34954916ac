// How records keep their contents: the first few members and elements inside the record,
// more in a block of their own, and records taken from and given back to the record store.

#include <script/nametable.h>
#include <script/script.h>
#include <script/value.h>
#include <value_local.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

using script::Value;

namespace {

std::string text(const Value& v) {
    return v.toText(3, true, false, 0).c_str();
}

std::string memberName(int i) {
    return "storage" + std::to_string(i);
}

} // namespace

// Every count around the room inside the record: members keep their order and values
// through growing, removal and copies, and what a copy shares stays shared.
TEST(ValueStorage, MembersAcrossTheRoomInside) {
    for (const int count : {0, 1, 5, 6, 7, 12, 13, 40}) {
        SCOPED_TRACE(count);
        Value o;
        o.setObject();
        for (int i = 0; i < count; ++i) o[memberName(i).c_str()] = memberName(i).c_str();
        ASSERT_EQ(o.size(), static_cast<uint32_t>(count));
        int seen = 0;
        for (const Value::Member& m : o) {
            EXPECT_EQ(std::string(m.name), memberName(seen));
            EXPECT_EQ(std::string(m.value->getString()), memberName(seen));
            ++seen;
        }
        EXPECT_EQ(seen, count);
        if (count == 0) continue;
        // The first goes; the last takes its place.
        EXPECT_TRUE(o.remove(memberName(0).c_str()));
        EXPECT_FALSE(o.has(memberName(0).c_str()));
        for (int i = 1; i < count; ++i)
            EXPECT_EQ(std::string(o.get(memberName(i).c_str()).getString()), memberName(i));
        const Value copy = Value::copy(o, 1);
        o[memberName(count).c_str()] = 1;
        EXPECT_EQ(copy.size(), static_cast<uint32_t>(count - 1));
        EXPECT_EQ(o.size(), static_cast<uint32_t>(count));
    }
}

TEST(ValueStorage, ArraysAcrossTheRoomInside) {
    for (const uint32_t count : {1u, 5u, 6u, 7u, 100u}) {
        SCOPED_TRACE(count);
        Value inner;
        inner["x"] = 1;
        Value a;
        ASSERT_TRUE(a.setArray(count));
        for (uint32_t i = 0; i < count; ++i) a[i] = inner;
        EXPECT_EQ(inner.useCount(), static_cast<int>(count) + 1);
        // Growing one at a time past the room, then removing from the front.
        for (uint32_t i = count; i < count + 8; ++i) a[i] = static_cast<int>(i);
        EXPECT_EQ(a.size(), count + 8);
        EXPECT_EQ(a.get(count + 7).toInt(), static_cast<int>(count + 7));
        EXPECT_TRUE(a.remove(0));
        EXPECT_EQ(a.size(), count + 7);
        EXPECT_EQ(inner.useCount(), static_cast<int>(count));
        // Turned into an object and back, by a sole owner (moved) and by a shared one (copied).
        Value shared = a;
        ASSERT_TRUE(a.setObject());
        EXPECT_EQ(a.size(), count + 7);
        EXPECT_EQ(shared.size(), count + 7);
        EXPECT_EQ(inner.useCount(), 2 * static_cast<int>(count) - 1);
        shared = Value();
        ASSERT_TRUE(a.setArray());
        EXPECT_EQ(a.get(count + 6).toInt(), static_cast<int>(count + 7));
        a = Value();
        EXPECT_EQ(inner.useCount(), 1);
    }
}

// Objects made at once from values in place: each value is taken over (its place left null,
// a shared record's count unchanged) in the order given; what the builder cannot take is
// refused with the values left as they were.
TEST(ValueStorage, ObjectsMadeAtOnceFromTheirValues) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(script::NameTable::intern(memberName(i).c_str()));
    Value shared;
    shared["x"] = 1;
    for (const uint32_t count : {1u, 2u, 5u, 6u}) {
        SCOPED_TRACE(count);
        if (std::any_of(ids.begin(), ids.begin() + count, [](uint32_t id) { return id >= 64; })) continue;
        std::vector<Value> values(count);
        std::vector<Value*> places;
        for (uint32_t i = 0; i < count; ++i) {
            if (i == 1)
                values[i] = shared;
            else
                values[i] = memberName(static_cast<int>(i)).c_str();
            places.push_back(&values[i]);
        }
        Value o;
        ASSERT_TRUE(o.makeObject(ids.data(), places.data(), count));
        ASSERT_TRUE(o.isObject());
        EXPECT_EQ(shared.useCount(), count > 1 ? 2 : 1);
        int seen = 0;
        for (const Value::Member& m : o) {
            EXPECT_EQ(std::string(m.name), memberName(seen));
            if (seen == 1)
                EXPECT_EQ(m.value->getRecord(), shared.getRecord());
            else
                EXPECT_EQ(std::string(m.value->getString()), memberName(seen));
            ++seen;
        }
        EXPECT_EQ(seen, static_cast<int>(count));
        for (const Value& v : values) EXPECT_TRUE(v.isNull());
        o["storageOther"] = 7;
        EXPECT_EQ(o.size(), count + 1);
        EXPECT_EQ(std::string(o.get(memberName(0).c_str()).getString()), memberName(0));
    }
    EXPECT_EQ(shared.useCount(), 1);
    // Refused: no names, a name twice, one past 63 (whose low bits name another), more than
    // the room inside, an unknown name, a value that is not null.
    Value a, b;
    a = "a";
    b = "b";
    Value* places[] = {&a, &b, &a, &b, &a, &b, &a};
    const uint32_t twice[] = {ids[0], ids[0]};
    const uint32_t far[] = {ids[0], 64 + 6};
    const uint32_t seven[] = {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], 7};
    const uint32_t unknown[] = {script::NameTable::count() + 1};
    const struct {
        const uint32_t* ids;
        uint32_t count;
    } refused[] = {{ids.data(), 0}, {twice, 2}, {far, 2}, {seven, 7}, {unknown, unknown[0] < 64 ? 1u : 0u}};
    for (const auto& r : refused) {
        Value o;
        EXPECT_FALSE(o.makeObject(r.ids, places, r.count));
        EXPECT_TRUE(o.isNull());
    }
    Value o;
    o = 3;
    EXPECT_FALSE(o.makeObject(ids.data(), places, 1));
    EXPECT_EQ(o.toInt(), 3);
    EXPECT_EQ(std::string(a.getString()), "a");
    EXPECT_EQ(std::string(b.getString()), "b");
    a = Value();
    b = Value();
    o = Value();
    shared = Value();
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

// Objects and arrays made whole at once: members in the order given and found by name,
// growing and shrinking afterwards as any; what the builder cannot take is refused (objects)
// or written one after another (arrays).
TEST(ValueStorage, ObjectsAndArraysMadeAtOnce) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(script::NameTable::intern(memberName(i).c_str()));
    for (const uint32_t count : {1u, 2u, 5u, 6u}) {
        SCOPED_TRACE(count);
        Value o;
        Value* members = o.makeObject(ids.data(), count);
        if (std::any_of(ids.begin(), ids.begin() + count, [](uint32_t id) { return id >= 64; })) {
            EXPECT_EQ(members, nullptr);
            EXPECT_TRUE(o.isNull());
            continue;
        }
        ASSERT_NE(members, nullptr);
        ASSERT_TRUE(o.isObject());
        for (uint32_t i = 0; i < count; ++i) members[i] = memberName(static_cast<int>(i)).c_str();
        int seen = 0;
        for (const Value::Member& m : o) {
            EXPECT_EQ(std::string(m.name), memberName(seen));
            EXPECT_EQ(std::string(m.value->getString()), memberName(seen));
            ++seen;
        }
        EXPECT_EQ(seen, static_cast<int>(count));
        EXPECT_FALSE(o.has("storageOther"));
        o["storageOther"] = 7;
        EXPECT_EQ(o.size(), count + 1);
        EXPECT_TRUE(o.remove(memberName(0).c_str()));
        EXPECT_EQ(o.get("storageOther").toInt(), 7);
        if (count > 1) {
            EXPECT_EQ(std::string(o.get(memberName(1).c_str()).getString()), memberName(1));
        }
    }
    // Refused: a name twice, more than the room inside, a value that is not null, an unknown name.
    const uint32_t twice[] = {ids[0], ids[1], ids[0]};
    Value o;
    EXPECT_EQ(o.makeObject(twice, 3), nullptr);
    const uint32_t seven[] = {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[0] + 1000};
    EXPECT_EQ(o.makeObject(seven, 7), nullptr);
    const uint32_t unknown[] = {script::NameTable::count() + 1};
    if (unknown[0] < 64) {
        EXPECT_EQ(o.makeObject(unknown, 1), nullptr);
    }
    EXPECT_TRUE(o.isNull());
    o = 3;
    EXPECT_EQ(o.makeObject(ids.data(), 1), nullptr);
    EXPECT_EQ(o.toInt(), 3);

    for (const uint32_t count : {0u, 1u, 6u, 7u, 40u}) {
        SCOPED_TRACE(count);
        Value inner;
        inner["x"] = 1;
        std::vector<Value> values(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (i % 2)
                values[i] = static_cast<int>(i);
            else
                values[i] = inner;
        }
        Value a;
        a.makeArray(values.data(), count);
        ASSERT_TRUE(a.isArray());
        ASSERT_EQ(a.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_TRUE(values[i].isNull());
            if (i % 2)
                EXPECT_EQ(a.get(i).toInt(), static_cast<int>(i));
            else
                EXPECT_EQ(a.get(i).getRecord(), inner.getRecord());
        }
        EXPECT_EQ(inner.useCount(), 1 + static_cast<int>((count + 1) / 2));
        // Onto an array that holds elements already they go after the last.
        Value more[2];
        more[0] = 10;
        more[1] = 11;
        a.makeArray(more, 2);
        ASSERT_EQ(a.size(), count + 2);
        EXPECT_EQ(a.get(count + 1).toInt(), 11);
        a[count + 2] = 12;
        EXPECT_EQ(a.size(), count + 3);
        a = Value();
        EXPECT_EQ(inner.useCount(), 1);
    }
    EXPECT_EQ(Value::liveRecords(), before);
}

// Objects made from values lying one after another, and objects made empty with room for a
// few members that take it as they come: the same members in the same order as objects made
// member by member, whatever the room, the names' ids and a share held elsewhere.
TEST(ValueStorage, ObjectsMadeFromAListOrEmptyWithRoom) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(script::NameTable::intern(memberName(i).c_str()));
    const auto expectMembers = [](const Value& o, int count) {
        ASSERT_EQ(o.size(), static_cast<uint32_t>(count));
        int seen = 0;
        for (const Value::Member& m : o) {
            EXPECT_EQ(std::string(m.name), memberName(seen));
            EXPECT_EQ(std::string(m.value->getString()), memberName(seen));
            EXPECT_EQ(std::string(o.get(memberName(seen).c_str()).getString()), memberName(seen));
            ++seen;
        }
        EXPECT_EQ(seen, count);
    };
    for (const uint32_t count : {1u, 3u, 6u}) {
        SCOPED_TRACE(count);
        std::vector<Value> values(count);
        for (uint32_t i = 0; i < count; ++i) values[i] = memberName(static_cast<int>(i)).c_str();
        Value o;
        const bool small = std::all_of(ids.begin(), ids.begin() + count, [](uint32_t id) { return id < 64; });
        ASSERT_EQ(o.makeObject(ids.data(), values.data(), count), small);
        if (!small) continue;
        for (const Value& v : values) EXPECT_TRUE(v.isNull());
        expectMembers(o, static_cast<int>(count));
        o[memberName(static_cast<int>(count)).c_str()] = memberName(static_cast<int>(count)).c_str();
        expectMembers(o, static_cast<int>(count) + 1);
    }
    Value taken, kept;
    taken = 1;
    kept = "kept";
    EXPECT_FALSE(taken.makeObject(ids.data(), &kept, 1));
    EXPECT_EQ(taken.toInt(), 1);
    EXPECT_EQ(std::string(kept.getString()), "kept");

    for (const uint32_t room : {1u, 2u, 6u}) {
        SCOPED_TRACE(room);
        Value o;
        ASSERT_TRUE(o.makeEmptyObject(room));
        ASSERT_TRUE(o.isObject());
        EXPECT_EQ(o.size(), 0u);
        EXPECT_FALSE(o.has(memberName(0).c_str()));
        // A share made before the members came sees them all; past the room they go on.
        const Value share = o;
        for (int i = 0; i < static_cast<int>(room) + 2; ++i) {
            o[memberName(i).c_str()] = memberName(i).c_str();
            expectMembers(share, i + 1);
        }
        // Members written again stay where they are.
        o[memberName(0).c_str()] = memberName(0).c_str();
        expectMembers(o, static_cast<int>(room) + 2);
        EXPECT_TRUE(o.remove(memberName(0).c_str()));
        EXPECT_FALSE(o.has(memberName(0).c_str()));
        EXPECT_EQ(o.size(), room + 1);
    }
    {
        // A name the record does not take into its room (one past 63) makes it a full one.
        Value o;
        ASSERT_TRUE(o.makeEmptyObject(3));
        o[memberName(0).c_str()] = memberName(0).c_str();
        uint32_t far = 0;
        for (int i = 0; far < 64; ++i)
            far = script::NameTable::intern(("storageFar" + std::to_string(i)).c_str());
        o[far] = 5;
        o[memberName(1).c_str()] = 6;
        EXPECT_EQ(o.size(), 3u);
        EXPECT_EQ(o.get(far).toInt(), 5);
        EXPECT_EQ(o.get(memberName(1).c_str()).toInt(), 6);
        EXPECT_EQ(std::string(o.get(memberName(0).c_str()).getString()), memberName(0));
    }
    // Refused: no room, more than a record holds inside, a value that is not null.
    for (const uint32_t room : {0u, 7u}) {
        Value o;
        EXPECT_FALSE(o.makeEmptyObject(room));
        EXPECT_TRUE(o.isNull());
    }
    taken = 2;
    EXPECT_FALSE(taken.makeEmptyObject(1));
    EXPECT_EQ(taken.toInt(), 2);
    taken = Value();
    kept = Value();
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

// Objects made from names checked once: every count of values given (the rest null), the
// same members as objects made member by member, values taken over; names the check does
// not take and values it cannot make are refused with nothing done.
TEST(ValueStorage, ObjectsMadeFromNamesCheckedOnce) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    // The first six names the table gave (once it holds six): below 64 however many came since.
    for (int i = 0; i < 6; ++i) script::NameTable::intern(memberName(i).c_str());
    const std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5};
    Value shared;
    shared["x"] = 1;
    for (const uint32_t count : {1u, 3u, 6u}) {
        const Value::Names names = Value::checkNames(ids.data(), count);
        ASSERT_EQ(names.count, count);
        for (uint32_t given = 0; given <= count; ++given) {
            SCOPED_TRACE(std::to_string(count) + " names, " + std::to_string(given) + " given");
            std::vector<Value> values(count);
            for (uint32_t i = 0; i < given; ++i) {
                if (i == 1)
                    values[i] = shared;
                else
                    values[i] = memberName(static_cast<int>(i)).c_str();
            }
            Value o;
            Value* members = o.makeObject(names, values.data(), given);
            ASSERT_NE(members, nullptr);
            ASSERT_TRUE(o.isObject());
            EXPECT_EQ(shared.useCount(), given > 1 ? 2 : 1);
            for (const Value& v : values) EXPECT_TRUE(v.isNull());
            int seen = 0;
            for (const Value::Member& m : o) {
                const auto i = static_cast<uint32_t>(seen);
                EXPECT_EQ(m.id, ids[i]);
                EXPECT_EQ(m.value, members + i);
                if (i >= given)
                    EXPECT_TRUE(m.value->isNull());
                else if (i == 1)
                    EXPECT_EQ(m.value->getRecord(), shared.getRecord());
                else
                    EXPECT_EQ(std::string(m.value->getString()), memberName(seen));
                ++seen;
            }
            EXPECT_EQ(seen, static_cast<int>(count));
            // The members given later are written where they lie; the object grows as any.
            members[count - 1] = 5;
            EXPECT_EQ(o.get(ids[count - 1]).toInt(), 5);
            o["storageOther"] = 7;
            EXPECT_EQ(o.size(), count + 1);
            EXPECT_EQ(o.get("storageOther").toInt(), 7);
        }
    }
    EXPECT_EQ(shared.useCount(), 1);

    const uint32_t twice[] = {ids[0], ids[1], ids[0]};
    const uint32_t far[] = {ids[0], 64 + ids[1]};
    const uint32_t seven[] = {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], 7};
    const uint32_t unknown[] = {script::NameTable::count()};
    const struct {
        const uint32_t* ids;
        uint32_t count;
    } refused[] = {{ids.data(), 0}, {twice, 3}, {far, 2}, {seven, 7}, {unknown, unknown[0] < 64 ? 1u : 0u}};
    Value kept;
    kept = "kept";
    for (const auto& r : refused) {
        EXPECT_EQ(Value::checkNames(r.ids, r.count).count, 0u);
        Value o;
        EXPECT_EQ(o.makeObject(Value::checkNames(r.ids, r.count), &kept, r.count ? 1 : 0), nullptr);
        EXPECT_TRUE(o.isNull());
    }
    // A value that is not null, and more values than names.
    const Value::Names two = Value::checkNames(ids.data(), 2);
    Value number;
    number = 3;
    EXPECT_EQ(number.makeObject(two, &kept, 1), nullptr);
    EXPECT_EQ(number.toInt(), 3);
    Value o;
    Value three[3];
    three[0] = "kept";
    EXPECT_EQ(o.makeObject(two, three, 3), nullptr);
    EXPECT_TRUE(o.isNull());
    EXPECT_EQ(std::string(kept.getString()), "kept");
    EXPECT_EQ(std::string(three[0].getString()), "kept");
    kept = Value();
    three[0] = Value();
    shared = Value();
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

// A list with its room right after it, in a block that ends after that room (as a record
// made at its size): growing, moving out and taking in never write past the room.
TEST(ValueStorage, ListsWithRoomAfterThem) {
    using List = script::TailList<int, 6, sizeof(int), alignof(int)>;
    // A list made in a block of its own with that room after it.
    const auto make = [](uint32_t room, void*& block) {
        block = ::operator new(sizeof(List) + room * sizeof(int));
        return new (block) List(room, sizeof(List));
    };
    const auto drop = [](List* list, void* block) {
        list->~List();
        ::operator delete(block);
    };
    for (const uint32_t room : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(room);
        // In its own room, right after it (not a heap block, which may well lie after the block).
        const auto inside = [](const List& l, const void* block) {
            return static_cast<const void*>(l.data()) == static_cast<const char*>(block) + sizeof(List);
        };
        void* block;
        List* list = make(room, block);
        EXPECT_EQ(list->capacity(), room);
        EXPECT_EQ(list->room(), room);
        for (uint32_t i = 0; i < room; ++i) list->push_back(static_cast<int>(i));
        EXPECT_TRUE(inside(*list, block));
        for (uint32_t i = room; i < room + 3; ++i) list->push_back(static_cast<int>(i));
        EXPECT_FALSE(inside(*list, block));
        for (uint32_t i = 0; i < room + 3; ++i) EXPECT_EQ((*list)[i], static_cast<int>(i));

        // Moved out, its room is its own again.
        List taken(std::move(*list));
        EXPECT_EQ(taken.size(), room + 3);
        EXPECT_EQ(list->size(), 0u);
        EXPECT_EQ(list->capacity(), room);
        EXPECT_TRUE(inside(*list, block));
        list->resize(room, 7);
        EXPECT_TRUE(inside(*list, block));
        list->push_back(8);
        EXPECT_FALSE(inside(*list, block));
        EXPECT_EQ(list->back(), 8);

        // Given more than its room from a list holding them in its room: they move to a block.
        void* fullBlock;
        List* full = make(6, fullBlock);
        for (int i = 0; i < 6; ++i) full->push_back(10 + i);
        *list = std::move(*full);
        ASSERT_EQ(list->size(), 6u);
        EXPECT_EQ((*list)[5], 15);
        EXPECT_GE(list->capacity(), 6u);
        EXPECT_EQ(full->size(), 0u);
        drop(full, fullBlock);
        // And given a heap block back, it lets its own go and takes that one.
        *list = std::move(taken);
        EXPECT_EQ(list->size(), room + 3);
        EXPECT_EQ(list->back(), static_cast<int>(room + 2));
        *list = List();
        EXPECT_EQ(list->capacity(), room);
        EXPECT_TRUE(inside(*list, block));
        // Drained, it is empty before its elements go, and keeps its block for the next ones.
        for (int i = 0; i < 3; ++i) list->push_back(i);
        list->drain();
        EXPECT_EQ(list->size(), 0u);
        list->push_back(4);
        EXPECT_EQ(list->front(), 4);
        drop(list, block);
    }
}

// Objects and arrays made at their size go on as any record: grown, turned into the other
// kind by a sole and a shared owner, copied, and freed in cycles.
TEST(ValueStorage, RecordsMadeAtTheirSize) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(script::NameTable::intern(memberName(i).c_str()));
    // Names the builder cannot take (interned late by a long run) give objects made member by member.
    const bool built = std::all_of(ids.begin(), ids.end(), [](uint32_t id) { return id < 64; });
    const auto make = [&](Value& o, uint32_t count) {
        if (Value* members = built ? o.makeObject(ids.data(), count) : nullptr) {
            for (uint32_t i = 0; i < count; ++i) members[i] = static_cast<int>(i);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) o[ids[i]] = static_cast<int>(i);
    };
    for (const uint32_t count : {1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(count);
        Value o;
        make(o, count);
        ASSERT_EQ(o.size(), count);
        Value copy = Value::copy(o, 1);
        Value shared = o;
        // Shared: the array is a copy; then the sole owner's values move.
        ASSERT_TRUE(o.setArray());
        ASSERT_TRUE(shared.setArray());
        shared = Value();
        ASSERT_EQ(o.size(), count);
        o[count + 2] = 9;
        EXPECT_EQ(o.get(count - 1).toInt(), static_cast<int>(count - 1));
        EXPECT_EQ(o.get(count + 2).toInt(), 9);
        EXPECT_EQ(copy.get(memberName(static_cast<int>(count - 1)).c_str()).toInt(),
                  static_cast<int>(count - 1));
        copy[memberName(static_cast<int>(count)).c_str()] = 5;
        EXPECT_EQ(copy.size(), count + 1);

        // An array of that many, each element an object of it: a cycle once it holds itself.
        std::vector<Value> values(count);
        for (uint32_t i = 0; i < count; ++i) make(values[i], count);
        Value a;
        a.makeArray(values.data(), count);
        a[0][memberName(0).c_str()] = a;
        Value arrayCopy = Value::copy(a, 1);
        ASSERT_TRUE(arrayCopy.setObject());
        EXPECT_EQ(arrayCopy.size(), count);
        a[count] = 1;
        EXPECT_EQ(a.size(), count + 1);
        a = Value();
        arrayCopy = Value();
        Value::collectCycles();
    }
    EXPECT_EQ(Value::liveRecords(), before);
}

// An array made at its size has no member tables: its elements lie right after its counts
// (or, past the room, in a block of their own), and it goes on as any array: grown, shrunk,
// turned into an object by a sole and a shared owner, held in cycles, emptied by the tracking.
TEST(ValueStorage, ArraysMadeAtTheirSizeHoldOnlyTheirElements) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    // An array of count: the odd elements numbers, the even ones a share of inner.
    const auto make = [](Value& a, uint32_t count, const Value& inner) {
        std::vector<Value> values(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (i % 2)
                values[i] = static_cast<int>(i);
            else
                values[i] = inner;
        }
        a.makeArray(values.data(), count);
    };
    const auto holds = [](const Value& a, uint32_t count, const Value& inner) {
        for (uint32_t i = 0; i < count; ++i) {
            if (i % 2 ? a.get(i).toInt() != static_cast<int>(i) : a.get(i).getRecord() != inner.getRecord())
                return false;
        }
        return true;
    };
    for (const uint32_t count : {0u, 1u, 2u, 6u, 7u}) {
        SCOPED_TRACE(count);
        Value inner;
        inner["x"] = 1;
        Value a;
        make(a, count, inner);
        ASSERT_TRUE(a.isArray());
        const Value::Record* r = a.getRecord();
        EXPECT_FALSE(r->named);
        const auto* room = reinterpret_cast<const unsigned char*>(r) + sizeof(Value::ListRecord);
        EXPECT_EQ(static_cast<const void*>(r->values.data()) == room, count <= 6);
        EXPECT_TRUE(holds(a, count, inner));

        // Grown past its room and shrunk again.
        a[count + 1] = 5;
        ASSERT_EQ(a.size(), count + 2);
        EXPECT_TRUE(holds(a, count, inner));
        EXPECT_TRUE(a.get(count).isNull());
        EXPECT_TRUE(a.remove(count + 1));
        EXPECT_TRUE(a.remove(count));
        EXPECT_EQ(a.size(), count);

        // Turned into an object by a shared and then by the sole owner.
        Value shared = a;
        ASSERT_TRUE(shared.setObject() || count == 0);
        if (count > 0) {
            EXPECT_EQ(shared.size(), count);
            EXPECT_EQ(shared.get("0").getRecord(), inner.getRecord());
        }
        EXPECT_TRUE(holds(a, count, inner));
        shared = Value();
        Value sole;
        make(sole, count, inner);
        ASSERT_TRUE(sole.setObject() || count == 0);
        if (count > 1) {
            EXPECT_EQ(sole.get("1").toInt(), 1);
        }

        // Within itself, through an element: freed by the collector.
        Value cycle;
        make(cycle, count, inner);
        Value holder;
        holder["list"] = cycle;
        cycle[count] = holder;
        cycle[count + 1] = cycle;
        cycle = Value();
        holder = Value();
        Value::collectCycles();

        // Emptied and freed by the tracking.
        Value::trackRecords(true);
        {
            Value tracked;
            make(tracked, count, inner);
            tracked[count] = tracked;
        }
        Value::clearTrackedRecords();
        Value::trackRecords(false);
        // Shares left: inner's own, a's and sole's.
        EXPECT_EQ(inner.useCount(), 1 + 2 * static_cast<int>((count + 1) / 2));
    }
    Value::collectCycles();
    EXPECT_EQ(Value::liveRecords(), before);
}

// Records that only hold each other are emptied where their members lie inside them.
TEST(ValueStorage, CyclesOfSmallAndLargeRecordsAreFreed) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    for (const int members : {2, 6, 7, 30}) {
        SCOPED_TRACE(members);
        {
            Value a, b;
            for (int i = 0; i < members; ++i) {
                a[memberName(i).c_str()] = i;
                b[memberName(i).c_str()] = memberName(i).c_str();
            }
            a["next"] = b;
            b["next"] = a;
            Value list;
            list.setArray(3);
            list[0] = a;
            list[1] = list; // the array within itself
            a["list"] = list;
        }
        Value::collectCycles();
        EXPECT_EQ(Value::liveRecords(), before);
    }
}

// Many records at once, let go of and made again: the store gives back what it took.
TEST(ValueStorage, ManyRecordsComeAndGo) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    for (int round = 0; round < 3; ++round) {
        Value all;
        all.setArray(20000);
        for (uint32_t i = 0; i < 20000; ++i) {
            Value& node = all[i];
            node["id"] = static_cast<int>(i);
            if (i % 3 == 0) node["children"].setArray(i % 11);
        }
        EXPECT_EQ(Value::liveRecords(), before + 1 + 20000 + 6667);
        // Every other one goes first, so that the store's blocks empty only partly.
        for (uint32_t i = 0; i < 20000; i += 2) all[i] = Value();
        for (uint32_t i = 1; i < 20000; i += 2) EXPECT_EQ(all.get(i).get("id").toInt(), static_cast<int>(i));
        EXPECT_EQ(text(all.get(1)), "{ id = 1 }");
    }
    EXPECT_EQ(Value::liveRecords(), before);
}

// Texts set from a store share its blocks: each reads back whole, copies and changes leave
// the others alone, and the blocks go with their last text (LeakSanitizer sees any kept).
TEST(ValueStorage, TextsInSharedBlocks) {
    std::vector<std::string> expected;
    Value texts;
    texts.setArray(3000);
    {
        script::TextStore store;
        for (uint32_t i = 0; i < 3000; ++i) {
            // Empty, short, and longer than a shared block takes (those get a block of their own).
            const size_t length = i % 7 == 0 ? 0 : i % 500 == 1 ? 5000 : i % 97;
            std::string s(length, static_cast<char>('a' + i % 26));
            if (length > 2) s[1] = '\n';
            store.set(texts[i], s.data(), static_cast<uint32_t>(s.size()));
            expected.push_back(s);
        }
        // Set again from the store: the old text goes, in the same block or not.
        store.set(texts[5], "again", 5);
        expected[5] = "again";
        Value readOnly;
        readOnly.setReadOnly();
        store.set(readOnly, "no", 2);
        EXPECT_TRUE(readOnly.isNull());
    }
    for (uint32_t i = 0; i < 3000; ++i) {
        ASSERT_TRUE(texts.get(i).isString()) << i;
        ASSERT_EQ(texts.get(i).size(), expected[i].size()) << i;
        ASSERT_EQ(std::string(texts.get(i).getString()), expected[i]) << i;
    }
    // A shared text is not grown where it lies; a copy is a text of its own, which is.
    Value copy = texts.get(3);
    EXPECT_FALSE(texts[3].appendInPlace("x", 1));
    EXPECT_TRUE(copy.appendInPlace("x", 1));
    EXPECT_EQ(std::string(copy.getString()), expected[3] + "x");
    texts[4].setJoined("left", 4, "right", 5);
    EXPECT_EQ(std::string(texts.get(4).getString()), "leftright");
    texts[6] = 12;
    EXPECT_EQ(std::string(texts.get(3).getString()), expected[3]);
    // Every other one goes first, then the rest.
    for (uint32_t i = 0; i < 3000; i += 2) texts[i] = Value();
    EXPECT_EQ(std::string(texts.get(2999).getString()), expected[2999]);
    texts = Value();
    EXPECT_EQ(std::string(copy.getString()), expected[3] + "x");
}

namespace {

// Strings of each kind that a join or an append may meet, and a number.
struct StringOperands {
    StringOperands() {
        bound.bind(&boundText);
        bound = "bound";
        store.set(stored, "stored", 6);
        plain = "plain";
        empty = "";
        number = 5;
    }
    StringOperands(const StringOperands&) = delete;
    ~StringOperands() {
        bound.unbind();
        free(boundText);
    }
    char* boundText = nullptr;
    Value bound;
    script::TextStore store;
    Value stored, plain, empty, number;
};

} // namespace

// A text appended to piece by piece grows its own block: across every size its room passes
// it reads back whole, copies taken between appends keep what they had and grow on their own,
// and a moved text takes its room along (the sanitizer sees any write past the room).
// A string appends the text of another value only when that value is a plain string and the
// join fits a string; otherwise nothing changes.
TEST(ValueStorage, StringsAppendedFromValues) {
    StringOperands operands;
    const Value &bound = operands.bound, &stored = operands.stored, &plain = operands.plain,
                &empty = operands.empty, &number = operands.number;
    struct Case {
        const char* name;
        const Value* b;
        bool appended;
        const char* text;
    };
    const Case cases[] = {
        {"plain", &plain, true, "ab-plain"},
        {"empty", &empty, true, "ab-"},
        {"from a store", &stored, true, "ab-stored"},
        {"bound", &bound, false, "ab-"},
        {"number", &number, false, "ab-"},
        {"null", &Value::nullValue, false, "ab-"},
    };
    for (const Case& c : cases) {
        Value a;
        a = "ab-";
        EXPECT_EQ(a.appendString(*c.b), c.appended) << c.name;
        EXPECT_EQ(std::string(a.getString()), c.text) << c.name;
    }
    // Only strings append; a join past the longest string leaves both as they were.
    Value notText = plain;
    notText = 1;
    EXPECT_FALSE(notText.appendString(plain));
    EXPECT_EQ(notText.toInt(), 1);
    Value longest;
    longest = "x";
    while (longest.size() < Value::maxStringLength) longest.appendString(Value(longest));
    ASSERT_EQ(longest.size(), Value::maxStringLength);
    EXPECT_TRUE(longest.appendString(empty));
    EXPECT_FALSE(longest.appendString(plain));
    EXPECT_EQ(longest.size(), Value::maxStringLength);
}

TEST(ValueStorage, JoinsMadeOfPlainStrings) {
    StringOperands operands;
    const Value &bound = operands.bound, &stored = operands.stored, &plain = operands.plain,
                &empty = operands.empty, &number = operands.number;
    struct Case {
        const char* name;
        const Value* a;
        const Value* b;
        const char* joined; // null: not joined
    };
    const Case cases[] = {
        {"plain", &plain, &plain, "plainplain"},
        {"empty", &empty, &empty, ""},
        {"from a store", &stored, &plain, "storedplain"},
        {"into a store's", &plain, &stored, "plainstored"},
        {"bound", &plain, &bound, nullptr},
        {"number", &number, &plain, nullptr},
        {"null", &plain, &Value::nullValue, nullptr},
    };
    for (const Case& c : cases) {
        Value out;
        EXPECT_EQ(out.makeJoined(*c.a, *c.b), c.joined != nullptr) << c.name;
        EXPECT_EQ(text(out), c.joined ? '"' + std::string(c.joined) + '"' : "null") << c.name;
    }
    // Only a null value becomes the join; one past the longest string is not made.
    Value taken;
    taken = 1;
    EXPECT_FALSE(taken.makeJoined(plain, plain));
    EXPECT_EQ(taken.toInt(), 1);
    Value longest;
    longest = "x";
    while (longest.size() < Value::maxStringLength) longest.appendString(Value(longest));
    Value atLimit;
    EXPECT_TRUE(atLimit.makeJoined(longest, empty));
    EXPECT_EQ(atLimit.size(), Value::maxStringLength);
    Value pastLimit;
    EXPECT_FALSE(pastLimit.makeJoined(plain, longest));
    EXPECT_TRUE(pastLimit.isNull());
}

// A join made just after another text was let go, of lengths around the block kept for
// reuse: it holds its own characters and grows in place as any other; copies keep theirs.
TEST(ValueStorage, TextsMadeAfterOthersWereLetGo) {
    for (const size_t dropped : {0u, 1u, 5u, 100u, 255u, 256u, 257u, 600u}) {
        for (const size_t made : {0u, 2u, 5u, 200u, 256u, 300u}) {
            SCOPED_TRACE(std::to_string(dropped) + " then " + std::to_string(made));
            const std::string left(made / 2, 'l'), right(made - made / 2, 'r');
            Value l, r;
            l = left.c_str();
            r = right.c_str();
            std::vector<std::pair<Value, std::string>> copies;
            {
                Value gone;
                gone = std::string(dropped, 'g').c_str();
                copies.emplace_back(gone, std::string(dropped, 'g'));
            }
            Value v;
            ASSERT_TRUE(v.makeJoined(l, r));
            std::string expected = left + right;
            ASSERT_EQ(std::string(v.getString()), expected);
            for (int i = 0; i < 40; ++i) {
                const std::string p(i, static_cast<char>('a' + i % 26));
                ASSERT_TRUE(v.appendInPlace(p.data(), static_cast<uint32_t>(p.size())));
                expected += p;
                ASSERT_EQ(std::string(v.getString()), expected) << i;
                if (i % 9 == 0) copies.emplace_back(v, expected);
            }
            for (const auto& [kept, was] : copies) EXPECT_EQ(std::string(kept.getString()), was);
        }
    }
}

TEST(ValueStorage, TextsGrownByAppending) {
    for (const uint32_t piece : {1u, 3u, 8u, 100u}) {
        Value v;
        v = "";
        std::string expected;
        std::vector<std::pair<Value, std::string>> copies;
        for (int i = 0; i < 300; ++i) {
            const std::string p(piece, static_cast<char>('a' + i % 26));
            ASSERT_TRUE(v.appendInPlace(p.data(), piece));
            expected += p;
            ASSERT_EQ(v.size(), expected.size()) << piece << " " << i;
            ASSERT_EQ(std::string(v.getString()), expected) << piece << " " << i;
            if (i % 37 == 0) copies.emplace_back(v, expected);
        }
        for (auto& [copy, was] : copies) {
            EXPECT_EQ(std::string(copy.getString()), was);
            ASSERT_TRUE(copy.appendInPlace("z", 1));
            EXPECT_EQ(std::string(copy.getString()), was + "z");
        }
        EXPECT_EQ(std::string(v.getString()), expected);
        Value moved = std::move(v);
        ASSERT_TRUE(moved.appendInPlace("!", 1));
        EXPECT_EQ(std::string(moved.getString()), expected + "!");
    }
}

// A program run four times over root; false when it does not compile or a run fails.
static bool runAsRoot(const std::string& text, Value& root) {
    script::Script s;
    if (!s.compile(text.c_str())) return false;
    bool ran = true;
    for (int run = 0; run < 4; ++run) ran = s.run(root) && ran;
    return ran;
}

// An object made at its size keeps only its names and values, and reads, copies and frees
// as any object; the first change of its members turns it into a full record in its place,
// its members as they were.
TEST(ValueStorage, CompactObjectsReadAndTurnFullInPlace) {
    Value::collectCycles();
    const size_t before = Value::liveRecords();
    // Objects are made at their size of names below 64: those that earlier tests interned
    // (plain identifiers, no keywords), else new ones.
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    const std::string keywords = " function true false null if else while for break continue return var in ";
    for (uint32_t id = 0; id < 64 && id < script::NameTable::count() && ids.size() < 7; ++id) {
        const std::string name = script::NameTable::name(id);
        const bool plain = !name.empty() && isalpha(static_cast<unsigned char>(name[0])) &&
                           std::all_of(name.begin(), name.end(),
                                       [](char ch) { return isalnum(static_cast<unsigned char>(ch)); });
        if (plain && keywords.find(" " + name + " ") == std::string::npos) ids.push_back(id);
    }
    for (int i = 0; ids.size() < 7; ++i) {
        const uint32_t id = script::NameTable::intern(memberName(i).c_str());
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    ASSERT_TRUE(std::all_of(ids.begin(), ids.end(), [](uint32_t id) { return id < 64; }));
    for (const uint32_t id : ids) names.push_back(script::NameTable::name(id));
    const std::string& extra = names[6];
    // Members names[0..count) holding 10, 11, ...; the first a share of inner when given.
    const auto make = [&](Value& o, uint32_t count, const Value* inner) {
        Value* members = o.makeObject(ids.data(), count);
        ASSERT_NE(members, nullptr);
        for (uint32_t i = 0; i < count; ++i) members[i] = static_cast<int>(10 + i);
        if (inner) members[0] = *inner;
    };
    // The text lists members by name.
    const auto expected = [&](uint32_t count, bool gained) {
        std::map<std::string, int> members;
        for (uint32_t i = 0; i < count; ++i) members[names[i]] = static_cast<int>(10 + i);
        if (gained) members[extra] = 7;
        std::string s = "{";
        for (const auto& [name, n] : members) s += " " + name + " = " + std::to_string(n);
        return s + " }";
    };
    struct Case {
        const char* name;
        // Acts on the object (and a share of it); gives whether it must have turned full.
        bool (*act)(Value& o, Value& share, const std::vector<std::string>& names);
        bool gained; // extra = 7 among its members afterwards
    };
    const Case cases[] = {
        {"read",
         [](Value& o, Value&, const std::vector<std::string>& names) {
             return o.has(names[6].c_str()) || !o.get(names[6].c_str()).isNull();
         },
         false},
        {"gain a member through a share",
         [](Value&, Value& share, const std::vector<std::string>& names) {
             share[names[6].c_str()] = 7;
             return true;
         },
         true},
        {"gain and lose a member",
         [](Value& o, Value&, const std::vector<std::string>& names) {
             o[names[6].c_str()] = 7;
             return o.remove(names[6].c_str());
         },
         false},
        {"script reads and writes it as its root",
         [](Value& o, Value&, const std::vector<std::string>& names) {
             return runAsRoot(names[6] + " = " + names[0] + " - 3", o);
         },
         true},
        {"a script reads it as its root",
         [](Value& o, Value&, const std::vector<std::string>& names) {
             // Only reads: the context makes it full as it takes it.
             return runAsRoot("function(o) { return o + 1 }(" + names[0] + ")", o);
         },
         false},
        {"deep copy gains, the original stays",
         [](Value& o, Value&, const std::vector<std::string>& names) {
             Value copy = Value::copy(o, 2);
             copy[names[6].c_str()] = 7;
             return copy.size() != o.size() + 1 || copy.getRecord()->compact;
         },
         false},
    };
    for (const uint32_t count : {1u, 2u, 3u, 6u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " members");
            Value o;
            make(o, count, nullptr);
            const Value::Record* r = o.getRecord();
            ASSERT_TRUE(r->compact);
            EXPECT_FALSE(r->named);
            Value share = o;
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(o.get(ids[i]).toInt(), static_cast<int>(10 + i));
                EXPECT_TRUE(o.has(names[i].c_str()));
            }
            EXPECT_FALSE(o.has(ids[count]));
            EXPECT_TRUE(o.get(ids[count]).isNull());
            const bool turned = c.act(o, share, names);
            EXPECT_EQ(o.getRecord(), r) << "the record stays in its place";
            EXPECT_EQ(share.getRecord(), r);
            EXPECT_EQ(r->compact, !turned);
            EXPECT_EQ(r->refs, 2);
            EXPECT_EQ(text(o), expected(count, c.gained));
            // Members in order, each found again after the change.
            uint32_t i = 0;
            for (const Value::Member& m : o) {
                if (i < count) {
                    EXPECT_EQ(m.id, ids[i]);
                }
                EXPECT_EQ(&o.get(m.id), m.value);
                ++i;
            }
            EXPECT_EQ(i, count + (c.gained ? 1 : 0));
        }
    }
    EXPECT_EQ(Value::liveRecords(), before);

    // Compact objects that hold each other are freed by the collection, made full or not, and
    // emptied by the tracking.
    for (const bool turn : {false, true}) {
        for (const bool tracked : {false, true}) {
            SCOPED_TRACE(std::string(turn ? "turned full" : "compact") + (tracked ? ", tracked" : ""));
            Value::trackRecords(tracked);
            {
                Value inner;
                make(inner, 2, nullptr);
                Value o;
                make(o, 3, &inner);
                inner[ids[1]] = o;
                if (turn) inner[extra.c_str()] = 7;
                EXPECT_EQ(inner.getRecord()->compact, !turn);
                EXPECT_EQ(o.get(ids[0]).get(ids[1]).getRecord(), o.getRecord());
            }
            if (tracked)
                Value::clearTrackedRecords();
            else
                Value::collectCycles();
            Value::trackRecords(false);
            EXPECT_EQ(Value::liveRecords(), before);
        }
    }
}
