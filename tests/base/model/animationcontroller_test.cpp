/*
 * Drives an animation controller with fixed time steps and checks which clip sits in which slot,
 * at what weight, frame and rate, and what root motion each update yields. Most tests build a
 * two-bone skeleton with five small clips whose lengths and rates make the expected numbers easy
 * to work out; the last group reads a real character from disk. A request such as setSpeed, play
 * or playOverlay picks a clip from the bank and puts it in a slot, and later updates carry out the
 * fades, the frame steps and the freeing of slots. The checks therefore depend on how many updates
 * run between a request and a check.
 */
#include "expect_math.h"
#include "support/capture.h"

#include <base/animation.h>
#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/animationlayers.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/skeleton.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using base::Animation;
using base::AnimationBank;
using base::AnimationController;
using base::AnimationID;
using base::AnimationLayers;
using base::Model;
using base::Skeleton;

namespace {

// One second is 60 updates, and a fade over 0.3 s, the blend time wherever a test sets none, takes
// 18.
const float dt = 1.0f / 60;

// Returns the text printed while f runs, so a test can demand an exact message or, with an empty
// string, silence.
std::string capture(const std::function<void()>& f) {
    test::captureOutput();
    f();
    return test::capturedOutput();
}

// A clip named `name` at `rate`: the spine turns about x by `angle` at the last frame; with a
// travel, the root moves by it along y.
Animation* clip(const char* name, int length, float rate, float angle, float travel = 0,
                bool returns = true) {
    auto* a = new Animation;
    a->setName(name);
    a->setRate(rate);
    const int spine = a->addKeyset("spine");
    a->addRotationKey(spine, 0, Quaternion());
    // With a return the first and last keys are equal, so a loop has no jump in the spine. Without
    // it the clip ends bent, which lets a held last frame be told from the rest pose.
    if (returns) {
        a->addRotationKey(spine, length / 2, Quaternion(vec3(1, 0, 0), angle));
        a->addRotationKey(spine, length, Quaternion());
    } else {
        a->addRotationKey(spine, length, Quaternion(vec3(1, 0, 0), angle));
    }
    // The travel runs along -y to match the axis (0, -1, 0) given to the bank. Walk covers 3 units
    // in 30 frames at 30 frames per second, which makes its speed 3; run covers 6 in the same
    // time.
    if (travel != 0) {
        const int root = a->addKeyset("root");
        a->addPositionKey(root, 0, vec3());
        a->addPositionKey(root, length, vec3(0, -travel, 0));
    }
    return a;
}

// root -> spine; idle, walk (speed 3), run (speed 6), Attack (1 s), Die (2 s, ends bent).
struct Controller : testing::Test {
    // The model and the bank are declared before the controller, which gets their addresses, so
    // they are destroyed after it.
    Model model;
    AnimationBank bank{"root", vec3(0, -1, 0)};
    AnimationController c;
    const AnimationID idle{"idle"}, walk{"walk"}, run{"run"}, attack{"Attack"}, die{"Die"};
    Animation *idleClip, *walkClip, *runClip, *attackClip, *dieClip;

    Controller() {
        auto* s = new Skeleton;
        Matrix up;
        up.setTranslation(vec3(0, 1, 0));
        // The inner call runs first and returns the root, which becomes the spine's parent. Root
        // is thus bone 0 and spine bone 1, the indices used by spineAngle() and the root motion
        // test.
        s->addBone(s->addBone(nullptr, "root"), "spine", up);
        s->captureBindPose();
        model.setSkeleton(s);
        // The assignments inside the braces are done before the first pass of the loop, so
        // comparing a with walkClip and runClip in the body reads pointers that are already set.
        for (Animation* a : {idleClip = clip("idle", 20, 10, 0.1f), walkClip = clip("walk", 30, 30, 0.4f, 3),
                            runClip = clip("run", 30, 30, 0.8f, 6), attackClip = clip("Attack", 10, 10, 1.0f),
                            dieClip = clip("Die", 20, 10, 1.5f, 0, false)}) {
            model.addAnimation(a);
            // The mask -1 has every bit set, so the clip serves every state. The last argument
            // marks walk and run as the clips that setSpeed may choose from.
            bank.add(AnimationID(a->getName()), a, -1, 1, a == walkClip || a == runClip);
        }
        c.setModel(&model, &bank, true);
    }

