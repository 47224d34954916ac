/*
 * Checks a Model as the owner of named meshes, a skeleton, animations and typed extensions, and as
 * the place where skinning on the CPU happens. The helpers build a two-bone arm and meshes with
 * weights, so each posed position can be worked out by hand. Skin data names groups of the mesh, a
 * bone map turns groups into bones, and skinMesh blends the bone matrices into a separate target
 * mesh. The order matters: bones are added before the bind pose is captured, and matrices are
 * updated after a pose is set and before skinning.
 */
#include <base/animation.h>
#include <base/hardwarebuffer.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/skeleton.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"

using base::Animation;
using base::HardwareBuffer;
using base::HardwareVertexBuffer;
using base::Mesh;
using base::Model;
using base::ModelExtension;
using base::Skeleton;
using base::VertexAttribute;

namespace {

// Leaves room for rounding, as the quarter turn comes from a float value of pi and its cosine is
// not exactly zero.
const float tol = 1e-5f;

// getExtension and cast tell extensions apart by their type number, so each kind needs a number of
// its own, the same from the static and the virtual method. The id distinguishes two banks.
struct Bank : ModelExtension {
    static int staticType() { return 0; }
    int getType() const override { return staticType(); }
    int id = 0;
};

struct Properties : ModelExtension {
    static int staticType() { return 1; }
    int getType() const override { return staticType(); }
};

// One skinned vertex: position and up to four (weight, group) pairs.
struct SkinnedVertex {
    vec3 position;
    float weights[4];
    // These count the mesh's skin groups and not the skeleton's bones; the bone map leads from one
    // to the other.
    uint16_t groups[4];
};

// Positions plus a skin buffer of n float weights then n 16-bit indices per vertex.
Mesh* makeSkinnedMesh(const std::vector<SkinnedVertex>& vertices, int n,
                      const std::vector<const char*>& groups) {
    auto* vb = new HardwareVertexBuffer;
    vb->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    std::vector<vec3> points;
    for (const auto& v : vertices) points.push_back(v.position);
    vb->copyData(points.data(), points.size(), sizeof(vec3));

    auto* skin = new HardwareVertexBuffer;
    // The weights' format is passed as the bare count n and the indices' format is counted up from
    // SHORT1. Both depend on the format constants being consecutive, and n has to be from 1 to 4.
    skin->getFormat().appendAttribute(VertexAttribute::WEIGHTS, n);
    skin->getFormat().appendAttribute(VertexAttribute::INDICES, VertexAttribute::SHORT1 + n - 1);
    size_t stride = skin->getFormat().getStride();
    // Without source data this just makes room; the loop below fills it in through getData.
    skin->copyData(nullptr, vertices.size(), stride);
    auto* out = static_cast<unsigned char*>(skin->getData());
    for (size_t i = 0; i < vertices.size(); ++i) {
        // A vertex holds n floats and then n 16-bit numbers. For n = 4 the weights take bytes 0 to
        // 15 and the groups 16 to 23; for n = 1 the group sits at byte 4. Stepping by the format's
        // stride also covers any padding.
        std::memcpy(out + i * stride, vertices[i].weights, 4 * n);
        std::memcpy(out + i * stride + 4 * n, vertices[i].groups, 2 * n);
    }

    // Returned without a reference: the caller adds it to a model, which takes one, or calls
    // addRef itself.
    Mesh* m = new Mesh;
    m->setVertexBuffer(vb);
    m->setSkinBuffer(skin);
    m->initSkin(static_cast<int>(groups.size()), n);
    for (size_t i = 0; i < groups.size(); ++i) m->setSkinGroup(static_cast<int>(i), groups[i]);
    return m;
}

// root at the origin, "arm" two units along x below it.
Skeleton* makeArm() {
    auto* s = new Skeleton;
    Matrix local;
    local.setTranslation(vec3(2, 0, 0));
    // The inner call returns the root, which becomes the parent of the arm. The bones are thus
    // numbered 0 and 1, which the maps in the tests rely on.
    s->addBone(s->addBone(nullptr, "root"), "arm", local);
    // Has to follow the last addBone, so that the arm has a rest position to be measured from.
    s->captureBindPose();
    return s;
}

// Root moved by (0, 0, 1), arm turned 90° about z.
void poseArm(Skeleton& s) {
    s.getBone(0)->setPosition(vec3(0, 0, 1));
    // Just the turn is set, so the arm keeps its offset of (2, 0, 0) from the root. With the root
    // raised it stands at (2, 0, 1) once the matrices are updated.
    s.getBone(1)->setOrientation(Quaternion(vec3(0, 0, 1), 3.14159265f / 2));
    s.updateMatrices();
}

// A null pointer ends this helper before it is read, but the calling test goes on with its next
// check.
void expectVecNear(const float* actual, const vec3& expected, const std::string& what) {
    ASSERT_NE(actual, nullptr) << what;
    EXPECT_NEAR(actual[0], expected.x, tol) << what;
    EXPECT_NEAR(actual[1], expected.y, tol) << what;
    EXPECT_NEAR(actual[2], expected.z, tol) << what;
}

std::string captured() {
    // Text printed through stdio may still sit in its buffer and would be missing from the capture
    // without the flush.
    std::fflush(stdout);
    return test::capturedOutput();
}

} // namespace

