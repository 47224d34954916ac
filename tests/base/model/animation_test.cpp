/*
 * Tests keyframe clips through editing, sampling, binding to skeletons, cutting and loop scoring.
 * Each test builds its own clips, so none depends on another having run. Adding a keyset returns
 * an index that the key, sample and remove calls take, so a keyset comes before its keys. Sampling
 * also takes a hint, an interval index such as an earlier sample returned, and hands back the
 * index it used. Bone maps join a clip to a skeleton: they are indexed by bone and hold a keyset
 * index or -1.
 */
#include "expect_math.h"

#include <base/animation.h>
#include <base/skeleton.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using base::Animation;
using base::Skeleton;

namespace {

// Absolute tolerance. The values compared with it stay within 10 in size, where neighbouring
// floats lie less than 1e-6 apart, so a few rounding steps still pass.
const float tol = 1e-5f;

// Drops the values so that one comparison covers both the order and the number of keys. It fits
// position and scale tracks, which share the key type.
std::vector<int> frames(const std::vector<Animation::VectorKey>& keys) {
    std::vector<int> out;
    for (const auto& k : keys) out.push_back(k.frame);
    return out;
}

// The trace adds `what` to failures reported inside expectNear and ends with this scope, so table
// rows can be told apart.
void expectVecNear(const vec3& actual, const vec3& expected, const std::string& what) {
    SCOPED_TRACE(what);
    expectNear(actual, expected, tol);
}

} // namespace

TEST(Animation, NewClip) {
    Animation a;
    EXPECT_STREQ(a.getName(), "");
    EXPECT_EQ(a.getLength(), 0);
    EXPECT_EQ(a.getRate(), 0);
    EXPECT_TRUE(a.getLoop());
    EXPECT_EQ(a.getKeysetCount(), 0);
    EXPECT_EQ(a.getLoopMatch(), 1);
}

TEST(Animation, KeysetsAndTargets) {
    Animation a;
    EXPECT_EQ(a.addKeyset("root"), 0);
    EXPECT_EQ(a.addKeyset("spine"), 1);
    EXPECT_EQ(a.addKeyset(std::string(100, 'x').c_str()), 2);
    // A null name still takes the next index. Its target reads as empty, yet a null lookup does
    // not find it.
    EXPECT_EQ(a.addKeyset(nullptr), 3);
    EXPECT_EQ(a.findKeyset("spine"), 1);
    EXPECT_EQ(a.findKeyset("arm"), -1);
    EXPECT_EQ(a.findKeyset(nullptr), -1);
    // Long names are cut to 63 characters.
    EXPECT_EQ(std::string(a.getKeyset(2)->target), std::string(63, 'x'));
    // Lookup works on the stored name, so 63 characters find the keyset that was added with 100.
    EXPECT_EQ(a.findKeyset(std::string(63, 'x').c_str()), 2);
    EXPECT_STREQ(a.getKeyset(3)->target, "");
    EXPECT_EQ(a.getKeyset(4), nullptr);
    EXPECT_EQ(a.getKeyset(-1), nullptr);
}

TEST(Animation, InsertReplaceAndRemoveKeys) {
    Animation a;
    int k = a.addKeyset("bone");
    // The order 10, 0, 5 makes the track sort on insertion: one key goes in front and one in
    // between.
    a.addPositionKey(k, 10, vec3(10, 0, 0));
    a.addPositionKey(k, 0, vec3(0, 0, 0));
    a.addPositionKey(k, 5, vec3(5, 0, 0));
    EXPECT_EQ(frames(a.getKeyset(k)->position), (std::vector<int>{0, 5, 10}));
    // A second key at frame 5 replaces the first: the size stays 3 and index 1 now holds 7 instead
    // of 5.
    a.addPositionKey(k, 5, vec3(7, 0, 0));
    ASSERT_EQ(a.getKeyset(k)->position.size(), 3u);
    EXPECT_EQ(a.getKeyset(k)->position[1].value, vec3(7, 0, 0));
    EXPECT_EQ(a.getLength(), 10);

    // Every track counts towards the length.
    a.addScaleKey(k, 12, vec3(1, 1, 1));
    a.addRotationKey(k, 20, Quaternion());
    a.addRotationKey(k, 15, Quaternion());
    // The highest frame wins, max(10, 12, 20) = 20, and the later key at 15 does not lower it.
    EXPECT_EQ(a.getLength(), 20);
    EXPECT_EQ(a.getKeyset(k)->rotation[0].frame, 15);

    // The result tells whether a key sat at exactly that frame, so the repeat gives false, as does
    // scale frame 11 beside the key at 12.
    EXPECT_TRUE(a.removePositionKey(k, 5));
    EXPECT_FALSE(a.removePositionKey(k, 5));
    EXPECT_EQ(frames(a.getKeyset(k)->position), (std::vector<int>{0, 10}));
    EXPECT_TRUE(a.removeRotationKey(k, 20));
    EXPECT_FALSE(a.removeScaleKey(k, 11));
    EXPECT_TRUE(a.removeScaleKey(k, 12));
    EXPECT_EQ(a.getLength(), 20); // removal keeps the length

    // Keyset indices out of range are refused.
    EXPECT_FALSE(a.removePositionKey(1, 0));
    EXPECT_FALSE(a.removeRotationKey(-1, 15));
    // Frame 50 would raise the length above 20 if this key were not dropped.
    a.addPositionKey(7, 50, vec3());
    EXPECT_EQ(a.getLength(), 20);
}

