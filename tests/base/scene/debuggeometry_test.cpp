/*
 * Checks the vertex lists that debug line builders produce, then how debug objects, their manager
 * and scenes stay in step. The builder tests read the raw list, where a line takes two consecutive
 * vertices, so they pin the order of vertices as well as their positions. The manager tests follow
 * an object from construction through flush, which takes in new objects and drops destroyed ones,
 * to the drawables on the node of an attached scene. The global manager is shared state: an object
 * built without an explicit manager takes the current one, so a manager left over from one test
 * would change the next.
 */
#include "expect_math.h"
#include "support/capture.h"

#include <base/debuggeometry.h>
#include <base/renderqueue.h>
#include <base/scene.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

std::vector<vec3> positions(const DebugLines& lines) {
    std::vector<vec3> out;
    for (const DebugVertex& v : lines.getVertices()) out.emplace_back(v.x, v.y, v.z);
    return out;
}

void expectPositions(const DebugLines& lines, const std::vector<vec3>& expected) {
    const std::vector<vec3> actual = positions(lines);
    // A failed ASSERT returns from this helper only, so the calling test carries on; here it also
    // keeps expected[i] within range.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        expectNear(actual[i], expected[i]);
    }
}

// Builders need no GL: they only fill the vertex list.
class DebugBuilders : public testing::Test {
protected:
    // Must be declared before lines, which takes its address: members are built in this order and
    // destroyed in reverse, so the manager outlives the object.
    DebugGeometryManager manager;
    DebugLines lines{&manager, DebugLines::MANUAL};
};

} // namespace

TEST_F(DebugBuilders, ColourBytesAreRedGreenBlueThenOpaqueAlpha) {
    lines.addLine(vec3(), vec3(1, 0, 0), 0x0000FF);
    lines.addLine(vec3(), vec3(1, 0, 0), 0x123456);
    const DebugVertex& blue = lines.getVertices()[0];
    EXPECT_EQ((std::vector<int>{blue.r, blue.g, blue.b, blue.a}), (std::vector<int>{0, 0, 0xFF, 0xFF}));
    // Each addLine appends two vertices, so index 3 is the end of the second line and both ends
    // carry the colour.
    const DebugVertex& mixed = lines.getVertices()[3];
    EXPECT_EQ((std::vector<int>{mixed.r, mixed.g, mixed.b, mixed.a}),
              (std::vector<int>{0x12, 0x34, 0x56, 0xFF}));
    // Checks the memory layout and not just the fields: three 4-byte floats fill bytes 0 to 11,
    // red follows at 12 and alpha ends the vertex's colour at 15.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&mixed);
    EXPECT_EQ(bytes[12], 0x12) << "colour after the three floats";
    EXPECT_EQ(bytes[15], 0xFF);
}

TEST_F(DebugBuilders, LinesRaysPointsAndStrips) {
    const vec3 p[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0)};
    // A single point has no segment to draw. Three points give two segments, so the middle point
    // appears twice.
    lines.addLineStrip(1, p, 0);
    EXPECT_TRUE(lines.getVertices().empty());
    lines.addLineStrip(3, p, 0);
    expectPositions(lines, {p[0], p[1], p[1], p[2]});
    lines.clear();
    // The second argument is an offset from the start, not an end point: (1, 2, 3) plus (0, 0, -2)
    // ends at (1, 2, 1). Points then add one vertex each.
    lines.addRay(vec3(1, 2, 3), vec3(0, 0, -2), 0);
    lines.addPoints(3, p, 0);
    expectPositions(lines, {vec3(1, 2, 3), vec3(1, 2, 1), p[0], p[1], p[2]});
}

