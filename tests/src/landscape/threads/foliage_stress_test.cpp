// The foliage workers under stress: a focus that races and jumps over a generated terrain so
// that cells are queued, cancelled, taken while generated and taken again, then destruction
// with jobs still queued and running. Run also under ThreadSanitizer. No GL: the layer's cells
// keep no mesh, so the main thread builds no buffers.

#include <game/foliage.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Grass generated for real on the workers; each key's bytes are hashed and compared with its
// earlier generations, and the mesh is thrown away.
class CheckedGrass : public GrassLayer {
public:
    std::mutex lock;
    std::map<Point, uint64_t> hashes;
    std::atomic<int> generated{0};
    std::atomic<int> mismatches{0};
    CheckedGrass() : GrassLayer(16, 40) {}
    ~CheckedGrass() override { releaseAllCells(); }
    FoliageCellData generateCell(const Point& key) override {
        FoliageCellData data = GrassLayer::generateCell(key);
        uint64_t hash = 1469598103934665603ull;
        if (data.mesh) {
            const auto* bytes = static_cast<const unsigned char*>(data.mesh->getVertexBuffer()->getData());
            for (size_t i = 0; i < data.mesh->getVertexBuffer()->getSize(); ++i)
                hash = (hash ^ bytes[i]) * 1099511628211ull;
        }
        delete data.mesh;
        {
            std::lock_guard<std::mutex> guard(lock);
            auto [it, inserted] = hashes.emplace(key, hash);
            if (!inserted && it->second != hash) ++mismatches;
        }
        ++generated;
        return {};
    }
};

class FoliageStress : public testing::Test {
protected:
    std::filesystem::path dir;
    std::unique_ptr<Terrain> terrain;
    base::Material material;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("foliage_stress_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const int size = 257;
        std::vector<uint16_t> samples(static_cast<size_t>(size) * size);
        for (int z = 0; z < size; ++z)
            for (int x = 0; x < size; ++x)
                samples[static_cast<size_t>(z) * size + x] =
                    static_cast<uint16_t>(30000 + 20000 * std::sin(x * 0.05f) * std::cos(z * 0.07f));
        const std::string path = (dir / "t.tif").string();
        ASSERT_TRUE(TiffFile::create(path.c_str(), size, size, 1, 16, TiffFile::WRITE, samples.data(), 0));
        terrain = std::make_unique<Terrain>(path.c_str(), 60);
    }
    void TearDown() override {
        terrain.reset();
        std::filesystem::remove_all(dir);
    }
    CheckedGrass* addLayer(TerrainFoliage& foliage) {
        auto* layer = new CheckedGrass;
        layer->setMaterial(&material);
        layer->setDensity(1);
        layer->setSlopeRange(0, 0.3f);
        layer->setDensityRect({vec2(0, 0), vec2(257, 257)});
        const unsigned char bytes[4] = {0, 90, 180, 40};
        layer->setDensityMap(new DensityMap(2, 2, bytes, 1));
        foliage.addLayer(layer);
        return layer;
    }
};

TEST_F(FoliageStress, FastFocusThenDestruction) {
    for (int threads : {1, 3}) {
        auto foliage = std::make_unique<TerrainFoliage>(terrain.get(), threads);
        CheckedGrass* a = addLayer(*foliage);
        CheckedGrass* b = addLayer(*foliage);
        // The focus keeps moving for 1500 steps and then until the workers have made cells, so
        // a starved worker makes the run longer rather than failing it.
        const auto generated = [&] { return a->generated.load() + b->generated.load(); };
        for (int step = 0; step < 1500 || (generated() <= 50 && step < 1500000); ++step) {
            const float t = static_cast<float>(step) * 0.05f;
            vec3 focus(128 + 100 * std::sin(t), 0, 128 + 100 * std::cos(t * 1.3f));
            if (step % 97 == 0) focus = vec3(static_cast<float>(step % 250), 0, 20); // a jump
            foliage->update(focus);
            if (step % 10 == 0) base::Thread::sleep(1);
        }
        EXPECT_GT(generated(), 50) << threads;
        EXPECT_EQ(a->mismatches.load(), 0);
        EXPECT_EQ(b->mismatches.load(), 0);
        EXPECT_GT(foliage->getJobCount(), 0u) << "destroyed with work left";
        foliage.reset(); // joins, then frees queued and finished cells alike
    }
}

TEST_F(FoliageStress, LayerRemovedWhileItsCellsAreGenerated) {
    TerrainFoliage foliage(terrain.get(), 2);
    CheckedGrass* keep = addLayer(foliage);
    for (int round = 0; round < 20; ++round) {
        CheckedGrass* gone = addLayer(foliage);
        for (int step = 0; step < 5; ++step) foliage.update(vec3(40.0f + round * 8, 0, 100.0f + step * 20));
        foliage.removeLayer(gone);
        delete gone; // waits for a job still running on one of its cells
    }
    EXPECT_EQ(foliage.getLayerCount(), 1u);
    EXPECT_EQ(foliage.getLayer(0), keep);
    for (const FoliageJob& job : foliage.getJobs()) EXPECT_EQ(job.layer, keep);
}

TEST_F(FoliageStress, DestroyedAtOnce) {
    for (int i = 0; i < 20; ++i) {
        TerrainFoliage foliage(terrain.get(), 2);
        addLayer(foliage);
        foliage.update(vec3(128, 0, 128));
    }
}

} // namespace
