// Patch geometry: the strip index list, stitching to coarser neighbours, vertices, normals,
// morph targets and errors, and region updates.

#include <game/landscape.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr int n = 9;
constexpr int w = 2 * n + 4;

std::unique_ptr<Landscape> flatLandscape(float size = 64) {
    auto l = std::make_unique<Landscape>(size, vec3(0, 0, 0));
    HeightFunction f;
    f.bind(&Landscape::zeroHeight);
    l->setHeightFunction(f);
    return l;
}

std::vector<uint16_t> plainIndices() {
    auto l = flatLandscape();
    return l->getRoot()->getGeometry()->indices;
}

TEST(PatchGeometry, StripIndices) {
    const std::vector<uint16_t> idx = plainIndices();
    ASSERT_EQ(idx.size(), 172u);
    const std::vector<uint16_t> first(idx.begin(), idx.begin() + 18);
    EXPECT_EQ(first, (std::vector<uint16_t>{0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17}));
    const std::vector<uint16_t> joint(idx.begin() + 16, idx.begin() + 24);
    EXPECT_EQ(joint, (std::vector<uint16_t>{8, 17, 17, 17, 9, 9, 9, 18}));
    // Row r's pairs start at r × (2n + 4).
    for (int r = 0; r < n - 1; ++r)
        for (int c = 0; c < n; ++c) {
            EXPECT_EQ(idx[r * w + 2 * c], r * n + c);
            EXPECT_EQ(idx[r * w + 2 * c + 1], (r + 1) * n + c);
        }
    auto l = flatLandscape();
    EXPECT_EQ(l->getRoot()->getGeometry()->vertexCount, 81u);
    EXPECT_EQ(l->getRoot()->getGeometry()->indexCount, 172u);
}

// Every occurrence of an edge vertex of the side, mapped by the given row or column table.
void expectStitched(const Patch* p, int side, const std::map<int, int>& map) {
    const std::vector<uint16_t> plain = plainIndices();
    const std::vector<uint16_t>& idx = p->getGeometry()->indices;
    ASSERT_EQ(idx.size(), plain.size());
    const auto vertex = [&](int i) {
        switch (side) {
        case 0: return i * n;
        case 1: return i * n + n - 1;
        case 2: return i;
        default: return n * (n - 1) + i;
        }
    };
    for (size_t k = 0; k < plain.size(); ++k) {
        uint16_t expected = plain[k];
        for (int i = 1; i <= n - 2; ++i)
            if (plain[k] == vertex(i)) expected = static_cast<uint16_t>(vertex(map.count(i) ? map.at(i) : i));
        EXPECT_EQ(idx[k], expected) << "side " << side << " position " << k;
    }
}

