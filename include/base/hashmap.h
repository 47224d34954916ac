#pragma once

// Map from C strings to values: open addressing with linear probing over an array of
// pointers to nodes. A node (its key copy and value) never moves while its entry exists;
// iteration visits the slots in index order. The nodes of a map are carved from blocks that
// the map owns, so that they lie together rather than scattered over the heap. Beside the
// slots the map keeps a one-byte tag per slot (0 when the slot is empty, else a set high bit
// and 7 bits of the hash), which a probe reads sixteen slots at a time: it compares the key
// only at the slots whose tag matches, and ends at the first empty one, so a miss mostly reads
// nothing but the tags. The full hash of each occupied slot is kept too, so that growth and
// erasure never hash a key again. A lookup first tests one bit of a filter (eight bits per
// slot) at a position given by a cheap hash of the key's words: most absent keys end there,
// before the key's hash, whose steps go one byte at a time, is computed.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <base/scan.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_HASHMAP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_HASHMAP_POISON 1
#endif
#endif
#if defined(ENGINE_HASHMAP_POISON)
#include <sanitizer/asan_interface.h>
#endif
// A key's length and hashes are read in whole words, past its NUL but never past its page:
// the address checker is told to let those bytes be; elsewhere the readers are inlined.
#if defined(ENGINE_HASHMAP_POISON)
#define ENGINE_HASHMAP_PAST_KEY __attribute__((no_sanitize_address))
#elif defined(__GNUC__)
#define ENGINE_HASHMAP_PAST_KEY __attribute__((always_inline)) inline
#else
#define ENGINE_HASHMAP_PAST_KEY inline
#endif

// The check of the whole table after every change: set by the build option
// ENGINE_HASHMAP_CHECKS (on in Debug builds, the ones the sanitizer tests run), off in
// optimised builds, where it would make every insertion cost a pass over the table.
#ifndef ENGINE_HASHMAP_CHECKS
#define ENGINE_HASHMAP_CHECKS 0
#endif

namespace base {

inline constexpr bool hashMapChecks = ENGINE_HASHMAP_CHECKS != 0;

namespace detail {

// Room for the nodes of one map. Small nodes are carved from blocks, the first with room for
// two of them, each next one twice as large up to 64 KiB; the room of an erased node goes on a
// list by its size and is taken by the next node of that size. Larger nodes are heap blocks of
// their own. Nothing moves, and the blocks are freed only by release(), once every node in
// them has been destroyed. Under the address checker the room outside live nodes is poisoned.
// Sizes, and so addresses, are multiples of the unit: 8 bytes, or the nodes' alignment when
// that is larger.
template <size_t Unit>
class NodeStore {
public:
    static constexpr size_t unit = Unit;
    static_assert(unit >= 8 && unit <= 16 && (unit & (unit - 1)) == 0);
    static constexpr size_t largest = 256; // larger nodes are heap blocks of their own

    NodeStore() = default;
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;
    ~NodeStore() { release(); }

    static size_t roundUp(size_t size) { return (size + unit - 1) & ~(unit - 1); }
    static bool isLarge(size_t size) { return size > largest; }

    // size: a multiple of unit.
    void* allocate(size_t size) {
        if (isLarge(size)) {
            ++m_large;
            return ::operator new(size);
        }
        if (m_free) {
            void*& head = m_free[size / unit];
            if (void* room = head) {
                unpoison(room, size);
                memcpy(&head, room, sizeof head);
                return room;
            }
        }
        Block* block = m_blocks;
        if (!block || block->size - block->used < size) block = grow(size);
        char* room = reinterpret_cast<char*>(block + 1) + block->used;
        block->used += size;
        unpoison(room, size);
        return room;
    }
    void free(void* room, size_t size) {
        if (isLarge(size)) {
            --m_large;
            ::operator delete(room);
            return;
        }
        if (!m_free) m_free = std::make_unique<void*[]>(largest / unit + 1);
        void*& head = m_free[size / unit];
        memcpy(room, &head, sizeof head);
        head = room;
        poison(room, size);
    }
    // Whether some live node is a heap block of its own.
    bool hasLarge() const { return m_large != 0; }
    // Frees every block; the nodes have been destroyed, and the large ones freed.
    void release() {
        while (Block* block = m_blocks) {
            m_blocks = block->next;
            unpoison(block + 1, block->size);
            ::operator delete(block);
        }
        m_free.reset();
        m_large = 0;
    }

private:
    struct alignas(16) Block {
        Block* next;
        uint32_t size; // bytes after the header
        uint32_t used;
    };
    static constexpr size_t lastBlock = 64 * 1024;