TEST_F(DebugBuilders, CrossesAndAxes) {
    // The size is the reach to each side of the centre, so each arm runs from 1 - 0.5 to 1 + 0.5
    // and is one unit long in total.
    lines.addCross(vec3(1, 1, 1), 0.5f, 0);
    expectPositions(lines, {vec3(0.5f, 1, 1), vec3(1.5f, 1, 1), vec3(1, 0.5f, 1), vec3(1, 1.5f, 1),
                            vec3(1, 1, 0.5f), vec3(1, 1, 1.5f)});
    lines.clear();
    // A quarter turn about z takes x to y and y to -x. The first arm's start (-1, 0, 0) therefore
    // lands on (0, -1, 0), the second's start (0, -1, 0) on (1, 0, 0), and the z arm stays put.
    lines.addCross(vec3(), Quaternion(vec3(0, 0, 1), kPi / 2), 0);
    expectPositions(
        lines, {vec3(0, -1, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 0, -1), vec3(0, 0, 1)});
    lines.clear();
    Matrix m;
    m.setTranslation(vec3(1, 2, 3));
    // Each axis starts at the matrix's translation and has length 2, so the x axis ends at 1 + 2 =
    // 3.
    lines.addAxes(m, 2);
    expectPositions(
        lines, {vec3(1, 2, 3), vec3(3, 2, 3), vec3(1, 2, 3), vec3(1, 4, 3), vec3(1, 2, 3), vec3(1, 2, 5)});
    const int colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 3; ++i) {
        // Vertices 1, 3 and 5 are the far ends of the x, y and z lines; packing their bytes again
        // gives back the colour value.
        const DebugVertex& v = lines.getVertices()[2 * i + 1];
        EXPECT_EQ((v.r << 16) | (v.g << 8) | v.b, colours[i]);
    }
}

TEST_F(DebugBuilders, BoxesInCornerOrder) {
    BoundingBox box;
    box.set(0, 0, 0, 1, 1, 1);
    lines.addBox(box, 0xFFFFFF);
    ASSERT_EQ(lines.getVertices().size(), 24u);
    const std::vector<vec3> p = positions(lines);
    expectNear(p[0], vec3(0, 0, 0));
    expectNear(p[1], vec3(1, 0, 0));
    expectNear(p[2], vec3(1, 0, 0));
    expectNear(p[3], vec3(1, 1, 0));
    // Every edge is one unit long and along one axis; each of the 12 edges appears once.
    for (int e = 0; e < 12; ++e) EXPECT_NEAR(p[2 * e].distance(p[2 * e + 1]), 1, 1e-6f) << "edge " << e;
    // Edge 8 starts at vertex 16 and runs along z, joining the two faces.
    expectNear(p[16], vec3(0, 0, 0));
    expectNear(p[17], vec3(0, 0, 1));
    expectNear(p[23], vec3(1, 1, 1));

    // Every form agrees with the plain one moved or turned.
    const Quaternion q(vec3(0, 1, 0), kPi / 2);
    Matrix m;
    q.toMatrix(m);
    m.setTranslation(vec3(5, 0, 0));
    std::vector<std::vector<vec3>> forms;
    // Each form gets a fresh object, so index 0 is the first corner of that form alone.
    auto take = [&](auto add) {
        DebugLines l(&manager, DebugLines::MANUAL);
        add(l);
        forms.push_back(positions(l));
    };
    BoundingBox centred;
    centred.set(-1, -2, -3, 1, 2, 3);
    const vec3 half(1, 2, 3);
    take([&](DebugLines& l) { l.addBox(centred, m, 0); });
    take([&](DebugLines& l) { l.addBox(centred, vec3(5, 0, 0), q, 0); });
    take([&](DebugLines& l) { l.addBox(half, m, 0); });
    take([&](DebugLines& l) { l.addBox(half, vec3(5, 0, 0), q, 0); });
    for (const std::vector<vec3>& f : forms) {
        ASSERT_EQ(f.size(), 24u);
        // The turn maps (x, y, z) to (z, y, -x): (-1, -2, -3) becomes (-3, -2, 1), and adding 5 to
        // x gives (2, -2, 1). The next corner (1, -2, -3) ends at (2, -2, -1) in the same way.
        expectNear(f[0], vec3(2, -2, 1)); // (-1, -2, -3) turned a quarter about y, moved
        expectNear(f[1], vec3(2, -2, -1));
    }
    DebugLines moved(&manager, DebugLines::MANUAL);
    moved.addBox(half, vec3(5, 0, 0), 0);
    expectNear(positions(moved)[0], vec3(4, -2, -3));
    expectNear(positions(moved)[23], vec3(6, 2, 3));
}

