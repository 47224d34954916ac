#pragma once

// What the readers of resource, material and model files share: the resources they add to,
// the files being read (to end cycles), and the loader that frees what files declared in
// managers without a loader of their own.

#include <base/resourcemanager.h>

namespace base {

class Resources;

// The resources of the innermost scope, else Resources::getInstance().
Resources* readerResources();

// Marks a file or material name as being read for the guard's life. ok is false (after an
// "Error: ..." line) when it is being read already or files nest too deeply.
class ReadingGuard {
public:
    ReadingGuard(const char* path, const char* what);
    ReadingGuard(const ReadingGuard&) = delete;
    ReadingGuard& operator=(const ReadingGuard&) = delete;
    ~ReadingGuard();
    bool ok() const { return m_ok; }

    static constexpr int maxDepth = 32;

private:
    bool m_ok = false;
};

// Loads nothing; destroys by deleting.
template <class T>
class OwningLoader : public ResourceLoader<T> {
public:
    T* load(const char*, ResourceManager<T>*) override { return nullptr; }
    void destroy(T* resource) override { delete resource; }
};

// One per type, never destroyed, so that managers may use it until the very end.
template <class T>
ResourceLoader<T>* owningLoader() {
    static auto* loader = new OwningLoader<T>;
    return loader;
}

// The attribute's text; def for a missing attribute or one without a value.
class XMLElement;
const char* attributeText(const XMLElement& e, const char* name, const char* def = "");

} // namespace base
