/*
 * Poses small skeletons by hand or from animation clips and checks the resulting bone and skin
 * matrices. Setters change a bone's own values and mark its state; updateMatrices then works the
 * change down from parent to child, refreshes the skin matrices and returns whether there was
 * anything to do. Skin matrices are relative to the bind pose, which captureBindPose records and a
 * later addBone drops, so it is called after the last bone is added. A bone's position, rotation
 * and scale are offsets from its bind transform, so a bone at rest has position zero. The clips
 * hold single keys at time 0, so sampling gives exactly the key.
 */
#include "expect_math.h"
#include "support/capture.h"

#include <base/animation.h>
#include <base/skeleton.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using base::Animation;
using base::Bone;
using base::Skeleton;

namespace {

const float pi = 3.14159265f;
// Absorbs float rounding: with this pi the cosine of pi / 2 is about -4e-8 instead of 0.
const float tol = 1e-5f;

// Relies on a default Matrix being the identity, as the rest pose test does too.
Matrix translation(float x, float y, float z) {
    Matrix m;
    m.setTranslation(vec3(x, y, z));
    return m;
}

// The angle is in radians. A positive one turns +x towards +y, so a quarter turn takes (0, 1, 0)
// to (-1, 0, 0).
Quaternion rotZ(float angle) {
    return Quaternion(vec3(0, 0, 1), angle);
}

// T(t)·Rz(angle)·S(scale).
Matrix transform(const vec3& t, float angle, float scale) {
    // The translation is written last, so it ends up exactly t, neither turned nor scaled.
    Matrix m;
    rotZ(angle).toMatrix(m);
    m.scale(scale);
    m.setTranslation(t);
    return m;
}

// Puts a label on every failure inside. The leading :: below picks the helper of expect_math.h,
// which takes a tolerance where this one takes a text.
void expectMatrixNear(const Matrix& actual, const Matrix& expected, const std::string& what) {
    SCOPED_TRACE(what);
    ::expectMatrixNear(actual, expected, tol);
}

void expectVecNear(const vec3& actual, const vec3& expected, const std::string& what) {
    SCOPED_TRACE(what);
    expectNear(actual, expected, tol);
}

// Same rotation: unit quaternions equal up to sign.
void expectSameRotation(const Quaternion& a, const Quaternion& b, const std::string& what, float eps = tol) {
    // The dot product of two unit quaternions is the cosine of half the angle between them, and
    // fabs lets q and -q match. The cosine is flat near 1, so an eps of 1e-5 still accepts about
    // 0.009 radians of difference. The arguments are copied because they are const and normalise
    // works on the object.
    EXPECT_NEAR(std::fabs(Quaternion(a).normalise().dot(Quaternion(b).normalise())), 1.0f, eps) << what;
}

// root -> child -> grandchild, each one unit up from its parent.
std::unique_ptr<Skeleton> makeChain() {
    // The bones stand at heights 1, 2 and 3, since each bind transform is relative to the parent.
    // The bind pose is captured last because adding a bone would drop it.
    auto s = std::make_unique<Skeleton>();
    Matrix up = translation(0, 1, 0);
    Bone* root = s->addBone(nullptr, "root", up);
    Bone* child = s->addBone(root, "child", up);
    s->addBone(child, "grandchild", up);
    s->captureBindPose();
    return s;
}

} // namespace

// A skin matrix takes a point from the bind pose to the current pose, so without any posing it is
// the identity. The first update still returns true, because a new skeleton has not been computed
// yet.
TEST(Skeleton, RestPoseHasIdentitySkinMatrices) {
    auto s = makeChain();
    EXPECT_TRUE(s->updateMatrices());
    ASSERT_NE(s->getSkinMatrices(), nullptr);
    for (int i = 0; i < 3; ++i) {
        expectMatrixNear(s->getSkinMatrices()[i], Matrix(), "skin " + std::to_string(i));
        expectVecNear(s->getBone(i)->getDerivedScale(), vec3(1, 1, 1), "derived scale");
        expectMatrixNear(s->getBone(i)->getTransform(), translation(0, 1.0f + i, 0), "absolute");
    }
    // Nothing changed since: nothing is recomputed.
    EXPECT_FALSE(s->updateMatrices());
}

