#pragma once

// Map from C strings to values: open addressing with linear probing over an array of
// pointers to nodes. A node (its key copy and value) never moves while its entry exists;
// iteration visits the slots in index order. The nodes of a map are carved from blocks that
// the map owns, so that they lie together rather than scattered over the heap. Beside the
// slots the map keeps a one-byte tag per slot (0 when the slot is empty, else a set high bit
// and 7 bits of the hash), which a probe reads sixteen slots at a time: it compares the key
// only at the slots whose tag matches, and ends at the first empty one, so a miss mostly reads
// nothing but the tags. The full hash of each occupied slot is kept too, so that growth and
// erasure never hash a key again, and a filter of 8 to 16 bits per slot with one bit set for
// each entry's hash, which a lookup tests before the tags: most absent keys end there.
//
// The hash's steps go a byte at a time. A lookup takes the same hash from the key's words
// instead, computed modulo 2^32 - 1 (where the rotation is a multiplication by 128, so the
// bytes' terms add up independently, 32 bytes at a time): that equals the hash unless a
// step's addition carried past bit 31 (or, for a byte of 128 or more, did not), which about
// one key in two million does. The map keeps the word hashes of the keys it holds whose two
// values differ, and sets their filter bits too: a lookup that finds nothing by a word hash
// among them tries the hash.

// Sections, each opening with a "// ---" line:
//   the node store
//   the map: nodes, iterators and operations
//   the map's tables
//   the byte hash, and what a lookup knows of its key
//   the word hash (x86-64 with SSE2)
//   new entries
//   key lengths, and the hash of a key of known length
//   homes, tags and probes
//   the filter
//   the slot block and growth
//   erasure's re-placement, and the checks
//   nodes
//   getKeys

#include <algorithm>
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

// SSE2, where <base/scan.h> has it (ENGINE_SSE2), reads the tags sixteen at a time. Lookups
// take the hash from the key's words (see below) where SSE2 and 64-bit registers are, unless
// ENGINE_NO_WORD_HASH (the build option ENGINE_VECTOR_PATHS=sse2) keeps them to the hash.
#if defined(ENGINE_SSE2) && defined(__x86_64__) && !defined(ENGINE_NO_WORD_HASH)
#define ENGINE_HASHMAP_WORDS 1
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