    Block* grow(size_t size) {
        // Room for two nodes of the first size, then each block twice the one before.
        size_t n = m_blocks ? 2 * size_t(m_blocks->size) : 2 * size;
        if (n > lastBlock) n = lastBlock;
        if (n < size) n = size;
        auto* block = static_cast<Block*>(::operator new(sizeof(Block) + n));
        block->next = m_blocks;
        block->size = static_cast<uint32_t>(n);
        block->used = 0;
        poison(block + 1, n);
        m_blocks = block;
        return block;
    }
    static void poison(const void* p, size_t n) {
#if defined(ENGINE_HASHMAP_POISON)
        ASAN_POISON_MEMORY_REGION(p, n);
#else
        (void)p;
        (void)n;
#endif
    }
    static void unpoison(const void* p, size_t n) {
#if defined(ENGINE_HASHMAP_POISON)
        ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
        (void)p;
        (void)n;
#endif
    }

    Block* m_blocks = nullptr;       // newest first; carving goes on in the newest
    std::unique_ptr<void*[]> m_free; // erased room by size / unit, made at the first erasure
    uint32_t m_large = 0;
};

} // namespace detail

template <class V>
class HashMap {
    using Store = detail::NodeStore<(alignof(V) > 8 ? alignof(V) : 8)>;

public:
    // A node and its key copy share one room of the map's store: the key text follows the
    // node, padded with NULs to whole 8-byte words so that keys can be compared a word at a
    // time.
    struct Node {
        char* key;
        V value;

        // The room a node with a key of that length (without its NUL) takes.
        static size_t sizeFor(size_t keyLength) {
            return Store::roundUp(sizeof(Node) + ((keyLength + 8) & ~size_t(7)));
        }
        // The node built in room of sizeFor(keyLength).
        template <class... A>
        static Node* build(void* room, const char* k, size_t keyLength, const A&... v) {
            const size_t length = keyLength + 1;
            char* text = static_cast<char*>(room) + sizeof(Node);
            memcpy(text, k, length);
            memset(text + length, 0, ((length + 7) & ~size_t(7)) - length);
            return new (room) Node(text, v...);
        }
        // The key text, found from the node's address without reading `key`.
        static const char* textOf(const Node* node) { return reinterpret_cast<const char*>(node + 1); }

    private:
        friend class HashMap;
        explicit Node(char* k) : key(k), value() {}
        Node(char* k, const V& v) : key(k), value(v) {}
        ~Node() = default;
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
    };

    static constexpr uint32_t npos = 0xFFFFFFFFu;

    template <class MapT, class NodeT>
    class IteratorT {
    public:
        IteratorT(MapT* map, Node* const* slot) : m_slot(slot), m_map(map) {
            if (!isValid()) advance();
        }
        bool isValid() const { return m_slot >= m_map->slotsEnd() || *m_slot; }
        void advance() {
            do ++m_slot;
            while (!isValid());
        }
        IteratorT& operator++() {
            advance();
            return *this;
        }
        bool operator==(const IteratorT& o) const { return m_slot == o.m_slot; }
        bool operator!=(const IteratorT& o) const { return m_slot != o.m_slot; }
        NodeT* operator->() const { return *m_slot; }
        NodeT& operator*() const { return **m_slot; }

    private:
        Node* const* m_slot;
        MapT* m_map;
    };
    using iterator = IteratorT<HashMap, Node>;
    using const_iterator = IteratorT<const HashMap, const Node>;

    explicit HashMap(int initialCapacity = 8) {
        if (initialCapacity > 0) rehash(static_cast<uint32_t>(initialCapacity));
    }
    HashMap(const HashMap& o) { copyFrom(o); }
    HashMap& operator=(const HashMap& o) {
        if (&o != this) {
            destroyAll();
            copyFrom(o);
        }
        return *this;
    }
    ~HashMap() { destroyAll(); }