// Each case poses a fresh chain and lists the absolute result per bone. The skin matrix of the
// last bone is its absolute matrix times its derived scale times T(0, -3, 0), the inverse of its
// bind position.
TEST(Skeleton, MatricesAlongChain) {
    struct Case {
        const char* name;
        std::function<void(Skeleton&)> pose;
        vec3 translations[3];
        float angles[3]; // absolute rotation about z
        float derivedScale[3];
        Matrix grandchildSkin;
    };
    const float q = pi / 2;
    // "root scaled": the root stays at height 1, but the offsets below it double, giving 1 + 2 = 3
    // and 3 + 2 = 5. The skin translation is then 5 - 2 * 3 = -1. "child rotated then moved": the
    // move is not turned by the bone's own rotation, so the child goes up to 3 and the grandchild
    // lies one unit to its left at (-1, 3, 0).
    const Case cases[] = {
        {"rest", [](Skeleton&) {}, {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}, {0, 0, 0}, {1, 1, 1}, Matrix()},
        {"root rotated",
         [&](Skeleton& s) { s.getBone(0)->setOrientation(rotZ(q)); },
         {{0, 1, 0}, {-1, 1, 0}, {-2, 1, 0}},
         {q, q, q},
         {1, 1, 1},
         transform(vec3(1, 1, 0), q, 1)},
        {"child moved",
         [](Skeleton& s) { s.getBone(1)->setPosition(vec3(1, 0, 0)); },
         {{0, 1, 0}, {1, 2, 0}, {1, 3, 0}},
         {0, 0, 0},
         {1, 1, 1},
         translation(1, 0, 0)},
        {"root scaled",
         [](Skeleton& s) { s.getBone(0)->setScale(2); },
         {{0, 1, 0}, {0, 3, 0}, {0, 5, 0}},
         {0, 0, 0},
         {2, 2, 2},
         transform(vec3(0, -1, 0), 0, 2)},
        {"root scaled, child rotated",
         [&](Skeleton& s) {
             s.getBone(0)->setScale(2);
             s.getBone(1)->setOrientation(rotZ(q));
         },
         {{0, 1, 0}, {0, 3, 0}, {-2, 3, 0}},
         {0, q, q},
         {2, 2, 2},
         transform(vec3(4, 3, 0), q, 2)},
        {"child rotated then moved",
         [&](Skeleton& s) {
             Bone* b = s.getBone(1);
             b->setOrientation(rotZ(q));
             b->move(vec3(0, 1, 0));
         },
         {{0, 1, 0}, {0, 3, 0}, {-1, 3, 0}},
         {0, q, q},
         {1, 1, 1},
         transform(vec3(2, 3, 0), q, 1)},
    };
    for (const Case& c : cases) {
        auto s = makeChain();
        // Uses up the changed state of the new bones. Otherwise the next update would return true
        // even for "rest".
        s->updateMatrices();
        c.pose(*s);
        EXPECT_EQ(s->updateMatrices(), std::string(c.name) != "rest") << c.name;
        for (int i = 0; i < 3; ++i) {
            std::string what = std::string(c.name) + ", bone " + std::to_string(i);
            const Bone* b = s->getBone(i);
            // Scale never enters the absolute matrix, only the derived scale.
            expectMatrixNear(b->getTransform(), transform(c.translations[i], c.angles[i], 1), what);
            float d = c.derivedScale[i];
            expectVecNear(b->getDerivedScale(), vec3(d, d, d), what);
            // Holds in the "rest" case too, where the second update did nothing, so the flag does
            // not tell which update computed the bone.
            EXPECT_EQ(b->getState() & Bone::UPDATED, Bone::UPDATED) << what;
        }
        expectMatrixNear(s->getSkinMatrices()[2], c.grandchildSkin, std::string(c.name) + ", skin");
    }
}