TEST_F(DebugBuilders, CirclesAndArrows) {
    // Four segments give eight vertices, and the last must meet the first to close the ring.
    // Asking for no segments, further down, adds nothing.
    lines.addCircle(vec3(0, 1, 0), vec3(0, 1, 0), 2, 4, 0);
    const std::vector<vec3> p = positions(lines);
    ASSERT_EQ(p.size(), 8u);
    expectNear(p[7], p[0], 1e-5f);
    for (const vec3& v : p) {
        EXPECT_NEAR(v.y, 1, 1e-6f) << "in the plane of the normal";
        EXPECT_NEAR((v - vec3(0, 1, 0)).length(), 2, 1e-5f);
    }
    lines.clear();
    lines.addCircle(vec3(), vec3(0, 0, 1), 1, 0, 0);
    EXPECT_TRUE(lines.getVertices().empty());

    lines.addArrow(vec3(0, 0, 0), vec3(0, 0, 10), 0);
    const std::vector<vec3> a = positions(lines);
    // Ten vertices are five lines: the shaft first, then the head, whose first line starts again
    // at the tip.
    ASSERT_EQ(a.size(), 10u);
    expectNear(a[1], vec3(0, 0, 10));
    const vec3 d(0, 0, 10), u = d.cross(vec3(1, 1, 4)), w = d.cross(u);
    expectNear(a[2], vec3(0, 0, 10));
    expectNear(a[3], vec3(0, 0, 8) - u - w, 1e-3f);
    expectNear(a[9], vec3(0, 0, 8) + u + w, 1e-3f);
}

TEST(DebugGeometryManager, ObjectsNeedAManager) {
    // A precondition: with a global manager alive, the object below would register with it and
    // print nothing.
    ASSERT_EQ(DebugGeometryManager::getGlobal(), nullptr);
    test::captureOutput();
    {
        // The inner block makes the destructor run while output is still captured, so the single
        // message covers construction, adding a line and destruction.
        DebugLines orphan;
        EXPECT_EQ(orphan.getManager(), nullptr);
        orphan.addLine(vec3(), vec3(1, 1, 1), 0);
    }
    EXPECT_EQ(test::capturedOutput(), "Debug Error: DebugGeometryManager does not exist\n");
}

TEST(DebugGeometryManager, TakesObjectsInAndHangsThemOnEveryScene) {
    DebugGeometryManager manager;
    EXPECT_EQ(DebugGeometryManager::getGlobal(), &manager);
    EXPECT_EQ(manager.getQueue(), 10);
    base::Scene first, second;
    DebugGeometryManager::attach(&first, 10, true); // no default material: no GL here
    DebugLines a(DebugLines::MANUAL), b(DebugLines::FRAME);
    EXPECT_EQ(a.getManager(), &manager);
    // Set after both objects exist but before the flush, which is when the drawable takes the
    // queue.
    manager.setQueue(12);
    manager.flush();
    EXPECT_EQ(manager.getObjectCount(), 2u);
    ASSERT_EQ(manager.getNodes().size(), 1u);
    base::SceneNode* node = first.getRoot()->findChild("Debug Geometry");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getDrawableCount(), 2u);
    EXPECT_TRUE(node->hasDrawable(a.getDrawable()));
    EXPECT_EQ(a.getDrawable()->getQueue(), 12);
    // Compares addresses: the drawable refers to the node's own matrix, so it holds no copy that
    // could go stale.
    EXPECT_EQ(a.getDrawable()->getTransformMatrix(), &node->getTransform());

    // Attaching fills the new node at once with objects already taken in, without another flush.
    // Its queue argument also replaces the 12 set earlier, for existing drawables too.
    DebugGeometryManager::attach(&second, 10, true);
    EXPECT_EQ(second.getRoot()->findChild("Debug Geometry")->getDrawableCount(), 2u);
    EXPECT_EQ(b.getDrawable()->getQueue(), 10);

    // Collected into the manager's queue like any drawable.
    base::RenderQueue queues;
    first.collect(queues);
    EXPECT_EQ(queues.getQueue(10).size(), 2u);
    manager.setVisible(false);
    queues.clear();
    first.collect(queues);
    EXPECT_TRUE(queues.getQueue(10).empty());
}

