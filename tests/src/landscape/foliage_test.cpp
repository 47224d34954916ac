// Foliage on the CPU: cell seeds and ranges, the job list with and without workers, candidate
// points and their filters, grass cells that repeat byte for byte, density maps in every
// pixel layout, and layers read from the map file's "foliage" element on a generated terrain.

#include "support/game_support.h"

#include <game/foliage.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <base/hardwarebuffer.h>
#include <base/image.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/xml.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ground of a given height function, its normal from the gradient.
class TestSystem : public FoliageSystem {
public:
    // Both overrides below read this function, so a test reshapes the ground by assigning a new
    // one. Nothing guards the assignment: do it while no worker is generating.
    std::function<float(float, float)> height = [](float, float) { return 0.0f; };
    explicit TestSystem(int threads = 0) : FoliageSystem(threads) {}
    // Workers call the overrides and the height function of this class. They must be stopped here,
    // while both still exist: by the time the base destructor runs, the height member is gone and
    // virtual calls no longer reach this class.
    ~TestSystem() override { stopWorkers(); }
    // The height of p itself is ignored; x and z alone choose the ground point, which comes back
    // with its height in h.
    vec3& getHeight(const vec3& p, vec3& ground, float& h) override {
        h = height(p.x, p.z);
        ground = vec3(p.x, h, p.z);
        return ground;
    }
    vec3& getNormal(const vec3& p, vec3& normal) override {
        // Forward differences over a step of 0.01 in x and in z, so a height function with a jump
        // gets a steep normal just before the jump.
        const float h0 = height(p.x, p.z), hx = height(p.x + 0.01f, p.z), hz = height(p.x, p.z + 0.01f);
        // The z tangent comes first in the cross product: with height differences dx and dz it
        // gives (-0.01 dx, 0.0001, -0.01 dz), whose y is positive. The other order would point the
        // normal into the ground. On flat ground the result is (0, 1, 0).
        normal = vec3(0, hz - h0, 0.01f).cross(vec3(0.01f, hx - h0, 0)).normalised();
        return normal;
    }
};

// Records the keys it generates and the points each had; may hold a worker until released.
class RecordingLayer : public FoliageLayer {
public:
    // Plain vectors, written by whichever thread generates the cell. The tests that read them run
    // without workers; what has to cross threads goes through the two atomics below.
    std::vector<Point> generated;
    std::vector<GroundPoint> points;
    std::atomic<bool> hold{false};
    std::atomic<int> running{0};
    RecordingLayer(float cellSize = 16, float range = 20) : FoliageLayer(cellSize, range) {}
    FoliageCellData generateCell(const Point& key) override {
        // Raised before the wait, so a test can see that a worker has entered the job and is being
        // held in it.
        ++running;
        while (hold.load()) base::Thread::sleep(1);
        // The calls are recorded in the order they are finished with waiting, one entry per call,
        // so a cell generated twice would show up as an extra key.
        generated.push_back(key);
        points.clear();
        vec3 up;
        generatePoints(key, points, up);
        --running;
        // Empty data: the cell still goes through its states to built, but there is nothing to
        // draw for it.
        return {};
    }
};

TEST(FoliageSystem, CellSeeds) {
    TestSystem system;
    // Each row follows x × 54321 + y + 7126, so key (-1, 0) gives -47195. The seed decides
    // everything random in a cell; a change to the formula would regrow every map differently.
    const struct {
        Point key;
        int seed;
    } table[] = {
        {{0, 0}, 7126},
        {{1, 0}, 54321 + 7126},
        {{0, 1}, 7127},
        {{-1, 0}, 7126 - 54321},
        // 32-bit wrapping: 40000 × 54321 + 7126 is above 2^31.
        {{40000, 0}, static_cast<int>(40000u * 54321u + 7126u)},
    };
    for (const auto& row : table) {
        EXPECT_EQ(system.getCellSeed(row.key, 16), row.seed) << row.key.x << "," << row.key.y;
        EXPECT_EQ(system.getCellSeed(row.key, 3), row.seed) << "the cell size does not enter";
    }
}

TEST(FoliageSystem, CellsInRange) {
    TestSystem system;
    // The keys run from the floor of (p - range) / size to (p + range) / size. For 40 and 20 with
    // cells of 16 that is 1.25 to 3.75, keys 1 to 3. Negative positions must round down, not
    // towards zero: -9 / 16 is key -1. An upper edge exactly on a cell border does not take in the
    // next cell: 10 / 10 is 1, yet the last key is 0.
    const struct {
        vec3 point;
        float cellSize, range;
        Point min, max; // keys min..max inclusive
    } table[] = {
        {{40, 7, 40}, 16, 20, {1, 1}, {3, 3}},
        {{-5, 0, -5}, 16, 4, {-1, -1}, {-1, -1}},
        {{0, 0, 0}, 10, 10, {-1, -1}, {0, 0}},
        {{100, 0, 3}, 16, 0.5f, {6, 0}, {6, 0}},
    };
    for (const auto& row : table) {
        std::vector<Point> keys = {{99, 99}}; // appended to
        // The result is the size of the whole list and not the number of keys added: the first row
        // returns 10, nine cells and the entry that was there before.
        const int n = system.getCellsInRange(row.point, row.cellSize, row.range, keys);
        std::vector<Point> expected = {{99, 99}};
        for (int x = row.min.x; x <= row.max.x; ++x)
            for (int z = row.min.y; z <= row.max.y; ++z) expected.emplace_back(x, z);
        ASSERT_EQ(n, static_cast<int>(expected.size()));
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].x, expected[i].x) << i;
            EXPECT_EQ(keys[i].y, expected[i].y) << i;
        }
    }
    vec3 corners[4], up;
    // The corners come with x changing fastest: key (2, -1) with cells of 16 spans x 32 to 48 and
    // z -16 to 0, and the second corner differs from the first in x.
    system.getCellCorners(Point(2, -1), 16, corners, up);
    const vec3 expected[4] = {{32, 0, -16}, {48, 0, -16}, {32, 0, 0}, {48, 0, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(corners[i], expected[i]) << i;
    EXPECT_EQ(up, vec3(0, 1, 0));
}

TEST(FoliageSystem, WithoutWorkersOneCellPerUpdateNewestFirst) {
    TestSystem system(0);
    // The layer is allocated and never deleted here; once added it is left to the system.
    auto* layer = new RecordingLayer(16, 20);
    system.addLayer(layer);
    EXPECT_EQ(layer->getSystem(), &system);
    EXPECT_EQ(layer->getParent(), &system);
    const vec3 focus(40, 0, 40);
    // This first update generates nothing, since all nine jobs are still queued after it: an
    // update without workers takes its job before it looks for new cells.
    system.update(focus); // queues nine cells
    std::vector<Point> keys;
    system.getCellsInRange(focus, 16, 20, keys);
    ASSERT_EQ(keys.size(), 9u);
    EXPECT_EQ(system.getJobCount(), 9u);
    for (int i = 1; i <= 9; ++i) {
        system.update(focus);
        ASSERT_EQ(layer->generated.size(), static_cast<size_t>(i));
        EXPECT_EQ(system.getJobCount(), 9u - i);
    }
    // Jobs are taken from the back of the list, so the keys come out in reverse: (3, 3), queued
    // last, is generated first and (1, 1) last.
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(layer->generated[i].x, keys[8 - i].x) << i;
        EXPECT_EQ(layer->generated[i].y, keys[8 - i].y) << i;
    }
    // Each cell was built on the update after it became ready (no mesh, no drawable).
    system.update(focus);
    for (const Point& key : keys) EXPECT_EQ(layer->getCell(key)->state.load(), CELL_BUILT);
    EXPECT_EQ(layer->getDrawableCount(), 0u);

    // Moving away frees the cells out of range and queues the new ones.
    system.update(vec3(200, 0, 200));
    // The new focus covers keys 11 to 13 in both directions and shares none with the old 1 to 3.
    // The count stays at nine because the old cells go and the new ones come within the same
    // update.
    EXPECT_EQ(layer->getCellCount(), 9u);
    EXPECT_FALSE(layer->getCell(keys[0]));
    EXPECT_EQ(system.getJobCount(), 9u);
}