TEST(Skeleton, OnlyChangedBonesAndTheirChildrenAreRecomputed) {
    auto s = makeChain();
    s->updateMatrices();
    // A leaf change leaves the others' matrices untouched.
    s->getBone(2)->setPosition(vec3(0, 0, 1));
    EXPECT_TRUE(s->updateMatrices());
    expectMatrixNear(s->getBone(2)->getTransform(), translation(0, 3, 1), "leaf");
    // A root change carries down to children whose own state is clean.
    s->getBone(0)->setPosition(vec3(5, 0, 0));
    EXPECT_TRUE(s->updateMatrices());
    // The root moves by 5 in x and the child follows from (0, 2, 0) to (5, 2, 0). The leaf follows
    // as well and keeps its own earlier offset of 1 in z.
    expectMatrixNear(s->getBone(1)->getTransform(), translation(5, 2, 0), "child");
    expectMatrixNear(s->getBone(2)->getTransform(), translation(5, 3, 1), "leaf");
    EXPECT_FALSE(s->updateMatrices());
}

// Angles go into a bone, come out as angles and go into a second bone. The rotation must survive
// in all cases, the three numbers just where they are unique.
TEST(Skeleton, EulerAngles) {
    struct Case {
        vec3 angles;
        bool exact; // the same angles come back
    };
    // They are unique while x lies strictly between -pi / 2 and pi / 2. At either limit y and z
    // turn about the same axis, so only their combination is fixed. Beyond it, x = 2 describes the
    // same rotation as x = pi - 2 with y and z each half a turn further.
    const Case cases[] = {
        {{0, 0, 0}, true},
        {{0.3f, 0.5f, 0.7f}, true},
        {{-0.4f, 2.5f, 0.2f}, true},
        {{0.1f, -3.0f, -1.2f}, true},
        {{pi / 2, 0.3f, 0.2f}, false},
        {{-pi / 2, 0.3f, 0.2f}, false},
        {{pi / 2, 0, 0}, false},
        {{-pi / 2, -1.0f, 0.5f}, false},
        {{2.0f, 0.5f, 0.3f}, false},
    };
    for (const Case& c : cases) {
        Skeleton s;
        Bone* a = s.addBone(nullptr, "a");
        Bone* b = s.addBone(nullptr, "b");
        a->setEulerAngles(c.angles);
        // The setter only marks the bone; the local matrix is not composed yet.
        EXPECT_EQ(a->getState(), Bone::POSE_CHANGED);
        std::string what =
            std::to_string(c.angles.x) + " " + std::to_string(c.angles.y) + " " + std::to_string(c.angles.z);
        // Read from the right: the turn about z comes first, then x, then y.
        Quaternion expected = Quaternion(vec3(0, 1, 0), c.angles.y) * Quaternion(vec3(1, 0, 0), c.angles.x) *
                              Quaternion(vec3(0, 0, 1), c.angles.z);
        expectSameRotation(a->getOrientation(), expected, what);

        vec3 e = a->getEulerAngles();
        // At the limits rounding can push a sine just past 1, and an inverse sine of that would be
        // NaN.
        ASSERT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z)) << what;
        if (c.exact) expectVecNear(e, c.angles, what);
        // The tolerance is wider here, because close to the limits a tiny error in the sine
        // becomes a much larger error in the angle.
        b->setEulerAngles(e);
        expectSameRotation(b->getOrientation(), a->getOrientation(), what, 1e-4f);
    }
}