    const AnimationLayers& layers() const { return *c.getLayers(); }
    // Gives -1 for a clip that is in no slot, so a freed clip can't be mistaken for one that is
    // still there at weight 0.
    float weight(Animation* a) const {
        const int s = slot(a);
        return s < 0 ? -1 : layers().getWeight(s);
    }
    // Searches by clip and not by a remembered index, because slots move when a lower one is freed
    // or the main stack grows.
    int slot(Animation* a) const {
        for (int i = 0; i < layers().getSlotCount(); ++i)
            if (layers().getAnimation(i) == a) return i;
        return -1;
    }
    void run_for(float seconds) {
        // Rounds to the nearest count, since the division can land just below a whole number: 0.25
        // s must give 15 updates, and cutting off the fraction could give 14.
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) c.update(dt);
    }
    // Sum of the root motion over the updates.
    vec3 travel(int updates) {
        vec3 sum;
        for (int i = 0; i < updates; ++i) {
            c.update(dt);
            sum += c.getRootMotion();
        }
        return sum;
    }
    // A turn by t about x is the quaternion (sin(t/2), 0, 0, cos(t/2)), so twice the arc tangent
    // of x over w gives t back. This holds because the clips bend the spine about x alone.
    float spineAngle() const {
        const Quaternion& q = c.getSkeleton()->getBone(1)->getOrientation();
        return 2 * std::atan2(q.x, q.w);
    }
};

TEST_F(Controller, BaseAnimationPlaysAtFullWeightAtOnce) {
    // With nothing to fade from, the first base takes weight 1 in the call itself, before any
    // update.
    c.setBaseAnimation(idle);
    EXPECT_EQ(c.getBaseSlot(), 0);
    EXPECT_EQ(weight(idleClip), 1);
    c.update(dt);
    EXPECT_EQ(weight(idleClip), 1);
    EXPECT_EQ(c.getRecord(0)->playState, AnimationController::BASE);
    EXPECT_EQ(c.getBaseAnimationID().getID(), idle.getID());
    const int slots = layers().getSlotCount();
    c.setBaseAnimation(idle); // already playing
    EXPECT_EQ(layers().getSlotCount(), slots);
    EXPECT_EQ(c.getMainState(), 0);
}

// Each update moves the weights by dt / 0.25 = 1/15. After update 3 the walk is at 0.2 and the
// idle at 0.8, and after update 15 the walk is at 1.
TEST_F(Controller, IdleToWalkCrossFadesOverTheBlendTime) {
    c.setBlendTime(0.25f);
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    const int w = slot(walkClip);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(c.getMainSlot(), w);
    EXPECT_EQ(layers().getWeight(w), 0);
    EXPECT_EQ(c.getRecord(w)->playState, AnimationController::MOVEMENT);
    // The play rate is the requested speed over the clip's own speed, which keeps the feet matched
    // to the ground.
    EXPECT_NEAR(layers().getSpeed(w), 1, 1e-6f) << "3 / 3";
    for (int i = 1; i <= 15; ++i) {
        c.update(dt);
        const float expected = std::min(1.0f, i * dt / 0.25f);
        ASSERT_NEAR(weight(walkClip), expected, 1e-4f) << "update " << i;
        ASSERT_NEAR(weight(idleClip), 1 - expected, 1e-4f) << "update " << i;
    }
    // One more update absorbs the rounding left by fifteen float additions, so the next checks can
    // ask for exactly 1 and 0.
    c.update(dt);
    EXPECT_EQ(weight(walkClip), 1);
    EXPECT_EQ(weight(idleClip), 0) << "kept as the base at weight 0";
    EXPECT_EQ(c.getBaseSlot(), 0);
    EXPECT_NEAR(c.getMovementSpeed(), 3, 1e-5f);
    EXPECT_EQ(c.getMainState(), 1) << "a movement has no main id";
    // The walk is still the clip chosen for 1.5, so the call keeps its slot and just changes the
    // rate to 1.5 / 3.
    c.setSpeed(1.5f);
    EXPECT_NEAR(layers().getSpeed(w), 0.5f, 1e-6f) << "rate follows the requested speed";
    EXPECT_EQ(slot(walkClip), w);
    ASSERT_TRUE(c.getMainRecord());
    EXPECT_EQ(c.getMainSlot(), w) << "a movement record keeps its main role";
}

TEST_F(Controller, WalkToRunStartsInStepAndFreesTheWalk) {
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    // Thirty updates cover the 18 of the fade and bring the walk to about frame 15, position 15/29
    // or 0.52. That is far enough from 0 to tell a run started in step from one started at its
    // beginning.
    run_for(0.5f);
    ASSERT_EQ(weight(walkClip), 1);
    const float position = layers().getPosition(slot(walkClip));
    ASSERT_GT(position, 0.2f);
    c.setSpeed(6);
    const int r = slot(runClip);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c.getMainSlot(), r);
    EXPECT_NEAR(layers().getPosition(r), position, 1e-5f) << "in step with the walk";
    EXPECT_NEAR(layers().getSpeed(r), 1, 1e-6f);
    // The outgoing walk follows the new speed too while it fades.
    EXPECT_NEAR(layers().getSpeed(slot(walkClip)), 2, 1e-6f) << "6 / 3";
    run_for(0.3f);
    EXPECT_EQ(slot(walkClip), -1) << "freed at weight 0";
    EXPECT_EQ(slot(runClip), 1) << "moved down into the walk's slot";
    EXPECT_EQ(c.getMainSlot(), 1);
    EXPECT_EQ(weight(runClip), 1);
    EXPECT_EQ(weight(idleClip), 0);
    // The record of the slot left behind is still there but has no entry; this differs from a
    // controller with an empty stack, where getRecord returns null.
    EXPECT_EQ(c.getRecord(2)->entry, nullptr);

    // Back to the walk while the run is still fading in: the walk's slot becomes main again.
    c.setSpeed(3);
    // Three updates are far fewer than the 18 of the fade, so the run still holds slot 1 when
    // speed 6 is asked for again, and it becomes main there without taking a new slot.
    run_for(0.05f);
    c.setSpeed(6);
    EXPECT_EQ(slot(runClip), 1);
    EXPECT_EQ(c.getMainSlot(), 1);
}

