#include <base/hashmap.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using base::HashMap;

namespace {

template <class V>
std::vector<std::string> keysInOrder(const HashMap<V>& map) {
    std::vector<std::string> keys;
    for (const auto& node : map) keys.push_back(node.key);
    return keys;
}

template <class V>
int slotOf(const HashMap<V>& map, const char* key) {
    return static_cast<int>(map.probe(key, map.capacity()));
}

// Counts live instances so that tests can check every value is destroyed exactly once.
struct Counted {
    static inline int live = 0;
    int value = 0;
    Counted() { ++live; }
    Counted(const Counted& o) : value(o.value) { ++live; }
    Counted& operator=(const Counted& o) = default;
    ~Counted() { --live; }
};

// The slot rules written out the plain way, one key comparison per probe step and every
// key read again on growth: the map must put every key in the slot this puts it in.
class ReferenceSlots {
public:
    std::vector<std::optional<std::string>> slots = std::vector<std::optional<std::string>>(8);
    size_t count = 0;

    static uint32_t probe(const std::vector<std::optional<std::string>>& in, const std::string& key) {
        const auto capacity = static_cast<uint32_t>(in.size());
        const uint32_t start = HashMap<int>::hash(key.c_str()) % capacity;
        for (uint32_t k = 0; k < capacity; ++k) {
            const uint32_t s = (start + k) % capacity;
            if (!in[s] || *in[s] == key) return s;
        }
        return HashMap<int>::npos;
    }
    void insert(const std::string& key) {
        uint32_t s = probe(slots, key);
        if (slots[s]) return;
        if (1.5f * static_cast<float>(count) > static_cast<float>(slots.size())) {
            std::vector<std::optional<std::string>> grown(
                static_cast<uint32_t>(static_cast<float>(slots.size()) * 1.5f));
            for (const auto& k : slots) {
                if (k) grown[probe(grown, *k)] = k;
            }
            slots = std::move(grown);
            s = probe(slots, key);
        }
        slots[s] = key;
        ++count;
    }
    void erase(const std::string& key) {
        const uint32_t s = probe(slots, key);
        if (!slots[s]) return;
        slots[s].reset();
        --count;
        auto replace = [&](uint32_t i) {
            const uint32_t t = probe(slots, *slots[i]);
            if (t != i) {
                slots[t] = std::move(slots[i]);
                slots[i].reset();
            }
        };
        uint32_t i = s + 1;
        for (; i < slots.size() && slots[i]; ++i) replace(i);
        if (i == slots.size() && s > 0) {
            for (uint32_t j = 0; j < s && slots[j]; ++j) replace(j);
        }
    }
    std::vector<std::string> order() const {
        std::vector<std::string> keys;
        for (const auto& k : slots) {
            if (k) keys.push_back(*k);
        }
        return keys;
    }
};

// A readable page followed by one that cannot be read; `end` is where the first ends (null
// when the pages could not be made).
struct GuardedPage {
    GuardedPage() {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        block = m;
        if (mprotect(static_cast<char*>(m) + page, page, PROT_NONE) == 0) end = static_cast<char*>(m) + page;
    }
    ~GuardedPage() {
        if (block) munmap(block, 2 * page);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    size_t page = 0;
    void* block = nullptr;
    char* end = nullptr;
};

} // namespace

// The key test's comparison of n bytes, at every length its blocks and words divide
// differently: the same bytes, and one byte changed at each place; the bytes end at a page
// that cannot be read, so that a read past them fails.
TEST(SameBytes, EveryLengthAndEveryDifferingByte) {
    GuardedPage one, other;
    ASSERT_NE(one.end, nullptr);
    ASSERT_NE(other.end, nullptr);
    for (size_t n = 0; n <= 70; ++n) {
        char* a = one.end - n;
        char* b = other.end - n;
        for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
        EXPECT_TRUE(base::sameBytes(a, b, n)) << n;
        for (size_t i = 0; i < n; ++i) {
            b[i] ^= 0x40;
            EXPECT_FALSE(base::sameBytes(a, b, n)) << n << " " << i;
            b[i] ^= 0x40;
        }
    }
}

TEST(HashMap, HashValues) {
    struct Case {
        const char* key;
        uint32_t hash;
    };
    const Case cases[] = {
        {"abc", 1601891u}, {"", 0u}, {"\xE9", 0xFFFFFFE9u}, {"a", 97u}, {"ab", (97u << 7) + 98u},
    };
    for (const auto& c : cases) EXPECT_EQ(HashMap<int>::hash(c.key), c.hash) << c.key;
    // Rotation wraps the top bits around: eight bytes shift 'a' past bit 32.
    uint32_t h = 0;
    for (int i = 0; i < 8; ++i) h = ((h << 7) | (h >> 25)) + 97u;
    EXPECT_EQ(HashMap<int>::hash("aaaaaaaa"), h);
}

// The hash reads keys a word at a time: every length and every start within a word gives
// the byte-by-byte value, high bytes included, and the length it finds is the key's own.
TEST(HashMap, HashOfEveryLengthAndAlignment) {
    const auto reference = [](const char* k) {
        uint32_t h = 0;
        for (; *k; ++k) h = ((h << 7) | (h >> 25)) + static_cast<uint32_t>(static_cast<int8_t>(*k));
        return h;
    };
    alignas(8) char buffer[64];
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length + offset + 1 < sizeof buffer; ++length) {
            memset(buffer, 'x', sizeof buffer); // bytes past the NUL must not count
            char* key = buffer + offset;
            for (size_t i = 0; i < length; ++i)
                key[i] = static_cast<char>(i % 3 == 2 ? 0xE0 + i % 16 : 'a' + i);
            key[length] = 0;
            ASSERT_EQ(HashMap<int>::hash(key), reference(key)) << offset << " " << length;
            // A lookup of the key and of each of its prefixes finds only the key.
            HashMap<int> map;
            map[key] = 1;
            for (size_t n = 0; n < length; ++n) {
                const std::string prefix(key, n);
                ASSERT_FALSE(map.contains(prefix.c_str())) << offset << " " << length << " " << n;
            }
            ASSERT_TRUE(map.contains(key));
            ASSERT_FALSE(map.contains((std::string(key) + "y").c_str()));
        }
    }
}

