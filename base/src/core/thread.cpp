#include <base/thread.h>

#include <base/print.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sched.h>

namespace base {

namespace {

// The Thread whose body runs on this thread; null once that object has been destroyed,
// so that the entry procedure no longer touches it.
thread_local Thread* t_current = nullptr;

} // namespace

// A thread destroyed by its own body cannot wait for itself: it warns and goes on.
Thread::~Thread() {
    if (isRunning()) {
        base::print("Warning: Thread still running\n");
        if (t_current == this) {
            t_current = nullptr;
            return;
        }
        join();
    }
}

bool Thread::create(ThreadData* body) {
    if (!body) return false;
    int idle = 0;
    if (!m_running.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
        delete body; // already running: two workers must not share one flag
        return false;
    }
    body->m_thread = this;
    pthread_t handle;
    if (pthread_create(&handle, nullptr, &Thread::entry, body) != 0) {
        m_running.store(0, std::memory_order_release);
        base::print("Failed to create thread\n");
        delete body;
        return false;
    }
    // The new thread stores its own handle: its body may destroy this object before
    // pthread_create returns here.
    pthread_detach(handle);
    return true;
}

void* Thread::entry(void* data) {
    auto* body = static_cast<ThreadData*>(data);
    t_current = body->m_thread;
    t_current->m_handle = pthread_self();
    body->run();
    delete body;
    // Last touch of the thread object: once the flag is down its owner may destroy it.
    if (Thread* thread = t_current) thread->m_running.store(0, std::memory_order_release);
    t_current = nullptr;
    return nullptr;
}

void Thread::join() const {
    while (isRunning()) sleep(10);
}

void Thread::sleep(int milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
}

} // namespace base