#if defined(ENGINE_HASHMAP_WORDS)
// 32 bytes of ones, then 32 of zeros: the 32 bytes from 32 - n on keep the first n bytes of 32.
alignas(64) inline constexpr unsigned char firstBytes[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// --- the node store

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

// --- the map: nodes, iterators and operations

template <class V>
class HashMap {
    using Store = detail::NodeStore<(alignof(V) > 8 ? alignof(V) : 8)>;

public:
    // A node and its key copy share one room of the map's store: the key text follows the
    // node, padded with NULs to whole 16-byte blocks so that keys can be compared a block at a
    // time.
    struct Node {
        char* key;
        V value;

        // The room a node with a key of that length (without its NUL) takes.
        static size_t sizeFor(size_t keyLength) { return Store::roundUp(sizeof(Node) + textRoom(keyLength)); }
        // The key text's room: its bytes and NUL in whole 16-byte blocks.
        static size_t textRoom(size_t keyLength) { return (keyLength + 16) & ~size_t(15); }
        // The node built in room of sizeFor(keyLength).
        template <class... A>
        static Node* build(void* room, const char* k, size_t keyLength, const A&... v) {
            const size_t length = keyLength + 1;
            char* text = static_cast<char*>(room) + sizeof(Node);
            memcpy(text, k, length);
            memset(text + length, 0, textRoom(keyLength) - length);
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
        // At a slot known to be taken.
        struct Taken {};
        IteratorT(MapT* map, Node* const* slot, Taken) : m_slot(slot), m_map(map) {}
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
        const Lookup k = lookupOf(key);
        uint32_t s = slotOf(key, k);
        if (s == npos) s = add(key, k);
        checkChange(s);
        return m_slots[s]->value;
    }

    V& insert(const char* key, const V& value) { return (*this)[key] = value; }

    void erase(const char* key) {
        const uint32_t s = slotOf(key);
        if (s != npos) {
            uint32_t c;
            const char* text = Node::textOf(m_slots[s]);
            if (!m_oddWords.empty() && wordHashDiffers(text, strlen(text), m_hashes[s], c))
                m_oddWords.erase(std::lower_bound(m_oddWords.begin(), m_oddWords.end(), c));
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
        if (m_filter) memset(m_filter, 0, filterWords() * sizeof(uint64_t));
        m_count = 0;
        m_oddWords.clear();
    }

    bool contains(const char* key) const { return slotOf(key) != npos; }
    uint32_t size() const { return m_count; }
    uint32_t capacity() const { return m_capacity; }
    bool empty() const { return m_count == 0; }

    iterator find(const char* key) {
        const uint32_t s = slotOf(key);
        return s == npos ? end() : iterator(this, m_slots + s, typename iterator::Taken());
    }
    const_iterator find(const char* key) const {
        const uint32_t s = slotOf(key);
        return s == npos ? end() : const_iterator(this, m_slots + s, typename const_iterator::Taken());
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
            markFilter(oldHashes[i]);
        }
        for (const uint32_t c : m_oddWords) markFilter(c);
        ::operator delete(oldSlots);
        checkConsistency();
    }

    // Every occupied slot holds a key whose stored hash is right and that probing finds at
    // that slot, and every tag (and its copy past the end) says whether its slot is taken
    // and by which hash, the filter has the bit of every key, and the word hashes kept are
    // those of the keys whose word hash differs, with their filter bits.
    bool validate() const {
        std::vector<uint32_t> odd;
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (!validSlot(i)) return false;
            uint32_t c;
            if (m_slots[i] && wordHashDiffers(m_slots[i]->key, strlen(m_slots[i]->key), m_hashes[i], c)) {
                odd.push_back(c);
                if (!inFilter(c)) {
                    assert(false);
                    return false;
                }
            }
        }
        std::sort(odd.begin(), odd.end());
        if (odd != m_oddWords) {
            assert(false);
            return false;
        }
        return validMirrors();
    }

    static uint32_t hash(const char* key) {
        size_t length;
        return hash(key, length);
    }
    // The hash a lookup probes with first: the key's word hash (see above), or without SSE2
    // its hash.
    static uint32_t lookupHash(const char* key) { return lookupOf(key).hash; }

    // The slot holding the key, or the empty slot where it would go, or npos. Walks the
    // current slot array with the given capacity.
    uint32_t probe(const char* key, uint32_t capacity) const {
        size_t length;
        const uint32_t h = hash(key, length);
        return probe(key, h, length, capacity);
    }

    static bool keysEqual(const char* a, const char* b) { return strcmp(a, b) == 0; }

    // --- the map's tables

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
    // A power of two of filter bits, at least 8 per slot, in words after the slots in the same
    // block; the filter bit of a hash is given by its top bits past m_filterShift, once mixed.
    uint64_t* m_filter = nullptr;
    uint32_t m_filterShift = 0;
    // The word hashes, in order, of the entries whose key's word hash differs from its hash.
    std::vector<uint32_t> m_oddWords;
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

    // --- the byte hash, and what a lookup knows of its key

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

    // What a lookup knows of its key: its length, the hash it probes with (its word hash, or
    // without SSE2 its hash) and, where inBlocks is set, the key's first 32 bytes with those
    // from its NUL on cleared: when they lie in the key's page and the key is shorter.
    struct Lookup {
        size_t length;
        uint32_t hash;
#if defined(ENGINE_HASHMAP_WORDS)
        bool inBlocks;
        __m128i low, high;
#endif
    };
    ENGINE_HASHMAP_PAST_KEY
    static Lookup lookupOf(const char* key) {
        Lookup k;
#if defined(ENGINE_HASHMAP_WORDS)
        if (blockLookup(key, k)) return k;
        if (!k.length) k.length = keyLength(key);
#else
        k.length = keyLength(key);
#endif
        k.hash = lookupHashOf(key, k.length);
        return k;
    }
#if defined(ENGINE_HASHMAP_WORDS)
    static constexpr bool lookupHashIsHash = false;
#else
    static constexpr bool lookupHashIsHash = true;
#endif
    // The hash a lookup of the key of that length probes with.
    static uint32_t lookupHashOf(const char* key, size_t length) {
#if defined(ENGINE_HASHMAP_WORDS)
        return wordHashOf(key, length);
#else
        return hashOfLength(key, length);
#endif
    }

#if defined(ENGINE_HASHMAP_WORDS)
    // The key's blocks and word hash into k, with its length: false when its blocks are not
    // read, with its length where that is known, else 0.
    ENGINE_HASHMAP_PAST_KEY
    static bool blockLookup(const char* key, Lookup& k) {
        k.inBlocks = false;
        k.length = 0;
        if (offsetInPage(key) > pageSize - blockPair) return false;
        // The compiler is not to judge these reads by the bounds of a key it can see (a
        // literal's, say): they stay inside the key's page.
        const char* text = key;
        __asm__("" : "+r"(text));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16));
        const __m128i zero = _mm_setzero_si128();
        const uint32_t nul = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
                             static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16;
        if (!nul) return false;
        k.length = static_cast<size_t>(__builtin_ctz(nul));
        const unsigned char* keep = detail::firstBytes + 32 - k.length;
        k.low = _mm_and_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep)));
        k.high = _mm_and_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + 16)));
        k.inBlocks = true;
        k.hash = wordHash(k.low, k.high, k.length);
        return true;
    }