// A layer that may keep fewer cells than its range covers keeps the nearest to the focus,
// queued in the range's order; the rest are never made, or freed when the focus moves.
TEST(FoliageSystem, CellLimitKeepsTheNearestCells) {
    TestSystem system(0);
    auto* layer = new RecordingLayer(16, 40);
    system.addLayer(layer);
    EXPECT_EQ(layer->getCellLimit(), FoliageLayer::NO_CELL_LIMIT);
    layer->setCellLimit(6);
    // The span from 0 to 80 ends on a cell border, so the keys are 0 to 4 on each axis. The focus
    // lies in the middle of cell (2, 2), which makes the four sides tie with each other and the
    // four corners too; the choice among the corners has to be settled by key order.
    const vec3 focus(40, 0, 40); // 25 cells in range, (2, 2) at the centre
    system.update(focus);
    // The centre, its four sides, and of the four corners at the same distance the first key.
    const std::vector<Point> nearest = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 2}};
    std::vector<Point> queued;
    // The limit chooses by distance, but the list keeps x as the outer order. As jobs are taken
    // from the back, (3, 2) would be generated first and not the centre cell.
    for (const FoliageJob& job : system.getJobs()) queued.push_back(job.key);
    EXPECT_EQ(queued, nearest);
    EXPECT_EQ(layer->getCellCount(), 6u);
    // Six updates for six cells, and all are expected to be built afterwards: the update that
    // generates a cell without workers also builds it.
    for (int i = 0; i < 6; ++i) system.update(focus);
    EXPECT_EQ(layer->generated.size(), 6u);
    for (const Point& key : nearest) EXPECT_EQ(layer->getCell(key)->state.load(), CELL_BUILT);

    // Moved a cell's width on: the cells now nearest, the others freed in the same update.
    system.update(focus + vec3(16, 0, 0));
    // Moving one cell along x shifts the chosen pattern by one key. Cells (2, 1), (2, 2) and (3,
    // 2) belong to both sets and stay; three others are freed and three are queued, so the count
    // never leaves the limit.
    EXPECT_EQ(layer->getCellCount(), 6u);
    for (const Point& key : {Point(2, 2), Point(3, 2), Point(3, 3), Point(4, 2), Point(2, 1), Point(3, 1)})
        EXPECT_TRUE(layer->getCell(key)) << key.x << " " << key.y;
    EXPECT_FALSE(layer->getCell(Point(1, 1)));

    // Without the limit every cell in range.
    layer->setCellLimit(FoliageLayer::NO_CELL_LIMIT);
    system.update(focus);
    EXPECT_EQ(layer->getCellCount(), 25u);
    // A limit of zero is a real limit and does not mean unlimited. The queued jobs must disappear
    // together with their cells, since a job holds a pointer to the cell it will fill.
    layer->setCellLimit(0);
    system.update(focus);
    EXPECT_EQ(layer->getCellCount(), 0u);
    EXPECT_EQ(system.getJobCount(), 0u);
}

TEST(FoliageSystem, CancelQueuedJobKeepsTheOthers) {
    TestSystem system(0);
    auto* layer = new RecordingLayer;
    system.addLayer(layer);
    FoliageCell cells[4];
    // These cells live on the test's stack and are queued directly, without entries in the layer.
    // Every job has to be cancelled before the test ends, or the system would be left with
    // pointers to cells that are gone.
    for (int i = 0; i < 4; ++i) system.queueJob(layer, Point(i, 0), &cells[i]);
    EXPECT_TRUE(system.cancelJob(&cells[1]));
    // A copy of the list, so the cancellations further down do not change what is compared here.
    const std::vector<FoliageJob> jobs = system.getJobs();
    ASSERT_EQ(jobs.size(), 3u);
    // The last job moved into the removed one's place.
    EXPECT_EQ(jobs[0].cell, &cells[0]);
    EXPECT_EQ(jobs[1].cell, &cells[3]);
    EXPECT_EQ(jobs[2].cell, &cells[2]);
    // The key has to move along with the cell pointer; otherwise cell 3 would be filled with the
    // contents meant for key 1.
    EXPECT_EQ(jobs[1].key.x, 3);
    // A true result tells the caller that no worker is using the cell, so it may be freed. That
    // holds for data that is ready or built as well as for a job taken off the queue.
    for (int state : {CELL_READY, CELL_BUILT}) {
        cells[0].state = state;
        EXPECT_TRUE(system.cancelJob(&cells[0]));
    }
    // The one state that refuses: a worker may be filling the cell at this moment, so the caller
    // has to keep it and try again later.
    cells[0].state = CELL_GENERATING;
    EXPECT_FALSE(system.cancelJob(&cells[0]));
    cells[0].state = CELL_QUEUED;
    EXPECT_TRUE(system.cancelJob(&cells[0]));
    EXPECT_TRUE(system.cancelJob(&cells[2]));
    EXPECT_TRUE(system.cancelJob(&cells[3]));
    EXPECT_EQ(system.getJobCount(), 0u);
}

// Waits up to two seconds for the condition.
bool waitFor(const std::function<bool()>& condition) {
    // The condition is asked again after the loop, so one that comes true during the last sleep
    // still counts. It may therefore run once more after it first held and must not change
    // anything.
    for (int i = 0; i < 2000 && !condition(); ++i) base::Thread::sleep(1);
    return condition();
}

TEST(FoliageSystem, RunningJobIsNotCancelledAndItsCellIsFreedOnceReady) {
    TestSystem system(1);
    auto* layer = new RecordingLayer(16, 4);
    system.addLayer(layer);
    // Set before the update that queues the cell. Set later, the worker could have finished the
    // job before the test looked at it.
    layer->hold = true;
    system.update(vec3(8, 0, 8)); // one cell, (0, 0)
    ASSERT_EQ(layer->getCellCount(), 1u);
    FoliageCell* cell = layer->getCell(Point(0, 0));
    // Waiting for the worker to be inside generateCell makes the state below certain; right after
    // the update the job might still be queued.
    ASSERT_TRUE(waitFor([&] { return layer->running.load() == 1; }));
    EXPECT_EQ(cell->state.load(), CELL_GENERATING);
    EXPECT_FALSE(system.cancelJob(cell));

    // Out of range while generated: the entry stays until its data is ready.
    system.update(vec3(200, 0, 200));
    // The same pointer is expected and not just some cell under that key: the worker will write
    // its result through it, so the entry must be neither freed nor replaced.
    EXPECT_EQ(layer->getCell(Point(0, 0)), cell);
    layer->hold = false;
    // The state cannot slip past ready unseen, because a cell is built during an update, and
    // updates run on this thread. The next one can then free the cell.
    ASSERT_TRUE(waitFor([&] { return cell->state.load() == CELL_READY; }));
    system.update(vec3(200, 0, 200));
    EXPECT_FALSE(layer->getCell(Point(0, 0)));
}