// A search returns the number of keys at or before the frame, which is also the index of the
// interval's upper key: 0 before the start, 1 for frame 4, 2 for frame 10, 3 from the last key on.
// A hint whose interval already holds the frame is kept instead, so frame 10 with hint 1 returns 1
// where a search returns 2. The sampled value is the same either way.
TEST(Animation, SamplingPositions) {
    Animation a;
    int k = a.addKeyset("bone");
    a.addPositionKey(k, 0, vec3(0, 0, 0));
    a.addPositionKey(k, 10, vec3(10, -5, 2));
    a.addPositionKey(k, 20, vec3(0, 0, 0));
    struct Case {
        float frame;
        int hint;
        vec3 value;
        int returned;
    };
    // Frame 4 lies 0.4 of the way from frame 0 to 10, giving 0.4 * (10, -5, 2) = (4, -2, 0.8).
    // Frame 15 is halfway back to zero. NaN has to end up on the last key with index 3 rather than
    // spread into the value.
    const Case cases[] = {
        {-3, -1, {0, 0, 0}, 0},     // before the first key
        {-3, 0, {0, 0, 0}, 0},      // before the first key, hint kept
        {0, 2, {0, 0, 0}, 1},       // at the first key, stale hint
        {4, -1, {4, -2, 0.8f}, 1},  // t = 0.4
        {4, 1, {4, -2, 0.8f}, 1},   // hint fits
        {4, 2, {4, -2, 0.8f}, 1},   // hint of the next interval: searched
        {10, -1, {10, -5, 2}, 2},   // at a middle key
        {10, 1, {10, -5, 2}, 1},    // at a middle key through the earlier interval
        {15, 2, {5, -2.5f, 1}, 2},  // hint fits
        {15, 0, {5, -2.5f, 1}, 2},  // hint from before the start
        {20, -1, {0, 0, 0}, 3},     // at the last key
        {25, 3, {0, 0, 0}, 3},      // after the last key, hint kept
        {25, 1, {0, 0, 0}, 3},      // after the last key, searched
        {4, 3, {4, -2, 0.8f}, 1},   // hint of the end, frame inside
        {4, 700, {4, -2, 0.8f}, 1}, // hint from a longer track
        {std::nanf(""), 1, {0, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        std::string what = "frame " + std::to_string(c.frame) + ", hint " + std::to_string(c.hint);
        // No row expects 9, so a call that left the output unwritten would fail.
        vec3 v(9, 9, 9);
        EXPECT_EQ(a.samplePosition(k, c.frame, c.hint, &v), c.returned) << what;
        expectVecNear(v, c.value, what);
    }
}

// With no key or a single key there is no interval to blend, so the index is 0 whatever the hint,
// and the value is the same at every frame.
TEST(Animation, SamplingTracksWithFewKeys) {
    Animation a;
    int empty = a.addKeyset("empty");
    int single = a.addKeyset("single");
    a.addRotationKey(single, 5, Quaternion(0, 1, 0, 0));
    a.addPositionKey(single, 5, vec3(1, 2, 3));
    a.addScaleKey(single, 5, vec3(2, 2, 2));
    for (float frame : {-1.0f, 0.0f, 5.0f, 100.0f}) {
        Quaternion q(5, 5, 5, 5);
        vec3 p(5, 5, 5), s(5, 5, 5);
        EXPECT_EQ(a.sampleRotation(empty, frame, 3, &q), 0);
        EXPECT_EQ(a.samplePosition(empty, frame, 3, &p), 0);
        EXPECT_EQ(a.sampleScale(empty, frame, 3, &s), 0);
        // Empty tracks yield the neutral transform: identity rotation, zero position and a scale
        // of one. These checks must come before the single-key samples, which overwrite the same
        // variables.
        EXPECT_FALSE(q != Quaternion());
        EXPECT_EQ(p, vec3(0, 0, 0));
        EXPECT_EQ(s, vec3(1, 1, 1));
        EXPECT_EQ(a.sampleRotation(single, frame, 3, &q), 0);
        EXPECT_EQ(a.samplePosition(single, frame, 3, &p), 0);
        EXPECT_EQ(a.sampleScale(single, frame, 3, &s), 0);
        EXPECT_FALSE(q != Quaternion(0, 1, 0, 0));
        EXPECT_EQ(p, vec3(1, 2, 3));
        EXPECT_EQ(s, vec3(2, 2, 2));
        // A keyset index out of range samples like an empty track.
        EXPECT_EQ(a.samplePosition(9, frame, 0, &p), 0);
        // `p` held (1, 2, 3) from the single key, so zero here shows that the refused index still
        // writes the output.
        EXPECT_EQ(p, vec3(0, 0, 0));
    }
}

TEST(Animation, SamplingRotations) {
    // Quaternions store the cosine and sine of half the turn, hence pi / 4 for 90 degrees.
    const float half = 3.14159265f / 4; // 90° about z at frame 10
    Animation a;
    int k = a.addKeyset("bone");
    a.addRotationKey(k, 0, Quaternion());
    a.addRotationKey(k, 10, Quaternion(std::cos(half), 0, 0, std::sin(half)));
    a.addRotationKey(k, 20, Quaternion(std::cos(half), 0, 0, std::sin(half)));
    a.addRotationKey(k, 30, Quaternion(2, 0, 0, 0)); // dot above 1: linear weights
    struct Case {
        float frame;
        Quaternion value;
    };
    // Slerp from the identity scales the half angle by t: 0.4 * 45 = 18 degrees at frame 4.
    const float c = std::cos(half * 0.4f), s = std::sin(half * 0.4f);
    // At frame 25 the dot product is 2 * cos(45°), about 1.41, which has no arc cosine. Halfway
    // weights give w = 0.5 * (0.707 + 2), about 1.354, and the result is not scaled back to unit
    // length.
    const Case cases[] = {
        {4, {c, 0, 0, s}},                                                // slerp at t = 0.4
        {15, {std::cos(half), 0, 0, std::sin(half)}},                     // equal keys, θ = 0
        {25, {0.5f * (std::cos(half) + 2), 0, 0, 0.5f * std::sin(half)}}, // linear
    };
    for (const Case& cs : cases) {
        Quaternion q;
        a.sampleRotation(k, cs.frame, 0, &q);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], cs.value[i], tol) << cs.frame << " component " << i;
    }
}

