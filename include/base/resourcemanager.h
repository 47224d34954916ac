#pragma once

// Per-type caches of named resources. A manager remembers every name it has seen: loaded
// resources are handed out again, failed names are never tried twice, several names may
// share one resource, and file names are resolved against the manager's search paths.

#include <base/file.h>
#include <base/hashmap.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace base {

template <class T>
class ResourceManager;

// Turns names into resources of one type and destroys them again.
template <class T>
class ResourceLoader {
public:
    virtual ~ResourceLoader() = default;
    // A new object, or null when the name cannot be loaded (the loader prints why).
    virtual T* load(const char* name, ResourceManager<T>* manager) = 0;
    // Loads again and moves the new state into the existing object.
    virtual bool reload(const char* /*name*/, T* /*existing*/, ResourceManager<T>* /*manager*/) {
        return false;
    }
    virtual void destroy(T* resource) = 0;
    // One step of work on the main thread.
    virtual uint64_t update() { return 0; }
    // One step of work on a background thread.
    virtual void backgroundWork() {}
};

class ResourceManagerBase {
public:
    ResourceManagerBase() = default;
    ResourceManagerBase(const ResourceManagerBase&) = delete;
    ResourceManagerBase& operator=(const ResourceManagerBase&) = delete;
    virtual ~ResourceManagerBase();

    // Appends a copy; null and empty paths are ignored.
    void addPath(const char* path) { m_paths.add(path); }
    const SearchPath& getPaths() const { return m_paths; }

    // Finds a readable regular file: the name itself when there are no search paths, else
    // "path/name" for each path in order. out receives the path found. A candidate that
    // does not fit in size bytes is never tried.
    bool findFile(const char* name, char* out, size_t size) const;

protected:
    SearchPath m_paths;
};

template <class T>
class ResourceManager : public ResourceManagerBase {
public:
    // Count of a name whose load failed.
    static constexpr int FAILED = -999;

    struct Entry {
        T* resource = nullptr;
        int count = 0;
        ResourceLoader<T>* loader = nullptr;
        std::string key;        // the name the entry was created under
        int names = 0;          // how many names of the map lead here
        bool handedOut = false; // some caller got the resource and may still use it
    };

    class Iterator {
    public:
        using MapIterator = typename HashMap<Entry*>::const_iterator;
        explicit Iterator(MapIterator it) : m_it(it) {}
        bool operator!=(const Iterator& o) const { return m_it != o.m_it; }
        std::pair<const char*, T*> operator*() const { return {m_it->key, m_it->value->resource}; }
        Iterator operator++(int) {
            Iterator old = *this;
            ++m_it;
            return old;
        }
        Iterator& operator++() {
            ++m_it;
            return *this;
        }

    private:
        MapIterator m_it;
    };

    ResourceManager() : m_map(8) {}
    ~ResourceManager() override;

    void setDefaultLoader(ResourceLoader<T>* loader) { m_defaultLoader = loader; }
    ResourceLoader<T>* getDefaultLoader() const { return m_defaultLoader; }

    // The resource of that name, loaded on first use; null for a null, empty or failed name.
    T* get(const char* name);
    // Like get, but never loads.
    T* getIfLoaded(const char* name);
    // Binds the name to the resource. loader reloads and destroys it (null: the default
    // loader destroys it). A resource held already under another name makes an alias.
    void add(const char* name, T* resource, ResourceLoader<T>* loader = nullptr, int count = 1);
    // Loads the resource again into the existing object through its loader.
    int reload(const char* name);
    // Gives up one reference; true when the entry no longer holds its resource.
    bool release(Entry* entry, bool force);

    // The first name, in map order, that holds the resource.
    const char* getName(const T* resource) const;
    // The entry a name leads to, for inspection; null for an unknown name.
    const Entry* getEntry(const char* name) const;
    size_t size() const { return m_map.size(); }

    Iterator begin() const { return Iterator(m_map.begin()); }
    Iterator end() const { return Iterator(m_map.end()); }

private:
    HashMap<Entry*> m_map;
    // Every entry made, also those no name leads to any more: a resource someone was given
    // stays alive in them until the manager goes.
    std::vector<Entry*> m_entries;
    ResourceLoader<T>* m_defaultLoader = nullptr;