TEST_F(Controller, SpeedZeroFadesBackToTheIdle) {
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    run_for(0.5f);
    // The main role goes at once and the walk's rate drops to 0, so the walk fades out as a frozen
    // pose while the idle rises by 1/18 per update.
    c.setSpeed(0);
    EXPECT_EQ(c.getMainSlot(), -1);
    EXPECT_EQ(layers().getSpeed(slot(walkClip)), 0);
    c.update(dt);
    EXPECT_NEAR(weight(idleClip), dt / 0.3f, 1e-5f);
    EXPECT_NEAR(weight(walkClip), 1 - dt / 0.3f, 1e-5f);
    run_for(0.3f);
    EXPECT_EQ(weight(idleClip), 1);
    EXPECT_EQ(slot(walkClip), -1);
    EXPECT_EQ(c.getMovementSpeed(), 0);

    // Right after play the stored speed is 0 already: setSpeed(0) changes nothing.
    c.play(die, 0, 1, true);
    const int main = c.getMainSlot();
    c.setSpeed(0);
    EXPECT_EQ(c.getMainSlot(), main);
    EXPECT_EQ(c.getMainAnimationID().getID(), die.getID());
}

TEST_F(Controller, AttackOverlayPassesHalfwayFadesOutAndIsFreed) {
    c.setBaseAnimation(idle);
    // The first flag asks for a fade in and the second for additive blending. With both false the
    // overlay starts at weight 1 in mode 1.
    c.playOverlay(attack, AnimationController::STOP, false, false);
    const int a = slot(attackClip);
    ASSERT_GE(a, 0);
    EXPECT_EQ(layers().getWeight(a), 1);
    EXPECT_EQ(layers().getMode(a), 1);
    EXPECT_EQ(c.getRecord(a)->playState, AnimationController::OVERLAY);
    EXPECT_TRUE(c.isPlaying(attack));
    EXPECT_EQ(c.findOverlay(attack), a);
    bool passed = false;
    float seconds = 0;
    // The time limit ends the loop if the overlay never gets there, so a failure shows up in the
    // checks below and not as a hang.
    while (!passed && seconds < 2) {
        c.update(dt);
        seconds += dt;
        // Position is the frame over length less one, here 9, so halfway means frame 4.5 and not
        // 5.
        passed = c.getAnimationPosition(attack) > 0.5f;
    }
    EXPECT_TRUE(passed);
    EXPECT_NEAR(seconds, 0.45f, 0.02f) << "frame 4.5 of a 10-frame clip at 10 frames per second";
    while (c.getRecord(a)->playState == AnimationController::OVERLAY && seconds < 2) {
        c.update(dt);
        seconds += dt;
    }
    EXPECT_NEAR(seconds, 1, 0.02f) << "the end starts the fade out";
    EXPECT_EQ(c.getRecord(a)->playState, AnimationController::OVERLAY_OUT);
    int updates = 0;
    while (c.isPlaying(attack) && updates < 100) {
        // In a fade the update that brings the weight to 0 also frees the slot, so a clip that
        // still counts as playing has weight left.
        EXPECT_GT(layers().getWeight(a), 0);
        c.update(dt);
        ++updates;
    }
    EXPECT_NEAR(updates, 18, 1) << "over the blend time";
    EXPECT_EQ(slot(attackClip), -1);
    EXPECT_EQ(c.getAnimationPosition(attack), 0);
    EXPECT_EQ(weight(idleClip), 1);
}

