// The sound system with its worker thread: the game thread queues, creates and destroys
// while the worker plays. Also run under ThreadSanitizer.

#include "audio_support.h"
#include "support/capture.h"

#include <soundgen.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

using audio::AudioSystem;
using audiotest::Scratch;

namespace {

// Runs the system with its worker against a small bank of very short sounds. The test body acts as
// the game thread: it calls the audio functions, then polls the shared state under the objects
// lock until the worker has caught up. Loading the bank isn't taken as finished when the call
// returns, so tests that need its items wait for bankLoaded. Output is collected from before init
// until after shutdown, and a "Failed" anywhere in it fails the test.
class Threaded : public testing::Test {
protected:
    void SetUp() override {
        const soundgen::WavFormat f{1, 1, 22050, 16};
        const std::string blip =
            scratch.write("blip.wav", soundgen::makeWav(f, soundgen::sine(22050, 0.03f, 880, 0.5f)));
        const std::string tune =
            scratch.write("tune.wav", soundgen::makeWav(f, soundgen::sine(22050, 0.2f, 440, 0.5f)));
        // "music" loops without a count, so it is still sounding when a test looks for it; "loops"
        // repeats a 0.03 s file with a count of 3. "blip" picks at random between two sounds that
        // share one file.
        bank = scratch.write("bank.xml", "<bank><mixer name='sfx'><volume value='0.5'/></mixer>"
                                         "<sound name='music'><source file='" +
                                             tune +
                                             "'/><loop/></sound>"
                                             "<sound name='loops'><source file='" +
                                             blip +
                                             "'/><loop count='3'/></sound>"
                                             "<group name='blip' type='random'><target mixer='sfx'/>"
                                             "<sound name='a'><source file='" +
                                             blip +
                                             "'/></sound>"
                                             "<sound name='b'><source file='" +
                                             blip + "'/></sound></group></bank>");
        test::captureOutput();
        ASSERT_EQ(audio::init(true), 0);
        audio::loadSoundbank(bank.c_str());
    }
    void TearDown() override {
        // Shutdown comes before the output is read, so that lines printed while stopping are
        // checked too.
        audio::shutdown();
        output = test::capturedOutput();
        EXPECT_EQ(output.find("Failed"), std::string::npos) << output;
    }

    // Waits until the predicate holds over the system, read under the objects lock. The
    // ceiling is only for a state that never comes: under ThreadSanitizer on a machine whose
    // every core is busy the worker may take seconds to reach it.
    template <class F>
    static bool waitFor(F&& predicate) {
        constexpr uint64_t ceiling = 60 * 1000000;
        const uint64_t end = audio::getTime() + ceiling;
        while (audio::getTime() < end) {
            // Fetched afresh on each pass and used without a null check: call this only while the
            // system is up.
            AudioSystem* system = audio::getSystem();
            {
                // The inner scope releases the lock before the sleep, otherwise the worker could
                // hardly get in to reach the awaited state. A true result describes only the
                // moment the lock was held.
                base::MutexLock lock(system->m_objectsLock);
                if (predicate(*system)) return true;
            }
            base::Thread::sleep(1);
        }
        return false;
    }
    // Wants the name lookup filled as well as the bank listed, because play requests refer to
    // items by name.
    static bool bankLoaded(const AudioSystem& s) {
        return !s.m_banks.empty() && s.m_itemNames.contains("music");
    }

    Scratch scratch;
    std::string bank, output;
};

} // namespace

TEST_F(Threaded, ObjectsComeAndGoWhileTheWorkerPlays) {
    ASSERT_TRUE(waitFor(bankLoaded));
    // The ids this thread hasn't destroyed; in the end the system must hold exactly these objects.
    std::vector<int> live;
    for (int i = 0; i < 300; ++i) {
        const int id = audio::createObject();
        ASSERT_GE(id, 0);
        audio::setPosition(id, vec3(static_cast<float>(i), 0, 0));
        audio::play(id, "blip");
        if (i % 7 == 0) audio::play(id, "loops");
        live.push_back(id);
        if (i % 3 == 2) {
            // Spreads the victims over new and old objects: at i = 2 it is 62 % 3 = 2, the one
            // just made, while at i = 5 it is 155 % 5 = 0, the oldest. One in three goes, so 200
            // of the 300 remain.
            const size_t victim = static_cast<size_t>(i * 31) % live.size();
            audio::destroyObject(static_cast<unsigned>(live[victim]));
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
        }
        // Short pauses let the worker run in between, rather than meeting all the requests at
        // once.
        if (i % 50 == 0) base::Thread::sleep(2);
    }
    // Every surviving object gets to play, and the destroyed ones are deleted by the worker.
    ASSERT_TRUE(waitFor([&live](const AudioSystem& s) {
        return s.m_pending.empty() && std::all_of(live.begin(), live.end(), [&s](int id) {
                   const audio::Object* o = s.findObject(id);
                   return o && !o->voices.empty();
               });
    }));
    ASSERT_TRUE(waitFor([](const AudioSystem& s) { return s.m_timed.empty(); }));
    // waitFor has released the lock, so it is taken again for the count. No other thread creates
    // or destroys objects through the interface, so the expected number can't change meanwhile.
    base::MutexLock lock(audio::getSystem()->m_objectsLock);
    size_t count = 0;
    // Slots can be null, so the length of the list isn't the number of objects.
    for (const auto& o : audio::getSystem()->m_objects) count += o != nullptr;
    EXPECT_EQ(count, live.size());
}