TEST(FoliageSystem, RemoveLayer) {
    TestSystem system;
    auto* a = new RecordingLayer;
    auto* b = new RecordingLayer;
    auto* c = new RecordingLayer;
    system.addLayer(a);
    system.addLayer(b);
    system.addLayer(c);
    // The last layer moves into the gap, as with cancelled jobs, so removing a changes the index
    // of c from 2 to 0. Indices kept across a removal are not valid.
    system.removeLayer(a);
    EXPECT_EQ(system.getLayerCount(), 2u);
    EXPECT_EQ(system.getLayer(0), c);
    EXPECT_EQ(system.getLayer(1), b);
    EXPECT_FALSE(a->getParent());
    // Not in the list: only the node is detached.
    RecordingLayer outside;
    // This layer becomes a child node without entering the layer list. It lives on the stack, so
    // it has to be detached before the test ends, or its parent would keep a pointer to it.
    system.addChild(&outside);
    system.removeLayer(&outside);
    EXPECT_FALSE(outside.getParent());
    EXPECT_EQ(system.getLayerCount(), 2u);
    // Taking a layer out hands it back to the caller, who deletes it; b and c stay with the
    // system.
    delete a;
}

TEST(FoliageLayer, CandidateCounts) {
    TestSystem system;
    auto* layer = new RecordingLayer(16, 4);
    system.addLayer(layer);
    std::vector<FoliageLayer::GroundPoint> points;
    vec3 up;
    // Density counts candidates per square unit: 4 × 16 × 16 = 1024. Flat ground and no filter let
    // each of them through.
    layer->setDensity(4);
    EXPECT_EQ(layer->generatePoints(Point(0, 0), points, up), 1024);
    EXPECT_EQ(points.size(), 1024u);
    EXPECT_EQ(up, vec3(0, 1, 0));
    for (const auto& p : points) {
        EXPECT_TRUE(p.position.x >= 0 && p.position.x <= 16 && p.position.z >= 0 && p.position.z <= 16);
        EXPECT_FLOAT_EQ(p.normal.y, 1);
    }
    // 2.56 candidates: the fraction is one more point when the cell's first number is below it.
    layer->setDensity(0.01f);
    for (const Point key : {Point(0, 0), Point(1, 0), Point(5, -3), Point(-7, 2)}) {
        // The expectation repeats the draw: the first number from the cell's seed decides on the
        // extra point, before any position is drawn. Moving that draw would shift all later
        // numbers and so change every cell.
        const float first = RNG(system.getCellSeed(key, 16)).nextFloat();
        const int expected = first < 0.56f ? 3 : 2;
        // The second round shows that nothing random is carried over from one call to the next;
        // the seed starts afresh with each cell.
        for (int round = 0; round < 2; ++round) {
            points.clear();
            EXPECT_EQ(layer->generatePoints(key, points, up), expected) << key.x << "," << key.y;
        }
    }
    // Nothing below one candidate, and never more than a cell can index.
    for (float density : {0.0f, -3.0f, NAN}) {
        // Not-a-number needs its own row because every comparison with it is false, so a plain
        // test for a count below one would let it through.
        layer->setDensity(density);
        points.clear();
        EXPECT_EQ(layer->generatePoints(Point(0, 0), points, up), 0) << density;
    }
    // Asks for 1000 × 256 = 256000 candidates, far beyond what one cell may hold.
    layer->setDensity(1000);
    points.clear();
    EXPECT_EQ(layer->generatePoints(Point(0, 0), points, up), FoliageLayer::MAX_POINTS);
}

TEST(FoliageLayer, Filters) {
    TestSystem system;
    auto* layer = new RecordingLayer(16, 4);
    system.addLayer(layer);
    layer->setDensity(1); // 256 candidates
    std::vector<FoliageLayer::GroundPoint> points;
    vec3 up;
    auto count = [&] {
        points.clear();
        return layer->generatePoints(Point(0, 0), points, up);
    };
    // These angles lie on either side of the slope limit of 0.1 used below, with slope measured as
    // 1 minus the normal's y: 1 - cos 25° is about 0.094 and passes, 1 - cos 27° is about 0.109
    // and does not.
    const float tan25 = std::tan(25 * 3.14159265f / 180), tan27 = std::tan(27 * 3.14159265f / 180);
    const struct {
        const char* name;
        std::function<float(float, float)> height;
        // A range starting at -1e8 is a marker that switches that filter off for the row. The
        // default range means that the limits set in the loop stay: heights 0 to 8, slopes 0 to
        // 0.1.
        RangeT heightRange, slopeRange;
        int expected; // -1: some but not all
    } table[] = {
        {"no filters", [](float, float) { return 5.0f; }, RangeT(-1e8f), RangeT(-1e8f), 256},
        {"height inside", [](float, float) { return 5.0f; }, {}, RangeT(-1e8f), 256},
        {"height outside", [](float, float) { return 50.0f; }, {}, RangeT(-1e8f), 0},
        {"height split", [](float x, float) { return x; }, {}, RangeT(-1e8f), -1},
        {"flat slope 0", [](float, float) { return 0.0f; }, RangeT(-1e8f), {}, 256},
        {"25 degrees", [=](float x, float) { return x * tan25; }, RangeT(-1e8f), {}, 256},
        {"27 degrees", [=](float x, float) { return x * tan27; }, RangeT(-1e8f), {}, 0},
    };
    for (const auto& row : table) {
        system.height = row.height;
        // Both filters are set again for each row, so a range opened wide by one row does not
        // carry over to the next.
        layer->setHeightRange(0, 8);
        layer->setSlopeRange(0, 0.1f);
        if (row.heightRange.min == -1e8f) layer->setHeightRange(-1e8f, 1e8f);
        if (row.slopeRange.min == -1e8f) layer->setSlopeRange(-1e8f, 1e8f);
        // In the split row the height equals x, which runs from 0 to 16 while heights up to 8
        // pass. About 128 of the 256 points remain, well inside the loose bounds of 50 and 200.
        const int n = count();
        if (row.expected >= 0)
            EXPECT_EQ(n, row.expected) << row.name;
        else
            EXPECT_TRUE(n > 50 && n < 200) << row.name << ": " << n;
        for (const auto& p : points) EXPECT_FLOAT_EQ(p.position.y, row.height(p.position.x, p.position.z));
    }
    // An inactive range (max below min) accepts everything.
    system.height = [](float, float) { return 50.0f; };
    layer->setHeightRange(1, 0);
    layer->setSlopeRange(-1e8f, 1e8f);
    EXPECT_EQ(count(), 256);

    // The density map keeps a point where a draw is at most its value: 255 all, 0 none.
    layer->setDensityRect({vec2(0, 0), vec2(16, 16)});
    // Pixels are stored row by row, so the half map is 0 along its left edge and 255 along its
    // right one. Between them the value rises evenly with x, reaching 0.5 at x = 8.
    const unsigned char full[4] = {255, 255, 255, 255}, none[4] = {0, 0, 0, 0}, half[4] = {0, 255, 0, 255};
    layer->setDensityMap(new DensityMap(2, 2, full, 1));
    EXPECT_EQ(count(), 256);
    layer->setDensityMap(new DensityMap(2, 2, none, 1));
    EXPECT_EQ(count(), 0);
    layer->setDensityMap(new DensityMap(2, 2, half, 1));
    const int kept = count();
    // On average half of the 256 points survive, 128 with a standard deviation of about 8, so the
    // bounds leave 48 on each side. The seed is fixed, so the count does not vary between runs.
    EXPECT_TRUE(kept > 80 && kept < 176) << kept;
    for (const auto& p : points) EXPECT_GT(p.position.x, 0) << "the column of 0 keeps nothing";
}