TEST_F(Controller, StopWithoutFadeFreesInTheSameUpdate) {
    c.setBaseAnimation(idle);
    c.playOverlay(attack, AnimationController::STOP, true, true);
    const int a = slot(attackClip);
    EXPECT_EQ(layers().getWeight(a), 0);
    EXPECT_EQ(layers().getMode(a), 2) << "additive";
    c.update(dt);
    EXPECT_NEAR(layers().getWeight(a), dt / 0.3f, 1e-5f) << "fading in";
    // Without a fade the weight is 0 at once, but the slot is freed by the next update. Between
    // the two, isPlaying still says true.
    c.stop(attack, false);
    EXPECT_EQ(layers().getWeight(a), 0);
    EXPECT_TRUE(c.isPlaying(attack));
    c.update(dt);
    EXPECT_FALSE(c.isPlaying(attack));
    EXPECT_EQ(slot(attackClip), -1);

    // With a fade it goes over the blend time; stopOverlays takes every overlay.
    c.playOverlay(attack, AnimationController::LOOP, false, false);
    // The overlay started at weight 1, so the fade out needs its full 18 updates; the 1 + 18 run
    // below are enough.
    c.stopOverlays(true);
    c.update(dt);
    EXPECT_TRUE(c.isPlaying(attack));
    run_for(0.3f);
    EXPECT_FALSE(c.isPlaying(attack));
    c.stop(AnimationID(static_cast<int>(AnimationID::getCount())), false); // unregistered: nothing
}

TEST_F(Controller, DieFadesInAndHoldsItsLastFrame) {
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    run_for(0.5f);
    c.play(die, AnimationController::HOLD, 1, true);
    const int d = slot(dieClip);
    EXPECT_EQ(c.getPlayedSlot(), d);
    // The main state is 0 with just a base, 1 for a movement, 2 while a played clip runs and 3
    // once it has finished.
    EXPECT_EQ(c.getMainState(), 2);
    EXPECT_EQ(layers().getWeight(d), 0);
    c.update(dt);
    EXPECT_NEAR(c.getPlayedWeight(), dt / 0.3f, 1e-5f);
    // Three seconds cover both the 0.3 s fade and the 2 s of the clip. At full weight the played
    // clip also leaves no place for the walk, whose slot is freed.
    run_for(3);
    EXPECT_EQ(c.getPlayedWeight(), 1);
    EXPECT_EQ(slot(walkClip), -1);
    EXPECT_EQ(c.getMainState(), 3) << "finished";
    EXPECT_EQ(layers().getFrame(c.getPlayedSlot()), 20);
    EXPECT_NEAR(spineAngle(), 1.5f, 1e-4f) << "the last frame, held";
    run_for(1);
    EXPECT_NEAR(spineAngle(), 1.5f, 1e-4f);
    // The clip is clamped at frame 20 while position divides by 19, so a finished clip reads
    // slightly more than 1. Code that waits for the end must not expect exactly 1.
    EXPECT_NEAR(c.getPlayedPosition(), 20.0f / 19.0f, 1e-5f);
}

TEST_F(Controller, PlayToTheEndWithStopFadesBackToTheBase) {
    c.setBaseAnimation(idle);
    c.play(attack, AnimationController::STOP, 1, false);
    EXPECT_EQ(c.getPlayedWeight(), 1);
    // 63 updates take the 60-update clip past its end, where STOP gives up the main role and
    // starts the fade. The 21 updates that follow outlast the remaining part of its 18.
    run_for(1.05f);
    EXPECT_EQ(c.getMainSlot(), -1) << "no longer the main slot";
    run_for(0.35f);
    EXPECT_EQ(slot(attackClip), -1);
    EXPECT_EQ(c.getPlayedSlot(), -1);
    EXPECT_EQ(c.getMainAnimationID().getID(), -1);
    EXPECT_EQ(weight(idleClip), 1);
}

TEST_F(Controller, EndModesTurnTheClipAround) {
    struct Case {
        int endMode;
        float seconds;
        float speed;
        int endModeAfter;
    };
    // The clip lasts 1 s. PING_PONG turns at 1 s and again at 2 s, so the rate is -1 at 1.5 s and
    // 1 at 2.5 s. The two THERE_AND_BACK modes turn once and change the record to STOP or HOLD,
    // which then decides what happens when the way back ends.
    const Case cases[] = {
        {AnimationController::PING_PONG, 1.5f, -1, AnimationController::PING_PONG},
        {AnimationController::PING_PONG, 2.5f, 1, AnimationController::PING_PONG},
        {AnimationController::THERE_AND_BACK, 1.5f, -1, AnimationController::STOP},
        {AnimationController::THERE_AND_BACK_HOLD, 1.5f, -1, AnimationController::HOLD},
        {AnimationController::HOLD, 1.5f, 1, AnimationController::HOLD},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.endMode);
        c.reset();
        c.playOverlay(attack, k.endMode, false, false);
        const int a = slot(attackClip);
        run_for(k.seconds);
        EXPECT_EQ(layers().getSpeed(a), k.speed);
        EXPECT_EQ(c.getRecord(a)->endMode, k.endModeAfter);
        // Clears the overlay and lets an update free its slot, so slot() in the next case can't
        // find this one.
        c.stopOverlays(false);
        c.update(dt);
    }
    // Played backwards from the end.
    c.reset();
    // A backward start is at position 1, which is frame 9 and not 10. Half a second at 10 frames
    // per second takes off 5 frames and leaves 4.
    c.play(attack, AnimationController::HOLD, -1, false);
    EXPECT_NEAR(c.getPlayedPosition(), 1, 1e-6f);
    run_for(0.5f);
    EXPECT_NEAR(layers().getFrame(c.getPlayedSlot()), 4, 1e-3f);
}