TEST(Animation, BoneMaps) {
    auto makeSkeleton = [] {
        auto s = std::make_unique<Skeleton>();
        auto* root = s->addBone(nullptr, "root");
        s->addBone(root, "spine");
        s->addBone(root, "tail");
        s->captureBindPose();
        return s;
    };
    Animation a;
    // Keysets are added in the opposite order to the bones, so the right map, 1 then 0, differs
    // from a plain count. No keyset targets the tail, hence -1.
    a.addKeyset("spine");
    a.addKeyset("root");
    auto s = makeSkeleton();
    const signed char* map = a.getBoneMap(*s);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], 0);
    EXPECT_EQ(map[2], -1);

    // A copy shares its bind pose and so the map; another skeleton gets its own.
    Skeleton copy(*s);
    EXPECT_EQ(a.getBoneMap(copy), map);
    auto other = makeSkeleton();
    const signed char* otherMap = a.getBoneMap(*other);
    // Both skeletons have the same bone names, but maps are kept per captured bind pose, not per
    // set of names.
    EXPECT_NE(otherMap, map);
    EXPECT_EQ(otherMap[0], 1);
    EXPECT_EQ(a.getBoneMap(*s), map);
}

TEST(Animation, BoneMapKeysOfSkeletonsWithoutBindPoseStayApart) {
    // A skeleton without a bind pose whose bone count equals a live bind pose's serial
    // must not pick up that pose's map (which has a different length).
    Animation a;
    a.addKeyset("b0");
    Skeleton captured;
    captured.addBone(nullptr, "b0");
    captured.captureBindPose();
    const signed char* first = a.getBoneMap(captured);

    // The serial becomes the bone count of the second skeleton, which sets up the clash on
    // purpose.
    int serial = captured.getBindPoseKey();
    Skeleton bare;
    for (int i = 0; i < serial; ++i) bare.addBone(nullptr, ("b" + std::to_string(i)).c_str());
    EXPECT_NE(bare.getBindPoseKey(), serial);
    const signed char* map = a.getBoneMap(bare);
    EXPECT_NE(map, first);
    EXPECT_EQ(map[0], 0);
    // Only bone b0 has a keyset. A map reused from the captured skeleton would cover just one
    // bone.
    for (int i = 1; i < serial; ++i) EXPECT_EQ(map[i], -1) << i;
}