#endif

    // --- the word hash (x86-64 with SSE2)

#if defined(ENGINE_HASHMAP_WORDS)
    // Modulo M = 2^32 - 1 a rotation by 7 is a multiplication by 128, so the hash of a key of
    // n bytes is the sum of each signed byte s_j times 128^(n - 1 - j), plus one for each step
    // whose addition carried out of bit 31 (for a negative byte: did not): the word hash is
    // that sum without them, from 0 to M (which both stand for 0). 128^32 = 2^224 is 1, so a
    // byte's weight depends only on its distance from the key's end modulo 32: the key's
    // bytes are taken in 32-byte windows back from its end, and the n mod 32 before them.

    // The sum modulo M of the 32 bytes of a and b, each b_i below 128, times 2^-(7i + 15):
    // each 4 bytes q = 0 .. 7, k_0 .. k_3, give Q_q = k_0 2^21 + k_1 2^14 + k_2 2^7 + k_3 in
    // two merges of neighbours, weighed 2^(28 + 4q) modulo M.
    static uint32_t windowOfLetters(__m128i a, __m128i b) {
        const auto quads = [](__m128i x) {
            x = _mm_add_epi16(_mm_srli_epi16(_mm_slli_epi16(x, 8), 1), _mm_srli_epi16(x, 8));
            return _mm_madd_epi16(x, _mm_set1_epi32(0x00014000));
        };
        return weighed(quads(a), quads(b));
    }
    // The same sum of signed bytes, plus extra: the merges shift with the sign, and as the
    // products take Q_q unsigned, each has 2^29 more, 0x22222222 in all, taken off again.
    static uint32_t windowOfBytes(__m128i a, __m128i b, uint32_t extra) {
        const __m128i more = _mm_set1_epi32(1 << 29);
        return plus(weighed(_mm_add_epi32(signedQuads(a), more), _mm_add_epi32(signedQuads(b), more)),
                    ~0x22222222u + extra); // ~x is M - x
    }
    // The Q_q of 16 signed bytes, each of a size below 2^28.1.
    static __m128i signedQuads(__m128i x) {
        x = _mm_add_epi16(_mm_srai_epi16(_mm_slli_epi16(x, 8), 1), _mm_srai_epi16(x, 8));
        return _mm_madd_epi16(x, _mm_set1_epi32(0x00014000));
    }
    // The sum modulo M of the quads of qa (q = 0 .. 3) and qb (4 .. 7), each below 2^30, times
    // 2^(28 + 4q): for q = 0, 2 | 1, 3 | 4, 6 | 5, 7 each below 2^29, so each product is below
    // 2^59.
    static uint32_t weighed(__m128i qa, __m128i qb) {
        const auto times = [](__m128i x, int e0, int e1) {
            return _mm_mul_epu32(x, _mm_set_epi64x(int64_t(1) << e1, int64_t(1) << e0));
        };
        const __m128i z =
            _mm_add_epi64(_mm_add_epi64(times(qa, 28, 4), times(_mm_srli_epi64(qa, 32), 0, 8)),
                          _mm_add_epi64(times(qb, 12, 20), times(_mm_srli_epi64(qb, 32), 16, 24)));
        const uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(z)) +
                             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(z, z)));
        // The sum, below 2^62, folded to 32 bits.
        return plus(static_cast<uint32_t>(sum), static_cast<uint32_t>(sum >> 32));
    }
    // The window's sum; where its first byte is the key's and negative, the step adding it to
    // 0 did not carry, so its term has one more: 2^-15, which is 2^17.
    static uint32_t window(__m128i a, __m128i b, bool keyStart) {
        if (!_mm_movemask_epi8(_mm_or_si128(a, b))) return windowOfLetters(a, b);
        const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(a)) & 0x80;
        return windowOfBytes(a, b, keyStart ? first << 10 : 0);
    }
    // x + y modulo M, for x and y from 0 to M: a carry out of 32 bits is 2^32, that is 1.
    static uint32_t plus(uint32_t x, uint32_t y) {
        uint32_t s;
        const bool carry = __builtin_add_overflow(x, y, &s);
        return s + carry;
    }
    static uint32_t rotated(uint32_t x, size_t by) {
        const unsigned r = static_cast<unsigned>(by) & 31;
        return (x << r) | (x >> ((32 - r) & 31));
    }
    static __m128i block(const char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    // The word hash of a key of n < 32 bytes whose first 32 bytes, with those from its NUL on
    // cleared, are a and b.
    static uint32_t wordHash(__m128i a, __m128i b, size_t n) {
        return rotated(window(a, b, true), 7 * n + 8);
    }

    // The word hash of the key of length n. Its reads stay inside the key, a short one's in
    // a copy.
    static uint32_t wordHashOf(const char* key, size_t n) {
        if (n < blockPair) {
            alignas(16) char text[blockPair] = {};
            memcpy(text, key, n);
            return wordHash(block(text), block(text + 16), n);
        }
        // The whole windows have the same weights: their quads are added up, seven windows'
        // at most in 32 bits, and weighed with 2^31 more each, 0x88888888 in all.
        const size_t first = n % blockPair;
        uint32_t x = 0;
        const char* p = key + first;
        for (size_t left = n / blockPair; left;) {
            __m128i qa = _mm_set1_epi32(int32_t(0x80000000u)), qb = qa;
            for (const char* end = p + blockPair * std::min<size_t>(left, 7); p != end; p += blockPair) {
                qa = _mm_add_epi32(qa, signedQuads(block(p)));
                qb = _mm_add_epi32(qb, signedQuads(block(p + 16)));
            }
            left -= std::min<size_t>(left, 7);
            x = plus(x, plus(weighed(qa, qb), ~0x88888888u));
        }
        if (!first) {
            x = plus(x, (static_cast<uint32_t>(static_cast<unsigned char>(*key)) & 0x80) << 10);
        } else {
            const unsigned char* keep = detail::firstBytes + 32 - first;
            const __m128i a = _mm_and_si128(block(key), block(reinterpret_cast<const char*>(keep)));
            const __m128i b = _mm_and_si128(block(key + 16), block(reinterpret_cast<const char*>(keep + 16)));
            x = plus(x, rotated(window(a, b, true), 7 * first));
        }
        return rotated(x, 8);
    }

    // Whether a node's key text, in its 16-byte blocks, is the lookup's key of that
    // length, whose first 32 bytes are low and high.
    static bool sameText(const char* text, __m128i low, __m128i high, size_t length) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(first, low)) != 0xFFFF) return false;
        // A longer key's first 16 bytes are not NULs: nor are the node's, whose text then has
        // a second block.
        if (length < 16) return true;
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(second, high)) == 0xFFFF;
    }