TEST(Model, MeshEntries) {
    Model model;
    Mesh* body = new Mesh;
    Mesh* head = new Mesh;
    Mesh* unnamed = new Mesh;
    EXPECT_EQ(model.addMesh("body", body, "skin.mat"), 0);
    EXPECT_EQ(model.addMesh("head", head, ""), 1);
    EXPECT_EQ(model.addMesh("", unnamed), 2);
    // A null mesh is refused with -1 and takes up no index, so the count after it is 3.
    EXPECT_EQ(model.addMesh("none", nullptr), -1);
    EXPECT_EQ(model.getMeshCount(), 3);
    EXPECT_EQ(body->getRefCount(), 1);

    EXPECT_EQ(model.getMesh(1), head);
    EXPECT_EQ(model.getMesh(3), nullptr);
    EXPECT_STREQ(model.getMeshName(0), "body");
    // An empty mesh name reads back as null, while a missing material reads back as an empty
    // string.
    EXPECT_EQ(model.getMeshName(2), nullptr);
    EXPECT_STREQ(model.getMaterialName(0), "skin.mat");
    EXPECT_STREQ(model.getMaterialName(1), "");
    EXPECT_EQ(model.findMesh("head"), 1);
    EXPECT_EQ(model.findMesh("tail"), -1);
    EXPECT_EQ(model.getMeshIndex(nullptr), -1);
    EXPECT_EQ(model.getMeshByName("body"), body);
    EXPECT_EQ(model.getMeshByName(nullptr), nullptr);
    EXPECT_STREQ(model.getMaterialByMeshName("body"), "skin.mat");
    EXPECT_STREQ(model.getMaterialByMeshName("head"), "");
    EXPECT_STREQ(model.getMaterialByMeshName("tail"), "");
    EXPECT_STREQ(model.getMaterialByMeshName(nullptr), "");
    EXPECT_STREQ(model.getMeshName(head), "head");
    EXPECT_STREQ(model.getMaterialName(body), "skin.mat");
    // A mesh that isn't in the model is answered like an unknown name: no mesh name and an empty
    // material.
    Mesh stranger;
    EXPECT_EQ(model.getMeshName(&stranger), nullptr);
    EXPECT_STREQ(model.getMaterialName(&stranger), "");
    EXPECT_EQ(model.getMeshes().size(), 3u);
    EXPECT_EQ(model.getMeshes()[1].mesh, head);

    model.setMaterial(1, "hair.mat");
    EXPECT_STREQ(model.getMaterialName(head), "hair.mat");
    model.setMaterial(1, "");
    EXPECT_STREQ(model.getMaterialName(1), "");
    model.setMaterialAll("all.mat");
    EXPECT_STREQ(model.getMaterialName(2), "all.mat");

    // Removal releases the model's reference; the sanitizer build checks the mesh goes.
    head->addRef();
    model.removeMesh("head");
    EXPECT_EQ(head->getRefCount(), 1);
    EXPECT_EQ(model.getMeshCount(), 2);
    EXPECT_EQ(model.findMesh("head"), -1);
    head->release();
    // Entries can be removed by pointer, name or index. The name "tail" and index 5 match nothing
    // and leave the model as it is.
    model.removeMesh(unnamed);
    model.removeMesh("tail");
    model.removeMesh(5);
    EXPECT_EQ(model.getMeshCount(), 1);
    model.removeMesh(0);
    EXPECT_EQ(model.getMeshCount(), 0);
}