TEST(DebugGeometryManager, DestroyedObjectsLeaveAtTheNextFlush) {
    DebugGeometryManager manager;
    base::Scene scene;
    DebugGeometryManager::attach(&scene, 10, true);
    base::SceneNode* node = manager.getNodes()[0];
    auto* kept = new DebugLines(DebugLines::MANUAL);
    manager.flush();
    delete kept;
    EXPECT_EQ(node->getDrawableCount(), 1u) << "until the flush";
    {
        // No flush happens during its life, so the next one finds it both created and destroyed
        // and prints the message. The object deleted above had been flushed while alive and adds
        // no message of its own.
        DebugLines brief(DebugLines::MANUAL); // created and destroyed within one frame
    }
    test::captureOutput();
    manager.flush();
    EXPECT_EQ(test::capturedOutput(), "Error: DebugLines probably not static.\n");
    EXPECT_EQ(node->getDrawableCount(), 0u);
    EXPECT_EQ(manager.getObjectCount(), 0u);

    // A new object at a destroyed one's address is taken in all the same.
    auto* first = new DebugLines(DebugLines::MANUAL);
    manager.flush();
    // Ends the lifetime but keeps the storage, so the placement new below must get the same
    // address. One flush then sees a destroyed and a new object under one pointer, and must end
    // with exactly one.
    first->~DebugLines();
    DebugLines* again = new (first) DebugLines(DebugLines::MANUAL);
    manager.flush();
    EXPECT_EQ(manager.getObjectCount(), 1u);
    EXPECT_EQ(node->getDrawableCount(), 1u);
    EXPECT_TRUE(node->hasDrawable(again->getDrawable()));
    delete again;
    manager.flush();
    EXPECT_EQ(manager.getObjectCount(), 0u);
}

TEST(DebugGeometryManager, ADestroyedManagerLeavesItsObjectsUnregistered) {
    auto* scene = new base::Scene();
    auto* manager = new DebugGeometryManager();
    DebugGeometryManager::attach(scene, 10, true);
    DebugLines taken(DebugLines::MANUAL);
    manager->flush();
    // Never flushed, so the manager dies with one object taken in, one waiting and one already
    // destroyed.
    DebugLines pending(DebugLines::MANUAL);
    auto* gone = new DebugLines(DebugLines::MANUAL);
    delete gone;
    // The manager goes before the scene and before the two stack objects. It has to clear their
    // pointers to it, since their destructors run later.
    delete manager;
    EXPECT_EQ(DebugGeometryManager::getGlobal(), nullptr);
    EXPECT_EQ(taken.getManager(), nullptr);
    EXPECT_EQ(taken.getDrawable(), nullptr);
    EXPECT_EQ(pending.getManager(), nullptr);
    EXPECT_EQ(scene->getRoot()->getChildCount(), 0u) << "its node left the scene";
    taken.addLine(vec3(), vec3(1, 0, 0), 0);
    taken.upload(); // nothing to hand to
    EXPECT_TRUE(taken.getVertices().empty());
    delete scene;
}

TEST(DebugGeometryManager, NodesDeletedWithTheirSceneLeaveTheList) {
    DebugGeometryManager manager;
    {
        base::Scene scene;
        // The reverse order of destruction: the scene deletes its node while the manager lives, so
        // the manager must drop that pointer or it would be left dangling.
        DebugGeometryManager::attach(&scene, 10, true);
        EXPECT_EQ(manager.getNodes().size(), 1u);
    }
    EXPECT_TRUE(manager.getNodes().empty());
}
