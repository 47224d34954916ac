// The foliage budget on the shared GL context: layers loaded at the caps of range and density
// on flat ground, where every candidate point grows and each cell holds the most it may, keep
// their cells' data and its GL copies within the budget, nearest cells first, say so once per
// layer, and the process grows by about that much and no more, also when the focus moves.

#include "support/game_support.h"
#include "support/sanitizer.h"

#include <game/foliage.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <base/xml.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t MB = size_t(1) << 20;

size_t residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

class FoliageBudgetGL : public GameGL {
protected:
    std::unique_ptr<Terrain> terrain;

    // size × size samples, all at height 10.
    void flatTerrain(int size) {
        const std::vector<uint16_t> samples(static_cast<size_t>(size) * size, 6553);
        const std::string path = (dir / "flat.tif").string();
        ASSERT_TRUE(TiffFile::create(path.c_str(), size, size, 1, 16, TiffFile::WRITE, samples.data(), 0));
        terrain = std::make_unique<Terrain>(path.c_str(), 100);
    }
};

size_t cellBytes(const TerrainFoliage& foliage) {
    size_t total = 0;
    for (size_t i = 0; i < foliage.getLayerCount(); ++i) total += foliage.getLayer(i)->getCellBytes();
    return total;
}

// Updates without workers (one cell generated each) until no cell is queued, checking after
// each update; false when that takes more updates than the cells could need.
bool settle(TerrainFoliage& foliage, const vec3& focus, const std::function<void()>& check) {
    for (int i = 0; i < 1000; ++i) {
        foliage.update(focus);
        check();
        if (foliage.getJobCount() == 0) return true;
    }
    return false;
}

TEST_F(FoliageBudgetGL, LayersAtTheCapsStayWithinTheBudget) {
    flatTerrain(257); // 16 x 16 cells of 16
    const base::XMLDocument doc = base::XMLDocument::parse(R"(<foliage>
        <layer type="grass" name="near" range="40" density="64"><sprite file="grass.png"/></layer>
        <layer type="grass" name="wide" range="200" density="1"><sprite file="grass.png"/></layer>
    </foliage>)");
    const size_t before = residentBytes();
    TerrainFoliage foliage(terrain.get(), 0);
    const std::string out = capture([&] { foliage.loadLayers(doc); });
    ASSERT_EQ(foliage.getLayerCount(), 2u);
    FoliageLayer* layers[2] = {foliage.getLayer(0), foliage.getLayer(1)};
    for (FoliageLayer* layer : layers) {
        ASSERT_TRUE(layer->getMaterial());
        layer->setDensityMap(nullptr); // every candidate grows
    }

    // The first layer's 6 x 6 cells would take more than the whole budget; the second's
    // 16 x 16 get what is left.
    const size_t cells[2] = {36, 256};
    size_t left = TerrainFoliage::CELL_BUDGET;
    for (int i = 0; i < 2; ++i) {
        const size_t most = layers[i]->getMostCellBytes();
        ASSERT_GT(most, 0u);
        const size_t kept = left / most;
        char line[256];
        snprintf(
            line, sizeof line,
            "Warning: Foliage layer \"%s\" may take %zu MB in its %zu cells, more than the %zu MB left of "
            "the %zu MB for foliage; keeping its %zu nearest cells\n",
            layers[i]->getName(), (cells[i] * most + MB - 1) / MB, cells[i], left / MB,
            TerrainFoliage::CELL_BUDGET / MB, kept);
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(layers[i]->getCellLimit(), kept) << i;
        left -= kept * most;
    }
    size_t lines = 0;
    for (size_t at = out.find("Warning"); at != std::string::npos; at = out.find("Warning", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << out;

    const vec3 centre(128, 0, 128);
    auto withinBudget = [&] {
        ASSERT_LE(cellBytes(foliage), TerrainFoliage::CELL_BUDGET);
        for (FoliageLayer* layer : layers) ASSERT_LE(layer->getCellCount(), layer->getCellLimit());
    };
    ASSERT_TRUE(settle(foliage, centre, withinBudget));
    // Each cell holds the most its layer allows for: the count is exact, the budget nearly used.
    for (FoliageLayer* layer : layers) {
        EXPECT_EQ(layer->getCellCount(), layer->getCellLimit());
        EXPECT_EQ(layer->getCellBytes(), layer->getCellLimit() * layer->getMostCellBytes());
    }
    EXPECT_GT(cellBytes(foliage), TerrainFoliage::CELL_BUDGET - layers[1]->getMostCellBytes());
    const size_t grown = residentBytes() - before;
    // The allocator's and the driver's own come on top of the counted bytes, and under the
    // address sanitizer its shadow, and the freed blocks it holds back (256 MB at most).
#ifdef UNDER_ADDRESS_SANITIZER
    const size_t slack = 128 * MB, heldBack = 256 * MB;
#else
    const size_t slack = 64 * MB, heldBack = 0;
#endif
    EXPECT_LE(grown, TerrainFoliage::CELL_BUDGET + slack) << grown / MB << " MB";

    // Across the terrain: cells freed as new ones come, within the budget at every update.
    ASSERT_TRUE(settle(foliage, vec3(40, 0, 40), withinBudget));
    EXPECT_LE(cellBytes(foliage), TerrainFoliage::CELL_BUDGET);
    EXPECT_LE(residentBytes() - before, TerrainFoliage::CELL_BUDGET + slack + heldBack);
}

} // namespace
