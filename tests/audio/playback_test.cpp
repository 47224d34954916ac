// Playback without a worker thread: the queue runs whenever the listener moves. Voices
// play on OpenAL Soft's null backend in real time.

#include "audio_support.h"
#include "support/capture.h"

#include <soundgen.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using audio::AudioSystem;
using audio::Object;
using audiotest::pump;
using audiotest::Scratch;

namespace {

// Each test gets a system of its own, started after the sound files are written and shut down
// before they go: TearDown runs ahead of the members' destructors, and scratch removes its folder
// in one of those.
class Playback : public testing::Test {
protected:
    void SetUp() override {
        const soundgen::WavFormat f{1, 1, 44100, 16};
        shortFile = scratch.write("short.wav", soundgen::makeWav(f, soundgen::sine(44100, 0.05f, 440, 0.5f)));
        longFile = scratch.write("long.wav", soundgen::makeWav(f, soundgen::sine(44100, 0.5f, 440, 0.5f)));
        test::captureOutput();
        // A failed assertion here makes the framework skip the test body, though TearDown still
        // runs.
        ASSERT_EQ(audio::init(false), 0);
        // The text is dropped on purpose, to keep the start-up lines out of what a test reads
        // later.
        test::capturedOutput();
    }
    void TearDown() override {
        test::captureOutput();
        audio::shutdown();
        test::capturedOutput();
    }

    // Loads a bank whose text names the sound files as $SHORT (50 ms) and $LONG (500 ms),
    // and makes object 0.
    void loadBank(std::string xml, bool clean = true) {
        for (auto [key, file] : {std::pair{"$SHORT", shortFile}, std::pair{"$LONG", longFile}}) {
            // Each search starts again from the front, so this ends because the paths put in don't
            // contain the key themselves.
            for (size_t at; (at = xml.find(key)) != std::string::npos;) xml.replace(at, strlen(key), file);
        }
        bankPath = scratch.write("bank.xml", xml);
        test::captureOutput();
        audio::loadSoundbank(bankPath.c_str());
        // A test may have made the object already, and a second one would get another id than 0.
        if (!system()->findObject(0)) {
            ASSERT_EQ(audio::createObject(), 0);
        }
        // Runs what has been queued while the capture is still open, so that its lines are part of
        // the output checked below.
        pump(0);
        const std::string output = test::capturedOutput();
        // The flag is false for a bank that names a file which doesn't exist. An assertion here
        // leaves this function but not the calling test.
        if (clean) {
            ASSERT_EQ(output.find("Failed"), std::string::npos) << output;
        }
    }

    static AudioSystem* system() { return audio::getSystem(); }
    // Dereferences without a check: the object must exist, which loadBank sees to for id 0.
    static Object& object(int id = 0) { return *system()->findObject(id); }
    int item(const char* name) const { return system()->m_itemNames.get(name, -1); }

    // Queues calls, runs them and returns what was printed.
    template <class F>
    static std::string run(F&& calls) {
        // The pump belongs inside the capture, because queued calls print when the queue runs and
        // not when they are made.
        test::captureOutput();
        calls();
        pump(0);
        return test::capturedOutput();
    }

    static int sourceInt(unsigned source, int what) {
        // OpenAL leaves the value alone when the call fails, so a bad source reads as -1 and not
        // as some valid state.
        ALint v = -1;
        alGetSourcei(source, what, &v);
        return v;
    }
    static float sourceFloat(unsigned source, int what) {
        ALfloat v = -1;
        alGetSourcef(source, what, &v);
        return v;
    }
    static const audio::Voice& voice(int slot, int id = 0) {
        // at() throws for a slot the object doesn't have, so a voice that never started fails the
        // test instead of being read past the end.
        return object(id).voices.at(static_cast<size_t>(slot));
    }

    Scratch scratch;
    std::string shortFile, longFile, bankPath;
};

} // namespace