TEST(FoliageLayer, InstanceCells) {
    TestSystem system;
    auto* layer = new FoliageInstanceLayer(16, 4);
    system.addLayer(layer);
    layer->setDensity(0.5f); // 128 candidates
    layer->setScaleRange(2, 3);
    base::Material material;
    base::Mesh mesh;
    // A cell needs both a mesh and a material; missing either gives empty data, not an error. The
    // three calls add one at a time.
    EXPECT_FALSE(layer->generateCell(Point(0, 0)).instances) << "no mesh, no material";
    layer->setMesh(&mesh);
    EXPECT_FALSE(layer->generateCell(Point(0, 0)).instances) << "no material";
    layer->setMaterial(&material);
    for (int mode : {0, 1, 2, 3}) {
        layer->setAlignment(mode, RangeT(0.5f));
        FoliageCellData data = layer->generateCell(Point(1, 1));
        ASSERT_TRUE(data.instances) << mode;
        EXPECT_EQ(data.mesh, &mesh);
        EXPECT_EQ(data.instanceCount, 128u);
        EXPECT_EQ(data.instances->getCount(), 128u);
        // Eight floats for each instance: three of position and one of scale in the first
        // attribute, then a quaternion in the second, which therefore starts at byte 16.
        EXPECT_EQ(data.instances->getVertexSize(), 32u);
        const base::VertexFormat& format = data.instances->getFormat();
        ASSERT_EQ(format.getAttributeCount(), 2);
        EXPECT_STREQ(format.getAttribute(0).name, "loc");
        EXPECT_STREQ(format.getAttribute(1).name, "rot");
        EXPECT_EQ(format.getAttribute(1).offset, 16u);
        // A divisor of 1 advances the attribute once per instance; with 0 it would advance with
        // every vertex of the mesh.
        EXPECT_EQ(format.getAttribute(0).divisor, 1);
        const auto* record = static_cast<const float*>(data.instances->getData());
        for (size_t i = 0; i < 128; ++i, record += 8) {
            // Positions are in world space and not relative to the cell: key (1, 1) covers 16 to
            // 32 in x and z.
            EXPECT_TRUE(record[0] >= 16 && record[0] <= 32 && record[2] >= 16 && record[2] <= 32);
            EXPECT_TRUE(record[3] >= 2 && record[3] <= 3) << record[3];
            // The squared length of the quaternion, 1 for a proper rotation. For mode 2 the tilt
            // of 0.5 enters as half its angle, so w is cos 0.25, about 0.969, and its square about
            // 0.939.
            const float q =
                record[4] * record[4] + record[5] * record[5] + record[6] * record[6] + record[7] * record[7];
            // Mode 2 tilts about up × normal, which is zero on flat ground: only w is left.
            EXPECT_NEAR(q, mode == 2 ? std::cos(0.25f) * std::cos(0.25f) : 1, 1e-4f) << mode;
        }
        // The cell's release gives the buffer up; the shared mesh stays.
        FoliageCell cell;
        // The mesh is a local of this test and is used again for the next mode, so a release that
        // freed it would break the following round.
        cell.mesh = data.mesh;
        cell.instances = data.instances;
        layer->releaseCell(&cell);
        EXPECT_FALSE(cell.instances);
    }
}

TEST(DensityMap, TwoByTwoSamples) {
    // Row by row: 0 and 255 on top, 255 and 0 below. The corners of the unit square fall on the
    // pixels themselves, so (0.25, 0) gives 0.25, and coordinates outside are clamped: (7, 0)
    // reads the same as (1, 0).
    const unsigned char bytes[4] = {0, 255, 255, 0};
    DensityMap map(2, 2, bytes, 1);
    const struct {
        float u, v, value;
    } table[] = {
        {0.5f, 0.5f, 0.5f}, {0, 0, 0},   {1, 0, 1}, {0, 1, 1},       {1, 1, 0},
        {0.25f, 0, 0.25f},  {-3, -3, 0}, {7, 0, 1}, {0.5f, 0, 0.5f}, {0, 0.75f, 0.75f},
    };
    for (const auto& row : table)
        EXPECT_NEAR(map.sample(row.u, row.v), row.value, 0.001f) << row.u << "," << row.v;

    // Dark pixels are dense on the terrain: 1 − the map.
    TestSystem plain;
    GroundRect rect{vec2(0, 0), vec2(10, 10)};
    // The test system does not override getDensity, so the base class answers, and it returns the
    // map's value as it is. The rectangle maps x to u and z to v: position (10, 0, 0) samples (1,
    // 0).
    EXPECT_NEAR(plain.getDensity(map, rect, vec3(0, 0, 0)), 0, 1e-6f);
    EXPECT_NEAR(plain.getDensity(map, rect, vec3(10, 0, 0)), 1, 1e-3f);
    EXPECT_NEAR(plain.getDensity(map, rect, vec3(5, 0, 5)), 0.5f, 1e-3f);
}

TEST(DensityMap, NarrowMapsAndReferences) {
    const unsigned char one[1] = {51};
    const unsigned char row[3] = {0, 255, 0};
    // The last constructor argument is the distance in bytes between pixels. With 2 the map reads
    // 10, 20, 30 and skips each 99, so its middle is 20 / 255.
    const unsigned char strided[6] = {10, 99, 20, 99, 30, 99};
    DensityMap single(1, 1, one, 1);
    DensityMap wide(3, 1, row, 1);
    DensityMap tall(1, 3, row, 1);
    DensityMap picked(3, 1, strided, 2);
    // No width means no pixels: sampling has to answer 0 without touching the bytes.
    DensityMap empty(0, 5, row, 1);
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f}) {
        EXPECT_NEAR(single.sample(t, t), 0.2f, 1e-6f) << t;
        EXPECT_NEAR(wide.sample(0.5f, t), 1, 1e-6f) << t;
        EXPECT_NEAR(tall.sample(t, 0.5f), 1, 1e-6f) << t;
        EXPECT_EQ(empty.sample(t, t), 0) << t;
    }
    EXPECT_NEAR(picked.sample(0.5f, 0), 20 / 255.0f, 1e-6f);
    // Three pixels span two steps, so u = 0.25 lies at 0.25 × 2 = 0.5, midway between the first
    // pixel's 0 and the second's 255.
    EXPECT_NEAR(wide.sample(0.25f, 0), 0.5f, 1e-6f);

    auto* shared = new DensityMap(1, 1, one, 1);
    // A new map starts without a reference, so two grabs need two drops. The first drop must leave
    // the map usable through b, and the second deletes it. Drop also clears the pointer it is
    // given, and accepts one that is already null.
    shared->grab();
    shared->grab();
    DensityMap* a = shared;
    DensityMap* b = shared;
    DensityMap::drop(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_NEAR(b->sample(0, 0), 0.2f, 1e-6f); // still alive
    DensityMap::drop(b);                       // deleted (ASan would catch a second free)
    EXPECT_EQ(b, nullptr);
    DensityMap* none = nullptr;
    DensityMap::drop(none);
}