TEST(Animation, KeysetsFrom128OnDriveNoBone) {
    Animation a;
    Skeleton s;
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        std::string name = "bone" + std::to_string(i);
        a.addKeyset(name.c_str());
        s.addBone(nullptr, name.c_str());
    }
    s.captureBindPose();
    // Map entries are signed chars, whose highest value is 127, so keyset 128 and later cannot be
    // stored and read as -1.
    const signed char* map = a.getBoneMap(s);
    for (int i = 0; i < count; ++i) EXPECT_EQ(map[i], i < 128 ? i : -1) << i;

    // Applying the clip writes only the first 128 bones.
    for (int i = 0; i < count; ++i) a.addPositionKey(i, 0, vec3(1, 0, 0));
    EXPECT_EQ(s.applyAnimation(&a, 0), 128);
    // 300 cut to 8 bits would be 44, and then bone 44 would be the first one left unwritten.
    EXPECT_EQ(s.getBone(44)->getPosition(), vec3(1, 0, 0));
    EXPECT_EQ(s.getBone(300 - 1)->getPosition(), vec3(0, 0, 0));
}

TEST(Animation, Cut) {
    Animation a;
    a.setRate(30);
    a.setLoop(false);
    int k = a.addKeyset("bone");
    a.addPositionKey(k, 0, vec3(0, 0, 0));
    a.addPositionKey(k, 20, vec3(20, 0, 0));
    // Frames 0 and 16 fall just outside the cut from 5 to 15, and frame 15 sits on its edge.
    for (int f : {0, 6, 10, 15, 16}) a.addScaleKey(k, f, vec3(f, f, f));
    int other = a.addKeyset("other");

    // The cut is a new clip that the caller owns. It takes over the rate, but not the loop flag:
    // the source has it off and the cut has the default.
    std::unique_ptr<Animation> c(a.cut(5, 15));
    EXPECT_EQ(c->getLength(), 10);
    EXPECT_EQ(c->getRate(), 30);
    EXPECT_TRUE(c->getLoop());
    EXPECT_STREQ(c->getName(), "");
    ASSERT_EQ(c->getKeysetCount(), 2);
    EXPECT_STREQ(c->getKeyset(0)->target, "bone");
    EXPECT_STREQ(c->getKeyset(1)->target, "other");

    // No position key in range: one key at frame 0 holding the sample at frame 5.
    const auto& pos = c->getKeyset(0)->position;
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(pos[0].frame, 0);
    expectVecNear(pos[0].value, vec3(5, 0, 0), "position");
    // Keys in range move down by the first frame, both ends included.
    EXPECT_EQ(frames(c->getKeyset(0)->scale), (std::vector<int>{1, 5, 10}));
    EXPECT_EQ(c->getKeyset(0)->scale[0].value, vec3(6, 6, 6));
    // Empty tracks get the default value.
    ASSERT_EQ(c->getKeyset(other)->rotation.size(), 1u);
    EXPECT_FALSE(c->getKeyset(other)->rotation[0].value != Quaternion());
    EXPECT_EQ(c->getKeyset(other)->scale[0].value, vec3(1, 1, 1));
}

// Each keyset contributes how well its first and last rotations agree, and the score is the
// product over the keysets. Keys in between do not count, as the turned middle key of the first
// row shows.
TEST(Animation, LoopMatch) {
    const float angle = 0.5f;
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<int, Quaternion>>> keysets;
        float expected;
    };
    // The dot product with the identity is the cosine of the half angle, cos(0.25) or about 0.969.
    // Two such keysets give about 0.939.
    const Quaternion turned(vec3(0, 1, 0), angle);
    const Case cases[] = {
        {"same ends", {{{0, Quaternion()}, {10, turned}, {20, Quaternion()}}}, 1},
        {"unnormalised ends", {{{0, Quaternion(2, 0, 0, 0)}, {20, Quaternion(0.5f, 0, 0, 0)}}}, 1},
        {"turned end", {{{0, Quaternion()}, {20, turned}}}, std::cos(angle / 2)},
        {"product",
         {{{0, Quaternion()}, {20, turned}}, {{0, turned}, {20, Quaternion()}}},
         std::cos(angle / 2) * std::cos(angle / 2)},
        {"zero quaternion counts as identity", {{{0, Quaternion(0, 0, 0, 0)}, {20, Quaternion()}}}, 1},
        {"keyset without rotation", {{}}, 1},
    };
    for (const Case& c : cases) {
        Animation a;
        for (const auto& keys : c.keysets) {
            // Keysets may share a name. Each call still gives a new index, so the "product" row
            // really has two tracks.
            int k = a.addKeyset("bone");
            for (const auto& key : keys) a.addRotationKey(k, key.first, key.second);
        }
        EXPECT_NEAR(a.getLoopMatch(), c.expected, tol) << c.name;
    }
}