    V& operator[](const char* key) {
        size_t length;
        const uint32_t h = hash(key, length);
        uint32_t s = probe(key, h, length, m_capacity);
        if (s >= m_capacity || !m_slots[s]) {
            if (m_capacity == 0 || 1.5f * static_cast<float>(m_count) > static_cast<float>(m_capacity)) {
                rehash(grownCapacity());
                s = freeSlot(h); // the key is absent, so the first empty slot from its home
            }
            assert(s < m_capacity && !m_slots[s]);
            m_slots[s] = makeNode(key, length);
            m_hashes[s] = h;
            setTag(s, tagOf(h));
            markFilter(filterHash(key, length));
            ++m_count;
        }
        checkChange(s);
        return m_slots[s]->value;
    }

    V& insert(const char* key, const V& value) { return (*this)[key] = value; }

    void erase(const char* key) {
        const uint32_t s = slotOf(key);
        if (s != npos) {
            destroyNode(m_slots[s]);
            m_slots[s] = nullptr;
            setTag(s, 0);
            --m_count;
            uint32_t i = s + 1;
            for (; i < m_capacity && m_slots[i]; ++i) replace(i);
            if (i == m_capacity && s > 0) {
                for (uint32_t j = 0; j < s && m_slots[j]; ++j) replace(j);
            }
        }
        checkChange(s);
    }

    void clear() {
        // Small nodes go with their blocks; only values with a destructor, and large nodes,
        // need a visit.
        const bool large = m_store.hasLarge();
        if (!std::is_trivially_destructible_v<V> || large) {
            for (uint32_t i = 0; i < m_capacity; ++i) {
                Node* node = m_slots[i];
                if (!node) continue;
                const size_t size = large ? Node::sizeFor(strlen(Node::textOf(node))) : 0;
                node->~Node();
                if (Store::isLarge(size)) m_store.free(node, size);
            }
        }
        if (m_slots) memset(m_slots, 0, m_capacity * sizeof(Node*));
        m_store.release();
        if (m_tags) memset(m_tags, 0, (m_capacity + mirrored) * sizeof(Tag));
        if (m_filter) memset(m_filter, 0, m_capacity);
        m_count = 0;
    }

    bool contains(const char* key) const { return slotOf(key) != npos; }
    uint32_t size() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    bool empty() const { return m_count == 0; }

    iterator find(const char* key) {
        const uint32_t s = slotOf(key);
        return s == npos ? end() : iterator(this, m_slots + s);
    }
    const_iterator find(const char* key) const {
        const uint32_t s = slotOf(key);
        return s == npos ? end() : const_iterator(this, m_slots + s);
    }

    const V& get(const char* key, const V& fallback) const {
        const uint32_t s = slotOf(key);
        return s == npos ? fallback : m_slots[s]->value;
    }

    iterator begin() { return iterator(this, m_slots); }
    iterator end() { return iterator(this, slotsEnd()); }
    const_iterator begin() const { return const_iterator(this, m_slots); }
    const_iterator end() const { return const_iterator(this, slotsEnd()); }

    // Rebuilds the table with n slots; only the slot pointers and their hashes move. A
    // capacity below the entry count is raised to it, so every node keeps a slot.
    void rehash(uint32_t n) {
        if (n < m_count) n = m_count;
        Node** oldSlots = m_slots;
        const uint32_t* oldHashes = m_hashes;
        const uint32_t oldCapacity = m_capacity;
        allocate(n);
        setCapacity(n);
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            if (!oldSlots[i]) continue;
            // Keys are distinct, so a node goes to the first empty slot from its home.
            const uint32_t s = freeSlot(oldHashes[i]);
            m_slots[s] = oldSlots[i];
            m_hashes[s] = oldHashes[i];
            setTag(s, tagOf(oldHashes[i]));
            const char* text = Node::textOf(oldSlots[i]);
            markFilter(filterHash(text, strlen(text)));
        }
        ::operator delete(oldSlots);
        checkConsistency();
    }

    // Every occupied slot holds a key whose stored hash is right and that probing finds at
    // that slot, and every tag (and its copy past the end) says whether its slot is taken
    // and by which hash, and the filter has the bit of every key.
    bool validate() const {
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (!validSlot(i)) return false;
        }
        return validMirrors();
    }

    static uint32_t hash(const char* key) {
        size_t length;
        return hash(key, length);
    }

    // The slot holding the key, or the empty slot where it would go, or npos. Walks the
    // current slot array with the given capacity.
    uint32_t probe(const char* key, uint32_t capacity) const {
        size_t length;
        const uint32_t h = hash(key, length);
        return probe(key, h, length, capacity);
    }

    static bool keysEqual(const char* a, const char* b) { return strcmp(a, b) == 0; }

