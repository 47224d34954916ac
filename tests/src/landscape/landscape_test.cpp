// The landscape quadtree on the CPU with synthetic cameras: its invariants after random camera
// paths, the split budget, merges and depth limits, and height and ray queries against the
// height function.

#include "support/game_support.h"

#include <game/landscape.h>

#include <base/camera.h>
#include <base/geometry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

float hills(const vec3& p) {
    return 20.0f * std::sin(p.x * 0.05f) * std::cos(p.z * 0.04f) + 8.0f * std::sin(p.x * 0.3f + p.z * 0.2f) +
           30.0f;
}

float plane(const vec3& p) {
    return 0.5f * p.x + 0.25f * p.z + 3.0f;
}

base::Camera camera(const vec3& eye, const vec3& target) {
    base::Camera c(60.0f, 1.25f, 0.5f, 3000.0f);
    c.lookAt(eye, target, vec3(0, 1, 0));
    c.updateFrustum();
    return c;
}

std::unique_ptr<Landscape> makeLandscape(float (*height)(const vec3&), float size = 256, int maxDepth = 6) {
    auto l = std::make_unique<Landscape>(size, vec3(0, 0, 0));
    l->setLimits(0, maxDepth, 1048576);
    HeightFunction f;
    f.bind(height);
    l->setHeightFunction(f);
    l->setErrorThreshold(4.0f);
    return l;
}

// The patch of at most `depth` levels that holds the point, descending from the root.
const Patch* find(const Patch* p, float x, float z, int depth = 255) {
    while (p->isSplit() && p->getDepth() < depth) {
        const vec3& c = p->getChild(0)->getCorner(3);
        p = p->getChild((x >= c.x ? 1 : 0) + (z >= c.z ? 2 : 0));
    }
    return p;
}

bool inside(const Patch* root, float x, float z) {
    return x >= root->getCorner(0).x && x < root->getCorner(3).x && z >= root->getCorner(0).z &&
           z < root->getCorner(3).z;
}

// Every invariant of the tree; the first broken one is returned.
std::string checkTree(const Landscape& l) {
    std::string broken;
    const Patch* root = l.getRoot();
    std::function<void(const Patch*)> visit = [&](const Patch* p) {
        if (!broken.empty()) return;
        const std::string at = "patch at depth " + std::to_string(p->getDepth()) + " (" +
                               std::to_string(p->getCorner(0).x) + ", " + std::to_string(p->getCorner(0).z) +
                               "): ";
        int children = 0;
        for (int i = 0; i < 4; ++i) children += p->getChild(i) != nullptr;
        if (children != (p->isSplit() ? 4 : 0)) broken = at + "children not in fours";
        if (p->getDepth() > static_cast<int>(l.getMaxDepth())) broken = at + "deeper than the limit";
        for (int s = 0; s < 4 && broken.empty(); ++s) {
            const Patch* q = p->getAdjacent(s);
            if (q && (q->getAdjacent(Patch::opposite(s)) != p || q->getDepth() != p->getDepth()))
                broken = at + "link on side " + std::to_string(s) + " not symmetric";
            // The same-depth patch across the side, when the tree has one, is the linked one.
            const float size = p->getCorner(3).x - p->getCorner(0).x;
            const vec3 centre = (p->getCorner(0) + p->getCorner(3)) * 0.5f;
            const float dx[4] = {-size, size, 0, 0}, dz[4] = {0, 0, -size, size};
            const float x = centre.x + dx[s], z = centre.z + dz[s];
            const Patch* across = inside(root, x, z) ? find(root, x, z, p->getDepth()) : nullptr;
            if (across && across->getDepth() != p->getDepth()) across = nullptr;
            if (across != q) broken = at + "side " + std::to_string(s) + " not linked to its neighbour";
            // Balance: leaves along the side differ by at most 3 levels.
            if (!p->isSplit()) {
                for (int k = 1; k < 16 && broken.empty(); k += 2) {
                    const float along = size * static_cast<float>(k) / 16.0f;
                    const float eps = size * 1e-3f;
                    const float px[4] = {p->getCorner(0).x - eps, p->getCorner(3).x + eps,
                                         p->getCorner(0).x + along, p->getCorner(0).x + along};
                    const float pz[4] = {p->getCorner(0).z + along, p->getCorner(0).z + along,
                                         p->getCorner(0).z - eps, p->getCorner(3).z + eps};
                    if (!inside(root, px[s], pz[s])) continue;
                    const Patch* leaf = find(root, px[s], pz[s]);
                    if (std::abs(leaf->getDepth() - p->getDepth()) > 3)
                        broken = at + "leaf across side " + std::to_string(s) + " at depth " +
                                 std::to_string(leaf->getDepth());
                }
            }
            const int edge = p->isSplit() ? std::max(p->getChild(s, 0)->getEdgeDepth(s),
                                                     p->getChild(s, 1)->getEdgeDepth(s))
                                          : p->getDepth();
            if (p->getEdgeDepth(s) != edge) broken = at + "edge depth of side " + std::to_string(s);
        }
        if (p->isSplit())
            for (int i = 0; i < 4; ++i) {
                // Culling a parent never hides a child.
                const BoundingBox& box = p->getBounds();
                const BoundingBox& inner = p->getChild(i)->getBounds();
                if (inner.min.x < box.min.x || inner.min.y < box.min.y || inner.min.z < box.min.z ||
                    inner.max.x > box.max.x || inner.max.y > box.max.y || inner.max.z > box.max.z)
                    broken = at + "child " + std::to_string(i) + " reaches outside the box";
                if (p->getChild(i)->getParent() != p || p->getChild(i)->getDepth() != p->getDepth() + 1)
                    broken = at + "child " + std::to_string(i) + " has the wrong parent or depth";
                visit(p->getChild(i));
            }
    };
    visit(root);
    return broken;
}