TEST_F(Controller, RootMotionAddsOneTravelPerLoopWrap) {
    // No fade, so the walk is at full weight after a single update and the root motion isn't
    // scaled down by the blend.
    c.setBlendTime(0);
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    c.update(dt);
    ASSERT_EQ(weight(walkClip), 1);
    // 0.5 frames per update, 0.05 units per frame... wrapped or not.
    const int w = slot(walkClip);
    // The 70 updates advance 35 frames, more than the clip's 30, so the loop is sure to see a
    // wrap.
    for (int i = 0; i < 70; ++i) {
        const float before = layers().getFrame(w);
        c.update(dt);
        const bool wrapped = layers().getFrame(w) < before;
        // The loop count tells how often the last update wrapped; it is not a running total, and
        // returns to 0 on the next update.
        ASSERT_EQ(layers().getLoopCount(w), wrapped ? 1 : 0);
        // The walk travels 3 units in 30 frames, 0.1 per frame, and half a frame passes per
        // update. Across the wrap the key goes from about -2.95 back to 0, a difference of +2.95;
        // adding one travel of -3 gives the same -0.05 as elsewhere.
        ASSERT_NEAR(c.getRootMotion().y, -0.05f, 1e-4f) << "update " << i << (wrapped ? ", wrapped" : "");
        ASSERT_NEAR(c.getRootMotion().x, 0, 1e-6f);
        expectNear(c.getRootRotation(), Quaternion());
        // The skeleton's root stays at its bind transform.
        const Matrix& root = c.getSkeleton()->getBone(0)->getTransform();
        // Element 13 is the y translation, the axis the clip travels along. The travel must come
        // out as root motion alone, or a caller that moves the character by it would apply it
        // twice.
        ASSERT_EQ(root.m[13], 0);
    }
    // At half weight the motion halves.
    c.setBlendTime(0.3f);
    c.setSpeed(0);
    c.update(dt);
    const float wWalk = weight(walkClip);
    ASSERT_LT(wWalk, 1);
    // The walk still has weight here, but its frame stands still, so there is no difference
    // between frames to report as motion.
    EXPECT_EQ(layers().getSpeed(w), 0);
    c.update(dt);
    EXPECT_NEAR(c.getRootMotion().y, 0, 1e-6f) << "held at speed 0";

    // Without root motion the root bone moves.
    AnimationController plain;
    plain.setModel(&model, &bank, false);
    plain.setBaseAnimation(walk);
    // Half a second is frame 15 of 30, half of the 3 units, and it now appears in the bone itself
    // while the reported motion stays zero.
    plain.update(0.5f);
    EXPECT_NEAR(plain.getSkeleton()->getBone(0)->getTransform().m[13], -1.5f, 1e-4f);
    expectNear(plain.getRootMotion(), vec3());
}

TEST_F(Controller, PosedOverlayHoldsItsPosition) {
    c.setBaseAnimation(idle);
    c.poseOverlay(die, 1, 0.5f, 0.75f, false);
    // Posed overlays are addressed by an index counted from the end of the main stack, here 1.
    const int s = c.getMainStackSize() + 1;
    EXPECT_EQ(layers().getAnimation(s), dieClip);
    // Position 0.5 of a 20-frame clip is 0.5 * 19 = 9.5.
    EXPECT_NEAR(layers().getFrame(s), 9.5f, 1e-5f);
    EXPECT_EQ(layers().getWeight(s), 0.75f);
    EXPECT_EQ(c.getRecord(s)->playState, AnimationController::POSED_OVERLAY);
    run_for(1);
    EXPECT_NEAR(layers().getFrame(s), 9.5f, 1e-5f);
    c.poseOverlay(attack, 1, 1, 0.25f, false); // the slot plays: only position and weight
    EXPECT_EQ(layers().getAnimation(s), dieClip);
    EXPECT_NEAR(layers().getFrame(s), 19, 1e-5f);
    EXPECT_EQ(layers().getWeight(s), 0.25f);
    EXPECT_TRUE(c.isPlaying(die));
}

TEST_F(Controller, MainControlsActOnlyOnAPlayedClip) {
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    // Must leave the rate at 1: a movement's rate is derived from the requested speed.
    c.setMainSpeed(5);
    EXPECT_NEAR(layers().getSpeed(slot(walkClip)), 1, 1e-6f) << "a movement is not main state 2";
    c.play(die, AnimationController::HOLD, 1, false);
    c.setMainSpeed(0.5f);
    c.setMainWeight(0.5f);
    c.setMainPosition(0.5f);
    const int d = slot(dieClip);
    EXPECT_EQ(layers().getSpeed(d), 0.5f);
    EXPECT_EQ(layers().getWeight(d), 0.5f);
    EXPECT_NEAR(layers().getFrame(d), 9.5f, 1e-5f);
    // This getter changes state, as it takes the main role from a played clip. It comes after the
    // setMain calls, which need that role.
    EXPECT_TRUE(c.getMainRecord());
    EXPECT_EQ(c.getMainSlot(), -1) << "asking for the record drops a non-movement main slot";
}