// A terrain of a given height function in a scratch folder, and the foliage on it.
class FoliageTerrain : public testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<Terrain> terrain;
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folders,
        // which are removed whole at the end.
        dir = std::filesystem::temp_directory_path() / ("foliage_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // size × size samples, heights 0 to 100.
    void makeTerrain(int size, const std::function<float(int, int)>& height) {
        // Heights become 16-bit samples with the fraction cut off: 10 gives 6553, which reads back
        // as about 9.9992. The height checks allow for that. The function must stay within 0 to
        // 100, since the conversion has no clamp.
        std::vector<uint16_t> samples(static_cast<size_t>(size) * size);
        for (int z = 0; z < size; ++z)
            for (int x = 0; x < size; ++x)
                samples[static_cast<size_t>(z) * size + x] =
                    static_cast<uint16_t>(height(x, z) / 100 * 65535);
        const std::string path = (dir / "t.tif").string();
        ASSERT_TRUE(TiffFile::create(path.c_str(), size, size, 1, 16, TiffFile::WRITE, samples.data(), 0));
        terrain = std::make_unique<Terrain>(path.c_str(), 100);
    }
    std::string writeImage(const char* name, int w, int h, int channels,
                           const std::vector<unsigned char>& first) {
        // The given values go into the first channel and the other channels are filled with 77. A
        // reader that took the wrong channel or stepped by the wrong pixel size would see about
        // 0.3 instead of 0 or 1.
        std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * channels, 77);
        for (size_t i = 0; i < first.size(); ++i) pixels[i * channels] = first[i];
        const std::string path = (dir / name).string();
        EXPECT_EQ(base::Image(w, h, channels, pixels.data()).savePNG(path.c_str()), 0);
        return path;
    }
};

TEST_F(FoliageTerrain, CellsClampedToTheTerrain) {
    makeTerrain(129, [](int, int) { return 10.0f; }); // bounds 0..129
    TerrainFoliage foliage(terrain.get(), 0);
    // The huge range matters for more than its result: unclamped it would ask for about 125
    // million keys on each axis. A focus far outside the terrain must give an empty list, not the
    // nearest edge cells.
    const struct {
        vec3 point;
        float range;
        Point min, max; // inclusive; max below min: none
    } table[] = {
        {{5, 0, 5}, 20, {0, 0}, {1, 1}},
        {{120, 0, 120}, 20, {6, 6}, {7, 7}}, // 129 / 16 = 8.06: no key 8
        {{64, 0, 64}, 1e9f, {0, 0}, {7, 7}},
        {{-500, 0, 64}, 20, {0, 0}, {-1, -1}},
    };
    for (const auto& row : table) {
        std::vector<Point> keys;
        const int n = foliage.getCellsInRange(row.point, 16, row.range, keys);
        // For the empty row the maximum is one below the minimum, which gives a width and a height
        // of 0.
        const int w = std::max(row.max.x - row.min.x + 1, 0), h = std::max(row.max.y - row.min.y + 1, 0);
        ASSERT_EQ(n, w * h) << row.point.x;
        // An empty vector has no front or back, so the checks below must not run for it.
        if (n == 0) continue;
        // Together with the count, the first and last key fix the rectangle, and the second key
        // fixes the order of its cells.
        EXPECT_EQ(keys.front().x, row.min.x);
        EXPECT_EQ(keys.front().y, row.min.y);
        EXPECT_EQ(keys.back().x, row.max.x);
        EXPECT_EQ(keys.back().y, row.max.y);
        if (n > 1) {
            EXPECT_EQ(keys[1].x, row.min.x) << "x is the outer loop";
        }
    }
    vec3 ground, normal;
    float height = 0;
    // The 99 in the middle must not matter; the ground point gets the terrain's height there.
    foliage.getHeight(vec3(30, 99, 40), ground, height);
    EXPECT_NEAR(height, 10, 0.01f);
    EXPECT_EQ(ground, vec3(30, height, 40));
    foliage.getNormal(vec3(30, 0, 40), normal);
    EXPECT_NEAR(normal.y, 1, 1e-5f);
}