TEST(Landscape, InvariantsHoldAlongRandomCameraPaths) {
    auto l = makeLandscape(hills);
    RNG rng(7);
    LandscapeStats stats;
    int largest = 0;
    for (int path = 0; path < 6; ++path) {
        vec3 eye(rng.nextFloat() * 256, 40 + rng.nextFloat() * 60, rng.nextFloat() * 256);
        for (int step = 0; step < 120; ++step) {
            // Jumps now and then, so that large parts of the tree split and merge at once.
            if (step % 40 == 39)
                eye.set(rng.nextFloat() * 300 - 20, 35 + rng.nextFloat() * 200, rng.nextFloat() * 300 - 20);
            else
                eye += vec3(rng.nextFloat() * 8 - 4, rng.nextFloat() * 2 - 1, rng.nextFloat() * 8 - 4);
            const vec3 target(rng.nextFloat() * 256, 20, rng.nextFloat() * 256);
            const base::Camera c = camera(eye, target);
            l->update(c);
            l->collectVisible(c);
            l->getStats(stats);
            largest = std::max(largest, static_cast<int>(stats.patches));
            EXPECT_LE(l->getMergeQueueSize(), static_cast<size_t>(stats.patches));
            if (step % 5 == 4) {
                ASSERT_EQ(checkTree(*l), "") << "path " << path << " step " << step;
            }
        }
    }
    EXPECT_GT(largest, 100); // the paths did reach deep trees
}

TEST(Landscape, EachUpdateSplitsAtMostItsBudget) {
    // Flat ground seen from close above: the leaves near the camera ask to split, and with
    // all leaves at one depth none forces another. The queue is cut after 10 splits.
    auto l = makeLandscape(Landscape::zeroHeight, 256, 3);
    const base::Camera c = camera(vec3(128, 5, 128), vec3(128, 0, 127));
    LandscapeStats stats;
    const uint32_t expected[] = {1, 5, 21};
    for (const uint32_t patches : expected) {
        l->update(c);
        l->getStats(stats);
        EXPECT_EQ(stats.patches, patches);
    }
    ASSERT_GT(l->getSplitQueueSize(), 10u);
    l->update(c);
    l->getStats(stats);
    EXPECT_EQ(stats.patches, 21u + 4 * 10);
    for (int i = 0; i < 5; ++i) l->update(c);
    // Leaves at the depth limit never queue.
    EXPECT_EQ(l->getSplitQueueSize(), 0u);
    EXPECT_EQ(checkTree(*l), "");
}

TEST(Landscape, MergesWhenTheCameraMovesAway) {
    auto l = makeLandscape(hills);
    const base::Camera close = camera(vec3(60, 60, 60), vec3(100, 30, 100));
    LandscapeStats stats;
    for (int i = 0; i < 40; ++i) l->update(close);
    l->getStats(stats);
    const uint32_t near = stats.patches;
    const base::Camera far = camera(vec3(128, 5000, 128), vec3(128, 0, 127));
    // At most 10 merges an update, from the leaves up.
    for (int i = 0; i < 400; ++i) l->update(far);
    l->getStats(stats);
    EXPECT_LT(stats.patches, near);
    EXPECT_EQ(stats.patches, 5u); // the root, at the minimum depth, keeps its children
    EXPECT_EQ(checkTree(*l), "");
}