private:
    Node** m_slots = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    // The hash of the key in each occupied slot; shares the slot array's block.
    uint32_t* m_hashes = nullptr;
    // The tag of each slot, then copies of the tags of the first slots, so that the sixteen
    // tags from any slot on can be read at once; after the hashes in the same block.
    using Tag = uint8_t;
    Tag* m_tags = nullptr;
    // m_capacity bytes of filter bits, after the tags in the same block; a key's bit is set
    // while it has an entry (an erased key's may stay set).
    uint8_t* m_filter = nullptr;
    static constexpr uint32_t groupSize = 16;
    static constexpr uint32_t mirrored = groupSize - 1;
    // 2^64 / m_capacity, rounded up: home() takes the modulo with it.
    uint64_t m_reciprocal = 0;
    // Calls of checkChange(), with the checks on.
    uint32_t m_checkedChanges = 0;
    Store m_store;

    friend iterator;
    friend const_iterator;
    Node* const* slotsEnd() const { return m_slots + m_capacity; }

    // The hash, and the length of the key as a by-product. Reads stay inside the page of
    // the key's first byte, so no read reaches a page the key does not; the bytes read beyond
    // the key are never used, which is why the address checker is told to let them be.
    static uint32_t step(uint32_t h, char c) {
        return ((h << 7) | (h >> 25)) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    }

    static constexpr uintptr_t pageSize = 4096;
    static uintptr_t offsetInPage(const char* p) { return reinterpret_cast<uintptr_t>(p) & (pageSize - 1); }

    static constexpr size_t blockPair = 32;
    static constexpr size_t shortKey = 2 * blockPair; // shorter keys have their length from blocks

    ENGINE_HASHMAP_PAST_KEY
    static uint32_t hash(const char* key, size_t& length) {
        length = keyLength(key);
        return hashOfLength(key, length);
    }

    // The key's length: for a key shorter than 64 bytes from 16-byte blocks (two, then two
    // more for a longer key), else from the library.
    ENGINE_HASHMAP_PAST_KEY
    static size_t keyLength(const char* key) {
#if defined(__SSE2__)
        const uintptr_t offset = offsetInPage(key);
        if (offset <= pageSize - blockPair) {
            if (const uint32_t nul = nulsIn(key)) return static_cast<size_t>(__builtin_ctz(nul));
            if (offset <= pageSize - shortKey) {
                if (const uint32_t nul = nulsIn(key + blockPair))
                    return blockPair + static_cast<size_t>(__builtin_ctz(nul));
            }
        }
#endif
        return strlen(key);
    }

    // The hash of the key of that length: its first length % 4 bytes as the last of three
    // bytes with NULs in front (from a zero hash a NUL adds nothing, so three steps, with no
    // branch on the length, hash them whatever their values), then four bytes at a time.
    ENGINE_HASHMAP_PAST_KEY
    static uint32_t hashOfLength(const char* key, size_t length) {
        if (length < 3 && offsetInPage(key) > pageSize - 4) return bytes(0, key, length);
        const size_t first = length & 3;
        uint32_t w;
        memcpy(&w, key, 4);
        const auto head = static_cast<uint32_t>(uint64_t(w) << (8 * (3 - first)));
        uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(head)));
        h = step(h, static_cast<char>(head >> 8));
        h = step(h, static_cast<char>(head >> 16));
        const char* p = key + first;
        for (size_t n = length >> 2; n; --n, p += 4) h = fourBytes(h, p);
        return h;
    }

#if defined(__SSE2__)
    // Bit k for a NUL at p[k], k < 32.
#if defined(__GNUC__)
    __attribute__((no_sanitize_address))
#endif
    static uint32_t
    nulsIn(const char* p) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
               static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16;
    }