TEST_F(FoliageTerrain, SameKeyGivesTheSameCellByteForByte) {
    makeTerrain(65, [](int x, int z) { return 20 + 10 * std::sin(x * 0.2f) * std::cos(z * 0.15f); });
    base::Material material; // only needs to exist: no GL here
    const unsigned char bytes[4] = {0, 128, 60, 255};
    // Two systems get layers with identical settings, so equal cells show that a cell depends on
    // key, settings and ground and not on which system made it or what was made before.
    auto makeLayer = [&](TerrainFoliage& system) {
        auto* layer = new GrassLayer(16, 20);
        layer->setMaterial(&material);
        layer->setDensity(2);
        layer->setScaleRange(0.7f, 1.3f);
        // The slope limit and the density map drop some of the candidates, so the comparison also
        // covers the random draws made around dropped points.
        layer->setSlopeRange(0, 0.2f);
        layer->setDensityRect({vec2(0, 0), vec2(65, 65)});
        layer->setDensityMap(new DensityMap(2, 2, bytes, 1));
        system.addLayer(layer);
        return layer;
    };
    TerrainFoliage a(terrain.get(), 0), b(terrain.get(), 0);
    GrassLayer* la = makeLayer(a);
    GrassLayer* lb = makeLayer(b);
    for (const Point key : {Point(1, 2), Point(3, 0)}) {
        FoliageCellData first = la->generateCell(key), again = la->generateCell(key),
                        other = lb->generateCell(key);
        ASSERT_TRUE(first.mesh && again.mesh && other.mesh);
        const int vertices = first.mesh->getVertexCount();
        // More than ten points must survive, so that the byte comparison below is not satisfied by
        // a nearly empty cell.
        EXPECT_GT(vertices, 8 * 10);
        EXPECT_EQ(vertices % 8, 0);
        const int points = vertices / 8;
        EXPECT_EQ(first.mesh->getIndexCount(), points * 12);
        // Half of each point's twelve indices belong to its upper quad. All upper quads stand
        // together at the front of the buffer, and this count marks where the lower ones begin.
        EXPECT_EQ(first.upperIndices, points * 6);
        for (base::Mesh* m : {again.mesh, other.mesh}) {
            ASSERT_EQ(m->getVertexCount(), vertices);
            const size_t size = first.mesh->getVertexBuffer()->getSize();
            ASSERT_EQ(m->getVertexBuffer()->getSize(), size);
            // Compared as bytes and not within a tolerance: a difference in the last bit of one
            // float is already a failure.
            EXPECT_EQ(memcmp(m->getVertexBuffer()->getData(), first.mesh->getVertexBuffer()->getData(), size),
                      0);
            EXPECT_EQ(memcmp(m->getIndexBuffer()->getData(), first.mesh->getIndexBuffer()->getData(),
                             m->getIndexBuffer()->getSize()),
                      0);
        }
        // Each point's upper quad (4, 6, 7) and (4, 7, 5) first, then its lower quad (0, 1, 2)
        // and (0, 2, 3); the blade stands on its ground point.
        const auto* idx = static_cast<const uint32_t*>(first.mesh->getIndexBuffer()->getData());
        // The second point's indices are the first's plus 8, as each point owns eight vertices in
        // a row.
        EXPECT_EQ(std::vector<int>(idx, idx + 12),
                  (std::vector<int>{4, 6, 7, 4, 7, 5, 12, 14, 15, 12, 15, 13}));
        const size_t lower = static_cast<size_t>(points) * 6;
        EXPECT_EQ(std::vector<int>(idx + lower, idx + lower + 12),
                  (std::vector<int>{0, 1, 2, 0, 2, 3, 8, 9, 10, 8, 10, 11}));
        // Texture coordinates (s, t) of the eight vertices, the whole card without a sprite:
        // lower root, cut, cut, root; upper cut, cut, top, top.
        const float T = GrassLayer::UPPER_T;
        const float whole[8][2] = {{0, 1}, {0, T}, {1, T}, {1, 1}, {0, T}, {1, T}, {0, 0}, {1, 0}};
        const auto* data = static_cast<const float*>(first.mesh->getVertexBuffer()->getData());
        // A vertex is eight floats: position at 0, normal at 3, texture coordinates at 6 and 7.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(data[i * 8 + 6], whole[i][0]) << i;
            EXPECT_EQ(data[i * 8 + 7], whole[i][1]) << i;
        }
        // Trimmed to a cover, each vertex lies where its coordinates lie on the whole card.
        const GrassLayer::SpriteCover cover{0.1f, 0.05f, 0.9f, 0.15f, 0.8f};
        // The members are the top, then left and right of the upper quad, then left and right of
        // the lower one. Here the upper quad runs from 0.05 to 0.9 and the lower from 0.15 to 0.8.
        lb->setCover(cover);
        EXPECT_EQ(lb->getCover(), cover);
        FoliageCellData trimmed = lb->generateCell(key);
        // Back to the whole card, because the next key compares this layer's cell with the
        // untrimmed ones of the other layer.
        lb->setCover({});
        ASSERT_TRUE(trimmed.mesh);
        ASSERT_EQ(trimmed.mesh->getVertexCount(), vertices);
        // Trimming moves vertices but neither adds nor drops any, so the indices have to stay the
        // same.
        EXPECT_EQ(memcmp(trimmed.mesh->getIndexBuffer()->getData(), first.mesh->getIndexBuffer()->getData(),
                         trimmed.mesh->getIndexBuffer()->getSize()),
                  0);
        const float cut[8][2] = {{0.15f, 1}, {0.15f, T}, {0.8f, T},     {0.8f, 1},
                                 {0.05f, T}, {0.9f, T},  {0.05f, 0.1f}, {0.9f, 0.1f}};
        const auto* tdata = static_cast<const float*>(trimmed.mesh->getVertexBuffer()->getData());
        // Checks about seven points spread over the cell; the lower bound of 1 keeps the step from
        // becoming 0 in a cell with few points.
        for (int point = 0; point < points; point += std::max(1, points / 7)) {
            const float* w = data + point * 64;
            const float* t = tdata + point * 64;
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(t[i * 8 + 6], cut[i][0]) << i;
                EXPECT_EQ(t[i * 8 + 7], cut[i][1]) << i;
                // Offset 24 is vertex 3, the right root, and offset 48 is vertex 6, the top left.
                // Trimmed vertex 0 has s = 0.15 and t = 1, so it must lie 15 percent of the way
                // from the left root to the right one, with no rise.
                for (int k = 0; k < 3; ++k) {
                    // Root left (0, 1) + s (root right - root left) + (1 - t) (top left - root left).
                    const float expected =
                        w[k] + cut[i][0] * (w[24 + k] - w[k]) + (1 - cut[i][1]) * (w[48 + k] - w[k]);
                    EXPECT_NEAR(t[i * 8 + k], expected, 1e-4f) << point << " " << i;
                }
                EXPECT_EQ(t[i * 8 + 3], w[3]) << "the normal";
            }
        }
        // A mesh returned by generateCell belongs to the caller until it is put into a cell, so
        // the test deletes each one it asked for.
        delete trimmed.mesh;
        const float* v0 = first.mesh->getPosition(0);
        const float* v3 = first.mesh->getPosition(3);
        // Vertices 0 and 3 are the two lower roots; the midpoint between them is where the blade
        // meets the ground.
        const vec3 foot((v0[0] + v3[0]) / 2, (v0[1] + v3[1]) / 2, (v0[2] + v3[2]) / 2);
        EXPECT_NEAR(foot.y, terrain->getHeight(foot), 0.05f);
        // The card is one unit wide before scaling, so the distance between its roots is the scale
        // drawn from 0.7 to 1.3.
        const float width = vec3(v3[0] - v0[0], v3[1] - v0[1], v3[2] - v0[2]).length();
        EXPECT_TRUE(width >= 0.7f - 1e-4f && width <= 1.3f + 1e-4f) << width;
        for (FoliageCellData* d : {&first, &again, &other}) delete d->mesh;
    }
    // Without a material: nothing.
    la->setMaterial(nullptr);
    EXPECT_FALSE(la->generateCell(Point(1, 2)).mesh);
}

