#pragma once

// The store of a parsed XML document: the parse buffer its names, values, texts and
// comments point into (or, for a caller's buffer, copies of them), the holder counts of its
// strings, its attribute lists and its elements' child arrays. It lives while any string or
// attribute list made from it lives, so strings and elements copied out of a destroyed
// document stay valid. As long as nothing has changed, copied or moved out a part of the
// tree (the store is not touched), every hold on the store is the tree's own, and the
// document frees the store whole instead of visiting each part.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace base {

class XMLStore {
public:
    // Takes the parse buffer, or null when the tree gets copies of the caller's text, and
    // the length of the text, by which it sizes its first blocks. The new store has one
    // hold, the parser's.
    XMLStore(std::unique_ptr<char[]> buffer, size_t textLength) : m_buffer(std::move(buffer)) {
        // A document of small elements needs about as many bytes of child arrays and
        // attribute lists as it has text, and a count for every 16 bytes or so.
        size_t chunk = textLength < minChunk ? minChunk : textLength;
        m_chunkSize = chunk < maxChunk ? chunk : maxChunk;
        const size_t pages = textLength / 16 / (pageSize / sizeof(int32_t)) + 1;
        m_pagesPerBatch = pages < maxPagesPerBatch ? pages : maxPagesPerBatch;
    }
    XMLStore(const XMLStore&) = delete;
    XMLStore& operator=(const XMLStore&) = delete;

    bool ownsText() const { return m_buffer != nullptr; }

    // A holder count set to 1 for a new string; the string holds the store until its count
    // drops to 0.
    int32_t* newCount() {
        if (m_nextCount == m_countsEnd) newPage();
        int32_t* count = m_nextCount++;
        *count = 1;
        ++m_holds;
        return count;
    }

    // The store of a count made by newCount.
    static XMLStore* of(const int32_t* count) {
        return reinterpret_cast<const Page*>(reinterpret_cast<uintptr_t>(count) & ~(pageSize - 1))->store;
    }

    void hold() { ++m_holds; }
    void release() {
        if (--m_holds == 0) delete this;
    }

    // Something outside the parsed tree may now refer into the store, or a part of the tree
    // into the heap: the tree must be taken apart part by part.
    void touch() { m_touched = true; }
    bool touched() const { return m_touched; }
    // Frees the store with whatever its untouched tree still holds.
    void discard() { delete this; }

    // n bytes aligned for pointers, living as long as the store.
    void* allocate(size_t n) {
        uintptr_t at = (reinterpret_cast<uintptr_t>(m_next) + 7) & ~uintptr_t(7);
        if (at + n > reinterpret_cast<uintptr_t>(m_end)) {
            newChunk(n);
            at = reinterpret_cast<uintptr_t>(m_next);
        }
        m_next = reinterpret_cast<char*>(at + n);
        return reinterpret_cast<void*>(at);
    }

    // A NUL-terminated copy of n bytes of s.
    char* copy(const char* s, size_t n) {
        if (static_cast<size_t>(m_end - m_next) < n + 1) newChunk(n + 1);
        char* t = m_next;
        memcpy(t, s, n);
        t[n] = 0;
        m_next += n + 1;
        return t;
    }

private:
    // Counts come in aligned pages whose header leads back to the store; pages are
    // allocated a batch at a time, the first page of each leading to the next batch. The
    // last slot of each page stays unused, so a count is never directly followed by a text:
    // strings made outside a store keep their text right behind their count, and that is
    // how the two kinds are told apart.
    static constexpr uintptr_t pageSize = 4096;
    static constexpr size_t maxPagesPerBatch = 32;
    static constexpr size_t minChunk = 4096, maxChunk = size_t(1) << 20;
    struct Page {
        XMLStore* store;
        Page* next;
    };
    struct Chunk {
        Chunk* next;
    };

    std::unique_ptr<char[]> m_buffer;
    long m_holds = 1;
    bool m_touched = false;
    Page* m_pages = nullptr; // the first page of each batch
    char* m_nextPage = nullptr;
    char* m_pagesEnd = nullptr;
    size_t m_pagesPerBatch = 1;
    int32_t* m_nextCount = nullptr;
    int32_t* m_countsEnd = nullptr;
    Chunk* m_chunks = nullptr;
    char* m_next = nullptr;
    char* m_end = nullptr;
    size_t m_chunkSize = minChunk;

    ~XMLStore() {
        while (m_pages) {
            Page* next = m_pages->next;
            free(m_pages);
            m_pages = next;
        }
        while (m_chunks) {
            Chunk* next = m_chunks->next;
            free(m_chunks);
            m_chunks = next;
        }
    }

    void newPage() {
        if (m_nextPage == m_pagesEnd) {
            auto* batch = static_cast<char*>(aligned_alloc(pageSize, pageSize * m_pagesPerBatch));
            if (!batch) throw std::bad_alloc();
            reinterpret_cast<Page*>(batch)->next = m_pages;
            m_pages = reinterpret_cast<Page*>(batch);
            m_nextPage = batch;
            m_pagesEnd = batch + pageSize * m_pagesPerBatch;
        }
        auto* page = reinterpret_cast<Page*>(m_nextPage);
        m_nextPage += pageSize;
        page->store = this;
        m_nextCount = reinterpret_cast<int32_t*>(page + 1);
        m_countsEnd = reinterpret_cast<int32_t*>(reinterpret_cast<char*>(page) + pageSize) - 1;
    }

    // Chunks start near the text's size and double up to 1 MB, so small documents stay
    // small and large ones make few.
    void newChunk(size_t n) {
        size_t size = m_chunkSize;
        if (size < n + sizeof(Chunk)) size = n + sizeof(Chunk);
        if (m_chunkSize < maxChunk) m_chunkSize *= 2;
        auto* chunk = static_cast<Chunk*>(malloc(size));
        if (!chunk) throw std::bad_alloc();
        chunk->next = m_chunks;
        m_chunks = chunk;
        m_next = reinterpret_cast<char*>(chunk + 1);
        m_end = reinterpret_cast<char*>(chunk) + size;
    }
};

// The attributes of a parsed element in document order, as they were read; a repeated name
// appears again, and the last occurrence counts. Immutable once made, shared by copies of
// the element; each element holding it holds the store.
struct XMLAttributeList {
    struct Entry {
        const char* name;
        const char* value;
    };
    XMLStore* store;
    uint32_t count;

    const Entry* entries() const { return reinterpret_cast<const Entry*>(this + 1); }
    Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }

    const Entry* find(const char* name) const {
        for (uint32_t i = count; i-- > 0;) {
            if (strcmp(entries()[i].name, name) == 0) return &entries()[i];
        }
        return nullptr;
    }
};
static_assert(sizeof(XMLAttributeList) % alignof(XMLAttributeList::Entry) == 0);

} // namespace base