TEST_F(Playback, GainIsTheMixerChain) {
    loadBank(R"(<bank>
        <mixer name="top"><volume value="0.5"/><target mixer="master"/></mixer>
        <mixer name="sfx"><volume value="0.8"/><target mixer="top"/></mixer>
        <sound name="chained"><source file="$LONG"/><target mixer="sfx"/></sound>
        <sound name="plain"><source file="$LONG"/></sound>
    </bank>)");
    run([] {
        audio::play(0, "chained");
        audio::play(0, "plain");
    });
    ASSERT_EQ(object().voices.size(), 2u);
    // The volumes multiply along the chain: 0.8 for sfx times 0.5 for top times 1 for master gives
    // 0.4. The plain sound has no target and stays at 1.
    EXPECT_FLOAT_EQ(sourceFloat(voice(0).source, AL_GAIN), 0.4f);
    EXPECT_FLOAT_EQ(sourceFloat(voice(1).source, AL_GAIN), 1.f);
    EXPECT_EQ(sourceInt(voice(0).source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(sourceInt(voice(0).source, AL_LOOPING), AL_FALSE);
    const int sfx = system()->m_mixerNames.get("sfx", -1);
    ASSERT_EQ(system()->m_mixers.at(static_cast<size_t>(sfx)).voices.size(), 1u);
    // A handle is the voice's slot followed by the object's id: here slot 0 of object 0. The plain
    // sound isn't listed, since it doesn't target sfx.
    EXPECT_EQ(system()->m_mixers[static_cast<size_t>(sfx)].voices[0], (audio::VoiceHandle{0, 0}));

    // The voices are already playing, so this shows that a moved object takes its sources along.
    run([] { audio::setPosition(0, vec3(1, 2, 3)); });
    ALfloat p[3] = {};
    alGetSourcefv(voice(1).source, AL_POSITION, p);
    EXPECT_FLOAT_EQ(p[2], 3.f);
}

TEST_F(Playback, FinishedOneShotsFreeTheirVoicesAndKeepTheirSources) {
    loadBank(R"(<bank><mixer name="sfx"><volume value="1"/></mixer>
        <sound name="blip"><source file="$SHORT"/><target mixer="sfx"/></sound></bank>)");
    run([] {
        audio::play(0, "blip");
        audio::play(0, "blip");
    });
    ASSERT_EQ(object().voices.size(), 2u);
    const unsigned first = voice(0).source, second = voice(1).source;
    EXPECT_NE(first, second);
    EXPECT_EQ(voice(0).item, item("blip"));

    // Three times the length of the 50 ms file, which leaves room for a slow machine.
    pump(150);
    // A finished voice is cleared but its slot stays, and so does its source. The mixer's list and
    // the timed events must let go of it as well, or they would refer to a sound that has ended.
    EXPECT_EQ(voice(0).sound, nullptr);
    EXPECT_EQ(voice(1).sound, nullptr);
    EXPECT_EQ(voice(0).item, -1);
    EXPECT_TRUE(system()->m_mixers.at(1).voices.empty());
    EXPECT_TRUE(system()->m_timed.empty());

    run([] {
        audio::play(0, "blip");
        audio::play(0, "blip");
    });
    // Still two: the new plays fill the free slots in order instead of adding voices, and start on
    // the sources left there.
    ASSERT_EQ(object().voices.size(), 2u);
    EXPECT_EQ(voice(0).source, first);
    EXPECT_EQ(voice(1).source, second);
    EXPECT_EQ(sourceInt(first, AL_SOURCE_STATE), AL_PLAYING);
}

TEST_F(Playback, CountedLoopPlaysItsPassesThenStops) {
    // Passes of 500 ms end at 0.5, 1 and 1.5 s.
    loadBank(R"(<bank><sound name="twice"><source file="$LONG"/><loop count="2"/></sound></bank>)");
    run([] { audio::play(0, "twice"); });
    const unsigned source = voice(0).source;
    // OpenAL repeats the buffer by itself, while the system counts the passes. The count is of
    // repeats after the first pass, so 2 means three passes.
    EXPECT_EQ(sourceInt(source, AL_LOOPING), AL_TRUE);
    EXPECT_EQ(voice(0).loops, 2);

    test::captureOutput();
    // One pass has ended by now, at 500 ms, hence a single line; the next ends at 1000 ms.
    pump(750); // in the second pass
    std::string output = test::capturedOutput();
    EXPECT_EQ(audiotest::count(output, "Finished loop " + longFile + "\n"), 1) << output;
    EXPECT_NE(voice(0).sound, nullptr);
    EXPECT_EQ(sourceInt(source, AL_SOURCE_STATE), AL_PLAYING);

    test::captureOutput();
    // About 1650 ms in total, past the last end at 1500 ms. Three passes have ended but two lines
    // are printed, as a line stands for a pass that is followed by another.
    pump(900);
    output += test::capturedOutput();
    EXPECT_EQ(audiotest::count(output, "Finished loop "), 2) << output;
    EXPECT_EQ(voice(0).sound, nullptr);
    // Looping has to be off at the end, otherwise OpenAL would go on repeating the buffer.
    EXPECT_EQ(sourceInt(source, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(sourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
}

TEST_F(Playback, EndlessLoopHasNoEndEventAndStopsWhenAsked) {
    loadBank(R"(<bank><sound name="music"><source file="$SHORT"/><loop/></sound>
        <sound name="blip"><source file="$LONG"/></sound></bank>)");
    run([] {
        audio::play(0, "music");
        audio::play(0, "blip");
    });
    EXPECT_EQ(system()->m_timed.size(), 1u); // the one-shot's only
    // More than two lengths of the file, so a voice still playing here has really repeated.
    pump(120);
    const unsigned source = voice(0).source;
    EXPECT_EQ(sourceInt(source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_NE(voice(0).sound, nullptr);

    run([] { audio::stop(0, "music"); });
    // Stopping one sound clears its slot without removing it, so the other voice keeps slot 1.
    // stopAll below empties the whole list.
    EXPECT_EQ(voice(0).sound, nullptr);
    EXPECT_EQ(voice(0).source, 0u); // stop deletes the source
    EXPECT_FALSE(alIsSource(source));
    EXPECT_NE(voice(1).sound, nullptr);

    run([] { audio::stopAll(0); });
    EXPECT_TRUE(object().voices.empty());
}

TEST_F(Playback, GroupsResolveToOneSound) {
    loadBank(R"(<bank>
        <enum name="ground" default="1"><m>grass</m><m>stone</m><m>wood</m></enum>
        <group name="one" type="random"><sound name="only"><source file="$SHORT"/></sound></group>
        <group name="seq" type="sequence"><sound name="first"><source file="$SHORT"/></sound>
            <sound name="second"><source file="$SHORT"/></sound></group>
        <group name="steps" type="switch" enum="ground">
            <sound name="grass"><source file="$SHORT"/></sound><sound name="stone"><source file="$SHORT"/></sound></group>
        <group name="basic"><sound ref="one"/></group>
        <group name="empty" type="random"/>
        <group name="self" type="random"><sound ref="self"/></group>
        <group name="dangling" type="sequence"><sound ref="nowhere"/></group>
        <sound name="unloaded"><source file="missing.wav"/></sound>
        <group name="outer" type="sequence"><sound ref="one"/></group>
    </bank>)",
             false);
    // The test calls the object directly instead of queueing, which gives it the result of each
    // play at once.
    Object& o = object();
    const auto played = [&o](int slot) { return o.voices.at(static_cast<size_t>(slot)).sound; };
    const auto sound = [this](const char* name) {
        return static_cast<audio::Sound*>(system()->getItem(item(name)));
    };

    // With a single member the random choice is fixed, so the outcome can be compared. The five
    // plays take slots 0 to 4.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(o.play(static_cast<unsigned>(item("one"))), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(played(i), sound("one.only"));
    // Empties the voice list, so the slots counted below start at 0 again.
    o.stopAll();
    // Resolves through two levels: outer leads to the group one, and that to its sound.
    EXPECT_EQ(o.play(static_cast<unsigned>(item("outer"))), 0);
    EXPECT_EQ(o.play(static_cast<unsigned>(item("seq"))), 0);
    EXPECT_EQ(played(0), sound("one.only"));
    EXPECT_EQ(played(1), sound("seq.first"));

    EXPECT_EQ(o.play(static_cast<unsigned>(item("steps"))), 0); // the enum's default: stone
    EXPECT_EQ(played(2), sound("steps.stone"));
    // The switch value serves as the index of the member: stone is 1 and picks the second sound,
    // grass is 0 and picks the first.
    run([] { audio::setSwitch(0, "ground", "grass"); });
    EXPECT_EQ(o.play(static_cast<unsigned>(item("steps"))), 0);
    EXPECT_EQ(played(3), sound("steps.grass"));

    // An item that can't be played, what play returns for it and the line it prints. A basic group
    // has a result of its own, -2, and prints nothing; the others give -1 with a reason.
    struct Refused {
        const char* item;
        int result;
        std::string line;
    } refused[] = {
        {"basic", -2, ""},
        {"empty", -1, "Error: Group empty is empty\n"},
        {"self", -1, "Error: Group self nests more than 32 groups\n"},
        {"dangling", -1, "Error: Sound nowhere not defined\n"},
        {"unloaded", -1, "Error: Sound missing.wav not loaded\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.item);
        test::captureOutput();
        EXPECT_EQ(o.play(static_cast<unsigned>(item(r.item))), r.result);
        EXPECT_EQ(test::capturedOutput(), r.line);
    }
    // An id that belongs to no item is refused as well.
    EXPECT_EQ(o.play(12345), -1);

    // Set by number this time. The enum has three members but the group two sounds, so index 2
    // lies past its end.
    run([] { audio::setSwitch(0, "ground", 2); }); // wood: a member the group lacks
    test::captureOutput();
    EXPECT_EQ(o.play(static_cast<unsigned>(item("steps"))), -1);
    EXPECT_EQ(test::capturedOutput(), "Error: Switch value 2 outside group steps\n");
    // The four that started since stopAll: outer, seq and steps twice. Refused plays leave no
    // voice behind.
    EXPECT_EQ(o.voices.size(), 4u);
}

TEST_F(Playback, GlobalVariableReachesPlayingVoices) {
    loadBank(R"(<bank>
        <variable name="volume" value="1"/>
        <mixer name="sfx"><volume value="1" variable="volume"/></mixer>
        <mixer name="below"><volume value="0.5"/><target mixer="sfx"/></mixer>
        <sound name="a"><source file="$LONG"/><target mixer="sfx"/></sound>
        <sound name="b"><source file="$LONG"/><target mixer="below"/></sound>
    </bank>)");
    run([] {
        audio::play(0, "a");
        audio::play(0, "b");
    });
    // Before the change the variable is 1, so the second voice has 0.5 times 1.
    EXPECT_FLOAT_EQ(sourceFloat(voice(1).source, AL_GAIN), 0.5f);
    // The new value must reach voices that already play, also through a mixer further down: 1
    // times 0.25 for the first, and 0.5 times that, 0.125, for the second.
    EXPECT_EQ(run([] { audio::setGlobalVariable("volume", 0.25f); }), "");
    EXPECT_FLOAT_EQ(sourceFloat(voice(0).source, AL_GAIN), 0.25f);
    EXPECT_FLOAT_EQ(sourceFloat(voice(1).source, AL_GAIN), 0.125f);
    EXPECT_EQ(run([] { audio::setGlobalVariable("loudness", 1.f); }), "Error: variable loudness not found\n");
}

TEST_F(Playback, HandlesKeepLargeObjectIdsAndLoopCountsAreWide) {
    loadBank(
        R"(<bank><variable name="volume" value="1"/><mixer name="sfx"><volume value="1" variable="volume"/></mixer>
        <sound name="long"><source file="$SHORT"/><loop count="300"/><target mixer="sfx"/></sound></bank>)");
    test::captureOutput();
    // Object 0 exists from loadBank and ids are given out in sequence, so the loop ends with 1100.
    // That doesn't fit in 10 bits, just as the loop count of 300 doesn't fit in 8.
    int id = 0;
    while (id < 1100) id = audio::createObject();
    test::capturedOutput();
    run([id] {
        audio::play(id, "long");
        audio::setGlobalVariable("volume", 0.5f);
    });
    const audio::Voice& v = voice(0, id);
    EXPECT_EQ(v.loops, 300);
    // The handle has to carry the full id, because a change of the variable finds the voice's
    // object through it. The halved gain below shows that it did.
    EXPECT_EQ(system()->m_mixers.at(1).voices.at(0), (audio::VoiceHandle{0, 1100u}));
    EXPECT_FLOAT_EQ(sourceFloat(v.source, AL_GAIN), 0.5f);
}

TEST_F(Playback, CommandsForMissingObjectsAndNamesPrintTheirLines) {
    loadBank(R"(<bank><enum name="ground"><m>grass</m></enum><variable name="v"/>
        <sound name="s"><source file="$SHORT"/></sound></bank>)");
    // The lambdas capture nothing and so convert to plain function pointers, which lets one array
    // hold them all.
    struct Case {
        void (*calls)();
        const char* output;
    } cases[] = {
        {[] { audio::play(7, "s"); }, "Error: Object 7 does not exist\n"},
        {[] { audio::stopAll(-1); }, "Error: Object -1 does not exist\n"},
        {[] { audio::play(0, "nothing"); }, "Error: Sound nothing not found\n"},
        {[] { audio::play(0, -1); }, "Error: Sound  not found\n"},
        {[] { audio::stop(0, "nothing"); }, ""},
        {[] { audio::setVariable(0, "w", 1.f); }, "Error: variable w not found\n"},
        {[] { audio::setSwitch(0, "colour", "red"); }, "Error: variable colour not found\n"},
        {[] { audio::setSwitch(0, "ground", "lava"); }, "Error: Enum ground has no member lava\n"},
        {[] { audio::triggerEvent(0, "nothing"); }, ""},
    };
    // Playing an unknown name is an error, and an id of -1 prints with an empty name. Stopping or
    // triggering an unknown name is passed over without a line.
    for (const Case& c : cases) EXPECT_EQ(run(c.calls), c.output);
    run([] { audio::setVariable(0, "v", 0.5f); });
    // One entry: the refused "w" above has left none behind.
    ASSERT_EQ(object().variables.size(), 1u);
    EXPECT_FLOAT_EQ(object().variables[0].value, 0.5f);
}

TEST_F(Playback, ObjectIdsSkipSlotZeroOnceFreed) {
    test::captureOutput();
    EXPECT_EQ(audio::createObject(), 0);
    EXPECT_EQ(audio::createObject(), 1);
    audio::destroyObject(0);
    audio::destroyObject(0);  // already gone
    audio::destroyObject(99); // never was
    // Id 0 is free again but isn't given out a second time, so the next is 2. Id 1, once freed,
    // does come back below.
    EXPECT_EQ(audio::createObject(), 2);
    audio::destroyObject(1);
    EXPECT_EQ(audio::createObject(), 1);
    // The two calls for objects that don't exist have printed nothing.
    EXPECT_EQ(test::capturedOutput(),
              "Created object 0\nCreated object 1\nDestroyed object 0\nCreated object 2\nDestroyed object 1\n"
              "Created object 1\n");
    // A system is already running, and a second start is refused without replacing it.
    EXPECT_EQ(audio::init(false), -1);
}

TEST_F(Playback, DestroyedObjectStopsItsVoicesAndIsDeletedByTheNextPass) {
    loadBank(R"(<bank><mixer name="sfx"><volume value="1"/></mixer>
        <sound name="s"><source file="$LONG"/><target mixer="sfx"/></sound></bank>)");
    run([] { audio::play(0, "s"); });
    // Kept as a number, because the voice can't be asked for it once the object is gone.
    const unsigned source = voice(0).source;
    test::captureOutput();
    audio::destroyObject(0);
    test::capturedOutput();
    // No pump has run yet: destroying stops the voices and takes them off the mixer at once. The
    // object itself waits in m_pending, as the end event of its sound still points to it.
    EXPECT_FALSE(alIsSource(source));
    EXPECT_TRUE(system()->m_mixers.at(1).voices.empty());
    EXPECT_EQ(system()->m_pending.size(), 1u);
    ASSERT_EQ(system()->m_timed.size(), 1u);
    pump(0);
    EXPECT_TRUE(system()->m_pending.empty());
    // The event stays queued until its time, but its pointer is cleared when the object is
    // deleted, so it can't reach freed memory.
    EXPECT_EQ(system()->m_timed[0].object, nullptr);
    pump(600); // the orphaned end event passes as nothing
    EXPECT_TRUE(system()->m_timed.empty());
}

TEST_F(Playback, EventsPlayAndStopTheirItems) {
    loadBank(
        R"(<bank><sound name="a"><source file="$LONG"/></sound><sound name="b"><source file="$LONG"/></sound>
        <event name="start"><play sound="a"/><play sound="b"/></event><event name="quiet"><stop sound="a"/></event></bank>)");
    run([] { audio::triggerEvent(0, "start"); });
    // The actions run in the order of the text, so a is in slot 0 and b in slot 1, which the
    // checks below rely on.
    ASSERT_EQ(object().voices.size(), 2u);
    run([] { audio::triggerEvent(0, "quiet"); });
    EXPECT_EQ(voice(0).sound, nullptr);
    EXPECT_NE(voice(1).sound, nullptr);
}

TEST_F(Playback, UnloadingOrReloadingABankStopsItsVoices) {
    loadBank(R"(<bank><mixer name="sfx"><volume value="1"/></mixer>
        <sound name="loop"><source file="$SHORT"/><loop count="3"/><target mixer="sfx"/></sound>
        <sound name="music"><source file="$SHORT"/><loop/></sound></bank>)");
    run([] {
        audio::play(0, "loop");
        audio::play(0, "music");
    });
    const unsigned source = voice(0).source;
    // Reloaded under the same path: the voices of the old sounds end, their sources keep
    // no buffer, and the names play the new sounds.
    const std::string output = run([this] { audio::loadSoundbank(bankPath.c_str()); });
    EXPECT_EQ(output.find("Failed"), std::string::npos);
    EXPECT_EQ(voice(0).sound, nullptr);
    EXPECT_EQ(voice(1).sound, nullptr);
    // A buffer can't be deleted while a source still holds it, so the old sound must be taken off
    // the source before its bank goes.
    EXPECT_EQ(sourceInt(source, AL_BUFFER), 0);
    EXPECT_EQ(sourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_TRUE(system()->m_mixers.at(1).voices.empty());

    run([] { audio::play(0, "loop"); });
    // The free slot is taken again together with its source, now with the new sound.
    EXPECT_EQ(voice(0).source, source);
    // The voice has just started, so the unload catches it in the middle of its passes.
    run([this] { audio::unloadSoundbank(bankPath.c_str()); });
    EXPECT_EQ(voice(0).sound, nullptr);
    test::captureOutput();
    // Longer than the four passes of 50 ms that a count of 3 gives, so each end that had been due
    // has gone by.
    pump(250); // the end events of the unloaded sound find a free voice
    EXPECT_EQ(test::capturedOutput(), "");
    // The name outlives its bank, so this isn't reported as an unknown sound; it finds no item and
    // starts nothing.
    EXPECT_EQ(run([] { audio::play(0, "loop"); }), "");
    EXPECT_TRUE(object().voices[0].sound == nullptr);
}

TEST(PlaybackLifecycle, ShutdownWithoutThreadRunsTheQueuedCommandsFirst) {
    audiotest::clearLog();
    test::captureOutput();
    ASSERT_EQ(audio::init(false), 0);
    ASSERT_EQ(audio::createObject(), 0);
    // Nothing pumps the queue after this, so the line looked for below can come from shutdown
    // alone.
    audio::play(0, "nothing");
    audio::shutdown();
    const std::string output = test::capturedOutput();
    EXPECT_NE(output.find("Error: Sound nothing not found\n"), std::string::npos) << output;
    EXPECT_EQ(audio::getSystem(), nullptr);
    // The messages carry their own line ends, and the store keeps them as they were passed.
    EXPECT_EQ(audiotest::logLines(),
              (std::vector<std::string>{"Audio systems initialised\n", "Audio systems shut down\n"}));
    // Without a system there is nothing to hold an object, and the answer is -1.
    EXPECT_EQ(audio::createObject(), -1);
    // Once shut down the system can start again.
    test::captureOutput();
    EXPECT_EQ(audio::init(false), 0);
    audio::shutdown();
    test::capturedOutput();
}

// Failed expectations in the child wouldn't reach this process, so the child folds its checks into
// the exit code: 0 when three lines were logged and the first two are the expected ones.
TEST(PlaybackLifecycle, WithoutADeviceTheSystemLogsItAndGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a process of its own: OpenAL Soft reads its drivers once.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
            audiotest::clearLog();
            audio::init(false);
            const int object = audio::createObject();
            audio::play(object, "music");
            audio::setListenerPosition(vec3(1, 0, 0));
            audio::shutdown();
            const auto lines = audiotest::logLines();
            const bool logged = lines.size() == 3 && lines[0] == "Failed to open audio device\n" &&
                                lines[1] == "Audio systems initialised\n";
            exit(logged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The child's exit code is 0 either way. It writes its captured output and then one word to the
// error stream, so a mismatch shows the text that caused it.
TEST(PlaybackLifecycle, WithoutADeviceSoundsLoadAndPlayNothingQuietly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Scratch scratch;
    const soundgen::WavFormat f{1, 1, 44100, 16};
    const std::string wav =
        scratch.write("blip.wav", soundgen::makeWav(f, soundgen::sine(44100, 0.05f, 440, 0.5f)));
    // The three sounds share one file and differ in how they are reached: as a one-shot, as an
    // endless loop and through a group.
    const std::string source = "<source file=\"" + wav + "\"/>";
    const std::string bank = scratch.write(
        "bank.xml", "<bank><sound name=\"blip\">" + source + "</sound><sound name=\"loop\">" + source +
                        "<loop/></sound><group name=\"any\" type=\"random\"><sound name=\"a\">" + source +
                        "</sound></group></bank>");
    // In a process of its own: OpenAL Soft reads its drivers once. What was wrong goes to the
    // error stream, which the check matches.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "none", 1);
            audiotest::clearLog();
            test::captureOutput();
            audio::init(false);
            audio::loadSoundbank(bank.c_str());
            const int object = audio::createObject();
            pump(0);
            for (int i = 0; i < 20; ++i) {
                // Sixty plays in all, none of which may print a line about sources, OpenAL or
                // loading. The missing device is to be logged once, not for each play.
                audio::play(object, "blip");
                audio::play(object, "loop");
                audio::play(object, "any");
            }
            pump(100);
            audio::play(object, "nosuchsound"); // a fault of the data is still said
            pump(0);
            const std::string output = test::capturedOutput();
            int failures = 0;
            for (const std::string& line : audiotest::logLines())
                failures += line == "Failed to open audio device\n";
            bool silent = true;
            for (const audio::Voice& v : audio::getSystem()->findObject(object)->voices)
                silent = silent && !v.source;
            audio::shutdown();
            const bool quiet = output.find("No sound source") == std::string::npos &&
                               output.find("OpenAL Error") == std::string::npos &&
                               output.find("not loaded") == std::string::npos &&
                               audiotest::count(output, "Error: Sound nosuchsound not found\n") == 1;
            fprintf(stderr, "%s", output.c_str());
            fprintf(stderr, "%s\n", failures == 1 && silent && quiet ? "clean" : "faulty");
            exit(0);
        },
        testing::ExitedWithCode(0), "clean\n$");
}

TEST(PlaybackLifecycle, RandomStaysBelowItsBound) {
    // For 1 the result can only be 0, and 7 is a bound that isn't a power of two.
    for (unsigned n : {1u, 2u, 7u, 1000u}) {
        for (int i = 0; i < 100; ++i) EXPECT_LT(audio::random(n), n);
    }
    // No number lies below 0, so this case has a result of its own.
    EXPECT_EQ(audio::random(0), 0u);
    const uint64_t a = audio::getTime();
    base::Thread::sleep(5);
    // The clock counts microseconds: 5 ms of sleep must show as at least 5000.
    EXPECT_GE(audio::getTime() - a, 5000u);
}

TEST_F(Playback, VoicesPastTheDeviceSourcesAreRefused) {
    loadBank(R"(<bank><mixer name="sfx"><volume value="1"/></mixer>
        <sound name="tone"><source file="$LONG"/><target mixer="sfx"/></sound></bank>)");
    ALCint mono = 0, stereo = 0;
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    alcGetIntegerv(device, ALC_MONO_SOURCES, 1, &mono);
    alcGetIntegerv(device, ALC_STEREO_SOURCES, 1, &stereo);
    // The limit is the device's own and differs between set-ups, so it is asked for instead of
    // written down.
    const int sources = mono + stereo;
    ASSERT_GT(sources, 0);
    // The 300 plays below must be more than the device can serve, or nothing would be refused.
    ASSERT_LT(sources, 300);
    // Over two objects, as a scene would.
    int second = -1;
    // One pass runs the whole queue, and the sound lasts 500 ms, so the early voices still hold
    // their sources when the last play is tried.
    const std::string output = run([&] {
        second = audio::createObject();
        for (int i = 0; i < 300; ++i) audio::play(i % 2 ? second : 0, "tone");
    });
    // Each play beyond the limit prints one line: with 256 sources that would be 44.
    EXPECT_EQ(audiotest::count(output, "Error: No sound source left for tone\n"), 300 - sources) << sources;
    int started = 0;
    for (int id : {0, second}) {
        for (const audio::Voice& v : object(id).voices) {
            // Free slots are passed over; a slot counts as started when it has a sound.
            if (!v.sound) continue;
            ++started;
            EXPECT_EQ(sourceInt(v.source, AL_SOURCE_STATE), AL_PLAYING);
        }
    }
    EXPECT_EQ(started, sources) << "every voice reported started is playing";
    // A refused play must not leave a handle with the mixer either, so its list is as long as the
    // number of sources.
    EXPECT_EQ(system()->m_mixers.at(1).voices.size(), static_cast<size_t>(sources));

    // Once the voices end their sources serve again.
    pump(700);
    EXPECT_EQ(run([] { audio::play(0, "tone"); }), "");
}