#endif

    // --- new entries

    // Whether the key of that length, whose hash is h, has a lookup hash that differs from
    // it: then that, into c.
    static bool wordHashDiffers(const char* key, size_t length, uint32_t h, uint32_t& c) {
        c = lookupHashOf(key, length);
        return c != h;
    }
    // A new entry for the absent key; its slot.
    uint32_t add(const char* key, const Lookup& k) {
        const uint32_t h = lookupHashIsHash ? k.hash : hashOfLength(key, k.length);
        if (m_capacity == 0 || 1.5f * static_cast<float>(m_count) > static_cast<float>(m_capacity))
            rehash(grownCapacity());
        const uint32_t s = freeSlot(h); // the key is absent, so the first empty slot from its home
        m_slots[s] = makeNode(key, k.length);
        m_hashes[s] = h;
        setTag(s, tagOf(h));
        markFilter(h);
        if (k.hash != h) addOddWord(k.hash);
        ++m_count;
        return s;
    }
    // A new entry's key has the word hash c, which differs from its hash.
    void addOddWord(uint32_t c) {
        m_oddWords.insert(std::upper_bound(m_oddWords.begin(), m_oddWords.end(), c), c);
        markFilter(c);
    }

    // --- key lengths, and the hash of a key of known length

    // The key's length: for a key shorter than 64 bytes from 16-byte blocks (two, then two
    // more for a longer key), else from the library.
    ENGINE_HASHMAP_PAST_KEY
    static size_t keyLength(const char* key) {
#if defined(ENGINE_SSE2)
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

#if defined(ENGINE_SSE2)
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

    // --- homes, tags and probes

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
#if defined(ENGINE_SSE2)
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

    // Slot of an existing key, or npos. Keys not read in blocks take a path of their own.
    uint32_t slotOf(const char* key) const {
        if (m_capacity == 0) return npos;
#if defined(ENGINE_HASHMAP_WORDS)
        Lookup k;
        if (blockLookup(key, k)) return slotOfBlocks(key, k.length, k.hash, k.low, k.high);
#endif
        return slotOfKey(key);
    }
    uint32_t slotOf(const char* key, const Lookup& k) const {
        if (m_capacity == 0) return npos;
#if defined(ENGINE_HASHMAP_WORDS)
        if (k.inBlocks) return slotOfBlocks(key, k.length, k.hash, k.low, k.high);
#endif
        return slotOfText(key, k.length, k.hash);
    }
    [[gnu::noinline]] uint32_t slotOfKey(const char* key) const {
        const size_t length = keyLength(key);
        return slotOfText(key, length, lookupHashOf(key, length));
    }
    // The slot of the key of that length and lookup hash v that same() takes for the key.
    // Every key's lookup hash has its filter bit.
    template <class Same>
    uint32_t slotOfLookupHash(const char* key, size_t length, uint32_t v, Same same) const {
        if (!inFilter(v)) return npos;
        const uint32_t s = slotOfHash(v, same);
        return s != npos || m_oddWords.empty() ? s : slotOfOddKey(key, length, v);
    }
    uint32_t slotOfText(const char* key, size_t length, uint32_t v) const {
        return slotOfLookupHash(key, length, v,
                                [key, length](const char* text) { return sameKey(text, key, length); });
    }
#if defined(ENGINE_HASHMAP_WORDS)
    // The key's first 32 bytes are low and high.
    uint32_t slotOfBlocks(const char* key, size_t length, uint32_t v, __m128i low, __m128i high) const {
        return slotOfLookupHash(key, length, v, [low, high, length](const char* text) {
            return sameText(text, low, high, length);
        });
    }
#endif
    // A key not found by its word hash, while the map holds keys whose word hash differs from
    // their hash: when its word hash is one of theirs, it is looked for by its hash.
    [[gnu::noinline]] uint32_t slotOfOddKey(const char* key, size_t length, uint32_t v) const {
        if (!std::binary_search(m_oddWords.begin(), m_oddWords.end(), v)) return npos;
        const uint32_t h = hashOfLength(key, length);
        if (h == v || !inFilter(h)) return npos;
        return slotOfHash(h, [&](const char* text) { return sameKey(text, key, length); });
    }
    // Slot of an existing key of that hash that same() takes for the key, or npos; a miss
    // mostly reads only tags.
    template <class Same>
    uint32_t slotOfHash(uint32_t h, Same same) const {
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
                    if (same(Node::textOf(m_slots[t]))) return t;
                    match &= match - 1;
                }
            }
            if (g.empty) return npos;
            s = wrap(s + groupSize);
        }
        return npos;
    }

    // --- the filter

    // The filter bit of a hash: its word and its bit in the word.
    uint32_t filterBit(uint32_t h) const {
        return (h * 0x85EBCA6Bu) >> m_filterShift;
    }
    bool inFilter(uint32_t h) const {
        const uint32_t bit = filterBit(h);
        return (m_filter[bit >> 6] >> (bit & 63)) & 1;
    }
    void markFilter(uint32_t h) {
        const uint32_t bit = filterBit(h);
        m_filter[bit >> 6] |= uint64_t(1) << (bit & 63);
    }
    // The filter's words for the shift.
    size_t filterWords() const {
        return (size_t(1) << (32 - m_filterShift)) / 64;
    }
    // The shift for n slots: 2^(32 - shift) bits, at least 8 n and 64.
    static uint32_t filterShiftFor(uint32_t n) {
        uint32_t bits = 6;
        while (bits < 32 && (uint64_t(1) << bits) < 8 * uint64_t(n)) ++bits;
        return 32 - bits;
    }

    // --- the slot block and growth

    void setCapacity(uint32_t n) {
        m_capacity = n;
        m_reciprocal = n ? ~uint64_t(0) / n + 1 : 0;
    }

    // n empty slots and room for the filter, their hashes and tags in one block; null for none.
    void allocate(uint32_t n) {
        if (n == 0) {
            m_slots = nullptr;
            m_filter = nullptr;
            m_hashes = nullptr;
            m_tags = nullptr;
            m_filterShift = 0;
            return;
        }
        m_filterShift = filterShiftFor(n);
        const size_t words = filterWords();
        void* block =
            ::operator new(static_cast<size_t>(n) * (sizeof(Node*) + sizeof(uint32_t)) +
                           words * sizeof(uint64_t) + (static_cast<size_t>(n) + mirrored) * sizeof(Tag));
        m_slots = static_cast<Node**>(block);
        memset(m_slots, 0, n * sizeof(Node*));
        m_filter = reinterpret_cast<uint64_t*>(m_slots + n);
        memset(m_filter, 0, words * sizeof(uint64_t));
        m_hashes = reinterpret_cast<uint32_t*>(m_filter + words);
        m_tags = reinterpret_cast<Tag*>(m_hashes + n);
        memset(m_tags, 0, (n + mirrored) * sizeof(Tag));
    }

    // Growth by 1.5, and by at least one slot so that tiny tables never fill; a table
    // without slots starts at the usual 8.
    uint32_t grownCapacity() const {
        if (m_capacity == 0) return 8;
        const auto grown = static_cast<uint32_t>(static_cast<float>(m_capacity) * 1.5f);
        return grown > m_capacity ? grown : m_capacity + 1;
    }

    // --- erasure's re-placement, and the checks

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
        if (m_slots[i] && !inFilter(m_hashes[i])) {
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

    // --- nodes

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
        m_filter = nullptr;
        m_hashes = nullptr;
        m_tags = nullptr;
        setCapacity(0);
    }

    void copyFrom(const HashMap& o) {
        setCapacity(o.m_capacity);
        m_count = o.m_count;
        m_oddWords = o.m_oddWords;
        allocate(m_capacity);
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (o.m_slots[i]) {
                m_slots[i] = makeNode(o.m_slots[i]->key, strlen(o.m_slots[i]->key), o.m_slots[i]->value);
                m_hashes[i] = o.m_hashes[i];
            }
        }
        if (m_capacity) {
            memcpy(m_tags, o.m_tags, (m_capacity + mirrored) * sizeof(Tag));
            memcpy(m_filter, o.m_filter, filterWords() * sizeof(uint64_t));
        }
    }
};

// --- getKeys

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