#endif
    static uint32_t fourBytes(uint32_t h, const char* p) {
        h = step(h, p[0]);
        h = step(h, p[1]);
        h = step(h, p[2]);
        return step(h, p[3]);
    }
    static uint32_t eightBytes(uint32_t h, const char* p) {
        h = step(h, p[0]);
        h = step(h, p[1]);
        h = step(h, p[2]);
        h = step(h, p[3]);
        h = step(h, p[4]);
        h = step(h, p[5]);
        h = step(h, p[6]);
        return step(h, p[7]);
    }

    // The hash h continued over n bytes from p.
    static uint32_t bytes(uint32_t h, const char* p, size_t n) {
        for (; n > 8; n -= 8, p += 8) h = eightBytes(h, p);
        switch (n) {
        case 8: h = step(h, *p++); [[fallthrough]];
        case 7: h = step(h, *p++); [[fallthrough]];
        case 6: h = step(h, *p++); [[fallthrough]];
        case 5: h = step(h, *p++); [[fallthrough]];
        case 4: h = step(h, *p++); [[fallthrough]];
        case 3: h = step(h, *p++); [[fallthrough]];
        case 2: h = step(h, *p++); [[fallthrough]];
        case 1: h = step(h, *p); [[fallthrough]];
        default: break;
        }
        return h;
    }

    // h mod capacity for the current capacity, by multiplication with its precomputed
    // reciprocal; the same as the division it replaces.
    uint32_t home(uint32_t h) const {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(m_reciprocal * h) * m_capacity) >> 64);
    }
    uint32_t home(uint32_t h, uint32_t capacity) const {
        return capacity == m_capacity ? home(h) : h % capacity;
    }

    // 0x80 and 7 bits of the hash, mixed so that hashes with the same home differ in them.
    static Tag tagOf(uint32_t h) {
        return static_cast<Tag>(0x80 | ((h * 0x9E3779B1u) >> 25));
    }

    // The slots among the sixteen from s on whose tag is the given one, and those that are
    // empty: bit k for slot s + k.
    struct GroupBits {
        uint32_t match, empty;
    };
    GroupBits group(uint32_t s, Tag tag) const {
#if defined(__SSE2__)
        const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_tags + s));
        const auto match = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi32(static_cast<int>(tag * 0x01010101u)))));
        // A taken slot's tag has its high bit set.
        return {match, static_cast<uint32_t>(_mm_movemask_epi8(tags)) ^ 0xFFFFu};
#else
        GroupBits g{0, 0};
        for (uint32_t k = 0; k < groupSize; ++k) {
            g.match |= uint32_t(m_tags[s + k] == tag) << k;
            g.empty |= uint32_t(m_tags[s + k] == 0) << k;
        }
        return g;
