#pragma once

// Shared callback handle. Copies of a bound handle point to one heap target and one
// reference count; the target is destroyed by the release that brings the count to 0.
// The count is a plain int: handles belong to the main thread.

#include <cassert>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

template <class Signature>
class Delegate;

template <class R, class... Args>
class Delegate<R(Args...)> {
public:
    // A callable target; created by the bind operations, destroyed by the last release.
    class Base {
    public:
        virtual R call(Args... args) = 0;
        virtual ~Base() = default;
    };

    // A member function of an object; the object is not owned.
    template <class T>
    class Member : public Base {
    public:
        using Method = R (T::*)(Args...);
        Member(T* object, Method method) : m_object(object), m_method(method) {}
        R call(Args... args) override { return (m_object->*m_method)(std::forward<Args>(args)...); }

        T* m_object;
        Method m_method;
    };

    // A copy of a function object: a function pointer or a lambda, capturing or not.
    template <class F>
    class Static : public Base {
    public:
        explicit Static(F function) : m_function(std::move(function)) {}
        R call(Args... args) override { return m_function(std::forward<Args>(args)...); }

        F m_function;
    };

    // Values fixed at binding time, one level per value; the innermost level makes the call
    // with the values in their declared order.
    template <class... A>
    struct ArgList {
        template <class T, class M, class... Done>
        R invoke(T* object, M method, const Done&... done) const {
            return (object->*method)(done...);
        }
    };
    template <class A0, class... A>
    struct ArgList<A0, A...> {
        explicit ArgList(A0 first, A... rest) : m_value(std::move(first)), m_rest(std::move(rest)...) {}

        template <class T, class M, class... Done>
        R invoke(T* object, M method, const Done&... done) const {
            return m_rest.invoke(object, method, done..., m_value);
        }

        A0 m_value;
        ArgList<A...> m_rest;
    };

    // A member function called with the bound values instead of the call's own arguments.
    template <class T, class M, class... A>
    class ArgWrapperM : public Base {
    public:
        ArgWrapperM(T* object, M method, A... values)
            : m_object(object), m_method(method), m_args(std::move(values)...) {}
        R call(Args...) override { return m_args.invoke(m_object, m_method); }

        T* m_object;
        M m_method;
        ArgList<A...> m_args;
    };

    Delegate() = default;
    Delegate(const Delegate& other) : m_target(other.m_target), m_refs(other.m_refs) {
        if (m_refs) ++*m_refs;
    }
    ~Delegate() { release(); }

    Delegate& operator=(const Delegate& other) {
        if (&other == this) return *this;
        // Take the new reference first: releasing ours may destroy what holds `other`.
        Base* target = other.m_target;
        int* refs = other.m_refs;
        if (refs) ++*refs;
        release();
        m_target = target;
        m_refs = refs;
        return *this;
    }
    // Only the constant 0 is meant: empties the handle.
    Delegate& operator=(int) {
        clear();
        return *this;
    }
    template <class F>
    Delegate& operator=(F function) requires(!std::is_same_v<std::decay_t<F>, Delegate>) {
        bind(std::move(function));
        return *this;
    }

    template <class T>
    void bind(std::type_identity_t<T>* object, R (T::*method)(Args...)) {
        release();
        adopt(std::make_unique<Member<T>>(object, method));
    }

    // A null function pointer leaves the handle empty.
    template <class F>
    void bind(F function) {
        release();
        if constexpr (!std::is_null_pointer_v<F>) {
            if constexpr (std::is_pointer_v<F>) {
                if (!function) return;
            }
            adopt(std::make_unique<Static<F>>(std::move(function)));
        }
    }

    template <class T, class M, class A0, class... A>
    void bind(T* object, M method, A0 value, A... values) {
        release();
        adopt(std::make_unique<ArgWrapperM<T, M, A0, A...>>(object, method, std::move(value),
                                                            std::move(values)...));
    }

    void release();
    void clear() { release(); }

    bool isValid() const { return m_refs != nullptr; }
    explicit operator bool() const { return isValid(); }

    // Only for a bound handle.
    R operator()(Args... args) const {
        assert(m_refs && "call of an empty delegate");
        return m_target->call(std::forward<Args>(args)...);
    }

private:
    Base* m_target = nullptr;
    int* m_refs = nullptr;

    // Takes a new target into the released handle with a count of 1. If the count cannot
    // be allocated the target is freed and the handle stays empty.
    void adopt(std::unique_ptr<Base> target) {
        m_refs = new int(1);
        m_target = target.release();
    }
};

// GCC cannot see that the count of a shared block stays above 0 while another handle holds
// it, and reports the decrement in a later release as a use after free.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
template <class R, class... Args>
void Delegate<R(Args...)>::release() {
    if (m_refs && --*m_refs == 0) {
        delete m_target;
        delete m_refs;
    }
    m_target = nullptr;
    m_refs = nullptr;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif

template <class T, class R, class... Args>
Delegate<R(Args...)> makeDelegate(std::type_identity_t<T>* object, R (T::*method)(Args...)) {
    Delegate<R(Args...)> d;
    d.bind(object, method);
    return d;
}
