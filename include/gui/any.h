/*
 * Both types are values that own a single heap allocation: a copy duplicates it, a move hands it
 * over and leaves the source empty. Any keeps its content behind a small virtual interface that
 * can clone, compare and name it. Reading goes the other way: the caller names a type, and the
 * content is handed out only on an exact match. Texts given to an Any become a String, and
 * comparisons apply the same mapping.
 */
#pragma once

// The GUI's owning string, which stores an empty text as null, and the type-erased value that
// list items, tree nodes and table cells carry.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace gui {

class String {
public:
    String() = default;
    String(const char* text);
    // At most maxLength bytes of text.
    String(const char* text, size_t maxLength);
    String(const String& other) : String(other.text.get()) {}
    String(String&& other) noexcept : text(std::move(other.text)) {}
    ~String() = default;

    void set(const char* text);
    String& operator=(const char* s) {
        set(s);
        return *this;
    }
    String& operator=(const String& other) {
        set(other.text.get());
        return *this;
    }
    String& operator=(String&& other) noexcept {
        if (this != &other) text = std::move(other.text);
        return *this;
    }

    const char* c_str() const { return text ? text.get() : ""; }
    // Null for an empty text, unlike c_str(), which then gives "".
    operator const char*() const { return text.get(); }
    // The second test catches a text whose first byte was set to zero through operator[].
    bool empty() const { return !text || !text[0]; }
    size_t length() const;
    char& operator[](unsigned index) { return text[index]; }
    char operator[](unsigned index) const { return text[index]; }
    String operator+(const char* s) const;
    String& operator+=(const char* s);
    bool operator==(const String& other) const;
    bool operator==(const char* other) const;

private:
    std::unique_ptr<char[]> text;
};

class Any {
public:
    class AnyValue {
    public:
        virtual AnyValue* clone() const = 0;
        virtual const std::type_info& type() const = 0;
        virtual ~AnyValue() = default;
        virtual bool equals(const Any& other) const = 0;
    };

    // T needs a copy constructor and operator==, even if no caller compares, because the virtual
    // functions use both.
    template <class T>
    class AnyValueT : public AnyValue {
    public:
        explicit AnyValueT(const T& v) : value(v) {}
        AnyValue* clone() const override { return new AnyValueT(value); }
        const std::type_info& type() const override { return typeid(T); }
        bool equals(const Any& other) const override {
            const T* o = other.get<T>();
            return o && *o == value;
        }
        T value;
    };

    Any() = default;
    template <class T>
    Any(const T& v) requires(!std::is_same_v<std::decay_t<T>, Any>) : value(new AnyValueT<Stored<T>>(v)) {}
    Any(const char* text) : value(new AnyValueT<String>(String(text))) {}
    Any(const Any& other) : value(other.value ? other.value->clone() : nullptr) {}
    Any(Any&& other) noexcept = default;
    Any& operator=(const Any& other) {
        // The clone is made before reset drops the old value, so a throwing copy leaves this one
        // unchanged.
        if (this != &other) value.reset(other.value ? other.value->clone() : nullptr);
        return *this;
    }
    Any& operator=(Any&& other) noexcept = default;
    ~Any() = default;

    bool empty() const { return !value; }
    template <class T>
    bool is() const {
        return value && value->type() == typeid(T);
    }
    // The type check makes the static_cast valid. Nothing is converted: an Any holding the int 5
    // gives null for get<float>(), and a text is found as String, not as const char*. The pointer
    // lasts until the Any is assigned or destroyed.
    template <class T>
    T* get() const {
        return is<T>() ? &static_cast<AnyValueT<T>*>(value.get())->value : nullptr;
    }
    // May return fallback itself, so a reference kept from a temporary fallback dangles after the
    // statement.
    template <class T>
    const T& get(const T& fallback) const {
        const T* v = get<T>();
        return v ? *v : fallback;
    }
    template <class T>
    bool operator==(const T& v) const requires(!std::is_same_v<T, Any>) {
        const Stored<T>* held = get<Stored<T>>();
        return held && *held == v;
    }
    template <class T>
    bool operator!=(const T& v) const requires(!std::is_same_v<T, Any>) {
        return !(*this == v);
    }
    bool operator==(const Any& other) const {
        // Two empty values are equal; an empty one never equals a filled one.
        if (!value || !other.value) return !value && !other.value;
        return value->equals(other);
    }
    bool operator!=(const Any& other) const { return !(*this == other); }

private:
    // Texts are held as String.
    template <class T>
    using Stored =
        std::conditional_t<std::is_convertible_v<T, const char*> && !std::is_same_v<T, String>, String, T>;

    std::unique_ptr<AnyValue> value;
};

} // namespace gui