// Goes both ways: first pose values to local matrix, then local matrix back to pose values.
// updateLocal picks the direction from the state that the last setter left.
TEST(Skeleton, LocalMatrixGivesPoseRelativeToBind) {
    // A bind transform with a rotation, so the pose is not simply the local matrix.
    Skeleton s;
    Matrix bind = transform(vec3(1, 0, 0), pi / 2, 1);
    Bone* root = s.addBone(nullptr, "root", bind);
    Bone* bone = s.addBone(root, "bone", bind);
    s.captureBindPose();

    const Quaternion pose = Quaternion(vec3(1, 2, 3), 0.7f);
    const vec3 offset(0.5f, -2, 3);
    bone->setOrientation(pose);
    bone->setPosition(offset);
    bone->updateLocal();
    EXPECT_EQ(bone->getState(), Bone::IN_SYNC);
    Matrix expected;
    (rotZ(pi / 2) * pose).toMatrix(expected);
    // The offset is measured in the bind frame. The quarter turn takes (0.5, -2, 3) to (2, 0.5,
    // 3), and the bind position makes it (3, 0.5, 3).
    expected.setTranslation(bind * offset);
    expectMatrixNear(bone->getLocalMatrix(), expected, "composed");

    Matrix local = bone->getLocalMatrix();
    local.scale(3); // scale in the matrix comes back as scale, not in the rotation
    // From here the matrix is the source: updateLocal has to take the bind transform out again and
    // split the rest into rotation, position and scale.
    bone->setLocalMatrix(local);
    EXPECT_EQ(bone->getState(), Bone::LOCAL_CHANGED);
    bone->updateLocal();
    expectSameRotation(bone->getOrientation(), pose, "rotation");
    EXPECT_NEAR(bone->getOrientation().length(), 1, tol);
    expectVecNear(bone->getPosition(), offset, "position");
    expectVecNear(bone->getScale(), vec3(3, 3, 3), "scale");
}

// The bones are added so that c comes before a without being its parent. A subtree is therefore
// not simply all bones from the start index on, which the case starting at 1 checks.
TEST(Skeleton, ApplyAnimationSubtreesAndControlModes) {
    // 0 root; 1 c (root); 2 a (root); 3 b (a).
    struct Case {
        const char* name;
        // Index of the bone whose subtree is animated; -1 takes the whole skeleton.
        int start;
        int modes[4];
        bool keysForB;
        int expectedCount;
        unsigned expectedBones; // bit i: bone i was written
    };
    // A bone of mode 2 is not written and shields mode 0 bones below it: with a as blocker root
    // and c remain, bits 0 and 1, which is 0x3. If b has mode 1 it is written all the same, giving
    // 0xB. A blocker that is itself the start bone does not shield its children, so b is written
    // and the mask is 0x8. Modes 3 and 4 exclude the bone itself.
    const Case cases[] = {
        {"everything", -1, {0, 0, 0, 0}, true, 4, 0xF},
        {"middle bone", 2, {0, 0, 0, 0}, true, 2, 0xC},
        {"leaf", 3, {0, 0, 0, 0}, true, 1, 0x8},
        {"start past the end", 4, {0, 0, 0, 0}, true, 0, 0x0},
        {"blocker shields mode 0", 0, {0, 0, 2, 0}, true, 2, 0x3},
        {"blocker lets mode 1 through", 0, {0, 0, 2, 1}, true, 3, 0xB},
        {"blocker as start bone", 2, {0, 0, 2, 0}, true, 1, 0x8},
        {"blocker outside the subtree", 1, {0, 0, 2, 1}, true, 1, 0x2},
        {"manual bones", -1, {0, 3, 0, 4}, true, 2, 0x5},
        {"no keyset", -1, {0, 0, 0, 0}, false, 3, 0x7},
    };
    for (const Case& c : cases) {
        Skeleton s;
        Bone* root = s.addBone(nullptr, "root");
        s.addBone(root, "c");
        Bone* a = s.addBone(root, "a");
        s.addBone(a, "b");
        s.captureBindPose();
        for (int i = 0; i < 4; ++i) s.getBone(i)->setMode(c.modes[i]);

        Animation clip;
        // The keysets are added in another order than the bones, so they have to be matched by
        // name.
        for (const char* name : {"root", "a", "b", "c"}) {
            if (!c.keysForB && std::string(name) == "b") continue;
            clip.addPositionKey(clip.addKeyset(name), 0, vec3(1, 0, 0));
        }
        EXPECT_EQ(s.applyAnimation(&clip, 0, c.start), c.expectedCount) << c.name;
        for (int i = 0; i < 4; ++i) {
            // Positions start at zero, so the key's value appears just in bones that were written.
            bool written = s.getBone(i)->getPosition() == vec3(1, 0, 0);
            EXPECT_EQ(written, ((c.expectedBones >> i) & 1) != 0) << c.name << ", bone " << i;
        }
    }
}