TEST(Landscape, MinimumDepthAlwaysSplitsAndNeverMerges) {
    auto l = makeLandscape(Landscape::zeroHeight);
    l->setLimits(2, 6, 0);
    const base::Camera far = camera(vec3(128, 1e6f, 128), vec3(128, 0, 127));
    for (int i = 0; i < 10; ++i) l->update(far);
    LandscapeStats stats;
    l->getStats(stats);
    EXPECT_EQ(stats.patches, 21u); // depth 0 and 1 split; the 16 leaves of depth 2 stay
    EXPECT_EQ(checkTree(*l), "");
}

TEST(Landscape, ForcedSplitsKeepTheBalance) {
    auto l = makeLandscape(Landscape::zeroHeight);
    Patch* root = l->getRoot();
    EXPECT_EQ(root->split(), 1);
    // Towards the centre of the root: the split at depth 4 would leave the depth-1 leaves
    // across sides 1 and 3 four levels up, so they split first.
    Patch* p = root->getChild(0);
    const int expected[] = {1, 1, 1, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->split(), expected[i]) << "depth " << p->getDepth();
        p = p->getChild(3);
    }
    EXPECT_TRUE(root->getChild(1)->isSplit());
    EXPECT_TRUE(root->getChild(2)->isSplit());
    EXPECT_FALSE(root->getChild(3)->isSplit());
    EXPECT_EQ(checkTree(*l), "");
}

TEST(Landscape, MergeIsRefusedNextToADeepNeighbour) {
    auto l = makeLandscape(Landscape::zeroHeight);
    Patch* root = l->getRoot();
    root->split();
    Patch* a = root->getChild(0);
    Patch* b = root->getChild(1); // across a's side 1
    a->split();
    b->split();
    // Two neighbouring patches split one after the other: their children are linked.
    EXPECT_EQ(a->getChild(1)->getAdjacent(1), b->getChild(0));
    EXPECT_EQ(b->getChild(2)->getAdjacent(0), a->getChild(3));
    // b's side 0 reaches depth 4, three levels below a: a cannot merge.
    b->getChild(0)->split();
    b->getChild(0)->getChild(0)->split();
    EXPECT_EQ(b->getEdgeDepth(0), 4);
    Patch* inner = a->getChild(1);
    inner->split();
    EXPECT_EQ(inner->merge(), 1);
    EXPECT_EQ(b->getChild(0)->getAdjacent(0), a->getChild(1));
    EXPECT_EQ(a->merge(), 0) << "a child of a is split";
    b->getChild(0)->getChild(0)->merge();
    b->getChild(0)->merge();
    EXPECT_EQ(a->merge(), 1);
    // Merging a cleared the links of b's children that pointed at a's.
    EXPECT_EQ(b->getChild(0)->getAdjacent(0), nullptr);
    EXPECT_EQ(b->getChild(2)->getAdjacent(0), nullptr);
    EXPECT_EQ(checkTree(*l), "");
}

TEST(Landscape, LeavesAtTheMaximumDepthNeverQueue) {
    auto l = makeLandscape(hills, 256, 1);
    const base::Camera c = camera(vec3(128, 40, 128), vec3(128, 0, 127));
    for (int i = 0; i < 5; ++i) l->update(c);
    LandscapeStats stats;
    l->getStats(stats);
    EXPECT_EQ(stats.patches, 5u);
    EXPECT_EQ(l->getSplitQueueSize(), 0u);
}

TEST(Landscape, RootAtTheThresholdQueuesForSplitting) {
    auto l = makeLandscape(Landscape::zeroHeight);
    const base::Camera c = camera(vec3(128, 100, 128), vec3(128, 0, 127));
    l->setErrorThreshold(l->getRoot()->getScreenError(c));
    l->update(c);
    EXPECT_EQ(l->getRoot()->getLod(), 1.0f);
    EXPECT_EQ(l->getSplitQueueSize(), 1u);
}

