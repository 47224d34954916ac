/*
 * Checks a tree of scene nodes: how world matrices are derived, who owns what, and how drawables
 * are gathered for rendering. Changing a node marks it dirty and enters it in the scene's update
 * list for its depth; the update goes through the lists, derives each dirty node from its parent
 * and passes the change on to the children. A matrix can also be derived on demand between
 * updates, which leaves old list entries behind that the next update has to skip. Collecting then
 * walks the visible nodes and puts their drawables into a render queue.
 */
#include "expect_math.h"

#include <base/drawable.h>
#include <base/renderqueue.h>
#include <base/scene.h>

#include <gtest/gtest.h>

#include <vector>

using base::Drawable;
using base::RenderQueue;
using base::RenderState;
using base::Scene;
using base::SceneNode;

namespace {

// Stands in where a drawable is attached, collected or deleted but its drawing does not matter.
// The counter is optional: with null, deletion goes uncounted.
class NullDrawable : public Drawable {
public:
    explicit NullDrawable(int* deleted = nullptr) : m_deleted(deleted) {}
    ~NullDrawable() override {
        if (m_deleted) ++*m_deleted;
    }
    void draw(RenderState&) override {}

private:
    int* m_deleted;
};

class CountedNode : public SceneNode {
public:
    CountedNode(const char* name, int* deleted) : SceneNode(name), m_deleted(deleted) {}
    // Nodes are deleted through SceneNode pointers, so the count also relies on the base
    // destructor being virtual.
    ~CountedNode() override { ++*m_deleted; }

private:
    int* m_deleted;
};

// translation · rotation · scale, built from the math types.
Matrix local(const vec3& p, const Quaternion& q, const vec3& s) {
    Matrix r;
    q.toMatrix(r);
    Matrix scale;
    // Elements 0, 5 and 10 are the diagonal. The rest is left as constructed, which relies on a
    // new matrix being the identity.
    scale.m[0] = s.x;
    scale.m[5] = s.y;
    scale.m[10] = s.z;
    Matrix t;
    t.setTranslation(p);
    // The rightmost factor acts first: a point is scaled, then rotated, then moved.
    return t * r * scale;
}

} // namespace

TEST(SceneNode, LocalTransformIsTranslationRotationScale) {
    SceneNode n;
    const Quaternion q(vec3(1, 2, 3), 0.7f);
    // Doubling all four components gives a quaternion of length 2 for the same rotation. If the
    // length were not divided out, it would leak into the matrix as extra scale.
    n.setTransform(vec3(1, -2, 3), Quaternion(q.w * 2, q.x * 2, q.y * 2, q.z * 2), vec3(2, 3, 0.5f));
    Matrix m;
    n.getLocalTransform(m);
    expectMatrixNear(m, local(vec3(1, -2, 3), q, vec3(2, 3, 0.5f))); // unnormalised: same rotation
}

TEST(SceneNode, DetachedNodeBecomesDirtyButIsNotQueued) {
    SceneNode n;
    n.setPosition(vec3(1, 2, 3));
    EXPECT_TRUE(n.isDirty());
    // Without a scene there are no lists to enter. Deriving has no parent to work from either, so
    // the matrix stays the identity despite the new position, and the node stays dirty until it is
    // attached.
    EXPECT_FALSE(n.isQueued());
    expectMatrixNear(n.getDerivedTransform(), Matrix()); // no parent: the stored matrix
    EXPECT_TRUE(n.isDirty());
}

TEST(Scene, RootCanChangeBeforeAnythingIsAttached) {
    Scene scene;
    scene.getRoot()->setPosition(vec3(0, 5, 0));
    EXPECT_TRUE(scene.getRoot()->isQueued());
    scene.update();
    EXPECT_FALSE(scene.getRoot()->isDirty());
    EXPECT_EQ(scene.getRoot()->getTransform().m[13], 5);
    // The root is derived like any other node by giving it a parent for the length of the update;
    // that parent must not be visible afterwards.
    EXPECT_EQ(scene.getRoot()->getParent(), nullptr) << "the update's parent is gone again";
}