// Short keys take a path of their own (the length first, then the bytes from the front):
// many random keys of high 7-bit bytes, of every length around the short-key limit and
// starting at every byte before a page that cannot be read, hash as byte by byte.
TEST(HashMap, SevenBitKeysHashAsByteByByte) {
    const auto reference = [](const char* k) {
        uint32_t h = 0;
        for (; *k; ++k) h = ((h << 7) | (h >> 25)) + static_cast<uint32_t>(static_cast<int8_t>(*k));
        return h;
    };
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> length(0, 72), high(0x70, 0x7F), any(1, 0x7F), pick(0, 3);
    for (int i = 0; i < 200000; ++i) {
        std::string key(static_cast<size_t>(length(rng)), ' ');
        for (char& c : key) c = static_cast<char>(pick(rng) ? high(rng) : any(rng));
        ASSERT_EQ(HashMap<int>::hash(key.c_str()), reference(key.c_str())) << key;
    }
    GuardedPage guard;
    ASSERT_NE(guard.end, nullptr);
    char* end = guard.end;
    HashMap<int> map;
    for (size_t start = 1; start <= 80; ++start) {
        for (size_t n = 0; n < start; ++n) {
            char* key = end - start;
            for (size_t i = 0; i < n; ++i) key[i] = static_cast<char>(high(rng));
            key[n] = 0;
            ASSERT_EQ(HashMap<int>::hash(key), reference(key)) << start << " " << n;
        }
        char* key = end - start;
        memset(key, 'q', start - 1);
        key[start - 1] = 0;
        map[key] = static_cast<int>(start);
        EXPECT_EQ(map.get(key, -1), static_cast<int>(start));
    }
    EXPECT_EQ(map.size(), 80u);
}

// A key that ends at the end of a page followed by one that cannot be read: hashing and
// looking it up read nothing past its NUL's page.
TEST(HashMap, KeysAtTheEndOfAPage) {
    GuardedPage guard;
    ASSERT_NE(guard.end, nullptr);
    char* end = guard.end;
    HashMap<int> map;
    for (size_t length = 0; length < 20; ++length) {
        char* key = end - length - 1;
        memset(key, 'k', length);
        key[length] = 0;
        map[key] = static_cast<int>(length);
        EXPECT_EQ(map.get(key, -1), static_cast<int>(length));
    }
    EXPECT_EQ(map.size(), 20u);
}

