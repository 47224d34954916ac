#include <base/thread.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sched.h>

namespace base {

Thread::~Thread() {
    if (isRunning()) {
        printf("Warning: Thread still running\n");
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
        printf("Failed to create thread\n");
        delete body;
        return false;
    }
    pthread_detach(handle);
    m_handle = handle;
    return true;
}

void* Thread::entry(void* data) {
    auto* body = static_cast<ThreadData*>(data);
    Thread* thread = body->m_thread;
    body->run();
    delete body;
    // Last touch of the thread object: once the flag is down its owner may destroy it.
    thread->m_running.store(0, std::memory_order_release);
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