TEST(Scene, UpdateDerivesAMovedSubtreeInOneGo) {
    Scene scene;
    SceneNode* root = scene.getRoot();
    root->setTransform(vec3(0, 1, 0), Quaternion(vec3(0, 1, 0), 0.5f));
    SceneNode* a = scene.addNode(new SceneNode("a"));
    SceneNode* b = a->createChild("b", vec3(1, 0, 0));
    SceneNode* c = b->createChild("c", vec3(0, 0, 2));
    c->setScale(2);
    b->setOrientation(Quaternion(vec3(1, 0, 0), 0.3f));
    scene.update();
    for (const SceneNode* n : {root, a, b, c}) {
        EXPECT_FALSE(n->isDirty()) << n->getName();
        EXPECT_FALSE(n->isQueued()) << n->getName();
    }

    a->move(vec3(0, 0, -4));
    EXPECT_TRUE(a->isQueued());
    // Only a was changed, so only a is listed. Marking the whole subtree at once would cost a walk
    // on every move; here b and c follow during the update.
    EXPECT_FALSE(b->isDirty()) << "children are marked when their parent is derived";
    scene.update();
    // The expected matrices are built down the chain, each the parent's world matrix times the
    // node's local one, so a wrong order of factors shows up from a onwards, where the turned root
    // comes in.
    Matrix expected = local(vec3(0, 1, 0), Quaternion(vec3(0, 1, 0), 0.5f), vec3(1, 1, 1));
    expectMatrixNear(root->getTransform(), expected);
    expected = expected * local(vec3(0, 0, -4), Quaternion(), vec3(1, 1, 1));
    expectMatrixNear(a->getTransform(), expected);
    expected = expected * local(vec3(1, 0, 0), Quaternion(vec3(1, 0, 0), 0.3f), vec3(1, 1, 1));
    expectMatrixNear(b->getTransform(), expected);
    expected = expected * local(vec3(0, 0, 2), Quaternion(), vec3(2, 2, 2));
    expectMatrixNear(c->getTransform(), expected);
    // No entry may outlive the update that handled it, at any depth.
    for (size_t d = 0; d < scene.getUpdateListCount(); ++d) EXPECT_TRUE(scene.getUpdateList(d).empty()) << d;
}

TEST(Scene, OnDemandDerivationThenUpdate) {
    Scene scene;
    SceneNode* a = scene.addNode(new SceneNode("a"));
    SceneNode* b = a->createChild("b", vec3(0, 1, 0));
    SceneNode* c = b->createChild("c", vec3(0, 0, 1));
    SceneNode* d = c->createChild("d", vec3(1, 0, 0));
    scene.update();

    a->setPosition(vec3(10, 0, 0));
    b->setPosition(vec3(0, 2, 0));
    c->setPosition(vec3(0, 0, 3));
    // One call has to bring a, b and c up to date from the top down, since c depends on both
    // ancestors: x = 10 from a, y = 2 from b, z = 3 from c.
    const Matrix& world = c->getDerivedTransform();
    EXPECT_EQ(world.m[12], 10);
    EXPECT_EQ(world.m[13], 2);
    EXPECT_EQ(world.m[14], 3);
    for (const SceneNode* n : {a, b, c}) {
        EXPECT_FALSE(n->isDirty()) << n->getName();
        EXPECT_TRUE(n->isQueued()) << n->getName() << " stays in its list";
    }
    EXPECT_TRUE(d->isDirty()) << "the derived node's children are queued";
    EXPECT_TRUE(d->isQueued());

    scene.update();
    // The new parent position plus d's own offset: 10 + 1 = 11.
    EXPECT_EQ(d->getTransform().m[12], 11);
    EXPECT_EQ(d->getTransform().m[13], 2);
    EXPECT_EQ(d->getTransform().m[14], 3);
    EXPECT_FALSE(d->isDirty());
    EXPECT_TRUE(c->isQueued()) << "skipped entries keep their bit";
    for (size_t i = 0; i < scene.getUpdateListCount(); ++i) EXPECT_TRUE(scene.getUpdateList(i).empty());

    // The stale bit does no harm: a change queues again.
    c->setPosition(vec3(0, 0, 5));
    scene.update();
    EXPECT_EQ(d->getTransform().m[14], 5);
}

TEST(Scene, DeletingANodeQueuedTwiceLeavesNothingInTheLists) {
    Scene scene;
    SceneNode* a = scene.addNode(new SceneNode("a"));
    scene.update();
    a->setPosition(vec3(1, 0, 0));
    a->getDerivedTransform();      // clean, still listed
    // The derivation cleared the dirty mark but not the list entry, so this change adds a second
    // one.
    a->setPosition(vec3(2, 0, 0)); // listed again
    EXPECT_EQ(scene.getUpdateList(1).size(), 2u);
    // Both entries have to go with the node; one left behind would be a dangling pointer for the
    // next update.
    delete a;
    EXPECT_TRUE(scene.getUpdateList(1).empty());
    scene.update();
}