// A lookup first tests a filter bit made from the key's words: the bit of a key must be the
// same wherever its text lies and whatever follows its NUL, and must follow the entries
// through growth, copying, erasure and clearing.
TEST(HashMap, LookupsFindKeysWhereverTheirTextLies) {
    GuardedPage guard;
    ASSERT_NE(guard.end, nullptr);
    constexpr size_t longest = 40;
    std::vector<std::string> keys;
    for (size_t length = 0; length <= longest; ++length) {
        std::string key(length, ' ');
        for (size_t i = 0; i < length; ++i) key[i] = static_cast<char>(i % 5 == 4 ? 0xC0 + i : 'a' + i % 26);
        keys.push_back(key);
    }
    struct Place {
        const char* name;
        size_t offset; // from a 16-byte boundary
        char filler;   // the bytes after the NUL
        bool pageEnd;  // the NUL is the last byte before a page that cannot be read
    };
    const Place places[] = {
        {"aligned, NULs after", 0, 0, false},
        {"odd start, letters after", 3, 'y', false},
        {"word start, high bytes after", 8, '\xFF', false},
        {"at a page's end", 0, 0, true},
    };
    alignas(16) char buffer[longest + 64];
    const auto place = [&](const Place& p, const std::string& key) -> const char* {
        char* at = p.pageEnd ? guard.end - key.size() - 1 : buffer + p.offset;
        if (!p.pageEnd) memset(buffer, p.filler, sizeof buffer);
        memcpy(at, key.c_str(), key.size() + 1);
        return at;
    };
    HashMap<int> map;
    for (size_t i = 0; i < keys.size(); ++i) map[place(places[1], keys[i])] = static_cast<int>(i);
    ASSERT_GT(map.capacity(), 40u); // grown through several rehashes
    const HashMap<int> copy(map);
    for (const Place& p : places) {
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(map.get(place(p, keys[i]), -1), static_cast<int>(i)) << p.name << " " << i;
            EXPECT_EQ(copy.get(place(p, keys[i]), -1), static_cast<int>(i)) << p.name << " " << i;
            EXPECT_FALSE(map.contains(place(p, keys[i] + "!"))) << p.name << " " << i;
        }
    }
    for (size_t i = 0; i < keys.size(); i += 2) map.erase(place(places[2], keys[i]));
    for (const Place& p : places) {
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(map.contains(place(p, keys[i])), i % 2 == 1) << p.name << " " << i;
    }
    map.clear();
    EXPECT_FALSE(map.contains(place(places[0], keys[7])));
    for (size_t i = 0; i < keys.size(); ++i) map[place(places[3], keys[i])] = static_cast<int>(i);
    for (const Place& p : places) {
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(map.get(place(p, keys[i]), -1), static_cast<int>(i)) << p.name << " " << i;
    }
    EXPECT_TRUE(map.validate());
}