TEST(Model, SkinGroupsMapToBones) {
    struct Case {
        const char* name;
        std::vector<const char*> groups;
        bool bones;                // the skeleton has root and arm
        std::vector<int> expected; // empty: no map
        const char* message;
    };
    // A group with no matching bone falls back to bone 0 and is reported: "arm" and "leg" map to
    // {1, 0}, where the 0 is the fallback and not a match. In a skeleton without bones there is
    // nothing to fall back to, so there is no map and no message.
    const Case cases[] = {
        {"all found", {"arm", "root"}, true, {1, 0}, ""},
        {"second missing", {"arm", "leg"}, true, {1, 0}, "Error: No bone for skin leg\n"},
        {"unnamed group", {"arm", nullptr}, true, {1, 0}, "Error: No bone for skin \n"},
        {"no groups", {}, true, {}, ""},
        {"skeleton without bones", {"arm", "leg"}, false, {}, ""},
    };
    for (const Case& c : cases) {
        Mesh* mesh = new Mesh;
        mesh->initSkin(static_cast<int>(c.groups.size()), 1);
        for (size_t i = 0; i < c.groups.size(); ++i) mesh->setSkinGroup(static_cast<int>(i), c.groups[i]);
        Model model;
        model.addMesh("mesh", mesh);
        EXPECT_EQ(model.getMeshes()[0].boneMap, nullptr) << c.name; // no skeleton yet

        // Mapping happens inside setSkeleton, so the messages about missing bones appear there and
        // nowhere earlier.
        test::captureOutput();
        model.setSkeleton(c.bones ? makeArm() : new Skeleton);
        EXPECT_EQ(captured(), c.message) << c.name;
        const int* map = model.getMeshes()[0].boneMap;
        if (c.expected.empty()) {
            EXPECT_EQ(map, nullptr) << c.name;
        } else {
            ASSERT_NE(map, nullptr) << c.name;
            for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(map[i], c.expected[i]) << c.name;
        }
    }
    // Meshes added after the skeleton are mapped at once.
    Model model;
    model.setSkeleton(makeArm());
    Mesh* mesh = new Mesh;
    mesh->initSkin(1, 1);
    mesh->setSkinGroup(0, "arm");
    model.addMesh("late", mesh);
    ASSERT_NE(model.getMeshes()[0].boneMap, nullptr);
    EXPECT_EQ(model.getMeshes()[0].boneMap[0], 1);
    // Without a skeleton there is no map, and no message has to be expected.
    EXPECT_EQ(Model::mapSkinToBones(nullptr, mesh), nullptr);
}

TEST(Model, Animations) {
    Model model;
    auto* walk = new Animation;
    walk->setName("walk");
    auto* idle = new Animation;
    idle->setName("idle");
    model.addAnimation(walk);
    model.addAnimation(idle);
    // A null animation is dropped, so the count below stays at two.
    model.addAnimation(nullptr);
    EXPECT_EQ(model.getAnimationCount(), 2);
    EXPECT_EQ(model.getAnimation(0), walk);
    EXPECT_EQ(model.getAnimation(-1), nullptr);
    EXPECT_EQ(model.getAnimation(2), nullptr);
    EXPECT_EQ(model.findAnimation("idle"), idle);
    EXPECT_EQ(model.findAnimation("run"), nullptr);
    EXPECT_EQ(model.findAnimation(nullptr), nullptr);
}