TEST(Scene, ReparentingDeeperGrowsTheLists) {
    Scene scene;
    // Four lists serve depths 0 to 3, with the root at depth 0.
    EXPECT_EQ(scene.getUpdateListCount(), 4u);
    SceneNode* chain = scene.getRoot();
    for (int i = 0; i < 4; ++i) chain = chain->createChild(nullptr, vec3(1, 0, 0));
    EXPECT_EQ(chain->getDepth(), 4u);
    EXPECT_EQ(scene.getUpdateListCount(), 8u) << "depth 4 reached 4 lists: depth + 4";

    SceneNode* sub = scene.addNode(new SceneNode("sub"));
    SceneNode* leaf = sub->createChild("leaf", vec3(0, 1, 0));
    for (int i = 0; i < 4; ++i) chain = chain->createChild(nullptr, vec3(1, 0, 0));
    scene.update();
    EXPECT_EQ(scene.getUpdateListCount(), 12u);

    // The whole subtree changes depth: sub goes from 1 to 9 and leaf from 2 to 10. Twelve lists
    // reach depth 11, so nothing grows yet.
    chain->addChild(sub); // depth 9 and 10
    EXPECT_EQ(sub->getDepth(), 9u);
    EXPECT_EQ(leaf->getDepth(), 10u);
    EXPECT_EQ(sub->getScene(), &scene);
    EXPECT_EQ(scene.getUpdateListCount(), 12u);
    EXPECT_EQ(scene.getRoot()->getChildCount(), 1u) << "sub left the root";
    scene.update();
    // Eight chain nodes each add 1 to x; sub adds nothing and leaf adds 1 to y.
    EXPECT_EQ(leaf->getTransform().m[12], 8);
    EXPECT_EQ(leaf->getTransform().m[13], 1);

    chain->createChild("deeper", vec3())->createChild("deepest", vec3());
    EXPECT_EQ(scene.getUpdateListCount(), 12u);
    // These two sit at depths 11 and 12. Depth 11 still fits, while 12 needs a thirteenth list and
    // brings the count to 12 + 4 = 16.
    leaf->createChild("x", vec3())->createChild("y", vec3());
    EXPECT_EQ(scene.getUpdateListCount(), 16u) << "depth 12 reached";
    scene.update();
}

TEST(SceneNode, ChildrenAndNames) {
    SceneNode parent("parent");
    SceneNode* a = parent.createChild("a");
    SceneNode* unnamed = parent.createChild(nullptr);
    SceneNode* c = parent.createChild("c");
    EXPECT_STREQ(unnamed->getName(), "");
    EXPECT_EQ(parent.findChild("c"), c);
    EXPECT_EQ(parent.findChild(""), nullptr) << "unnamed children never match";
    EXPECT_EQ(parent.findChild("missing"), nullptr);
    EXPECT_EQ(parent.getChild(3), nullptr);

    parent.addChild(a); // already a child: nothing moves
    EXPECT_EQ(parent.getChild(0), a);
    EXPECT_EQ(parent.getChildCount(), 3u);

    EXPECT_TRUE(parent.removeChild(a));
    std::vector<SceneNode*> order;
    for (SceneNode* n : parent.getChildren()) order.push_back(n);
    // Removal fills the gap with the last child, so indices and order are not stable across it.
    EXPECT_EQ(order, (std::vector<SceneNode*>{c, unnamed})) << "the last child took the first place";
    EXPECT_FALSE(parent.removeChild(a));
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_FALSE(a->removeFromParent());

    SceneNode other("other");
    other.addChild(c); // moves from one parent to the other
    EXPECT_EQ(c->getParent(), &other);
    EXPECT_EQ(parent.getChildCount(), 1u);
    // A removed child belongs to the caller and must be deleted by hand. The other two are still
    // attached, c to other and the unnamed one to parent, and go with them.
    delete a;
}

TEST(SceneNode, DeletingDeletesChildrenButNotDrawables) {
    int nodes = 0, drawables = 0;
    NullDrawable kept(&drawables);
    {
        Scene scene;
        SceneNode* a = scene.addNode(new CountedNode("a", &nodes));
        a->addChild(new CountedNode("b", &nodes));
        a->getChild(0)->addChild(new CountedNode("c", &nodes));
        // Lives on the stack, so a node that deleted its drawables would break here as well as
        // raise the count.
        a->getChild(0)->addDrawable(&kept);
        delete a;
        EXPECT_EQ(nodes, 3);
        EXPECT_EQ(drawables, 0);
        EXPECT_EQ(scene.getRoot()->getChildCount(), 0u);

        SceneNode* d = scene.addNode(new CountedNode("d", &nodes));
        d->addDrawable(new NullDrawable(&drawables));
        d->createChild("e")->addDrawable(new NullDrawable(&drawables));
        // With true the call reaches down the subtree: the drawable of d and the one of its child
        // e make 2.
        d->deleteDrawables(true);
        EXPECT_EQ(drawables, 2);
        EXPECT_EQ(d->getDrawableCount(), 0u);
    }
    EXPECT_EQ(nodes, 4) << "the scene deletes its tree";
}

