#pragma once

// Worker threads and critical sections.
//
// A base::Thread runs a heap-allocated body on a new operating-system thread and tracks
// whether it is still running. The body is owned by the worker from a successful start
// and deleted there once its run returns.

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <type_traits>
#include <utility>

namespace base {

class Thread {
public:
    // Body of a thread: run is called once on the new thread.
    class ThreadData {
    public:
        virtual void run() = 0;
        virtual ~ThreadData() = default;
        Thread* m_thread = nullptr;
    };

    // Calls a member function of an object with an argument.
    template <class T, class A>
    class ThreadDataMA : public ThreadData {
    public:
        using Function = void (T::*)(A);
        ThreadDataMA(T* object, Function function, std::decay_t<A> arg)
            : m_object(object), m_arg(std::move(arg)), m_function(function) {}
        void run() override { (m_object->*m_function)(m_arg); }

    private:
        T* m_object;
        std::decay_t<A> m_arg;
        Function m_function;
    };

    // Calls a free function with an argument.
    template <class A>
    class ThreadDataSA : public ThreadData {
    public:
        using Function = void (*)(A);
        ThreadDataSA(Function function, std::decay_t<A> arg) : m_arg(std::move(arg)), m_function(function) {}
        void run() override { m_function(m_arg); }

    private:
        std::decay_t<A> m_arg;
        Function m_function;
    };

    // Calls a callable (usually a lambda) with an argument.
    template <class F, class A>
    class ThreadDataLambda : public ThreadData {
    public:
        ThreadDataLambda(F function, A arg) : m_function(std::move(function)), m_arg(std::move(arg)) {}
        void run() override { m_function(m_arg); }

    private:
        F m_function;
        A m_arg;
    };

    Thread() = default;
    // A thread still running is waited for (after a warning): its worker writes the
    // running flag of this object when it ends.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Each start form returns false, starting nothing, while the thread is running.
    template <class T, class A>
    bool start(T* object, void (T::*function)(A), std::type_identity_t<A> arg) {
        if (isRunning()) return false;
        return create(new ThreadDataMA<T, A>(object, function, std::move(arg)));
    }
    template <class A>
    bool start(void (*function)(A), std::type_identity_t<A> arg) {
        if (isRunning()) return false;
        return create(new ThreadDataSA<A>(function, std::move(arg)));
    }
    template <class F, class A>
    bool start(F&& function, A arg) {
        if (isRunning()) return false;
        return create(new ThreadDataLambda<std::decay_t<F>, A>(std::forward<F>(function), std::move(arg)));
    }

    // Starts the body on a new thread, taking it over. The running flag is raised before
    // the thread exists, so a join or start right after this sees it. On failure prints
    // "Failed to create thread", deletes the body and returns false.
    bool create(ThreadData* body);

    // Waits until the body has returned (and has been deleted).
    void join() const;
    bool isRunning() const { return m_running.load(std::memory_order_acquire) != 0; }

    static void sleep(int milliseconds);

private:
    static void* entry(void* body);

    std::atomic<int> m_running{0};
    pthread_t m_handle{};
};

// A recursive critical section.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    // Whether the mutex was acquired; never waits.
    bool tryLock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a mutex for a scope. With wait false it only tries: test isLocked and skip the
// guarded work when it is false.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex, bool wait = true) : m_mutex(&mutex) {
        if (wait) {
            m_mutex->lock();
            m_locked = true;
        } else {
            m_locked = m_mutex->tryLock();
        }
    }
    explicit MutexLock(Mutex* mutex, bool wait = true) : MutexLock(*mutex, wait) {}
    ~MutexLock() {
        if (m_locked) m_mutex->unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    bool isLocked() const { return m_locked; }
    explicit operator bool() const { return m_locked; }

private:
    Mutex* m_mutex;
    bool m_locked = false;
};

} // namespace base