#endif
    }

    // Sets the tag of slot i and of its copies past the end.
    void setTag(uint32_t i, Tag tag) {
        m_tags[i] = tag;
        for (uint32_t k = i; k < mirrored; k += m_capacity) m_tags[m_capacity + k] = tag;
    }

    // The walk wraps by comparison, so a probe sequence costs one modulo. Over the current
    // slots it goes sixteen tags at a time: the slots whose tag is the key's, up to the first
    // empty one, are the only ones whose keys it compares, in probing order.
    uint32_t probe(const char* key, uint32_t h, size_t length, uint32_t capacity) const {
        if (capacity == 0) return npos;
        if (capacity == m_capacity) {
            const Tag tag = tagOf(h);
            uint32_t s = home(h);
            for (uint32_t scanned = 0; scanned < capacity; scanned += groupSize) {
                const GroupBits g = group(s, tag);
                // Only the matches before the first empty slot belong to the key's cluster.
                uint32_t match = g.match & ((g.empty & (0 - g.empty)) - 1);
                while (match) {
                    const uint32_t t = wrap(s + static_cast<uint32_t>(__builtin_ctz(match)));
                    if (sameKey(Node::textOf(m_slots[t]), key, length)) return t;
                    match &= match - 1;
                }
                if (g.empty) return wrap(s + static_cast<uint32_t>(__builtin_ctz(g.empty)));
                s = wrap(s + groupSize);
            }
            return npos;
        }
        uint32_t s = home(h, capacity);
        for (uint32_t k = 0; k < capacity; ++k) {
            const Node* node = m_slots[s];
            if (!node || (m_hashes[s] == h && sameKey(node->key, key, length))) return s;
            if (++s == capacity) s = 0;
        }
        return npos;
    }

    // keysEqual for a key of the given length, without a library call: its bytes and its NUL,
    // which tells a longer node key apart, a word at a time.
    static bool sameKey(const char* nodeKey, const char* key, size_t length) {
        return sameBytes(nodeKey, key, length + 1);
    }

    // A slot index past the end brought back into the table.
    uint32_t wrap(uint32_t s) const {
        if (s >= m_capacity) {
            s -= m_capacity;
            while (s >= m_capacity) s -= m_capacity; // only below 16 slots
        }
        return s;
    }

    // The first empty slot from the home slot of hash h; the table has one.
    uint32_t freeSlot(uint32_t h) const {
        uint32_t s = home(h);
        for (;;) {
            const uint32_t empty = group(s, 0).empty;
            if (empty) return wrap(s + static_cast<uint32_t>(__builtin_ctz(empty)));
            s = wrap(s + groupSize);
        }
    }

    // Slot of an existing key, or npos; a miss reads only tags.
    uint32_t slotOf(const char* key) const {
        if (m_capacity == 0) return npos;
        const size_t length = keyLength(key);
        if (!inFilter(filterHash(key, length))) return npos;
        const uint32_t h = hashOfLength(key, length);
        const Tag tag = tagOf(h);
        uint32_t s = home(h);
        __builtin_prefetch(m_slots + s);
        for (uint32_t scanned = 0; scanned < m_capacity; scanned += groupSize) {
            const GroupBits g = group(s, tag);
            if (g.match) {
                // The matches before the first empty slot (all of them when there is none).
                uint32_t match = g.match & ((g.empty & (0 - g.empty)) - 1);
                while (match) {
                    const uint32_t t = wrap(s + static_cast<uint32_t>(__builtin_ctz(match)));
                    if (sameKey(Node::textOf(m_slots[t]), key, length)) return t;
                    match &= match - 1;
                }
            }
            if (g.empty) return npos;
            s = wrap(s + groupSize);
        }
        return npos;
    }

    // The filter's hash of a key of that length: from its length, its first 8 bytes and its
    // last 8 (little-endian words; a shorter key is its bytes with NULs after them, then 0).
    ENGINE_HASHMAP_PAST_KEY
    static uint32_t filterHash(const char* key, size_t length) {
        constexpr size_t word = 8;
        uint64_t first = 0, last = 0;
        if (length >= word) {
            memcpy(&first, key, word);
            memcpy(&last, key + length - word, word);
        } else if (offsetInPage(key) <= pageSize - word) {
            // The word from the key's start stays in its page; the bytes from the NUL on are cleared.
            memcpy(&first, key, word);
            first &= (uint64_t(1) << (8 * length)) - 1;
        } else {
            memcpy(&first, key, length);
        }
        const uint64_t h =
            (first * 0x9E3779B97F4A7C15u ^ last * 0xC2B2AE3D27D4EB4Fu ^ length) * 0xFF51AFD7ED558CCDu;
        return static_cast<uint32_t>(h >> 32);
    }

    // The filter bit of a filter hash: its byte and its bit in the byte.
    size_t filterBit(uint32_t f) const {
        return static_cast<size_t>((static_cast<uint64_t>(f) * (8 * static_cast<uint64_t>(m_capacity))) >>
                                   32);
    }
    bool inFilter(uint32_t f) const {
        const size_t bit = filterBit(f);
        return (m_filter[bit >> 3] >> (bit & 7)) & 1;
    }
    void markFilter(uint32_t f) {
        const size_t bit = filterBit(f);
        m_filter[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    }

    void setCapacity(uint32_t n) {
        m_capacity = n;
        m_reciprocal = n ? ~uint64_t(0) / n + 1 : 0;
    }

    // n empty slots and room for their hashes and tags in one block; null for none.
    void allocate(uint32_t n) {
        if (n == 0) {
            m_slots = nullptr;
            m_hashes = nullptr;
            m_tags = nullptr;
            m_filter = nullptr;
            return;
        }
        void* block = ::operator new(static_cast<size_t>(n) * (sizeof(Node*) + sizeof(uint32_t)) +
                                     (static_cast<size_t>(n) + mirrored) * sizeof(Tag) + n);
        m_slots = static_cast<Node**>(block);
        memset(m_slots, 0, n * sizeof(Node*));
        m_hashes = reinterpret_cast<uint32_t*>(m_slots + n);
        m_tags = reinterpret_cast<Tag*>(m_hashes + n);
        memset(m_tags, 0, (n + mirrored) * sizeof(Tag));
        m_filter = m_tags + n + mirrored;
        memset(m_filter, 0, n);
    }

    // Growth by 1.5, and by at least one slot so that tiny tables never fill; a table
    // without slots starts at the usual 8.
    uint32_t grownCapacity() const {
        if (m_capacity == 0) return 8;
        const auto grown = static_cast<uint32_t>(static_cast<float>(m_capacity) * 1.5f);
        return grown > m_capacity ? grown : m_capacity + 1;
    }

    // Moves the node of slot i to the first empty slot from its home when that comes
    // before i in probing order (keys are distinct, so only slot i itself holds its key).
    void replace(uint32_t i) {
        uint32_t t = home(m_hashes[i]);
        while (t != i && m_slots[t]) {
            if (++t == m_capacity) t = 0;
        }
        if (t != i) {
            m_slots[t] = m_slots[i];
            m_hashes[t] = m_hashes[i];
            setTag(t, m_tags[i]);
            m_slots[i] = nullptr;
            setTag(i, 0);
        }
    }

    void checkConsistency() const {
        if constexpr (hashMapChecks) validate();
    }

    // Slot i of validate(): its key, stored hash, probe position and tag agree.
    bool validSlot(uint32_t i) const {
        if (m_slots[i] && (m_hashes[i] != hash(m_slots[i]->key) || probe(m_slots[i]->key, m_capacity) != i)) {
            assert(false);
            return false;
        }
        if (m_tags[i] != (m_slots[i] ? tagOf(m_hashes[i]) : 0)) {
            assert(false);
            return false;
        }
        if (m_slots[i] && !inFilter(filterHash(m_slots[i]->key, strlen(m_slots[i]->key)))) {
            assert(false);
            return false;
        }
        return true;
    }

    bool validMirrors() const {
        for (uint32_t i = 0; i < mirrored && m_capacity; ++i) {
            if (m_tags[m_capacity + i] != m_tags[i % m_capacity]) {
                assert(false);
                return false;
            }
        }
        return true;
    }

    // After a lookup or change at slot s: the run of occupied slots from s on, and the whole
    // table at the 1st, 2nd, 4th, 8th ... call (and after every rehash), so that the checks
    // cost a few passes over a table rather than one per access.
    void checkChange(uint32_t s) {
        if constexpr (hashMapChecks) {
            ++m_checkedChanges;
            if ((m_checkedChanges & (m_checkedChanges - 1)) == 0) {
                validate();
                return;
            }
            if (s >= m_capacity) return;
            uint32_t i = s;
            do {
                validSlot(i);
                if (++i == m_capacity) i = 0;
            } while (i != s && m_slots[i]);
            validMirrors();
        } else {
            (void)s;
        }
    }

    // A node for the key, of that length (without its NUL), in room of the store.
    template <class... A>
    Node* makeNode(const char* key, size_t length, const A&... v) {
        return Node::build(m_store.allocate(Node::sizeFor(length)), key, length, v...);
    }

    // Runs the node's destructor and gives its room back to the store.
    void destroyNode(Node* node) {
        const size_t size = Node::sizeFor(strlen(Node::textOf(node)));
        node->~Node();
        m_store.free(node, size);
    }

    void destroyAll() {
        clear();
        ::operator delete(m_slots);
        m_slots = nullptr;
        m_hashes = nullptr;
        m_tags = nullptr;
        m_filter = nullptr;
        setCapacity(0);
    }

    void copyFrom(const HashMap& o) {
        setCapacity(o.m_capacity);
        m_count = o.m_count;
        allocate(m_capacity);
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (o.m_slots[i]) {
                m_slots[i] = makeNode(o.m_slots[i]->key, strlen(o.m_slots[i]->key), o.m_slots[i]->value);
                m_hashes[i] = o.m_hashes[i];
            }
        }
        if (m_capacity) {
            memcpy(m_tags, o.m_tags, (m_capacity + mirrored) * sizeof(Tag));
            memcpy(m_filter, o.m_filter, m_capacity);
        }
    }
};

// Keys, in slot order, of the entries of a pointer map whose value is not null. The
// pointers are the map's own key copies.
template <class T>
std::vector<const char*> getKeys(const HashMap<T*>& map) {
    std::vector<const char*> keys;
    for (const auto& node : map) {
        if (node.value) keys.push_back(node.key);
    }
    return keys;
}

} // namespace base

#undef ENGINE_HASHMAP_PAST_KEY