TEST_F(Controller, MissingAnimationIsReportedForRegisteredNamesOnly) {
    c.setBaseAnimation(idle);
    // Building an id from a name registers it, so play has a name to print though the bank holds
    // no clip for it. A default id, or a number beyond the registered ones, has no name and stays
    // silent, as do both overlay calls.
    const AnimationID missing("ControllerTest.missing");
    EXPECT_EQ(capture([&] { c.play(missing, 0, 1, true); }), "Missing animation ControllerTest.missing\n");
    EXPECT_EQ(capture([&] { c.play(AnimationID(), 0, 1, true); }), "");
    EXPECT_EQ(
        capture([&] { c.play(AnimationID(static_cast<int>(AnimationID::getCount()) + 5), 0, 1, true); }), "");
    EXPECT_EQ(capture([&] {
                  c.playOverlay(missing);
                  c.poseOverlay(missing, 0, 0, 1);
              }),
              "");
    c.setBaseAnimation(missing);
    // The old idle loses its role as base but keeps its slot, so the character isn't left without
    // a pose.
    EXPECT_EQ(c.getBaseSlot(), -1);
    EXPECT_EQ(layers().getAnimation(0), idleClip) << "the stack plays on";
}

TEST_F(Controller, StateBitsChooseVariants) {
    Animation* calm = clip("calm", 20, 10, 0.2f);
    model.addAnimation(calm);
    AnimationBank states("root", vec3(0, -1, 0));
    // The mask has one bit per state: 1 is bit 0 for state 0, and 2 is bit 1 for state 1.
    states.add(idle, idleClip, 1);
    states.add(idle, calm, 2);
    c.setModel(&model, &states, true);
    c.setBaseAnimation(idle);
    EXPECT_EQ(layers().getAnimation(c.getBaseSlot()), idleClip);
    c.setState(1);
    EXPECT_EQ(layers().getAnimation(c.getBaseSlot()), calm) << "the base follows the state";
    // 24 updates outlast the 18 of the cross fade, after which the old idle is freed and the new
    // one moves down to slot 0.
    run_for(0.4f);
    EXPECT_EQ(slot(idleClip), -1);
    EXPECT_EQ(weight(calm), 1);
    EXPECT_EQ(c.getBaseSlot(), 0);
}

// Slots that growing the main stack moves up keep their roles.
TEST_F(Controller, MovedSlotsKeepTheirRoles) {
    AnimationBank states("root", vec3(0, -1, 0));
    states.add(idle, idleClip, 1); // state 0 only
    states.add(walk, walkClip, -1, 1, true);
    states.add(attack, attackClip);
    c.setModel(&model, &states, true);
    c.setState(1);
    c.setBaseAnimation(idle); // nothing for state 1
    // The order of these calls matters: with no base yet the walk gets slot 0, and the idle that
    // state 0 then brings in has to go above it. Freeing the walk leaves slot 0 empty below the
    // base.
    c.setSpeed(3);            // walk in slot 0
    c.setState(0);            // idle in slot 1
    ASSERT_EQ(c.getBaseSlot(), 1);
    c.reset(); // frees the walk below the base
    EXPECT_EQ(c.getMainSlot(), 1) << "the base is the main slot after a reset";
    c.playOverlay(attack, AnimationController::LOOP, false, false); // into slot 0
    ASSERT_EQ(slot(attackClip), 0);
    EXPECT_EQ(c.getMainStackSize(), 0);
    // The walk needs a place in a main stack of size 0. Growing it shifts the attack from 0 to 1
    // and the idle from 1 to 2, and the stored base index and the records have to shift along.
    c.setSpeed(3); // grows the stack by one: both slots move up
    EXPECT_EQ(slot(walkClip), 0);
    EXPECT_EQ(slot(attackClip), 1);
    EXPECT_EQ(slot(idleClip), 2);
    EXPECT_EQ(c.getBaseSlot(), 2);
    EXPECT_EQ(c.getRecord(2)->playState, AnimationController::BASE);
    EXPECT_EQ(c.getRecord(1)->playState, AnimationController::OVERLAY);
    const int slots = layers().getSlotCount();
    // If the base index still pointed at slot 1, the controller would find the attack there and
    // start a second idle.
    c.setBaseAnimation(idle);
    EXPECT_EQ(layers().getSlotCount(), slots) << "the base slot still plays the idle";
}