// A sprite's cover from its alpha: where a bilinear sample of some level can reach one half.
TEST(GrassCover, FromTheSpritesAlphaAtEveryLevel) {
    using Level = GrassLayer::AlphaLevel;
    // A square level from a rule of (column, row).
    auto level = [](int size, auto alpha) {
        Level l{size, size, std::vector<unsigned char>(static_cast<size_t>(size) * size)};
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) l.alpha[static_cast<size_t>(j * size + i)] = alpha(i, j);
        return l;
    };
    // The cover is widened by a quarter of a pixel of the level it was found on, so an edge found
    // at about 0.2493 on eight rows becomes a top of about 0.2180.
    const float margin = 0.25f / 8;
    // Rows 0 and 1 clear, the rest opaque: the filter reaches 126 between the centres of rows
    // 1 and 2. The bottom row reaches the top edge through the wrap at below half weight.
    const float crossing = 1.5f / 8 + 126.0f / 255 / 8;
    // The same edge on a level of 16, after two clear rows or columns, with the margin already
    // taken off: about 0.109.
    const float edge16 = 1.5f / 16 + 126.0f / 255 / 16 - 0.25f / 16;
    struct Case {
        const char* name;
        std::vector<Level> levels;
        GrassLayer::SpriteCover expected;
    };
    // With no level, or none that passes anywhere (120 stays under 126), the expected result is
    // the default cover, the whole card, so that a sprite is never trimmed away to nothing.
    const Case cases[] = {
        {"no level", {}, {}},
        {"clear top rows",
         {level(8, [](int, int j) { return j >= 2 ? 255 : 0; })},
         {crossing - margin, 0, 1, 0, 1}},
        {"a faint top row still passes with the wrapped bottom row",
         {level(8, [](int, int j) { return j >= 2   ? 255
                                           : j == 0 ? 40
                                                    : 0; })},
         {0, 0, 1, 0, 1}},
        {"nothing reaches one half", {level(8, [](int, int) { return 120; })}, {}},
        // 16 rows: the upper band's samples read rows 1 to 9, the lower band's 8 to 15 and,
        // through the wrap, row 0.
        {"clear columns: two left above the cut, one right below it",
         {level(16,
                [](int i, int j) {
                    // Rows 8 and 9 are read by both bands, so they are clear on the left for the
                    // upper band and on the right for the lower one. That lets each band find its
                    // own clear columns without the other band's opaque pixels widening it.
                    const bool opaque = j < 2 ? false : j < 8 ? i >= 2 : j < 10 ? i >= 2 && i < 15 : i < 15;
                    return opaque ? 255 : 0;
                })},
         {edge16, edge16, 1, 0, 14.5f / 16 + (255 - 126.0f) / 255 / 16 + 0.25f / 16}},
        {"a smaller level widens the cover",
         {level(8, [](int, int j) { return j >= 2 ? 255 : 0; }), level(2, [](int, int) { return 255; })},
         {0, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        const GrassLayer::SpriteCover got = GrassLayer::findCover(c.levels);
        // Each side is compared by itself, so a failure names the side that is wrong.
        EXPECT_NEAR(got.top, c.expected.top, 1e-5f) << c.name;
        EXPECT_NEAR(got.upperLeft, c.expected.upperLeft, 1e-5f) << c.name;
        EXPECT_NEAR(got.upperRight, c.expected.upperRight, 1e-5f) << c.name;
        EXPECT_NEAR(got.lowerLeft, c.expected.lowerLeft, 1e-5f) << c.name;
        EXPECT_NEAR(got.lowerRight, c.expected.lowerRight, 1e-5f) << c.name;
    }
    // A level whose pixels do not match its size is not read.
    EXPECT_EQ(GrassLayer::findCover({Level{8, 8, std::vector<unsigned char>(10)}}),
              GrassLayer::SpriteCover{});
}

TEST_F(FoliageTerrain, DensityMapFromEveryPixelLayout) {
    for (int channels = 1; channels <= 4; ++channels) {
        const std::string path =
            writeImage(("d" + std::to_string(channels) + ".png").c_str(), 2, 2, channels, {0, 255, 255, 0});
        std::string out;
        DensityMap* map = nullptr;
        out = capture([&] { map = TerrainFoliage::createDensityMap(path.c_str()); });
        ASSERT_TRUE(map) << channels << out;
        // A map that loads must do so silently.
        EXPECT_EQ(out, "");
        EXPECT_EQ(map->getWidth(), 2);
        EXPECT_NEAR(map->sample(0, 0), 0, 1e-6f) << channels;
        EXPECT_NEAR(map->sample(1, 0), 1, 1e-3f) << channels;
        EXPECT_NEAR(map->sample(0.5f, 0.5f), 0.5f, 1e-3f) << channels;
        // The map comes without a reference; grabbing it first lets the drop free it. The small
        // maps below are never grabbed and are deleted directly.
        map->grab();
        DensityMap::drop(map);
    }
    // Under two pixels: clamped, never read past the bytes.
    const struct { int w, h; } small[] = {{1, 1}, {1, 4}, {4, 1}};
    for (const auto& s : small) {
        const std::string path =
            writeImage("small.png", s.w, s.h, 4, std::vector<unsigned char>(s.w * s.h, 102));
        DensityMap* map = TerrainFoliage::createDensityMap(path.c_str());
        ASSERT_TRUE(map);
        // Every pixel is 102, and 102 / 255 = 0.4, so any correct sample gives 0.4 wherever it
        // falls.
        for (float t : {0.0f, 0.5f, 1.0f}) EXPECT_NEAR(map->sample(t, t), 0.4f, 1e-6f);
        delete map;
    }
    // Damaged or missing: no map, and the program goes on.
    const std::string damaged = (dir / "bad.png").string();
    {
        // Begins with the correct PNG signature, so the file gets past a check of its first bytes
        // and has to fail later, in decoding.
        std::string bytes = "\x89PNG\r\n\x1a\n garbage that is no PNG at all";
        FILE* f = fopen(damaged.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    capture([&] {
        EXPECT_FALSE(TerrainFoliage::createDensityMap(damaged.c_str()));
        EXPECT_FALSE(TerrainFoliage::createDensityMap((dir / "none.png").c_str()));
    });
}

TEST_F(FoliageTerrain, LoadLayersFromTheMapFile) {
    makeTerrain(65, [](int, int) { return 10.0f; });
    const base::XMLDocument doc = base::XMLDocument::parse(R"(<foliage>
        <layer type="grass" name="g" range="48" density="2">
            <sprite file="grass.png"/><height min=".5" max="30"/>
            <slope min="0" max=".2"/><scale min=".7" max="1.3"/>
        </layer>
        <layer type="instanced" name="trees"/>
        <any type="grass"><height min="3"/></any>
        <layer type="grass" name="thick" density="100"/>
        <layer name="untyped"/>
    </foliage>)");
    ASSERT_TRUE(doc == "foliage");
    TerrainFoliage foliage(terrain.get(), 0);
    const std::string out = capture([&] { foliage.loadLayers(doc); });
    EXPECT_NE(out.find("Warning: Foliage density 100 of layer \"thick\" is above 64; using 64\n"),
              std::string::npos)
        << out;
    // Three layers from five elements: the type attribute decides, not the element's name, so the
    // element called any counts, while the instanced and the untyped layer do not.
    ASSERT_EQ(foliage.getLayerCount(), 3u);
    const struct {
        const char* name;
        // The second row shows the defaults of a layer that gives none of these: an empty name,
        // range 64 and density 4.
        float range, density;
    } table[] = {{"g", 48, 2}, {"", 64, 4}, {"thick", 64, 64}};
    RangeT gHeight, gSlope, gScale, anyHeight;
    gHeight.set(0.5f, 30);
    gSlope.set(0, 0.2f);
    gScale.set(0.7f, 1.3f);
    // A height element with just a minimum gets 1000 as its maximum. A layer without the element
    // is not limited at all and has -1e8 to 1e8, which the third layer checks.
    anyHeight.set(3, 1000);
    const RangeT heights[] = {gHeight, anyHeight, {}}, slopes[] = {gSlope, {}, {}},
                 scales[] = {gScale, RangeT(1), RangeT(1)};
    for (int i = 0; i < 3; ++i) {
        const FoliageLayer* layer = foliage.getLayer(i);
        EXPECT_STREQ(layer->getName(), table[i].name);
        EXPECT_EQ(layer->getCellSize(), 16);
        EXPECT_EQ(layer->getRange(), table[i].range) << i;
        EXPECT_EQ(layer->getDensity(), table[i].density) << i;
        const RangeT h = i == 2 ? RangeT() : heights[i];
        if (i == 2) {
            EXPECT_EQ(layer->getHeightRange().min, -1e8f);
            EXPECT_EQ(layer->getHeightRange().max, 1e8f);
        } else {
            EXPECT_EQ(layer->getHeightRange().min, h.min) << i;
            EXPECT_EQ(layer->getHeightRange().max, h.max) << i;
        }
        if (i == 0) {
            EXPECT_EQ(layer->getSlopeRange().min, slopes[0].min);
            EXPECT_EQ(layer->getSlopeRange().max, slopes[0].max);
        } else {
            EXPECT_EQ(layer->getSlopeRange().max, 1e8f) << i;
        }
        EXPECT_EQ(layer->getScaleRange().min, scales[i].min) << i;
        EXPECT_EQ(layer->getScaleRange().max, scales[i].max) << i;
        // The density map is stretched over the whole terrain, whose size follows from its 65
        // samples.
        EXPECT_EQ(layer->getDensityRect().max.x, 65);
        EXPECT_EQ(layer->getDensityRect().max.y, 65);
        EXPECT_EQ(layer->getParent(), &foliage);
    }
    // The capped layer never makes a cell its 16-bit indices cannot address.
    auto* thick = foliage.getLayer(2);
    thick->setDensityMap(nullptr); // whether data/ lies below the working directory or not
    std::vector<FoliageLayer::GroundPoint> points;
    vec3 up;
    // Density 64 on a cell of 16 × 16 asks for 16384 points, so even the capped density relies on
    // the limit for a single cell.
    EXPECT_EQ(thick->generatePoints(Point(1, 1), points, up), FoliageLayer::MAX_POINTS);
}

} // namespace

// A missing file, a directory or a pipe as the density map: named in an error line, no map.
// The pipe has no writer: opening it for reading would wait for one.
TEST_F(FoliageTerrain, MissingDirectoryOrPipeDensityMapIsNamed) {
    std::filesystem::create_directories(dir / "folder.png");
    // A pipe exists and is no directory, so checking those two alone would not stop the loader
    // from opening it and waiting.
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {(dir / "none.png").string(), "Error: Density map %s not found\n"},
        {(dir / "folder.png").string(), "Error: Density map %s is a directory\n"},
        {(dir / "pipe.png").string(), "Error: Density map %s is not a readable file\n"},
    };
    for (const auto& c : cases) {
        DensityMap* map = nullptr;
        const std::string out = capture([&] { map = TerrainFoliage::createDensityMap(c.path.c_str()); });
        EXPECT_FALSE(map) << c.path;
        char expected[512];
        snprintf(expected, sizeof expected, c.message, c.path.c_str());
        // The whole output is compared, so a second message, for example from the image reader,
        // would fail as well.
        EXPECT_EQ(out, expected);
        // Deleting null does nothing; this frees the map should one be returned against the
        // expectation.
        delete map;
    }
}

// A range past what the camera draws is clamped with a warning, like the density.
TEST_F(FoliageTerrain, LoadedRangeIsClampedToTheDrawnDistance) {
    makeTerrain(65, [](int, int) { return 10.0f; });
    const base::XMLDocument doc = base::XMLDocument::parse(R"(<foliage>
        <layer type="grass" name="far" range="1000000000"/>
        <layer type="grass" name="edge" range="200"/>
        <layer type="grass" name="near" range="30"/>
    </foliage>)");
    TerrainFoliage foliage(terrain.get(), 0);
    const std::string out = capture([&] { foliage.loadLayers(doc); });
    char expected[256];
    // The range is expected as written in the map file, digit by digit, and not in exponent form.
    snprintf(expected, sizeof expected,
             "Warning: Foliage range 1000000000 of layer \"far\" is above %d; using %d\n",
             TerrainFoliage::MAX_LOADED_RANGE, TerrainFoliage::MAX_LOADED_RANGE);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(out.find("\"edge\""), std::string::npos) << out;
    EXPECT_EQ(out.find("\"near\""), std::string::npos) << out;
    ASSERT_EQ(foliage.getLayerCount(), 3u);
    const float ranges[] = {static_cast<float>(TerrainFoliage::MAX_LOADED_RANGE), 200, 30};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(foliage.getLayer(i)->getRange(), ranges[i]) << i;
}

// Past the layers a map may have, the rest are left out with one warning naming the first of
// them; only grass layers count. The sample map's meadow asks for less than the budget: every
// cell its range covers, without a warning.
TEST_F(FoliageTerrain, LayerCountIsCappedAndTheMeadowFitsTheBudget) {
    makeTerrain(257, [](int, int) { return 10.0f; });
    std::string xml = "<foliage><layer type=\"instanced\" name=\"trees\"/>";
    // Three more grass layers than allowed. The instanced layer in front of them must neither use
    // up a place nor be counted in the warning.
    const int asked = TerrainFoliage::MAX_LOADED_LAYERS + 3;
    for (int i = 0; i < asked; ++i)
        xml += "<layer type=\"grass\" name=\"g" + std::to_string(i) + "\" range=\"16\" density=\"1\"/>";
    xml += "</foliage>";
    const base::XMLDocument doc = base::XMLDocument::parse(xml.c_str());
    TerrainFoliage foliage(terrain.get(), 0);
    const std::string out = capture([&] { foliage.loadLayers(doc); });
    char expected[256];
    // Names count from 0, so the first layer left out carries the maximum itself as its number.
    snprintf(
        expected, sizeof expected,
        "Warning: Foliage has %d layers, more than the %d a map may have; layer \"g%d\" and those after it "
        "are left out\n",
        asked, TerrainFoliage::MAX_LOADED_LAYERS, TerrainFoliage::MAX_LOADED_LAYERS);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    // First and last occurrence being the same means one warning; the check before has shown that
    // there is at least one.
    EXPECT_EQ(out.find("Warning"), out.rfind("Warning")) << "one line: " << out;
    ASSERT_EQ(foliage.getLayerCount(), static_cast<size_t>(TerrainFoliage::MAX_LOADED_LAYERS));
    // The last layer kept is g15, which fixes the maximum at 16: changing the constant means
    // changing this name.
    EXPECT_STREQ(foliage.getLayer(TerrainFoliage::MAX_LOADED_LAYERS - 1)->getName(), "g15");

    const base::XMLDocument map = base::XMLDocument::load(PROJECT_DIR "/data/map.xml");
    ASSERT_TRUE(map.getChild("foliage").isValid());
    TerrainFoliage meadow(terrain.get(), 0);
    const std::string said = capture([&] { meadow.loadLayers(map.getChild("foliage")); });
    EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
    ASSERT_EQ(meadow.getLayerCount(), 1u);
    FoliageLayer* grass = meadow.getLayer(0);
    // A range of 48 spans 96 units, exactly six cells when aligned with their borders and seven
    // otherwise. Around x = 115 it runs from 67 to 163, keys 4 to 10.
    EXPECT_EQ(grass->getCellLimit(), 49u) << "the 7 x 7 cells a range of 48 may touch";
    EXPECT_LE(grass->getCellLimit() * grass->getMostCellBytes(), TerrainFoliage::CELL_BUDGET);
    // Wherever the focus is, every cell in range is kept.
    for (const vec3 focus : {vec3(115, 24, 130), vec3(112, 0, 128), vec3(0, 0, 0), vec3(250, 0, 250)}) {
        std::vector<Point> keys;
        meadow.getCellsInRange(focus, 16, grass->getRange(), keys);
        // As long as the list is no longer than the limit, no cell in range is given up. The first
        // focus needs all 49; those at the corners need fewer, since the terrain's edge cuts the
        // range.
        EXPECT_LE(keys.size(), grass->getCellLimit());
    }
}