TEST(Model, TypedExtensions) {
    Model model;
    EXPECT_EQ(model.getExtension<Bank>(0), nullptr);
    auto* first = new Bank;
    first->id = 1;
    auto* props = new Properties;
    auto* second = new Bank;
    second->id = 2;
    model.addExtension(first);
    // Lands between the two banks in the list, so that a position in the whole list and a position
    // among the banks differ.
    model.addExtension(props);
    model.addExtension(second);
    model.addExtension(nullptr);
    EXPECT_EQ(model.getExtensions().size(), 3u);
    EXPECT_EQ(model.getExtension<Bank>(0), first);
    // The index counts extensions of the asked type: the second bank is number 1 here, though it
    // stands at 2 in the list.
    EXPECT_EQ(model.getExtension<Bank>(1), second);
    EXPECT_EQ(model.getExtension<Bank>(2), nullptr);
    EXPECT_EQ(model.getExtension<Properties>(0), props);
    EXPECT_EQ(model.getExtension<Properties>(1), nullptr);
    EXPECT_EQ(ModelExtension::cast<Properties>(props), props);
    // A type that doesn't match gives null, so the result has to be tested before use.
    EXPECT_EQ(ModelExtension::cast<Bank>(props), nullptr);
    EXPECT_EQ(ModelExtension::cast<Bank>(second)->id, 2);
    EXPECT_EQ(ModelExtension::cast<Bank>(nullptr), nullptr);
}