TEST_F(Threaded, BankReloadedWhileItPlays) {
    const int a = audio::createObject(), b = audio::createObject();
    // Each round reloads the bank while sounds may be playing from it, then queues another play at
    // once, without waiting for the reload.
    for (int round = 0; round < 5; ++round) {
        audio::play(a, "music");
        audio::play(b, "loops");
        audio::play(b, "blip");
        base::Thread::sleep(15);
        audio::loadSoundbank(bank.c_str());
        audio::play(a, "loops");
    }
    audio::play(a, "music");
    base::Thread::sleep(150);
    // Every voice still playing plays a sound of the bank now loaded.
    ASSERT_TRUE(waitFor([](const AudioSystem& s) {
        // Reloading the same file must replace the bank, not add a second one. While a reload is
        // still in progress this simply returns false and is asked again.
        if (s.m_banks.size() != 1) return false;
        const auto& items = s.m_banks[0]->items;
        for (const auto& o : s.m_objects) {
            for (const audio::Voice& v : o->voices) {
                // Compares addresses, so a voice that still points into a replaced bank finds no
                // match. Voices without a sound are skipped.
                if (v.sound && std::none_of(items.begin(), items.end(),
                                            [&v](const auto& i) { return i.get() == v.sound; }))
                    return false;
            }
        }
        // Also demands a sounding voice on object 0. Without it the loop above would be satisfied
        // by silence.
        const audio::Object* first = s.findObject(0);
        return first && std::any_of(first->voices.begin(), first->voices.end(),
                                    [](const audio::Voice& v) { return v.sound != nullptr; });
    }));
}

TEST_F(Threaded, SecondInitWhileRunningIsRefused) {
    // Refused with and without a worker, and the system already running has to carry on: its bank
    // still arrives afterwards.
    EXPECT_EQ(audio::init(true), -1);
    EXPECT_EQ(audio::init(false), -1);
    ASSERT_TRUE(waitFor(bankLoaded));
}

TEST(ThreadedExit, RunningWorkerIsStoppedAtExit) {
    // This style starts the test program anew for the child instead of only forking, which matters
    // once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits without calling shutdown. Code 3 shows that the system existed at that point
    // and that the process then ended normally, neither hanging nor aborting on a live thread.
    EXPECT_EXIT(
        {
            audio::init(true);
            audio::play(audio::createObject(), "nothing");
            base::Thread::sleep(20);
            exit(audio::getSystem() ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

TEST(ThreadedLifecycle, ShutdownWhileAnotherThreadCreatesObjects) {
    test::captureOutput();
    for (int round = 0; round < 4; ++round) {
        // Rounds 0 and 2 run with the worker, 1 and 3 without it.
        ASSERT_EQ(audio::init(round % 2 == 0), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread game([&] {
            while (!stop) {
                const int id = audio::createObject();
                // Creation gives a negative id once there is no system. The loop keeps trying
                // until told to stop, so calls go on during and after the shutdown.
                if (id < 0) continue;
                ++made;
                // Objects whose id is a multiple of 3 are left alive, so shutdown finds some still
                // to free.
                if (id % 3) audio::destroyObject(static_cast<unsigned>(id));
            }
        });
        while (made < 20) base::Thread::sleep(1);
        // Called after at least 20 objects were made and before stop is set, so it overlaps with
        // the other thread's calls. Joining first would remove the overlap this is about.
        audio::shutdown();
        EXPECT_EQ(audio::getSystem(), nullptr);
        stop = true;
        game.join();
        EXPECT_EQ(audio::createObject(), -1);
    }
    test::capturedOutput();
}
