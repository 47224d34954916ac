#pragma once

// The one holder of a reference on a reference-counted object. Types differ in what their last
// release does: RefTraits<T> gives a type's rule. By default addRef() takes a reference and
// release() gives it up, the object deleting itself at its last one; a type whose release
// leaves the deleting to the holder specialises RefTraits.

#include <utility>

namespace base {

template <class T>
struct RefTraits {
    static void addRef(T* object) { object->addRef(); }
    static void release(T* object) { object->release(); }
};

template <class T>
class Ref {
public:
    Ref() = default;
    // Takes a new reference on the object (none for null).
    explicit Ref(T* object) : m_object(object) {
        if (m_object) RefTraits<T>::addRef(m_object);
    }
    Ref(const Ref& other) : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~Ref() { reset(); }

    Ref& operator=(const Ref& other) {
        reset(other.m_object);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    // Holds the new object (taking its reference first, so that resetting to the object held
    // keeps it) and gives up the old one.
    void reset(T* object = nullptr) {
        if (object) RefTraits<T>::addRef(object);
        T* old = std::exchange(m_object, object);
        if (old) RefTraits<T>::release(old);
    }

    // Holds the object on a reference the caller already has (a new object's first one).
    void adopt(T* object) {
        T* old = std::exchange(m_object, object);
        if (old) RefTraits<T>::release(old);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

} // namespace base
