/*
 * Tests the slots beneath the controller: starting and stopping clips, moving their frames, fading
 * their weights and writing the blended pose to a skeleton. The clips move a single bone along x,
 * by default by one unit per frame, so the bone's position tells which frame was applied. A clip
 * is put in a slot by play, moved by advance or step, and written to the bone by apply, or by
 * advance when its second argument is true and something changed. Slots keep raw pointers to the
 * clips, so a test stops a slot before its clip goes away or lets the clip live as long as the
 * test needs it.
 */
#include "expect_math.h"

#include <base/animation.h>
#include <base/animationlayers.h>
#include <base/skeleton.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

using base::Animation;
using base::AnimationLayers;
using base::Skeleton;

namespace {

// One bone; clips move it along x.
struct Layers : testing::Test {
    // Declared before the layers, which take its address when they are built.
    Skeleton skeleton;
    AnimationLayers layers{&skeleton};

    Layers() {
        skeleton.addBone(nullptr, "bone");
        skeleton.captureBindPose();
    }

    // Length `length`, rate 10, the bone from x = 0 at frame 0 to x = length at the end.
    static std::unique_ptr<Animation> clip(int length, bool loop = true, float x0 = 0, float x1 = -1) {
        auto a = std::make_unique<Animation>();
        a->setRate(10);
        a->setLoop(loop);
        int k = a->addKeyset("bone");
        a->addPositionKey(k, 0, vec3(x0, 0, 0));
        // A negative x1 stands for the length, which makes x equal to the frame number. Equal
        // values for x0 and x1 give a clip that holds the bone still.
        a->addPositionKey(k, length, vec3(x1 < 0 ? static_cast<float>(length) : x1, 0, 0));
        return a;
    }
    float boneX() const { return skeleton.getBone(0)->getPosition().x; }
};

TEST_F(Layers, AdvanceWrapsWithLoopCountOrClamps) {
    struct Case {
        const char* what;
        bool loop;
        float speed, start, dt;
        float frame;
        int loops;
        bool finished;
    };
    // The step is speed * rate * dt, so 1 * 10 * 0.1 is one frame. Looping, 9.5 + 1 = 10.5 wraps
    // to 0.5 with count 1, and 2 + 25 = 27 wraps to 7 with count 2; backwards the count is
    // negative. Without a loop a clip is finished when it is at the end it is moving towards, so
    // standing at an end with speed 0 or heading away from it doesn't count.
    const Case cases[] = {
        {"forward over the end", true, 1, 9.5f, 0.1f, 0.5f, 1, false},
        {"backward over the start", true, -1, 0.5f, 0.1f, 9.5f, -1, false},
        {"two lengths in one step", true, 1, 2, 2.5f, 7, 2, false},
        {"inside the clip", true, 1, 2, 0.1f, 3, 0, false},
        {"clamped at the end", false, 1, 9.5f, 0.1f, 10, 0, true},
        {"clamped at the start", false, -1, 0.5f, 0.1f, 0, 0, true},
        {"at the end going back", false, -1, 10, 0, 10, 0, false},
        {"at the start going on", false, 1, 0, 0, 0, 0, false},
        {"held at the end", false, 0, 10, 0.1f, 10, 0, false},
        {"held at the start", false, 0, 0, 0.1f, 0, 0, false},
    };
    auto a = clip(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int s = layers.play(a.get(), c.speed, 0, 1, c.loop ? 1 : 0);
        layers.setFrame(c.start, s);
        layers.advance(c.dt, false);
        EXPECT_NEAR(layers.getFrame(s), c.frame, 1e-4f);
        EXPECT_EQ(layers.getLoopCount(s), c.loops);
        EXPECT_EQ(layers.isFinished(s), c.finished);
        // Frees the slot, so the next case starts without the frame and flags of this one.
        layers.stop(s);
    }
}

TEST_F(Layers, HugeStepsStayInsideTheClip) {
    auto a = clip(10);
    for (float speed : {1e30f, -1e30f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(speed);
        const int s = layers.play(a.get(), speed, 0, 1, 1);
        layers.setFrame(3, s);
        layers.advance(0.1f, false);
        // Both comparisons are false for a value that is not a number, so they also catch an
        // infinite step that spoils the frame. The upper bound is strict because in a loop frame
        // 10 is frame 0 again.
        EXPECT_GE(layers.getFrame(s), 0);
        EXPECT_LT(layers.getFrame(s), 10);
        layers.stop(s);
    }
}

TEST_F(Layers, StepWrapsAndClampsWithoutTouchingTheLoopCount) {
    auto a = clip(10);
    const int s = layers.play(a.get(), 1, 0, 1, 1);
    layers.setFrame(9.5f, s);
    layers.advance(0.1f, false);
    ASSERT_EQ(layers.getLoopCount(s), 1);
    // Takes frames, not seconds: 0.5 + 12 = 12.5 wraps to 2.5. The count of 1 still comes from the
    // advance before it.
    layers.step(12, s);
    EXPECT_NEAR(layers.getFrame(s), 2.5f, 1e-5f);
    EXPECT_EQ(layers.getLoopCount(s), 1);
    layers.setLoop(false, s);
    layers.step(-30, s);
    EXPECT_EQ(layers.getFrame(s), 0);
    layers.step(30, s);
    EXPECT_EQ(layers.getFrame(s), 10);
}

TEST_F(Layers, PositionIsOverLengthLessOneAndZeroForShortClips) {
    auto ten = clip(10, false);
    const int s = layers.play(ten.get(), 1, 0, 1, 0);
    layers.advance(5, false); // clamps at the end
    // The clip stops at frame 10 but position divides by 9, so the end reads above 1. In the other
    // direction, 0.5 * 9 gives frame 4.5.
    EXPECT_NEAR(layers.getPosition(s), 10.0f / 9.0f, 1e-6f);
    layers.setPosition(0.5f, s);
    EXPECT_NEAR(layers.getFrame(s), 4.5f, 1e-6f);

    // A clip of one frame or none has no span to divide by.
    for (int length : {0, 1}) {
        SCOPED_TRACE(length);
        Animation a;
        a.setRate(10);
        a.addPositionKey(a.addKeyset("bone"), length, vec3(1, 0, 0));
        ASSERT_EQ(a.getLength(), length);
        const int t = layers.play(&a, 1, 0, 1, 0);
        layers.advance(1, false);
        EXPECT_EQ(layers.getPosition(t), 0);
        layers.setPosition(0.7f, t);
        EXPECT_EQ(layers.getFrame(t), 0);
        layers.stop(t);
    }
    EXPECT_EQ(layers.getPosition(99), 0);
}

TEST_F(Layers, PlayTakesTheClipsLoopFlagForANegativeArgument) {
    struct Case {
        bool clipLoops;
        signed char loop;
        bool expected;
    };
    // A negative argument takes the clip's own flag, 0 turns looping off and any positive value
    // turns it on, whatever the clip says.
    for (const Case& c : {Case{true, -1, true}, Case{false, -1, false}, Case{true, 0, false},
                          Case{false, 1, true}, Case{false, 5, true}}) {
        auto a = clip(10, c.clipLoops);
        const int s = layers.play(a.get(), 1, 0, 1, c.loop);
        EXPECT_EQ(layers.getLoop(s), c.expected) << int(c.loop) << " " << c.clipLoops;
        layers.stop(s);
    }
    EXPECT_EQ(layers.play(nullptr, 1, 0, 1, -1, -1, 3), -1);
    // The count is still 1 although slot 3 was asked for, so a null clip is turned away before the
    // slots grow.
    EXPECT_EQ(layers.getSlotCount(), 1);
}

TEST_F(Layers, SlotsStayWhereTheyAreUntilSwapped) {
    auto a = clip(10), b = clip(20), c = clip(30);
    EXPECT_EQ(layers.firstFree(), 0);
    EXPECT_EQ(layers.play(a.get()), 0);
    EXPECT_EQ(layers.play(b.get()), 1);
    // The last two arguments are a number that findLayer must match and the slot to use. Slots 2
    // and 3 are created empty on the way.
    EXPECT_EQ(layers.play(c.get(), 1, 0, 1, -1, 2, 4), 4); // grows with free slots
    EXPECT_EQ(layers.getSlotCount(), 5);
    EXPECT_EQ(layers.firstFree(), 2);
    // Stopping doesn't close the gap: b stays in slot 1, so indices held by a caller remain valid.
    layers.stop(0);
    EXPECT_EQ(layers.getAnimation(1), b.get());
    EXPECT_EQ(layers.getAnimation(0), nullptr);
    EXPECT_EQ(layers.firstFree(), 0);
    EXPECT_EQ(layers.next(-1), 1);
    EXPECT_EQ(layers.next(1), 4);
    EXPECT_EQ(layers.next(4), -1);
    EXPECT_EQ(layers.findLayer(c.get(), 2), 4);
    // The clip is in slot 4 under number 2, and -1 is compared like any other number, not taken as
    // a wildcard.
    EXPECT_EQ(layers.findLayer(c.get(), -1), -1);
    EXPECT_EQ(layers.allocate(), 0);
    // Swapping with a slot beyond the end grows the list to 8 and leaves slot 1 empty.
    layers.swap(1, 7);
    EXPECT_EQ(layers.getSlotCount(), 8);
    EXPECT_EQ(layers.getAnimation(7), b.get());
    EXPECT_EQ(layers.getAnimation(1), nullptr);
    layers.swap(4, 4);
    EXPECT_EQ(layers.getAnimation(4), c.get());
    // Takes the highest index wanted, not a count, so 9 gives 10 slots.
    layers.reserve(9);
    EXPECT_EQ(layers.getSlotCount(), 10);

    // Slots out of range, or free, are left alone.
    layers.stop(-1);
    layers.stop(100);
    layers.setWeight(0.5f, 100);
    layers.setWeight(0.5f, 1);
    layers.swap(-1, 2);
    // Slot 1 has been empty since the swap, so the weight set on it was dropped.
    EXPECT_EQ(layers.getWeight(1), 0);
    EXPECT_TRUE(layers.isFinished(100));
    EXPECT_TRUE(layers.isFinished(1));
    EXPECT_FALSE(layers.fadeIn(0.1f, 100));
    EXPECT_EQ(layers.getSlotCount(), 10);
    layers.clear();
    EXPECT_EQ(layers.getSlotCount(), 0);
    EXPECT_FALSE(layers.apply(true));
}

TEST_F(Layers, FadesClampAndSayWhetherTheyGoOn) {
    struct Case {
        bool in;
        float from, step, weight;
        bool goesOn;
    };
    const Case cases[] = {
        {true, 0.9f, 0.2f, 1, false},  {true, 0.2f, 0.2f, 0.4f, true},  {true, 1, 0.1f, 1, false},
        {false, 0.1f, 0.2f, 0, false}, {false, 0.6f, 0.2f, 0.4f, true}, {false, 0, 0.1f, 0, false},
    };
    auto a = clip(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in ? "in from " : "out from ") + std::to_string(c.from));
        // Speed 0 keeps the frame still, so a change reported below can come from the weight
        // alone.
        const int s = layers.play(a.get(), 0, 0, c.from);
        layers.advance(0, false); // clears the new slot's changed flag
        // The result says whether more steps are needed: 0.2 + 0.2 = 0.4 goes on, while 0.9 + 0.2
        // is clamped to 1 and ends. A fade that starts at its goal ends at once and changes
        // nothing.
        EXPECT_EQ(c.in ? layers.fadeIn(c.step, s) : layers.fadeOut(c.step, s), c.goesOn);
        EXPECT_NEAR(layers.getWeight(s), c.weight, 1e-6f);
        // A fade that changed the weight counts as a change.
        EXPECT_EQ(layers.advance(0, false), c.weight != c.from);
        layers.stop(s);
    }
}