TEST(Landscape, VisibleCollectionFollowsTheFrustum) {
    auto l = makeLandscape(hills);
    l->getRoot()->split();
    for (int i = 0; i < 4; ++i) l->getRoot()->getChild(i)->split();
    // Looking out of the corner at the origin along +x +z sees little; from above, all 16.
    EXPECT_EQ(l->collectVisible(camera(vec3(128, 400, 128), vec3(128, 0, 127.9f))), 16);
    const int corner = l->collectVisible(camera(vec3(-50, 40, -50), vec3(-100, 40, -100)));
    EXPECT_EQ(corner, 0);
    LandscapeStats stats;
    l->getStats(stats);
    EXPECT_EQ(stats.visible, 0u);
    l->collectVisible(camera(vec3(40, 40, 40), vec3(-100, 40, -100)));
    l->getStats(stats);
    EXPECT_GT(stats.visible, 0u);
    EXPECT_LT(stats.visible, 16u);
    EXPECT_EQ(stats.triangles, static_cast<int>(stats.visible) * 170);
}

TEST(Landscape, HeightsMatchTheFunctionAtEveryDepth) {
    // A plane: triangle interpolation over any grid gives it back exactly.
    auto l = makeLandscape(plane, 64);
    l->getRoot()->split();
    l->getRoot()->getChild(3)->split();
    const struct {
        float x, z, height;
    } cases[] = {
        {0, 0, 3},
        {10, 20, plane(vec3(10, 0, 20))},
        {33.3f, 47.1f, plane(vec3(33.3f, 0, 47.1f))},
        {63.9f, 63.9f, plane(vec3(63.9f, 0, 63.9f))},
        {64, 64, plane(vec3(64, 0, 64))}, // the far edge
        {65, 10, plane(vec3(64, 0, 10))}, // within a grid step past it: the edge's height
        {-1, 10, 0},                      // outside
        {10, 80, 0},
        {NAN, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        EXPECT_NEAR(l->getHeight(c.x, c.z, false), c.height, 1e-3f);
    }
    EXPECT_EQ(l->getHeight(vec3(10, 99, 20), true), plane(vec3(10, 0, 20)));
    vec3 normal;
    l->getHeight(20, 20, normal, false);
    EXPECT_NEAR(normal.normalised().dot(vec3(-0.5f, 1, -0.25f).normalised()), 1.0f, 1e-4f);
}

TEST(Landscape, RaysAndSweptSpheres) {
    auto l = makeLandscape(plane, 64);
    l->getRoot()->split();
    l->getRoot()->getChild(0)->split();
    const vec3 up = vec3(-0.5f, 1, -0.25f).normalised();
    const struct {
        vec3 origin, direction;
        bool hit;
        vec3 point;
    } rays[] = {
        {{10, 50, 10}, {0, -1, 0}, true, {10, plane(vec3(10, 0, 10)), 10}},
        {{40, 80, 50}, {0, -1, 0}, true, {40, plane(vec3(40, 0, 50)), 50}},
        {{5, 30, 5}, vec3(1, -1, 1).normalised(), true, {}},
        {{10, 50, 10}, {0, 1, 0}, false, {}},   // away from the ground
        {{10, 100, 10}, {1, 0, 0}, false, {}},  // level above every box: no division by zero
        {{-20, 50, 10}, {0, -1, 0}, false, {}}, // beside the landscape
    };
    for (const auto& r : rays) {
        SCOPED_TRACE(testing::Message() << r.origin.x << ", " << r.origin.y << ", " << r.origin.z);
        float t = 1000;
        vec3 normal(7, 7, 7);
        const bool hit = l->castRay(r.origin, r.direction, t, normal);
        ASSERT_EQ(hit, r.hit);
        if (!hit) {
            EXPECT_EQ(t, 1000.0f);
            EXPECT_EQ(normal, vec3(7, 7, 7));
            continue;
        }
        const vec3 p = r.origin + r.direction * t;
        EXPECT_NEAR(p.y, plane(p), 1e-3f);
        if (r.point != vec3()) {
            EXPECT_NEAR(p.distance(r.point), 0, 1e-3f);
        }
        EXPECT_NEAR(std::fabs(normal.dot(up)), 1.0f, 1e-4f);
    }
    // A limit nearer than the ground keeps t.
    float t = 5;
    vec3 normal;
    EXPECT_FALSE(l->castRay(vec3(10, 50, 10), vec3(0, -1, 0), t, normal));
    EXPECT_EQ(t, 5.0f);

    vec3 hit;
    EXPECT_TRUE(l->intersectSegment(vec3(20, 60, 20), vec3(20, -10, 20), hit, normal));
    EXPECT_NEAR(hit.y, plane(hit), 1e-3f);
    EXPECT_FALSE(l->intersectSegment(vec3(20, 60, 20), vec3(20, 40, 20), hit, normal));

    // A sphere falling on flat ground stops with its bottom on it.
    auto flat = makeLandscape(Landscape::zeroHeight, 64);
    t = 100;
    EXPECT_TRUE(flat->castRay(vec3(30, 10, 30), 1.0f, vec3(0, -1, 0), t, normal));
    EXPECT_NEAR(t, 9.0f, 1e-4f);
    EXPECT_NEAR(normal.y, 1.0f, 1e-4f);
    t = 100;
    EXPECT_TRUE(flat->castRay(vec3(30, 10, 30), 1.0f, vec3(1, -1, 0).normalised(), t, normal));
    EXPECT_NEAR(t, 9.0f * std::sqrt(2.0f), 1e-3f);
    EXPECT_NEAR(normal.y, 1.0f, 1e-4f);

    EXPECT_TRUE(l->selectPatch(vec3(10, 50, 10), vec3(0, -5, 0)));
    ASSERT_NE(l->getSelectedGeometry(), nullptr);
    EXPECT_EQ(capture([&] { l->printSelectedPatch(); }).rfind("Patch 00 [2] lod:", 0), 0u);
    // Merging drops the selection with the patch.
    l->getRoot()->getChild(0)->merge();
    EXPECT_EQ(l->getSelectedGeometry(), nullptr);
}

// The walk that skips nothing: every patch in near-first order, each leaf's box, then each of
// its triangles.
Patch* wholeWalk(Patch* p, const vec3& o, float radius, const vec3& d, float& t, vec3& normal) {
    if (p->isSplit()) {
        Patch* found = nullptr;
        for (int i = 0; i < 4; ++i) {
            const int c = i ^ (d.x <= 0 ? 1 : 0) ^ (d.z < 0 ? 2 : 0);
            if (Patch* hit = wholeWalk(p->getChild(c), o, radius, d, t, normal)) {
                found = hit;
                if (radius <= 0) return found;
            }
        }
        return found;
    }
    float tmin = 0, tmax = t;
    for (int k = 0; k < 3; ++k) {
        const float lo = p->getBounds().min[k] - radius, hi = p->getBounds().max[k] + radius;
        if (d[k] == 0) {
            if (o[k] < lo || o[k] > hi) return nullptr;
            continue;
        }
        float t1 = (lo - o[k]) / d[k], t2 = (hi - o[k]) / d[k];
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax || tmin > t) return nullptr;
    }
    if (radius > 0) return p->sweepSphere(o, radius, d, t, normal) ? p : nullptr;
    const float morph = std::clamp(p->getLod(), 0.0f, 1.0f);
    bool hit = false;
    for (int i = 0; i + 2 < static_cast<int>(p->getGeometry()->indices.size()); ++i) {
        vec3 a, b, c;
        float at;
        if (p->getTriangle(i, morph, a, b, c) && intersectRayTriangle(o, d, a, b, c, at) && at >= 0 &&
            at < t) {
            normal = (b - a).cross(c - a).normalised();
            t = at;
            hit = true;
        }
    }
    return hit ? p : nullptr;
}