// A lookup takes the hash from the key's words modulo 2^32 - 1, which differs from the hash
// for the few keys where a step's addition carries past bit 31 (or, adding a byte of 128 or
// more, does not): such keys are found and missed like any other, wherever their text lies,
// through growth, erasure, copying and clearing.
TEST(HashMap, KeysWhoseWordHashDiffersFromTheirHash) {
    const std::vector<std::string> odd = {
        "m0zqlfympbosr4i5",
        "zenkq31qp71yx6",
        "m76l2cax647v5otqufg",
        "aci_yqaxlg5b",
        "yb9y1al0469h",
        std::string(6, '\x7f'),
        "\xFFhigh", // 0xFFFFFFFF rotated is itself: the next letter's addition carries
        "sb2_xam\xC3\xA9",
        "byhhih19a/textures/terrain/grass_blades_far_01.png",
        "sb2_xam\xC3\xA9t\xC3\xA9/cha\xC3\xAEnes/de/caract\xC3\xA8res/assez/longues/pour/trois/"
        "fen\xC3\xAAtres",
    };
    // Lookups take the word hash where the map has it (x86-64 with SSE2), else the hash itself.
    for (const std::string& key : odd) {
#if defined(ENGINE_HASHMAP_WORDS)
        EXPECT_NE(HashMap<int>::lookupHash(key.c_str()), HashMap<int>::hash(key.c_str())) << key;
#else
        EXPECT_EQ(HashMap<int>::lookupHash(key.c_str()), HashMap<int>::hash(key.c_str())) << key;
#endif
    }
    // For other keys the two agree: names, high bytes other than 255, 32 bytes and more, and the hash
    // 0xFFFFFFFF (which is 0 modulo 2^32 - 1).
    ASSERT_EQ(HashMap<int>::hash("dscjs1tqx26f{"), 0xFFFFFFFFu);
    EXPECT_EQ(HashMap<int>::lookupHash("dscjs1tqx26f{"), 0xFFFFFFFFu);
    GuardedPage guard;
    ASSERT_NE(guard.end, nullptr);
    alignas(16) char buffer[256];
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        std::string key(rng() % (i % 10 == 0 ? 600 : 40), ' ');
        for (char& c : key) c = static_cast<char>(i % 5 == 0 ? rng() % 254 + 1 : 'A' + rng() % 58);
        ASSERT_EQ(HashMap<int>::lookupHash(key.c_str()), HashMap<int>::hash(key.c_str())) << key;
        // Taken from the key's blocks or from a copy of it at its page's end.
        char* end = guard.end - key.size() - 1;
        memcpy(end, key.c_str(), key.size() + 1);
        ASSERT_EQ(HashMap<int>::lookupHash(end), HashMap<int>::hash(key.c_str())) << key;
    }
    // The key's text in a buffer, or ending at the last byte before a page that cannot be read
    // (where its blocks are not read).
    const auto at = [&](const std::string& key, bool pageEnd) -> const char* {
        char* p = pageEnd ? guard.end - key.size() - 1 : buffer + 3;
        memcpy(p, key.c_str(), key.size() + 1);
        return p;
    };
    std::vector<std::string> plain;
    for (size_t i = 0; i < 40 * odd.size() + 10; ++i) plain.push_back("name" + std::to_string(i * 7));

    HashMap<int> map;
    for (size_t i = 0; i < odd.size(); ++i) {
        map[at(odd[i], i % 2 == 1)] = static_cast<int>(i);
        for (size_t j = 0; j < 50; ++j) map[plain[i * 40 + j].c_str()] = -1;
    }
    EXPECT_TRUE(map.validate());
    // The odd keys from `from` on are in m, those before not, and so are the plain ones
    // unless it was cleared.
    const auto check = [&](const HashMap<int>& m, size_t from, const char* what, bool plains = true) {
        for (bool pageEnd : {false, true}) {
            for (size_t i = 0; i < odd.size(); ++i) {
                EXPECT_EQ(m.get(at(odd[i], pageEnd), -2), i < from ? -2 : static_cast<int>(i))
                    << what << " " << i;
                EXPECT_FALSE(m.contains(at(odd[i] + "q", pageEnd))) << what << " " << i;
                EXPECT_FALSE(m.contains(at(odd[i].substr(1), pageEnd))) << what << " " << i;
            }
        }
        EXPECT_EQ(m.get(plain[10].c_str(), -2), plains ? -1 : -2) << what;
        EXPECT_FALSE(m.contains("name1")) << what;
    };
    check(map, 0, "grown");
    const uint32_t size = map.size();
    for (const std::string& key : odd) map[at(key, false)] += 10; // present: no new entry
    EXPECT_EQ(map.size(), size);
    for (const std::string& key : odd) map[at(key, false)] -= 10;

    const HashMap<int> copy(map);
    HashMap<int> assigned;
    assigned["other"] = 1;
    assigned = map;
    check(copy, 0, "copy");
    check(assigned, 0, "assigned");

    // Erasing them one by one, from the page's end and from the buffer.
    for (size_t i = 0; i < odd.size(); ++i) {
        map.erase(at(odd[i], i % 2 == 0));
        ASSERT_TRUE(map.validate()) << i;
        check(map, i + 1, "erased");
    }
    EXPECT_EQ(map.size(), size - odd.size());

    assigned.clear();
    check(assigned, odd.size(), "cleared", false);
    for (size_t i = 0; i < odd.size(); ++i) assigned[at(odd[i], true)] = static_cast<int>(i);
    EXPECT_TRUE(assigned.validate());
    check(assigned, 0, "refilled", false);
}

TEST(HashMap, HomeSlotOfAbc) {
    HashMap<int> map(8);
    map["abc"] = 1;
    EXPECT_EQ(slotOf(map, "abc"), 3);
}