TEST_F(Layers, AdvanceReportsChangesAndAppliesOnlyThen) {
    auto a = clip(10);
    const int s = layers.play(a.get(), 0, 0, 1);
    layers.setFrame(4, s);
    EXPECT_TRUE(layers.advance(0.1f, true)); // the new slot
    EXPECT_NEAR(boneX(), 4, 1e-5f);

    // A value no clip produces: had the pose been applied again, the bone would be back at 4.
    skeleton.getBone(0)->setPosition(vec3(-7, 0, 0));
    EXPECT_FALSE(layers.advance(0.1f, true)) << "speed 0, nothing set";
    EXPECT_EQ(boneX(), -7) << "nothing applied";
    layers.setWeight(1, s);
    layers.setFrame(4, s);
    EXPECT_FALSE(layers.advance(0.1f, false)) << "setting the same values is no change";
    layers.setFrame(6, s);
    EXPECT_TRUE(layers.advance(0.1f, true));
    EXPECT_NEAR(boneX(), 6, 1e-5f);
    // One tenth of a second at rate 10 moves one frame, from 6 to 7, and movement alone counts as
    // a change.
    layers.setSpeed(1, s);
    EXPECT_TRUE(layers.advance(0.1f, false));
    EXPECT_NEAR(layers.getFrame(s), 7, 1e-5f);
}