// The arm's matrix first takes off the rest offset (2, 0, 0), then turns and moves to (2, 0, 1).
// The turn makes (0, -2, 0) of the offset taken off, which leaves the (2, -2, 1) given below.
TEST(Model, CpuSkinningOfTwoBones) {
    // Palettes: root T(0, 0, 1); arm [Rz(90°) | (2, −2, 1)].
    struct Case {
        const char* name;
        SkinnedVertex vertex;
        vec3 expected;
    };
    // For "half and half" the root takes (2, 1, 0) to (2, 1, 1) and the arm takes it to (1, 0, 1);
    // the mean is (1.5, 0.5, 1). A zero weight ends the sum, so later weights don't count, and a
    // vertex whose first weight is zero ends at the origin.
    const Case cases[] = {
        {"root only", {{0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 1}},
        {"arm only", {{3, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}, {2, 1, 1}},
        {"half and half", {{2, 1, 0}, {0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}}, {1.5f, 0.5f, 1}},
        {"quarter on the arm", {{1, 0, 0}, {0.25f, 0.75f, 0, 0}, {1, 0, 0, 0}}, {1.25f, -0.25f, 1}},
        {"stops at the first zero weight", {{1, 0, 0}, {1, 0, 0.5f, 0.5f}, {0, 0, 1, 1}}, {1, 0, 1}},
        {"group past the palette follows group 0", {{1, 0, 0}, {1, 0, 0, 0}, {9, 0, 0, 0}}, {1, 0, 1}},
        {"no weights", {{1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}}, {0, 0, 0}},
        // Last vertex: every weight positive, so only the weight count ends the sum.
        {"four weights", {{3, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f}, {0, 1, 0, 1}}, {2.5f, 0.5f, 1}},
    };
    std::vector<SkinnedVertex> vertices;
    for (const Case& c : cases) vertices.push_back(c.vertex);
    // The model takes the source over when it is added, so the test releases just the target.
    Mesh* source = makeSkinnedMesh(vertices, 4, {"root", "arm"});
    Model model;
    model.addMesh("body", source);
    model.setSkeleton(makeArm());
    // Posed after the bind pose was captured in makeArm; the difference between the two is what
    // moves the vertices.
    poseArm(*model.getSkeleton());

    Mesh* target = Model::copyMeshForSkinning(source);
    target->addRef();
    // The groups are listed in bone order, so the model's map is {0, 1} and the group numbers in
    // the cases equal bone numbers.
    Model::skinMesh(source, model.getSkeleton(), model.getMeshes()[0].boneMap, target);
    for (size_t i = 0; i < vertices.size(); ++i) {
        expectVecNear(target->getPosition(static_cast<int>(i)), cases[i].expected, cases[i].name);
        // The source stays as it was.
        expectVecNear(source->getPosition(static_cast<int>(i)), cases[i].vertex.position, cases[i].name);
    }
    target->release();
}

TEST(Model, CpuSkinningWithOneWeightPerVertex) {
    // The first vertex follows group 1, the arm, and the second group 0, the root. With n = 1 no
    // zero weight ends the sum, so the weight count has to.
    Mesh* source = makeSkinnedMesh({{{3, 0, 0}, {1}, {1}}, {{0, 0, 0}, {1}, {0}}}, 1, {"root", "arm"});
    Skeleton* s = makeArm();
    poseArm(*s);
    Mesh* target = Model::copyMeshForSkinning(source);
    source->addRef();
    target->addRef();
    // Written by hand, since no model is there to build it: group 0 to bone 0 and group 1 to bone
    // 1.
    int map[] = {0, 1};
    Model::skinMesh(source, s, map, target);
    expectVecNear(target->getPosition(0), vec3(2, 1, 1), "arm");
    expectVecNear(target->getPosition(1), vec3(0, 0, 1), "root");

    // Without a bind pose the bones' absolute matrices act alone.
    s->releaseBindPose();
    Model::skinMesh(source, s, map, target);
    // The turn takes (3, 0, 0) to (0, 3, 0), and the arm's place at (2, 0, 1) is added. The result
    // is 2 higher in y than with the bind pose, since the rest offset isn't taken off first.
    expectVecNear(target->getPosition(0), vec3(2, 3, 1), "arm without bind pose");
    // Without a bone map every group stays in place; bone indices out of range too.
    Model::skinMesh(source, s, nullptr, target);
    // Skinning starts from the source each time and not from the last result, so the position
    // returns to (3, 0, 0).
    expectVecNear(target->getPosition(0), vec3(3, 0, 0), "no map");
    // Lies below and above the two bones the skeleton has; both entries leave their groups where
    // they are.
    int bad[] = {-1, 7};
    Model::skinMesh(source, s, bad, target);
    expectVecNear(target->getPosition(0), vec3(3, 0, 0), "bad map");
    // Missing pieces change nothing.
    Model::skinMesh(source, nullptr, map, target);
    Model::skinMesh(nullptr, s, map, target);
    Model::skinMesh(source, s, map, nullptr);
    Mesh rigid;
    Model::skinMesh(&rigid, s, map, target);
    // A call that posed the target with the map after all would leave (2, 3, 1) here.
    expectVecNear(target->getPosition(0), vec3(3, 0, 0), "unchanged");
    // No model took this skeleton, so the test deletes it.
    delete s;
    source->release();
    target->release();
}

TEST(Model, CopyForSkinning) {
    Mesh* source = makeSkinnedMesh({{{1, 2, 3}, {1}, {0}}}, 1, {"root"});
    source->addRef();
    source->setPrimitive(Mesh::POINTS);
    auto* ib = new HardwareBuffer(HardwareBuffer::INDEX16);
    const uint16_t idx[] = {0, 0, 0};
    ib->copyData(idx, sizeof idx);
    source->setIndexBuffer(ib);

    // The copy shares the index buffer but gets a vertex buffer of its own, as skinning writes
    // positions into it. The skin buffer is left out.
    Mesh* copy = Model::copyMeshForSkinning(source);
    copy->addRef();
    EXPECT_EQ(copy->getIndexBuffer(), ib);
    EXPECT_EQ(ib->getRefCount(), 2);
    EXPECT_EQ(copy->getPrimitive(), Mesh::POINTS);
    ASSERT_NE(copy->getVertexBuffer(), source->getVertexBuffer());
    EXPECT_EQ(copy->getVertexBuffer()->getFormat(), source->getVertexBuffer()->getFormat());
    EXPECT_EQ(copy->getVertexCount(), 1);
    EXPECT_EQ(copy->getVertexBuffer()->getVertexSize(), source->getVertexBuffer()->getVertexSize());
    // Compares addresses and not values: the positions are equal but have to lie in different
    // memory, or skinning would overwrite the source.
    EXPECT_NE(copy->getPosition(0), source->getPosition(0));
    expectVecNear(copy->getPosition(0), vec3(1, 2, 3), "copied");
    EXPECT_EQ(copy->getSkinBuffer(), nullptr);
    copy->release();
    source->release();
    EXPECT_EQ(Model::copyMeshForSkinning(nullptr), nullptr);
}

TEST(Model, UpdateSkinAddsASkinnedEntry) {
    Model model;
    model.addMesh("body", makeSkinnedMesh({{{3, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}}, 4, {"root", "arm"}),
                  "a.mat");
    model.setSkeleton(makeArm());
    poseArm(*model.getSkeleton());
    model.updateSkin(); // no target: nothing
    EXPECT_EQ(model.getMeshCount(), 1);

    int target = 0;
    // Just the address is handed over. Until one is set, updateSkin adds no entry, as the call
    // above shows.
    model.setSkinTarget(&target);
    EXPECT_EQ(model.getSkinTarget(), &target);
    model.updateSkin();
    ASSERT_EQ(model.getMeshCount(), 2);
    EXPECT_STREQ(model.getMeshName(1), "skinned");
    EXPECT_STREQ(model.getMaterialName(1), "");
    // The vertex hangs on the arm alone, so (3, 0, 0) ends at (2, 1, 1) as in "arm only".
    expectVecNear(model.getMesh(1)->getPosition(0), vec3(2, 1, 1), "skinned");

    // Later updates pose the same entry again.
    model.getSkeleton()->getBone(0)->setPosition(vec3(0, 0, 2));
    // Skinning reads the bones' computed matrices, so without this call the next update would
    // repeat the old pose.
    model.getSkeleton()->updateMatrices();
    model.updateSkin();
    EXPECT_EQ(model.getMeshCount(), 2);
    expectVecNear(model.getMesh(1)->getPosition(0), vec3(2, 1, 2), "again");
}

// A model with a second mesh of its own keeps it: the pose goes into an entry of its own,
// made once and used by every later update.
TEST(Model, UpdateSkinLeavesTheModelsOtherMeshesAlone) {
    Model model;
    model.addMesh("body", makeSkinnedMesh({{{3, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}}, 4, {"root", "arm"}));
    // Put at index 1, where the posed entry lands when the model has a single mesh. If it were
    // posed itself it would move with the root to (7, 8, 10).
    model.addMesh("sword", makeSkinnedMesh({{{7, 8, 9}, {1, 0, 0, 0}, {0, 0, 0, 0}}}, 4, {"root"}));
    model.setSkeleton(makeArm());
    poseArm(*model.getSkeleton());
    int target = 0;
    model.setSkinTarget(&target);
    // The first round makes the posed entry and the second has to find it again; an entry added on
    // each update would raise the count to 4.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        model.updateSkin();
        ASSERT_EQ(model.getMeshCount(), 3);
        EXPECT_STREQ(model.getMeshName(1), "sword");
        expectVecNear(model.getMesh(1)->getPosition(0), vec3(7, 8, 9), "sword");
        EXPECT_STREQ(model.getMeshName(2), "skinned");
        expectVecNear(model.getMesh(2)->getPosition(0), vec3(2, 1, 1), "skinned");
    }
    // With the skinned entry removed, the next update makes a new one.
    model.removeMesh("skinned");
    // A remembered index or pointer to the removed entry would be stale here, so the model has to
    // notice that the entry is gone before it writes a pose.
    model.updateSkin();
    ASSERT_EQ(model.getMeshCount(), 3);
    EXPECT_STREQ(model.getMeshName(2), "skinned");
    expectVecNear(model.getMesh(1)->getPosition(0), vec3(7, 8, 9), "sword");
}