TEST(HashMap, CollidingKeysProbeAndReplaceOnErase) {
    HashMap<int> map(8);
    map["g"] = 1;
    map["o"] = 2;
    map["w"] = 3;
    EXPECT_EQ(slotOf(map, "g"), 7);
    EXPECT_EQ(slotOf(map, "o"), 0);
    EXPECT_EQ(slotOf(map, "w"), 1);
    EXPECT_EQ(keysInOrder(map), (std::vector<std::string>{"o", "w", "g"}));

    map.erase("g");
    EXPECT_EQ(slotOf(map, "o"), 7);
    EXPECT_EQ(slotOf(map, "w"), 0);
    EXPECT_EQ(keysInOrder(map), (std::vector<std::string>{"w", "o"}));
    EXPECT_EQ(map.get("o", 0), 2);
    EXPECT_EQ(map.get("w", 0), 3);
    EXPECT_FALSE(map.contains("g"));
    EXPECT_TRUE(map.validate());
}

// More keys than a tag group holds on one home slot, also where the run wraps past the
// table's end: every one is found past the group, an absent key with the same home is not,
// and erasing the first moves the rest up.
TEST(HashMap, LongRunsFromOneHomeSlot) {
    for (const uint32_t fromEnd : {0u, 3u}) {
        HashMap<int> map(4000);
        const uint32_t capacity = map.capacity();
        const uint32_t home = fromEnd ? capacity - fromEnd : 7;
        std::vector<std::string> keys;
        std::string absent;
        for (int i = 0; keys.size() < 40 || absent.empty(); ++i) {
            std::string k = "k" + std::to_string(i);
            if (HashMap<int>::hash(k.c_str()) % capacity != home) continue;
            if (keys.size() < 40) {
                keys.push_back(k);
            } else {
                absent = k;
            }
        }
        for (size_t i = 0; i < keys.size(); ++i) map[keys[i].c_str()] = static_cast<int>(i);
        ASSERT_EQ(map.capacity(), capacity);
        const auto at = [&](size_t i) { return static_cast<int>((home + i) % capacity); };
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(slotOf(map, keys[i].c_str()), at(i)) << fromEnd;
            EXPECT_EQ(map.get(keys[i].c_str(), -1), static_cast<int>(i));
        }
        EXPECT_FALSE(map.contains(absent.c_str()));
        map.erase(keys[0].c_str());
        for (size_t i = 1; i < keys.size(); ++i)
            EXPECT_EQ(slotOf(map, keys[i].c_str()), at(i - 1)) << fromEnd;
        EXPECT_FALSE(map.contains(keys[0].c_str()));
        EXPECT_TRUE(map.validate());
    }
}

TEST(HashMap, GrowthCapacities) {
    // Entry count after which the capacity is checked, and the capacity expected then.
    struct Case {
        int entries;
        uint32_t capacity;
    };
    const Case cases[] = {{0, 8}, {6, 8}, {7, 12}, {9, 12}, {10, 18}, {13, 18}, {14, 27}, {19, 27}, {20, 40}};
    for (const auto& c : cases) {
        HashMap<int> map(8);
        for (int i = 0; i < c.entries; ++i) map[std::to_string(i).c_str()] = i;
        EXPECT_EQ(map.capacity(), c.capacity) << c.entries << " entries";
        EXPECT_EQ(map.size(), static_cast<uint32_t>(c.entries));
    }

    HashMap<int> map(8);
    std::vector<uint32_t> seen{map.capacity()};
    for (int i = 0; i < 1000; ++i) {
        map[std::to_string(i).c_str()] = i;
        if (map.capacity() != seen.back()) seen.push_back(map.capacity());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{8, 12, 18, 27, 40, 60, 90, 135, 202, 303, 454, 681, 1021, 1531}));
}

TEST(HashMap, LookupOfPresentKeyNeverGrows) {
    HashMap<int> map(8);
    for (int i = 0; i < 6; ++i) map[std::to_string(i).c_str()] = i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map[std::to_string(i).c_str()], i);
    EXPECT_EQ(map.capacity(), 8u);
    EXPECT_EQ(map.size(), 6u);
}

