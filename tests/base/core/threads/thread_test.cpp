/*
 * Checks the thread wrapper, the mutex and the scoped lock. start() wraps a callable and one
 * argument, create() takes over a heap-allocated body; the body runs and is deleted, after which
 * the Thread is idle and can start again. Bodies and lambdas built on atomics let the tests hold a
 * worker at a known point and count its runs and deletions. The mutex tests probe the lock from a
 * second thread, because the owner of a recursive mutex can take it again and would learn nothing.
 */
#include <base/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/capture.h"

using base::Mutex;
using base::MutexLock;
using base::Thread;

namespace {

// A body that waits until released, so that a test controls when it ends, and counts
// its deletion.
struct GatedBody : Thread::ThreadData {
    // These point to atomics owned by the test, because the body is deleted when it ends and
    // cannot be asked afterwards. They must outlive the thread.
    std::atomic<bool>* release;
    std::atomic<int>* runs;
    std::atomic<int>* deleted;
    GatedBody(std::atomic<bool>* r, std::atomic<int>* n, std::atomic<int>* d)
        : release(r), runs(n), deleted(d) {}
    void run() override {
        // Counted before the wait, so the number says that the body was entered, not that it has
        // ended.
        ++*runs;
        while (!release->load()) Thread::sleep(1);
    }
    ~GatedBody() override { ++*deleted; }
};

struct Worker {
    std::atomic<int> received{0};
    void work(int value) { received = value; }
};

std::atomic<int> freeReceived{0};
void freeWork(int value) {
    freeReceived = value;
}

// Runs a function on a new thread and waits for it.
template <class F>
void onOtherThread(F f) {
    Thread thread;
    // The assertion leaves this helper, not the calling test. Capturing f by reference is enough
    // because join() returns before f goes out of scope.
    ASSERT_TRUE(thread.start([&f](int) { f(); }, 0));
    thread.join();
}

} // namespace

TEST(Thread, EveryStartFormCallsWithItsArgument) {
    Worker worker;
    Thread a, b, c;
    std::atomic<int> lambdaReceived{0};
    // The three arguments differ, so a value delivered to the wrong target would be noticed.
    ASSERT_TRUE(a.start(&worker, &Worker::work, 7));
    ASSERT_TRUE(b.start(&freeWork, 8));
    ASSERT_TRUE(c.start([&lambdaReceived](int v) { lambdaReceived = v; }, 9));
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(worker.received, 7);
    EXPECT_EQ(freeReceived, 8);
    EXPECT_EQ(lambdaReceived, 9);
}

TEST(Thread, ArgumentIsCopiedIntoTheBody) {
    Thread thread;
    std::string seen;
    {
        // This string dies at the end of the block, possibly before the body has run, so the body
        // needs its own copy; a stored reference would dangle.
        std::string text = "copied";
        ASSERT_TRUE(thread.start([&seen](const std::string& s) { seen = s; }, text));
    }
    thread.join();
    EXPECT_EQ(seen, "copied");
}

TEST(Thread, JoinRightAfterStartWaitsForTheBody) {
    // The risky moment is a join() before the worker has begun: if it took such a thread for an
    // idle one, it would return with done still false. The short sleep in the body and the twenty
    // rounds make that more likely to show.
    for (int i = 0; i < 20; ++i) {
        Thread thread;
        std::atomic<bool> done{false};
        ASSERT_TRUE(thread.start(
            [&done](int ms) {
                Thread::sleep(ms);
                done = true;
            },
            2));
        thread.join();
        EXPECT_TRUE(done) << "round " << i;
        EXPECT_FALSE(thread.isRunning());
    }
}

TEST(Thread, InstantBodyEndsIdleWithItsBodyDeleted) {
    // The gate is open from the start, so the body may end before create() has returned. The
    // thread must still finish as idle and not stay marked as running.
    std::atomic<bool> release{true};
    std::atomic<int> runs{0}, deleted{0};
    Thread thread;
    ASSERT_TRUE(thread.create(new GatedBody(&release, &runs, &deleted)));
    thread.join();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(deleted, 1);
    thread.join(); // idle: returns at once
}

TEST(Thread, StartWhileRunningStartsNothingAndAnIdleThreadStartsAgain) {
    // The closed gate keeps the first body running while two more starts are tried; otherwise the
    // thread could already be idle by then.
    std::atomic<bool> release{false};
    std::atomic<int> runs{0}, deleted{0};
    std::atomic<int> secondRuns{0};
    Thread thread;
    ASSERT_TRUE(thread.create(new GatedBody(&release, &runs, &deleted)));
    EXPECT_FALSE(thread.start([&secondRuns](int) { ++secondRuns; }, 0));
    // A body handed to create on a running thread is refused and deleted, not leaked.
    EXPECT_FALSE(thread.create(new GatedBody(&release, &runs, &deleted)));
    // The first body is still waiting, so this one deletion is the refused body. The run count of
    // 1 below shows that it was never run.
    EXPECT_EQ(deleted, 1);
    release = true;
    thread.join();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(secondRuns, 0);
    EXPECT_EQ(deleted, 2);

    ASSERT_TRUE(thread.start([&secondRuns](int) { ++secondRuns; }, 0));
    thread.join();
    EXPECT_EQ(secondRuns, 1);
}

