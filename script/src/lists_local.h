#pragma once

// The growable lists of a record: elements in room of the list's own (or of the block that
// holds it) until they outgrow it, then in one heap block that grows by doubling.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace script {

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

} // namespace script