TEST(PatchGeometry, StitchingToCoarserNeighbours) {
    auto l = flatLandscape();
    Patch* root = l->getRoot();
    root->split();
    const std::map<int, int> none;
    // One level coarser (every second vertex) across side 0 and side 1.
    Patch* right = root->getChild(1);
    right->split();
    Patch* leftEdge = right->getChild(0); // its side 0 faces the leaf root child 0
    EXPECT_EQ(leftEdge->getLevelsToNeighbour(0), 1);
    leftEdge->stitchEdge(0);
    expectStitched(leftEdge, 0, {{1, 0}, {3, 2}, {5, 4}, {7, 6}});
    Patch* left = root->getChild(0);
    left->split();
    Patch* rightEdge = left->getChild(1);
    // Now linked to a same-depth neighbour: restitching restores the plain list.
    EXPECT_EQ(leftEdge->getLevelsToNeighbour(0), 0);
    leftEdge->stitchEdge(0);
    expectStitched(leftEdge, 0, none);
    left->merge();
    right->merge();

    // Across side 1: the root's child 1 stays a leaf.
    left->split();
    rightEdge = left->getChild(1);
    rightEdge->stitchEdge(1);
    expectStitched(rightEdge, 1, {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
    left->merge();

    // Two levels coarser (every fourth vertex) across sides 2 and 3.
    Patch* high = root->getChild(2);
    high->split();
    high->getChild(0)->split();
    Patch* bottom = high->getChild(0)->getChild(1);
    EXPECT_EQ(bottom->getLevelsToNeighbour(2), 2);
    bottom->stitchEdge(2);
    expectStitched(bottom, 2, {{1, 0}, {2, 0}, {3, 4}, {5, 4}, {6, 4}, {7, 8}});
    high->getChild(0)->merge();
    high->merge();
    Patch* low = root->getChild(0);
    low->split();
    low->getChild(2)->split();
    Patch* top = low->getChild(2)->getChild(3);
    EXPECT_EQ(top->getLevelsToNeighbour(3), 2);
    top->stitchEdge(3);
    expectStitched(top, 3, {{1, 0}, {2, 4}, {3, 4}, {5, 4}, {6, 8}, {7, 8}});

    // The outer border never counts as coarser.
    Patch* corner = low->getChild(2)->getChild(2);
    EXPECT_LT(corner->getLevelsToNeighbour(0), 0);
    corner->stitchEdge(0);
    expectStitched(corner, 0, none);
}

TEST(PatchGeometry, FlatGround) {
    auto l = flatLandscape(64);
    const Patch* root = l->getRoot();
    const std::vector<float>& v = root->getGeometry()->vertices;
    ASSERT_EQ(v.size(), 81u * 10);
    for (int k = 0; k < 81; ++k) {
        const float* p = &v[k * 10];
        EXPECT_EQ(p[0], 8.0f * static_cast<float>(k % 9));
        EXPECT_EQ(p[2], 8.0f * static_cast<float>(k / 9));
        EXPECT_EQ(vec3(p[3], p[4], p[5]), vec3(0, 1, 0)) << k;
        EXPECT_EQ(vec3(p[6], p[7], p[8]), vec3(0, 1, 0)) << k;
        EXPECT_EQ(p[9], p[1]);
    }
    EXPECT_FLOAT_EQ(root->getError(), 0.8f); // a tenth of the grid step
    EXPECT_EQ(root->getBounds().min, vec3(0, 0, 0));
    EXPECT_EQ(root->getBounds().max, vec3(64, 0, 64));
    EXPECT_EQ(root->getGeometry()->bounds, &root->getBounds());
}

float g_height = 0;
float variable(const vec3& p) {
    return g_height + p.x * 0.01f;
}

TEST(PatchGeometry, SlopesMorphTargetsAndErrors) {
    // A ridge along x = 32: the midpoint of two even neighbours misses the odd vertex on it.
    auto l = std::make_unique<Landscape>(64, vec3(0, 0, 0));
    HeightFunction f;
    f.bind([](const vec3& p) { return p.x == 32 ? 10.0f : 0.0f; });
    l->setHeightFunction(f);
    const Patch* root = l->getRoot();
    const float* v = root->getGeometry()->vertices.data();
    // Vertex (4, 0) is even: its own normal and height; (3, 0) and (5, 0) sit beside it.
    const float* ridge = &v[4 * 10];
    EXPECT_EQ(ridge[9], 10.0f);
    EXPECT_EQ(vec3(ridge[6], ridge[7], ridge[8]), vec3(ridge[3], ridge[4], ridge[5]));
    const float* beside = &v[3 * 10];
    EXPECT_EQ(beside[9], 5.0f); // between (2, 0) and (4, 0)
    EXPECT_GT(beside[4], 0.0f);
    EXPECT_LT(beside[3], 0.0f); // leans away from the ridge
    EXPECT_FLOAT_EQ(root->getError(), 5.0f);
}

TEST(PatchGeometry, ChildrenKeepTheParentsEvenHeights) {
    g_height = 0;
    auto l = std::make_unique<Landscape>(64, vec3(0, 0, 0));
    HeightFunction f;
    f.bind(&variable);
    l->setHeightFunction(f);
    Patch* root = l->getRoot();
    g_height = 5; // changed after the root was built
    root->split();
    const Patch* child = root->getChild(3);
    const float* v = child->getGeometry()->vertices.data();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float* p = &v[(j * n + i) * 10];
            const float expected = (i % 2 == 0 && j % 2 == 0 ? 0.0f : 5.0f) + p[0] * 0.01f;
            EXPECT_FLOAT_EQ(p[1], expected) << i << ", " << j;
        }
}

TEST(PatchGeometry, RegionUpdates) {
    g_height = 0;
    auto l = std::make_unique<Landscape>(64, vec3(0, 0, 0));
    HeightFunction f;
    f.bind(&variable);
    l->setHeightFunction(f);
    int updates = 0;
    GeometryCallback none, counted;
    counted.bind([&updates](PatchGeometry*) { ++updates; });
    l->setGeometryCallbacks(none, none, counted);
    Patch* root = l->getRoot();
    const std::vector<float> before = root->getGeometry()->vertices;
    g_height = 3;

    // Between two grid points: no vertex changes, but the error and the delegate do run.
    BoundingBox between;
    between.set(9, -100, 9, 15, 100, 15);
    l->updateRegion(between, true);
    EXPECT_EQ(root->getGeometry()->vertices, before);
    EXPECT_EQ(updates, 1);
    EXPECT_FLOAT_EQ(root->getError(), 0.3f * 8);

    // Grid points 1 and 2 along x, 0 along z: only those move, and the bounds grow.
    BoundingBox box;
    box.set(8, 0, 0, 16, 0, 0);
    l->updateRegion(box, true);
    EXPECT_EQ(updates, 2);
    const std::vector<float>& after = root->getGeometry()->vertices;
    for (int k = 0; k < 81; ++k) {
        const bool moved = k == 1 || k == 2;
        EXPECT_FLOAT_EQ(after[k * 10 + 1], before[k * 10 + 1] + (moved ? 3.0f : 0.0f)) << k;
    }
    EXPECT_FLOAT_EQ(root->getBounds().max.y, 3 + 16 * 0.01f);
    // Vertex 1 lies between 0 and 2, which now differ by 3: the error follows.
    EXPECT_FLOAT_EQ(root->getError(), std::max(0.3f * 8, std::fabs(after[1 * 10 + 9] - after[1 * 10 + 1])));
}

} // namespace