TEST_F(Layers, ApplyRunsInSlotOrderAndSkipsWeightZeroBlends) {
    auto one = clip(10, true, 1, 1), two = clip(10, true, 2, 2);
    const int a = layers.play(one.get(), 0, 0, 1);
    const int b = layers.play(two.get(), 0, 2, 1);
    // Mode 2 adds to whatever the bone holds, so each apply has to start from the bind pose or the
    // sums would pile up.
    skeleton.resetToBindPose();
    EXPECT_TRUE(layers.apply(true));
    EXPECT_NEAR(boneX(), 3, 1e-5f) << "replace, then add";
    // The result depends on slot order: 1 then plus 2 gives 3, but with the slots exchanged the 2
    // is added first and then replaced by 1.
    layers.swap(a, b);
    skeleton.resetToBindPose();
    layers.apply(true);
    EXPECT_NEAR(boneX(), 1, 1e-5f) << "add, then replace";

    layers.clear();
    struct Case {
        int mode;
        bool writes;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
        SCOPED_TRACE(c.mode);
        layers.clear();
        const int s = layers.play(two.get(), 0, c.mode, 0);
        skeleton.resetToBindPose();
        // 5 is neither the bind value 0 nor the clip's 2, so it shows whether the bone was written
        // at all.
        skeleton.getBone(0)->setPosition(vec3(5, 0, 0));
        EXPECT_EQ(layers.apply(false), c.writes);
        // Mode 0 at weight 0 writes the bind values; the others leave the bone alone.
        EXPECT_NEAR(boneX(), c.writes ? 0 : 5, 1e-5f);
        layers.stop(s);
    }
}

TEST(LayersWithoutSkeleton, PlayHasNoBoneMapAndApplyWritesNothing) {
    AnimationLayers layers(nullptr);
    Animation a;
    a.addPositionKey(a.addKeyset("bone"), 10, vec3(1, 0, 0));
    // The clip still gets a slot, but there are no bones to match its keysets with.
    const int s = layers.play(&a);
    EXPECT_EQ(layers.getBoneMap(s), nullptr);
    // With a skeleton the same call on a new slot reports a change; here the result is false
    // because nothing could be written.
    EXPECT_FALSE(layers.advance(0.1f, true));
}

} // namespace