// Mode 0 blends from the bind pose to the key, mode 1 from the current pose to the key, and mode 2
// adds the weighted key to the current pose. For x at weight 0.5 that is 0 + 4 / 2 = 2, (2 + 4) /
// 2 = 3 and 2 + 4 / 2 = 4.
TEST(Skeleton, ApplyModesAndWeights) {
    const float q = pi / 2;
    struct Case {
        int mode;
        float weight;
        // Weight 0 still counts as a write in mode 0, as the bone is put back to its bind pose. In
        // modes 1 and 2 the bone is left alone and not counted.
        int expectedCount;
        float angle; // resulting rotation about z
        vec3 position;
        float scale;
    };
    // Current pose: Rz(−90°), position (2, 0, 0), scale 1. Keys: Rz(90°), (4, 0, 0), scale 3.
    const Case cases[] = {
        {0, 1, 1, q, {4, 0, 0}, 3},         // replace
        {0, 0.5f, 1, q / 2, {2, 0, 0}, 2},  // from the bind pose
        {0, 0, 1, 0, {0, 0, 0}, 1},         // weight 0 writes the bind pose
        {1, 0.5f, 1, 0, {3, 0, 0}, 2},      // over the current pose
        {1, 0, 0, -q, {2, 0, 0}, 1},        // nothing
        {2, 1, 1, 0, {6, 0, 0}, 3},         // additive
        {2, 0.5f, 1, -q / 2, {4, 0, 0}, 2}, // additive, half
        {2, 0, 0, -q, {2, 0, 0}, 1},        // nothing
    };
    for (const Case& c : cases) {
        std::string what = "mode " + std::to_string(c.mode) + ", weight " + std::to_string(c.weight);
        Skeleton s;
        // The bind translation must not show up in the expected positions, because those are
        // offsets from it.
        Bone* bone = s.addBone(nullptr, "bone", translation(0, 1, 0));
        s.captureBindPose();
        // Set after the capture, so the current pose differs from the bind pose and modes 0 and 1
        // give different results.
        bone->setOrientation(rotZ(-q));
        bone->setPosition(vec3(2, 0, 0));
        Animation clip;
        int k = clip.addKeyset("bone");
        clip.addRotationKey(k, 0, rotZ(q));
        clip.addPositionKey(k, 0, vec3(4, 0, 0));
        clip.addScaleKey(k, 0, vec3(3, 3, 3));

        EXPECT_EQ(s.applyAnimation(&clip, 0, -1, c.mode, c.weight), c.expectedCount) << what;
        // For mode 1 at half weight the two rotations are half a turn apart, so the midpoint could
        // be 0 or 180 degrees depending on the way round. The table expects 0.
        expectSameRotation(bone->getOrientation(), rotZ(c.angle), what);
        expectVecNear(bone->getPosition(), c.position, what);
        expectVecNear(bone->getScale(), vec3(c.scale, c.scale, c.scale), what);
    }
}

TEST(Skeleton, ApplyToBoneChecksControlMode) {
    Skeleton s;
    Bone* bone = s.addBone(nullptr, "bone");
    s.captureBindPose();
    Animation clip;
    clip.addPositionKey(clip.addKeyset("bone"), 0, vec3(1, 2, 3));
    for (int mode : {0, 1, 2, 3, 4}) {
        // Clears what the previous round wrote; otherwise a refused bone would still show the
        // key's position.
        bone->setPosition(vec3());
        bone->setMode(mode);
        // Modes 0 and 1 let the keys in, the three higher ones refuse them. The position check
        // below makes sure that a refusal writes nothing.
        EXPECT_EQ(s.applyToBone(bone, &clip, 0, 0, 0, 1), mode <= 1) << mode;
        EXPECT_EQ(bone->getPosition() == vec3(1, 2, 3), mode <= 1) << mode;
    }
    // Bones of another skeleton and missing clips are refused.
    Skeleton other;
    // It has the same name and index as the skeleton's own bone, so only its owner gives it away.
    Bone* foreign = other.addBone(nullptr, "bone");
    EXPECT_FALSE(s.applyKeys(foreign, &clip, 0, 0, 0, 1));
    EXPECT_FALSE(s.applyKeys(bone, nullptr, 0, 0, 0, 1));
    EXPECT_EQ(s.applyAnimation(nullptr, 0), 0);
}