    Entry* find(const char* name) const { return m_map.get(name, nullptr); }
    Entry* makeEntry(const char* name, T* resource, ResourceLoader<T>* loader, int count) {
        Entry* e = new Entry;
        e->resource = resource;
        e->count = count;
        e->loader = loader;
        e->key = name;
        m_entries.push_back(e);
        return e;
    }
    void bind(const char* name, Entry* e) {
        m_map[name] = e;
        ++e->names;
    }
    void unbind(const char* name, Entry* e) {
        m_map.erase(name);
        --e->names;
    }
    void destroyResource(Entry* e) {
        if (ResourceLoader<T>* loader = e->loader ? e->loader : m_defaultLoader) loader->destroy(e->resource);
        e->resource = nullptr;
        e->count = 0;
    }
};

template <class T>
ResourceManager<T>::~ResourceManager() {
    for (const auto& node : m_map) release(node.value, true);
    // Then what only retired entries still hold.
    for (Entry* e : m_entries) release(e, true);
    for (Entry* e : m_entries) delete e;
}

template <class T>
T* ResourceManager<T>::get(const char* name) {
    if (!name || !*name) return nullptr;
    if (Entry* e = find(name)) {
        if (e->count == FAILED) return nullptr;
        ++e->count;
        if (!e->resource && e->loader) {
            // Entries are never freed before the manager, so e survives whatever the
            // loader does to the map meanwhile.
            T* loaded = e->loader->load(name, this);
            if (!e->resource) e->resource = loaded;
        }
        if (e->resource) e->handedOut = true;
        return e->resource;
    }
    if (!m_defaultLoader) return nullptr;
    T* loaded = m_defaultLoader->load(name, this);
    if (!loaded) {
        if (!find(name)) bind(name, makeEntry(name, nullptr, nullptr, FAILED));
        return nullptr;
    }
    add(name, loaded, m_defaultLoader, 0);
    if (Entry* e = find(name)) e->handedOut = true;
    return loaded;
}

template <class T>
T* ResourceManager<T>::getIfLoaded(const char* name) {
    if (!name || !*name) return nullptr;
    Entry* e = find(name);
    if (!e || e->count == FAILED) return nullptr;
    ++e->count;
    if (e->resource) e->handedOut = true;
    return e->resource;
}

template <class T>
void ResourceManager<T>::add(const char* name, T* resource, ResourceLoader<T>* loader, int count) {
    if (!name || !*name) return;
    if (Entry* old = find(name)) {
        // Binding a name to what it holds already must not destroy it first.
        if (resource && old->resource == resource) return;
        release(old, false);
        unbind(name, old);
    }
    if (resource) {
        for (Entry* e : m_entries) {
            if (e->resource == resource) {
                bind(name, e);
                return;
            }
        }
    }
    bind(name, makeEntry(name, resource, loader, count));
}

template <class T>
int ResourceManager<T>::reload(const char* name) {
    if (!name || !*name) return 0;
    Entry* e = find(name);
    if (!e || !e->loader || !e->resource) return 0;
    return e->loader->reload(name, e->resource, this) ? 1 : 0;
}

template <class T>
bool ResourceManager<T>::release(Entry* entry, bool force) {
    if (!entry || entry->count == FAILED || !entry->resource) return true;
    --entry->count;
    if (!force && entry->count <= 0 && entry->handedOut) {
        // Its holders never give it back: keep it until the manager goes.
        if (entry->count < 0) entry->count = 0;
        return false;
    }
    if (force || entry->count <= 0) {
        destroyResource(entry);
        return true;
    }
    return false;
}

template <class T>
const char* ResourceManager<T>::getName(const T* resource) const {
    if (!resource) return nullptr;
    for (const auto& node : m_map) {
        if (node.value->resource == resource) return node.key;
    }
    return nullptr;
}

template <class T>
const typename ResourceManager<T>::Entry* ResourceManager<T>::getEntry(const char* name) const {
    return name ? find(name) : nullptr;
}

} // namespace base
