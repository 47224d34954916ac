#pragma once

// Map from C strings to values: open addressing with linear probing over an array of
// pointers to individually allocated nodes. A node (its key copy and value) never moves
// while its entry exists; iteration visits the slots in index order.

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// The check of the whole table after every change: set by the build option
// ENGINE_HASHMAP_CHECKS (on in Debug builds, the ones the sanitizer tests run), off in
// optimised builds, where it would make every insertion cost a pass over the table.
#ifndef ENGINE_HASHMAP_CHECKS
#define ENGINE_HASHMAP_CHECKS 0
#endif

namespace base {

inline constexpr bool hashMapChecks = ENGINE_HASHMAP_CHECKS != 0;

template <class V>
class HashMap {
public:
    // A node and its key copy share one heap block: the key text follows the node.
    struct Node {
        char* key;
        V value;

        template <class... A>
        static Node* create(const char* k, const A&... v) {
            const size_t length = strlen(k) + 1;
            void* block = ::operator new(sizeof(Node) + length);
            char* text = static_cast<char*>(block) + sizeof(Node);
            memcpy(text, k, length);
            return new (block) Node(text, v...);
        }
        static void destroy(Node* node) {
            if (!node) return;
            node->~Node();
            ::operator delete(node);
        }

    private:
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
        uint32_t s = probe(key, m_capacity);
        if (s >= m_capacity || !m_slots[s]) {
            if (m_capacity == 0 || 1.5f * static_cast<float>(m_count) > static_cast<float>(m_capacity)) {
                rehash(grownCapacity());
                s = probe(key, m_capacity);
            }
            assert(s < m_capacity && !m_slots[s]);
            m_slots[s] = Node::create(key);
            ++m_count;
        }
        checkConsistency();
        return m_slots[s]->value;
    }

    V& insert(const char* key, const V& value) { return (*this)[key] = value; }

    void erase(const char* key) {
        const uint32_t s = probe(key, m_capacity);
        if (s < m_capacity && m_slots[s]) {
            Node::destroy(m_slots[s]);
            m_slots[s] = nullptr;
            --m_count;
            uint32_t i = s + 1;
            for (; i < m_capacity && m_slots[i]; ++i) replace(i);
            if (i == m_capacity && s > 0) {
                for (uint32_t j = 0; j < s && m_slots[j]; ++j) replace(j);
            }
        }
        checkConsistency();
    }

    void clear() {
        for (uint32_t i = 0; i < m_capacity; ++i) {
            Node::destroy(m_slots[i]);
            m_slots[i] = nullptr;
        }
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

    // Rebuilds the table with n slots; only the slot pointers move. A capacity below the
    // entry count is raised to it, so every node keeps a slot.
    void rehash(uint32_t n) {
        if (n < m_count) n = m_count;
        Node** old = m_slots;
        const uint32_t oldCapacity = m_capacity;
        m_slots = n ? new Node*[n]() : nullptr;
        for (uint32_t i = 0; i < oldCapacity; ++i) {
            if (old[i]) m_slots[probe(old[i]->key, n)] = old[i];
        }
        m_capacity = n;
        delete[] old;
        checkConsistency();
    }

    // Every occupied slot holds a key that probing finds at that slot.
    bool validate() const {
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (m_slots[i] && probe(m_slots[i]->key, m_capacity) != i) {
                assert(false);
                return false;
            }
        }
        return true;
    }

    static uint32_t hash(const char* key) {
        uint32_t h = 0;
        for (const char* c = key; *c; ++c) {
            h = ((h << 7) | (h >> 25)) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*c)));
        }
        return h;
    }

    // The slot holding the key, or the empty slot where it would go, or npos. Walks the
    // current slot array with the given capacity (rehash fills a new array this way).
    uint32_t probe(const char* key, uint32_t capacity) const {
        if (capacity == 0) return npos;
        const uint32_t start = hash(key) % capacity;
        for (uint32_t k = 0; k < capacity; ++k) {
            const uint32_t s = (start + k) % capacity;
            if (!m_slots[s] || keysEqual(m_slots[s]->key, key)) return s;
        }
        return npos;
    }

    static bool keysEqual(const char* a, const char* b) { return strcmp(a, b) == 0; }

private:
    Node** m_slots = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;

    friend iterator;
    friend const_iterator;
    Node* const* slotsEnd() const { return m_slots + m_capacity; }

    // Slot of an existing key, or npos.
    uint32_t slotOf(const char* key) const {
        const uint32_t s = probe(key, m_capacity);
        return s < m_capacity && m_slots[s] ? s : npos;
    }

    // Growth by 1.5, and by at least one slot so that tiny tables never fill; a table
    // without slots starts at the usual 8.
    uint32_t grownCapacity() const {
        if (m_capacity == 0) return 8;
        const auto grown = static_cast<uint32_t>(static_cast<float>(m_capacity) * 1.5f);
        return grown > m_capacity ? grown : m_capacity + 1;
    }

    void replace(uint32_t i) {
        const uint32_t t = probe(m_slots[i]->key, m_capacity);
        if (t != i) {
            m_slots[t] = m_slots[i];
            m_slots[i] = nullptr;
        }
    }

    void checkConsistency() const {
        if constexpr (hashMapChecks) validate();
    }

    void destroyAll() {
        clear();
        delete[] m_slots;
        m_slots = nullptr;
        m_capacity = 0;
    }

    void copyFrom(const HashMap& o) {
        m_capacity = o.m_capacity;
        m_count = o.m_count;
        m_slots = m_capacity ? new Node*[m_capacity]() : nullptr;
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (o.m_slots[i]) m_slots[i] = Node::create(o.m_slots[i]->key, o.m_slots[i]->value);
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