TEST(Skeleton, ResetToBindPoseSkipsManualBones) {
    auto s = makeChain();
    s->getBone(1)->setMode(Bone::MANUAL);
    s->getBone(2)->setMode(Bone::MANUAL_ABSOLUTE);
    for (int i = 0; i < 3; ++i) {
        Bone* b = s->getBone(i);
        b->setPosition(vec3(1, 1, 1));
        b->setScale(2);
        b->setOrientation(rotZ(1));
        // Brings the local matrices in line with the new pose, so the reset has to undo those as
        // well as the pose values.
        b->updateLocal();
    }
    s->resetToBindPose();
    const Bone* root = s->getBone(0);
    // The reset rebuilds the local matrix itself: the root is in sync without another updateLocal,
    // and its matrix is the bind transform T(0, 1, 0) again.
    EXPECT_EQ(root->getState(), Bone::IN_SYNC);
    EXPECT_EQ(root->getPosition(), vec3());
    EXPECT_EQ(root->getScale(), vec3(1, 1, 1));
    expectSameRotation(root->getOrientation(), Quaternion(), "root");
    expectMatrixNear(root->getLocalMatrix(), translation(0, 1, 0), "root");
    for (int i = 1; i < 3; ++i) EXPECT_EQ(s->getBone(i)->getPosition(), vec3(1, 1, 1)) << i;
}

TEST(Skeleton, AbsoluteBoneIsSkinnedFromItsOwnMatrix) {
    auto s = makeChain();
    s->updateMatrices();
    Bone* leaf = s->getBone(2);
    leaf->setMode(Bone::MANUAL_ABSOLUTE);
    leaf->setScale(2);
    // The matrix is absolute, so the parents have no part in it. It holds no scale; the bone's own
    // scale of 2 joins in for the skin matrix, where the height becomes 3 - 2 * 3 = -3.
    leaf->setAbsoluteMatrix(translation(0, 3, 4));
    EXPECT_TRUE(s->updateMatrices());
    // T(0, 3, 4)·S(2)·T(0, −3, 0)
    expectMatrixNear(s->getSkinMatrices()[2], transform(vec3(0, -3, 4), 0, 2), "skin");
    expectVecNear(leaf->getDerivedScale(), vec3(2, 2, 2), "derived scale");
    EXPECT_FALSE(s->updateMatrices());
}

TEST(Skeleton, BoneLookup) {
    Skeleton s;
    EXPECT_EQ(s.findBone("root"), -1);
    Bone* root = s.addBone(nullptr, "root");
    // A bone without a name takes index 1 and counts as a bone, but looking up "" does not find
    // it.
    s.addBone(root, "");
    s.addBone(root, "arm", nullptr, 2.5f);
    EXPECT_EQ(s.getBoneCount(), 3u);
    EXPECT_EQ(s.findBone("arm"), 2);
    EXPECT_EQ(s.getBone("arm")->getLength(), 2.5f);
    // getParent gives an index, so 0 is the root bone and -1 would mean no parent.
    EXPECT_EQ(s.getBone("arm")->getParent(), 0);
    EXPECT_EQ(s.findBone("leg"), -1);
    EXPECT_EQ(s.getBoneIndex(nullptr), -1);
    EXPECT_EQ(s.getBoneIndex(""), -1);
    EXPECT_EQ(s.getBone(nullptr), nullptr);
    EXPECT_EQ(s.getBone(""), nullptr);
    EXPECT_EQ(s.getBone(3), nullptr);
    EXPECT_EQ(s.getBone(-1), nullptr);
    // Reaches the unnamed bone too, which can be fetched by index alone.
    s.setBoneModes(Bone::MANUAL);
    EXPECT_EQ(s.getBone(1)->getMode(), Bone::MANUAL);
}