TEST(Landscape, RaysMeetWhatTheWalkOfEveryPatchAndTriangleMeets) {
    auto l = makeLandscape(hills);
    RNG rng(3);
    auto uniform = [&](float low, float high) { return low + (high - low) * rng.nextFloat(); };
    int hits = 0;
    for (int path = 0; path < 4; ++path) {
        // The patches split and merged about a camera somewhere over the hills.
        const vec3 eye(uniform(0, 256), uniform(40, 120), uniform(0, 256));
        for (int i = 0; i < 30; ++i) l->update(camera(eye, eye + vec3(10, -20, 10)));
        for (int i = 0; i < 2000; ++i) {
            const vec3 o(uniform(-10, 266), uniform(0, 70), uniform(-10, 266));
            vec3 d(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
            if (i % 4 == 0) d.y = 0; // level, as a body's rays
            d.normalise();
            const float limits[] = {uniform(0, 2), uniform(0, 60), 1000, INFINITY};
            const float radius = i % 5 == 0 ? uniform(0.1f, 2) : 0;
            float t = limits[i % 4], expectT = t;
            vec3 normal(7, 7, 7), expectNormal = normal;
            Patch* expect = wholeWalk(l->getRoot(), o, radius, d, expectT, expectNormal);
            Patch* got = l->getRoot()->castRay(o, radius, d, t, normal);
            ASSERT_EQ(got, expect) << i;
            ASSERT_EQ(t, expectT) << i;
            ASSERT_EQ(normal, expectNormal) << i;
            hits += got != nullptr;
        }
    }
    EXPECT_GT(hits, 2000);
}

} // namespace