TEST(HashMap, AbsentKeysGiveValueInitialisedEntries) {
    HashMap<int*> pointers(8);
    EXPECT_EQ(pointers["p"], nullptr);
    HashMap<int> ints(8);
    EXPECT_EQ(ints["i"], 0);
    HashMap<std::string> strings(8);
    EXPECT_EQ(strings["s"], "");
    EXPECT_EQ(pointers.size() + ints.size() + strings.size(), 3u);
}

TEST(HashMap, EraseAbsentAndRepeatedAddErase) {
    HashMap<int> map(8);
    map.erase("nothing");
    EXPECT_EQ(map.size(), 0u);
    map["a"] = 1;
    map.erase("b");
    EXPECT_EQ(map.size(), 1u);
    for (int i = 0; i < 100; ++i) {
        map["x"] = i;
        map.erase("x");
    }
    EXPECT_EQ(map.capacity(), 8u);
    EXPECT_EQ(map.size(), 1u);
}

TEST(HashMap, GetReturnsTheFallbackObjectItself) {
    HashMap<std::string> map(8);
    map["k"] = "v";
    const std::string fallback = "none";
    EXPECT_EQ(&map.get("absent", fallback), &fallback);
    EXPECT_EQ(map.get("k", fallback), "v");
}

TEST(HashMap, CopyKeepsOrderAndSelfAssignmentKeepsContents) {
    HashMap<int> map(8);
    for (const char* k : {"g", "o", "w", "alpha", "beta", "gamma", "delta", "epsilon"}) map[k] = 1;
    HashMap<int> copy(map);
    EXPECT_EQ(keysInOrder(copy), keysInOrder(map));
    EXPECT_EQ(copy.capacity(), map.capacity());

    HashMap<int> assigned(8);
    assigned["other"] = 2;
    assigned = map;
    EXPECT_EQ(keysInOrder(assigned), keysInOrder(map));
    EXPECT_FALSE(assigned.contains("other"));

    const auto before = keysInOrder(map);
    auto& self = map;
    map = self;
    EXPECT_EQ(keysInOrder(map), before);
    EXPECT_EQ(map.size(), 8u);
}

TEST(HashMap, ClearKeepsCapacity) {
    HashMap<int> map(8);
    for (int i = 0; i < 19; ++i) map[std::to_string(i).c_str()] = i;
    ASSERT_EQ(map.capacity(), 27u);
    map.clear();
    EXPECT_EQ(map.capacity(), 27u);
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.begin(), map.end());
}

TEST(HashMap, GetKeysSkipsNullValuesInSlotOrder) {
    int a = 1, b = 2;
    HashMap<int*> map(8);
    map["g"] = &a;
    map["o"] = nullptr;
    map["w"] = &b;
    const auto keys = base::getKeys(map);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_STREQ(keys[0], "w");
    EXPECT_STREQ(keys[1], "g");
    EXPECT_EQ(keys[1], map.find("g")->key);
}

TEST(HashMap, NodesStayPutAcrossGrowth) {
    HashMap<int> map(8);
    int* first = &map["first"];
    const char* firstKey = map.find("first")->key;
    for (int i = 0; i < 500; ++i) map[std::to_string(i).c_str()] = i;
    EXPECT_EQ(&map["first"], first);
    EXPECT_EQ(map.find("first")->key, firstKey);
}

TEST(HashMap, KeysAreCopied) {
    HashMap<int> map(8);
    std::string key = "temporary";
    map[key.c_str()] = 5;
    key = "changed!!";
    EXPECT_EQ(map.get("temporary", 0), 5);
    EXPECT_FALSE(map.contains("changed!!"));
}

TEST(HashMap, TinyCapacitiesStillWork) {
    for (int initial : {0, 1, 2, 3}) {
        HashMap<int> map(initial);
        EXPECT_FALSE(map.contains("a"));
        EXPECT_EQ(map.find("a"), map.end());
        for (int i = 0; i < 50; ++i) map[std::to_string(i).c_str()] = i;
        EXPECT_EQ(map.size(), 50u);
        for (int i = 0; i < 50; ++i) EXPECT_EQ(map.get(std::to_string(i).c_str(), -1), i);
        EXPECT_TRUE(map.validate());
    }
}