TEST(Skeleton, ParentFromAnotherSkeletonMakesARoot) {
    Skeleton a, b;
    Bone* foreign = a.addBone(nullptr, "hip");
    test::captureOutput();
    Bone* bone = b.addBone(foreign, "knee", translation(1, 2, 3));
    // The warning may still sit in the C output buffer, so it is flushed before the capture is
    // read.
    std::fflush(stdout);
    EXPECT_EQ(test::capturedOutput(), "Warning: Parent 'hip' for bone 'knee' is invalid\n");
    // The foreign parent has index 0 in its own skeleton. Taking over that index would have made
    // the new bone, also index 0, its own parent.
    EXPECT_EQ(bone->getParent(), -1);
    // No update has run, so addBone has already filled in the absolute matrix.
    expectMatrixNear(bone->getTransform(), translation(1, 2, 3), "absolute");
}

TEST(Skeleton, CopiesShareTheBindPose) {
    auto original = makeChain();
    original->getBone(1)->setPosition(vec3(1, 0, 0));
    // Gives the skin matrices values other than the identity, so that the comparison with the copy
    // means something.
    original->updateMatrices();
    // A plain pointer that holds no reference of its own. It may be read after the original is
    // gone only because the copy still holds the pose.
    const Skeleton::BindPose* pose = original->getBindPose();
    ASSERT_NE(pose, nullptr);
    EXPECT_EQ(pose->getRefCount(), 1);

    auto copy = std::make_unique<Skeleton>(*original);
    EXPECT_EQ(copy->getBindPose(), pose);
    EXPECT_EQ(pose->getRefCount(), 2);
    EXPECT_EQ(copy->getBindPoseKey(), original->getBindPoseKey());
    ASSERT_EQ(copy->getBoneCount(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The bones are copied, not shared, and must point to their new skeleton.
        EXPECT_EQ(copy->getBone(i)->getSkeleton(), copy.get());
        EXPECT_NE(copy->getBone(i), original->getBone(i));
        EXPECT_STREQ(copy->getBone(i)->getName(), original->getBone(i)->getName());
        expectMatrixNear(copy->getSkinMatrices()[i], original->getSkinMatrices()[i], "copied skin");
    }
    EXPECT_EQ(copy->getBone(1)->getPosition(), vec3(1, 0, 0));

    // The copy keeps the pose alive and works on its own bones.
    original.reset();
    EXPECT_EQ(pose->getRefCount(), 1);
    // Clears the child's offset that came over with the copy. Without this the skin matrix below
    // would also hold a 1 in x.
    copy->resetToBindPose();
    copy->getBone(0)->setPosition(vec3(0, 0, 2));
    copy->updateMatrices();
    expectMatrixNear(copy->getSkinMatrices()[2], translation(0, 0, 2), "copy skin");

    // A copy of a skeleton without a bind pose has none either.
    Skeleton bare;
    bare.addBone(nullptr, "x");
    Skeleton bareCopy(bare);
    EXPECT_EQ(bareCopy.getBindPose(), nullptr);
    EXPECT_EQ(bareCopy.getSkinMatrices(), nullptr);
}

// A bind pose describes a fixed set of bones, so a new bone makes it invalid until the next
// capture.
TEST(Skeleton, AddingABoneDropsTheBindPose) {
    auto s = makeChain();
    int key = s->getBindPoseKey();
    EXPECT_GT(key, 0);
    s->addBone(s->getBone(0), "extra");
    EXPECT_EQ(s->getBindPose(), nullptr);
    // Without a bind pose the key is negative, so it never matches a captured pose.
    EXPECT_LT(s->getBindPoseKey(), 0);
    s->captureBindPose();
    // A new capture gets a higher key, so a key remembered from the earlier pose does not match
    // this one.
    EXPECT_GT(s->getBindPoseKey(), key);
    EXPECT_EQ(s->getBindPose()->getBoneCount(), 4);
    s->releaseBindPose();
    EXPECT_EQ(s->getBindPose(), nullptr);
    // Still usable: identity bind values stand in.
    s->getBone(3)->setPosition(vec3(1, 0, 0));
    EXPECT_TRUE(s->updateMatrices());
    // The extra bone has no offset from the root at (0, 1, 0), so its own position (1, 0, 0) takes
    // it to (1, 1, 0).
    expectMatrixNear(s->getBone(3)->getTransform(), translation(1, 1, 0), "extra");
}