TEST_F(Controller, BlendTimeZeroSwitchesAtOnce) {
    c.setBlendTime(0);
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    // With a step of 0 and a blend time of 0, a fade step worked out as dt over the blend time
    // would be 0 / 0. The switch must still be complete.
    c.update(0);
    EXPECT_EQ(weight(walkClip), 1);
    EXPECT_EQ(weight(idleClip), 0);
    c.playOverlay(attack, AnimationController::STOP, true, false);
    c.update(0);
    EXPECT_EQ(weight(attackClip), 1);
    c.stop(attack, true);
    c.update(0);
    EXPECT_EQ(slot(attackClip), -1);
    c.setSpeed(0);
    c.update(dt);
    EXPECT_EQ(weight(idleClip), 1);
    // A weight that is not a number would spread through the blend into the spine's rotation, so
    // it would show here.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::isnan(c.getSkeleton()->getBone(1)->getOrientation()[i]));
}

TEST_F(Controller, ANewModelStartsFromAnEmptyStack) {
    c.setBaseAnimation(idle);
    c.setSpeed(3);
    run_for(0.5f);
    // Setting the model again, even the same one, drops the slots, the records and the base and
    // main roles.
    c.setModel(&model, &bank, true);
    EXPECT_EQ(c.getLayers()->getSlotCount(), 0);
    EXPECT_EQ(c.getBaseSlot(), -1);
    EXPECT_EQ(c.getMainSlot(), -1);
    EXPECT_EQ(c.getRecord(0), nullptr);
    c.setBaseAnimation(idle);
    EXPECT_EQ(weight(idleClip), 1) << "a first base again";
    c.setSpeed(3);
    EXPECT_EQ(slot(walkClip), 1);
}

TEST(ControllerFaults, WithoutBankActsAsWithAnEmptyOne) {
    Model model;
    auto* s = new Skeleton;
    s->addBone(nullptr, "root");
    s->captureBindPose();
    model.setSkeleton(s);
    AnimationController c;
    c.setModel(&model, nullptr, true);
    ASSERT_TRUE(c.getSkeleton());
    const std::string out = capture([&] {
        c.setBaseAnimation(AnimationID("idle"));
        c.setSpeed(3);
        c.play(AnimationID("Die"), 0, 1, true);
        c.playOverlay(AnimationID("Attack"));
        c.poseOverlay(AnimationID("Attack"), 0, 0.5f, 1);
        c.setState(3);
        c.reset();
        c.update(dt);
    });
    // Of all these calls only play reports a clip it can't find.
    EXPECT_EQ(out, "Missing animation Die\n");
    // No slot is occupied, since next(-1) looks for the first one in use.
    EXPECT_EQ(c.getLayers()->next(-1), -1);
    expectNear(c.getRootMotion(), vec3());
}

TEST(ControllerFaults, WithoutSkeletonDoesNothing) {
    Model rigid;
    Animation* a = new Animation;
    a->addRotationKey(a->addKeyset("root"), 10, Quaternion());
    rigid.addAnimation(a);
    AnimationBank bank("root", vec3(0, -1, 0));
    bank.add(AnimationID("idle"), a);
    // The cast gives both list elements the type Model*; a bare nullptr would keep the list's type
    // from being deduced.
    for (Model* m : {&rigid, static_cast<Model*>(nullptr)}) {
        AnimationController c;
        c.setModel(m, &bank, true);
        EXPECT_EQ(c.getSkeleton(), nullptr);
        EXPECT_EQ(c.getLayers(), nullptr);
        EXPECT_EQ(c.getBank(), &bank);
        const std::string out = capture([&] {
            c.setBaseAnimation(AnimationID("idle"));
            c.setSpeed(3);
            c.play(AnimationID("idle"), 0, 1, true);
            c.play(AnimationID("Die"), 0, 1, true);
            c.playOverlay(AnimationID("idle"));
            c.poseOverlay(AnimationID("idle"), 0, 0.5f, 1);
            c.stop(AnimationID("idle"));
            c.stopOverlays();
            c.setState(2);
            c.setMainPosition(0.5f);
            c.setMainWeight(0.5f);
            c.setMainSpeed(2);
            c.reset();
            c.syncRootMotion(true);
            c.update(dt);
        });
        // Without a skeleton even play of an unknown clip stays silent, unlike the case above with
        // a skeleton and no bank.
        EXPECT_EQ(out, "");
        EXPECT_EQ(c.findOverlay(AnimationID("idle")), -1);
        EXPECT_FALSE(c.isPlaying(AnimationID("idle")));
        EXPECT_EQ(c.getAnimationPosition(AnimationID("idle")), 0);
        EXPECT_EQ(c.getMainState(), 0);
        EXPECT_EQ(c.getPlayedPosition(), 0);
        EXPECT_EQ(c.getPlayedWeight(), 0);
        EXPECT_EQ(c.getMovementSpeed(), 0);
        EXPECT_EQ(c.getMainRecord(), nullptr);
        expectNear(c.getRootMotion(), vec3());
    }
}