TEST(HashMap, RehashSmallerThanCountKeepsEveryEntry) {
    HashMap<int> map(8);
    for (int i = 0; i < 20; ++i) map[std::to_string(i).c_str()] = i;
    map.rehash(3);
    EXPECT_EQ(map.capacity(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(map.get(std::to_string(i).c_str(), -1), i);
}

TEST(HashMap, ValuesDestroyedExactlyOnce) {
    Counted::live = 0;
    {
        HashMap<Counted> map(8);
        for (int i = 0; i < 40; ++i) map[std::to_string(i).c_str()].value = i;
        EXPECT_EQ(Counted::live, 40);
        map.erase("3");
        EXPECT_EQ(Counted::live, 39);
        HashMap<Counted> copy(map);
        EXPECT_EQ(Counted::live, 78);
        copy.clear();
        EXPECT_EQ(Counted::live, 39);
        copy = map;
        copy = map;
        EXPECT_EQ(Counted::live, 78);
        Counted c;
        c.value = 7;
        map.insert("fresh", c);
        EXPECT_EQ(map.get("fresh", c).value, 7);
    }
    EXPECT_EQ(Counted::live, 0);
}

// Random inserts, erases and lookups against std::map, checking consistency after every step.
TEST(HashMap, RandomisedModel) {
    std::mt19937 rng(20261215);
    HashMap<int> map(8);
    std::map<std::string, int> model;
    auto randomKey = [&] {
        // A small key space makes collisions, clusters and erasures of present keys common.
        const int n = static_cast<int>(rng() % 300);
        return "k" + std::to_string(n) + std::string(rng() % 3, static_cast<char>('a' + n % 26));
    };
    for (int step = 0; step < 100000; ++step) {
        const std::string key = randomKey();
        switch (rng() % 4) {
        case 0:
        case 1: {
            const int v = static_cast<int>(rng());
            map.insert(key.c_str(), v);
            model[key] = v;
            break;
        }
        case 2:
            map.erase(key.c_str());
            model.erase(key);
            break;
        default: {
            auto it = model.find(key);
            ASSERT_EQ(map.contains(key.c_str()), it != model.end());
            if (it != model.end()) {
                ASSERT_EQ(map.find(key.c_str())->value, it->second);
            }
        }
        }
        ASSERT_TRUE(map.validate()) << "step " << step;
        ASSERT_EQ(map.size(), model.size());
        ASSERT_GT(map.capacity(), map.size());
    }
    std::map<std::string, int> iterated;
    for (const auto& node : map) iterated[node.key] = node.value;
    EXPECT_EQ(iterated, model);
}

// Slot positions, and so the iteration order that writers depend on, through growth and
// erasure on tables of keys: numbers, names, one-letter collisions and high bytes.
TEST(HashMap, SlotOrderFollowsTheSlotRules) {
    std::vector<std::vector<std::string>> tables;
    tables.emplace_back();
    for (int i = 0; i < 3000; ++i) tables.back().push_back(std::to_string(i));
    tables.emplace_back();
    for (int i = 0; i < 700; ++i)
        tables.back().push_back("material_" + std::to_string(i * 37 % 1000) + "_diffuse");
    tables.emplace_back();
    for (char c = 'a'; c <= 'z'; ++c) tables.back().push_back(std::string(1, c));
    for (char c = 'a'; c <= 'z'; ++c) tables.back().push_back(std::string(2, c));
    tables.emplace_back();
    for (int i = 0; i < 200; ++i)
        tables.back().push_back(std::string(1 + i % 5, static_cast<char>(0x80 + i % 128)) + "x");
    for (const auto& keys : tables) {
        HashMap<int> map(8);
        ReferenceSlots model;
        auto check = [&](const char* step) {
            ASSERT_EQ(map.capacity(), model.slots.size()) << step;
            ASSERT_EQ(keysInOrder(map), model.order()) << step;
            for (uint32_t i = 0; i < model.slots.size(); ++i) {
                if (model.slots[i]) {
                    ASSERT_EQ(map.probe(model.slots[i]->c_str(), map.capacity()), i) << step;
                }
            }
        };
        for (size_t i = 0; i < keys.size(); ++i) {
            map[keys[i].c_str()] = static_cast<int>(i);
            model.insert(keys[i]);
            if (i % 97 == 0 || i + 1 == keys.size()) check("insert");
        }
        for (size_t i = 0; i < keys.size(); i += 3) {
            map.erase(keys[i].c_str());
            model.erase(keys[i]);
            if (i % 51 == 0) check("erase");
        }
        check("erase");
        for (size_t i = 0; i < keys.size(); i += 6) {
            map[keys[i].c_str()] = 1;
            model.insert(keys[i]);
        }
        check("insert again");
        const HashMap<int> copy(map);
        EXPECT_EQ(keysInOrder(copy), model.order());
    }

    // The order the map had before it kept hashes, recorded once.
    HashMap<int> map(8);
    for (int i = 0; i < 30; ++i) map[("key" + std::to_string(i * 7)).c_str()] = i;
    for (int i = 0; i < 30; i += 4) map.erase(("key" + std::to_string(i * 7)).c_str());
    EXPECT_EQ(map.capacity(), 60u);
    EXPECT_EQ(keysInOrder(map),
              (std::vector<std::string>{"key63", "key126", "key70",  "key133", "key77",  "key147",
                                        "key14", "key91",  "key154", "key21",  "key98",  "key161",
                                        "key35", "key175", "key42",  "key105", "key182", "key203",
                                        "key49", "key7",   "key189", "key119"}));
}

// Nodes are carved from blocks of their map, except those too large for them: keys of lengths
// on both sides of that limit keep their value and key addresses while the map grows and other
// entries go, the room of an erased node is taken by the next node of its size, over-aligned
// values stay aligned, and clearing, copying and assigning leave every value destroyed once.
TEST(HashMap, NodeRoomAcrossKeySizes) {
    const size_t lengths[] = {0,   1,   7,   8,   9,   15,  16,  63,  64,  200,
                              231, 232, 238, 239, 240, 241, 247, 248, 300, 5000};
    const auto keyOf = [](size_t length, char fill) {
        std::string key(length, fill);
        if (length) key[0] = static_cast<char>('A' + length % 26);
        return key;
    };
    Counted::live = 0;
    {
        HashMap<Counted> map(8);
        std::vector<std::pair<std::string, const Counted*>> placed;
        for (size_t length : lengths) {
            const std::string key = keyOf(length, 'k');
            Counted& value = map[key.c_str()];
            value.value = static_cast<int>(length);
            placed.emplace_back(key, &value);
        }
        for (int i = 0; i < 2000; ++i) map[("filler" + std::to_string(i)).c_str()].value = -1;
        for (int i = 0; i < 2000; i += 2) map.erase(("filler" + std::to_string(i)).c_str());
        for (const auto& [key, address] : placed) {
            const auto it = map.find(key.c_str());
            ASSERT_NE(it, map.end()) << key.size();
            EXPECT_EQ(&it->value, address) << key.size();
            EXPECT_EQ(it->key, key) << key.size();
            EXPECT_EQ(it->value.value, static_cast<int>(key.size()));
        }
        EXPECT_EQ(Counted::live, static_cast<int>(std::size(lengths)) + 1000);

        // The room of an erased node goes to the next key of the same length.
        for (const auto& [key, address] : placed) {
            if (key.size() >= 200) continue;
            map.erase(key.c_str());
            const std::string other = keyOf(key.size(), 'o');
            EXPECT_EQ(&map[other.c_str()], address) << key.size();
        }

        HashMap<Counted> copy(map);
        HashMap<Counted> assigned(8);
        assigned[keyOf(300, 'x').c_str()].value = 1;
        assigned = copy;
        for (const HashMap<Counted>* m : {&copy, &assigned}) {
            EXPECT_EQ(keysInOrder(*m), keysInOrder(map));
            EXPECT_EQ(m->get(keyOf(5000, 'k').c_str(), Counted()).value, 5000);
        }
        EXPECT_EQ(Counted::live, 3 * (static_cast<int>(std::size(lengths)) + 1000));
        copy.clear();
        EXPECT_EQ(Counted::live, 2 * (static_cast<int>(std::size(lengths)) + 1000));
        copy[keyOf(241, 'k').c_str()].value = 2; // a cleared map carves again
        EXPECT_EQ(copy.get(keyOf(241, 'k').c_str(), Counted()).value, 2);
    }
    EXPECT_EQ(Counted::live, 0);

    struct alignas(16) Wide {
        double d[2];
    };
    HashMap<Wide> wide(8);
    for (size_t length : lengths) {
        const std::string key = keyOf(length, 'w');
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&wide[key.c_str()]) % alignof(Wide), 0u) << length;
    }
}