TEST(SceneNode, AttachedDrawablesDrawWithTheWorldMatrix) {
    SceneNode n;
    NullDrawable a, b;
    n.addDrawable(&a);
    n.addDrawable(&b);
    // The addresses are compared: the drawable refers to the node's own matrix, so later updates
    // reach it without copying.
    EXPECT_EQ(a.getTransformMatrix(), &n.getTransform());
    EXPECT_TRUE(a.hasExternalTransform());
    EXPECT_TRUE(n.hasDrawable(&b));
    n.removeDrawable(&a);
    EXPECT_FALSE(a.hasExternalTransform());
    expectMatrixNear(*a.getTransformMatrix(), Matrix());
    EXPECT_EQ(n.getDrawable(0), &b);
    EXPECT_EQ(n.getDrawable(1), nullptr);
    n.removeDrawable(&a); // not there: nothing
    EXPECT_EQ(n.getDrawableCount(), 1u);
}

TEST(SceneNode, MovesAndTurnsAboutItsOwnAxes) {
    SceneNode n;
    n.setOrientation(Quaternion(vec3(0, 1, 0), kPi / 2));
    n.moveLocal(vec3(0, 0, -1)); // forward turns to -x
    expectNear(n.getPosition(), vec3(-1, 0, 0));
    // The new rotation is multiplied on the right, which turns the node about its own, already
    // turned x axis instead of the parent's.
    n.rotate(Quaternion(vec3(1, 0, 0), kPi / 2));
    expectSameRotation(n.getOrientation(),
                       Quaternion(vec3(0, 1, 0), kPi / 2) * Quaternion(vec3(1, 0, 0), kPi / 2));
    Matrix m;
    Quaternion(vec3(0, 0, 1), 0.25f).toMatrix(m);
    m.setTranslation(vec3(4, 5, 6));
    n.setScale(vec3(2, 2, 2));
    // Position and rotation come from the matrix but scale does not: the matrix has scale 1, and
    // the node keeps its 2.
    n.setTransform(m);
    expectNear(n.getPosition(), vec3(4, 5, 6));
    expectSameRotation(n.getOrientation(), Quaternion(vec3(0, 0, 1), 0.25f));
    expectNear(n.getScale(), vec3(2, 2, 2));
}

TEST(Scene, CollectIsBreadthFirstAndSkipsHiddenSubtrees) {
    Scene scene;
    NullDrawable dRoot, dA, dA1, dB, dHidden, dUnderHidden, dB1;
    scene.getRoot()->addDrawable(&dRoot);
    SceneNode* a = scene.addNode(new SceneNode("a"));
    SceneNode* b = scene.addNode(new SceneNode("b"));
    SceneNode* a1 = a->createChild("a1");
    SceneNode* hidden = a->createChild("hidden");
    SceneNode* underHidden = hidden->createChild("under");
    SceneNode* b1 = b->createChild("b1");
    a->addDrawable(&dA);
    a1->addDrawable(&dA1);
    b->addDrawable(&dB);
    hidden->addDrawable(&dHidden);
    underHidden->addDrawable(&dUnderHidden);
    b1->addDrawable(&dB1);
    // Hiding a node takes its whole subtree out, even the child that is itself visible, while
    // hiding a drawable such as dB1 affects only that drawable.
    hidden->setVisible(false);
    underHidden->setVisible(true);
    dB1.setVisible(false);
    dA1.setQueue(300);
    dB.setQueue(5);

    EXPECT_FALSE(underHidden->areParentsVisible());
    EXPECT_TRUE(a1->areParentsVisible());

    RenderQueue queues;
    scene.collect(queues);
    EXPECT_EQ(queues.getQueue(0), (std::vector<Drawable*>{&dRoot, &dA}));
    EXPECT_EQ(queues.getQueue(5), (std::vector<Drawable*>{&dB}));
    EXPECT_EQ(queues.getQueue(44), (std::vector<Drawable*>{&dA1}));
    size_t total = 0;
    // The total over all queues catches a hidden drawable that landed in a queue not checked
    // above.
    for (int q = 0; q < RenderQueue::QUEUE_COUNT; ++q) total += queues.getQueue(q).size();
    EXPECT_EQ(total, 4u);

    // Siblings' drawables before any grandchild's.
    dA1.setQueue(0);
    dB.setQueue(0);
    queues.clear();
    scene.collect(queues);
    // Going depth first would put dA1 before dB, so this order tells the two walks apart.
    EXPECT_EQ(queues.getQueue(0), (std::vector<Drawable*>{&dRoot, &dA, &dB, &dA1}));
}