// The generated character, read as the game reads it, with its bank built as the game builds
// it: root bone "root", axis (0, -1, 0), every clip under its own name, walk and run by speed.
struct Character : testing::Test {
    std::unique_ptr<Model> model;
    // Declared after the model, so it is destroyed first; its entries refer to clips that come
    // from the model.
    std::unique_ptr<AnimationBank> bank;

    // Done here and not in a constructor because ASSERT_TRUE needs a function returning void. If
    // the file can't be read, the failure shows the reader's output and the test body is skipped.
    void SetUp() override {
        const std::string path = std::string(TEST_DATA_DIR) + "/../../data/character.xml";
        std::string out = capture([&] { model.reset(base::readModelFile(path.c_str())); });
        ASSERT_TRUE(model) << out;
        bank = std::make_unique<AnimationBank>("root", vec3(0, -1, 0));
        for (int i = 0; i < model->getAnimationCount(); ++i) {
            Animation* a = model->getAnimation(i);
            const std::string name = a->getName();
            bank->add(AnimationID(a->getName()), a, -1, 1, name == "walk" || name == "run");
        }
    }
};

TEST_F(Character, BankMeasuresItsGaits) {
    ASSERT_EQ(bank->getSpeedList().size(), 2u);
    EXPECT_NEAR(bank->pick(AnimationID("walk"), 0)->speed, 2, 0.05f);
    EXPECT_NEAR(bank->pick(AnimationID("run"), 0)->speed, 6, 0.1f);
    EXPECT_NEAR(bank->getMaxSpeed(0), 6, 0.1f);
    EXPECT_TRUE(bank->isStraightCycle(model->findAnimation("walk")));
    EXPECT_TRUE(bank->isStraightCycle(model->findAnimation("run")));
    // Speed 2.5 lies 0.5 from the walk's 2 and 3.5 from the run's 6, while 4.5 lies 2.5 from the
    // walk and 1.5 from the run.
    EXPECT_EQ(bank->findBySpeed(2.5f, 0)->animation, model->findAnimation("walk"));
    EXPECT_EQ(bank->findBySpeed(4.5f, 0)->animation, model->findAnimation("run"));
}

TEST_F(Character, OneSecondOfWalkingMovesTwoUnitsAlongPlusZ) {
    AnimationController c;
    c.setModel(model.get(), bank.get(), true);
    c.setBlendTime(0.1f);
    c.setBaseAnimation(AnimationID("idle"));
    // A copy taken before the first update, to compare with the root after the walk has been
    // playing.
    const Matrix bindRoot = c.getSkeleton()->getBone("root")->getTransform();
    c.setSpeed(2);
    // Half a second lets the 0.1 s fade finish, so the 60 updates measured next contain the walk
    // at full weight.
    for (int i = 0; i < 30; ++i) c.update(dt);
    vec3 sum;
    Quaternion turn;
    for (int i = 0; i < 60; ++i) {
        c.update(dt);
        sum += c.getRootMotion();
        // The turns are multiplied up over the whole second, so a small turn repeated in each
        // update would show as drift.
        turn = turn * c.getRootRotation();
    }
    EXPECT_NEAR(sum.z, 2, 0.05f);
    EXPECT_NEAR(sum.x, 0, 1e-3f);
    EXPECT_NEAR(sum.y, 0, 1e-3f);
    expectSameRotation(turn, Quaternion(), 1e-4f);
    expectMatrixNear(c.getSkeleton()->getBone("root")->getTransform(), bindRoot, 1e-5f);

    // Running: three times as far.
    c.setSpeed(6);
    // Again waits out the cross fade, as the motion during it is a mix of both gaits.
    for (int i = 0; i < 30; ++i) c.update(dt);
    sum = vec3();
    for (int i = 0; i < 60; ++i) {
        c.update(dt);
        sum += c.getRootMotion();
    }
    EXPECT_NEAR(sum.z, 6, 0.1f);
}

TEST_F(Character, DieLowersTheHead) {
    AnimationController c;
    c.setModel(model.get(), bank.get(), true);
    c.setBlendTime(0.1f);
    c.setBaseAnimation(AnimationID("idle"));
    c.update(dt);
    // Element 13 is the height of the head. It is read after one update so that it comes from the
    // idle pose.
    const float standing = c.getSkeleton()->getBone("head")->getTransform().m[13];
    EXPECT_GT(standing, 1.4f);
    c.play(AnimationID("Die"), AnimationController::HOLD, 1, true);
    // Two seconds are enough for the clip to reach its end, which state 3 confirms before the
    // height is compared.
    for (int i = 0; i < 120; ++i) c.update(dt);
    EXPECT_EQ(c.getMainState(), 3);
    EXPECT_LT(c.getSkeleton()->getBone("head")->getTransform().m[13], 0.5f);
}

} // namespace