TEST(Thread, DestroyingARunningThreadWarnsAndWaits) {
    std::atomic<bool> release{false};
    std::atomic<int> runs{0}, deleted{0};
    auto thread = std::make_unique<Thread>();
    ASSERT_TRUE(thread->create(new GatedBody(&release, &runs, &deleted)));
    std::atomic<bool> destroying{false};
    Thread releaser;
    // The destructor blocks the test's own thread until the body ends, so the gate has to be
    // opened from another thread.
    ASSERT_TRUE(releaser.start(
        [&](int ms) {
            while (!destroying) Thread::sleep(1);
            Thread::sleep(ms); // the destructor is waiting by now
            release = true;
        },
        30));
    test::captureOutput();
    // Set after the capture has begun, so that the gate cannot open before the warning can be
    // recorded.
    destroying = true;
    thread.reset(); // the worker writes into the object when it ends: it must still exist
    const std::string out = test::capturedOutput();
    EXPECT_EQ(out, "Warning: Thread still running\n");
    // The body is already gone when reset() returns, which shows that the destructor waited for
    // it.
    EXPECT_EQ(deleted, 1);
    releaser.join();
}

namespace {

// A body that destroys the Thread running it.
struct SelfDeletingBody : Thread::ThreadData {
    std::atomic<int>* deleted;
    explicit SelfDeletingBody(std::atomic<int>* d) : deleted(d) {}
    // The destructor runs on the worker it belongs to, where waiting for the end of the body would
    // never finish. After this line the body must not use m_thread.
    void run() override { delete m_thread; }
    ~SelfDeletingBody() override { ++*deleted; }
};

} // namespace

TEST(Thread, ABodyDestroyingItsOwnThreadWarnsAndDoesNotWait) {
    std::atomic<int> deleted{0};
    test::captureOutput();
    // There is no matching delete in the test, because the body does it.
    auto* thread = new Thread;
    ASSERT_TRUE(thread->create(new SelfDeletingBody(&deleted)));
    // No Thread is left to join, so the test polls for up to 5000 sleeps of 1 ms, about five
    // seconds. A destructor stuck waiting for itself then fails the test instead of hanging it.
    for (int i = 0; i < 5000 && deleted == 0; ++i) Thread::sleep(1);
    Thread::sleep(20); // the entry procedure's last steps after the body is gone
    EXPECT_EQ(deleted, 1) << "the destructor waited for its own thread";
    EXPECT_EQ(test::capturedOutput(), "Warning: Thread still running\n");
}

TEST(Thread, DestroyingAnIdleThreadIsSilent) {
    test::captureOutput();
    {
        Thread thread;
        ASSERT_TRUE(thread.start([](int) {}, 0));
        // The thread is idle before its destructor runs, so the warning of the tests above must
        // not appear.
        thread.join();
    }
    EXPECT_EQ(test::capturedOutput(), "");
}

TEST(Mutex, TryLockFromAnotherThreadFailsWhileHeldAndDoesNotUnlock) {
    Mutex mutex;
    mutex.lock();
    bool locked = true;
    onOtherThread([&] {
        // The false asks for an attempt without waiting. A blocking lock would hang, since the
        // holder of the mutex is itself waiting for this thread in join().
        MutexLock lock(mutex, false);
        locked = lock.isLocked();
    }); // the failed lock's destructor must leave the mutex held
    EXPECT_FALSE(locked);
    onOtherThread([&] { locked = mutex.tryLock(); });
    EXPECT_FALSE(locked) << "the mutex was released by a lock that never held it";
    mutex.unlock();
    onOtherThread([&] {
        // The same attempt on a free mutex, this time through the pointer constructor and the
        // conversion to bool.
        MutexLock lock(&mutex, false);
        locked = static_cast<bool>(lock);
    });
    EXPECT_TRUE(locked);
    EXPECT_TRUE(mutex.tryLock()); // and the lock above released it again
    mutex.unlock();
}

TEST(Mutex, IsRecursiveForItsOwner) {
    Mutex mutex;
    {
        MutexLock outer(mutex);
        // The same thread locks again while outer is held; with a mutex that is not recursive this
        // line would block for good.
        MutexLock inner(mutex);
        EXPECT_TRUE(inner.isLocked());
        MutexLock tried(mutex, false);
        EXPECT_TRUE(tried.isLocked());
        bool other = true;
        onOtherThread([&] { other = mutex.tryLock(); });
        EXPECT_FALSE(other);
    }
    bool other = false;
    onOtherThread([&] {
        other = mutex.tryLock();
        // The probe has to give the mutex back on the thread that took it, before that thread
        // ends.
        if (other) mutex.unlock();
    });
    EXPECT_TRUE(other) << "every recursive lock must be released";
}

TEST(Mutex, GuardsSharedDataBetweenThreads) {
    Mutex mutex;
    int counter = 0; // plain int: the thread sanitizer reports any unguarded access
    // Both threads run this lambda, and its captures refer to the same mutex and counter.
    auto add = [&](int times) {
        for (int i = 0; i < times; ++i) {
            MutexLock lock(mutex);
            ++counter;
        }
    };
    Thread a, b;
    // Two threads with 20000 guarded increments each must arrive at exactly 40000; a lost update
    // would leave the sum short.
    ASSERT_TRUE(a.start(add, 20000));
    ASSERT_TRUE(b.start(add, 20000));
    a.join();
    b.join();
    MutexLock lock(mutex);
    EXPECT_EQ(counter, 40000);
}
