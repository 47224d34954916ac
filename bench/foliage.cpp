// Foliage on data/terrain.tif with the grass layer of the sample map: grass cells generated a
// second on one thread (what one worker does), and the main thread's foliage work per 1/60 s
// step (taking finished cells and building their buffers) while the focus walks at 6 units a
// second with one worker generating beside it, reported as shares of the step.
#include <game/foliage.h>
#include <game/terrain.h>

#include <base/game.h>
#include <base/mesh.h>
#include <base/opengl.h>
#include <base/resources.h>
#include <base/xml.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// The grass is the single layer, so getLayer(0) finds it in both benchmarks and the cast to
// GrassLayer holds. A layer put before it would break that cast.
const char* const kLayers = R"(<foliage>
    <layer type="grass" name="g" range="48" density="2">
        <sprite file="grass.png"/><height min=".5" max="60"/>
        <slope min="0" max=".2"/><scale min=".7" max="1.3"/>
    </layer></foliage>)";

// Made in main once the game exists and reset there before the game is deleted. The benchmarks
// pass its raw pointer to a TerrainFoliage of their own, which is gone before the reset.
std::unique_ptr<Terrain> terrain;

void BM_Foliage_GenerateCell(benchmark::State& state) {
    TerrainFoliage foliage(terrain.get(), 0);
    foliage.loadLayers(base::XMLDocument::parse(kLayers));
    auto* layer = static_cast<GrassLayer*>(foliage.getLayer(0));
    // Cells along one side at 16 units a cell. k runs through them row by row and then starts
    // again: with 16 a side, k = 17 gives (1, 1) and k = 256 gives (0, 0).
    const int cells = static_cast<int>(terrain->getWidth() / 16);
    int k = 0;
    double blades = 0;
    for (auto _ : state) {
        const Point key(k % cells, (k / cells) % cells);
        ++k;
        FoliageCellData data = layer->generateCell(key);
        // Four vertices are counted as one blade. A cell without a mesh adds none but is still an
        // iteration, so the mean includes bare cells.
        if (data.mesh) blades += data.mesh->getVertexCount() / 4;
        // The mesh is this loop's to free; deleting null does nothing.
        delete data.mesh;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["blades"] = blades / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// Takes a copy because nth_element reorders it. The index is capped at the last element: 360
// values give index 180 for p = 0.5 and 359 for p = 1.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
    return v[i];
}

// One iteration: 360 steps (6 s) of a walk at 6 units a second, each paced to 1/60 s.
void BM_Foliage_MainThreadStep(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto step = std::chrono::microseconds(16667);
    double median = 0, worst = 0, built = 0;
    for (auto _ : state) {
        TerrainFoliage foliage(terrain.get(), 1);
        foliage.loadLayers(base::XMLDocument::parse(kLayers));
        FoliageLayer* layer = foliage.getLayer(0);
        vec3 focus(60, 0, 128);
        // Settled first: every cell around the start built.
        for (int i = 0; i < 2000; ++i) {
            foliage.update(focus);
            std::vector<Point> keys;
            foliage.getCellsInRange(focus, 16, layer->getRange(), keys);
            bool done = true;
            for (const Point& key : keys) {
                FoliageCell* cell = layer->getCell(key);
                done = done && cell && cell->state.load() == CELL_BUILT;
            }
            // If cells are still unfinished after 2000 rounds with 2 ms sleeps, the walk starts
            // all the same.
            if (done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<double> times;
        auto next = Clock::now();
        size_t drawables = 0;
        for (int i = 0; i < 360; ++i) {
            // 0.1 unit a step, 36 units in all from x = 60, so the focus crosses 16-unit cell
            // borders and new cells come into range.
            focus.x += 6.0f / 60.0f;
            const auto start = Clock::now();
            foliage.update(focus);
            glFinish(); // the uploads are part of the step
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            drawables = std::max(drawables, layer->getDrawableCount());
            // The deadline moves on from the last deadline and not from the clock, so late
            // wake-ups do not add up and a slow step shortens the sleep after it.
            next += step;
            std::this_thread::sleep_until(next);
        }
        // Seconds to percent of a 1/60 s step: 0.0005 s * 60 * 100 = 3 %.
        median = percentile(times, 0.5) * 60 * 100;
        worst = *std::max_element(times.begin(), times.end()) * 60 * 100;
        built = static_cast<double>(drawables);
    }
    state.counters["median_pct"] = median;
    state.counters["worst_pct"] = worst;
    state.counters["drawables"] = built;
}

BENCHMARK(BM_Foliage_GenerateCell)->Unit(benchmark::kMicrosecond);
// One iteration already lasts 6 s, and it is measured in real time because much of it is sleep.
BENCHMARK(BM_Foliage_MainThreadStep)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

std::pair<double, double> range(const std::vector<double>& v) {
    if (v.empty()) return {0, 0};
    return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The density map and the materials come from data/ below the working directory.
    if (chdir(PROJECT_DIR) != 0) return 1;
    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    auto resources = std::make_unique<base::Resources>();
    resources->addPath("data");
    resources->loadResourceFile("data/compositor.xml");
    terrain = std::make_unique<Terrain>("data/terrain.tif", 300);
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    if (const bench::Result* gen = results.find("BM_Foliage_GenerateCell")) {
        std::vector<double> rates;
        // The benchmark reports in microseconds: 50 us a cell gives 20000 cells a second.
        for (const bench::Figures& f : gen->runs) rates.push_back(1e6 / f.realTime);
        const auto [lo, hi] = range(rates);
        printf(
            "Grass cells generated on one worker: %.0f to %.0f cells a second over %zu runs, %.0f blades a "
            "cell\n",
            lo, hi, rates.size(), gen->typical().counter("blades"));
    }
    if (const bench::Result* walk = results.find("BM_Foliage_MainThreadStep/iterations:1")) {
        std::vector<double> medians, worsts;
        for (const bench::Figures& f : walk->runs) {
            medians.push_back(f.counter("median_pct"));
            worsts.push_back(f.counter("worst_pct"));
        }
        const auto [mlo, mhi] = range(medians);
        const auto [wlo, whi] = range(worsts);
        // Both goals are judged by the highest run, not by the typical one.
        printf(
            "Main thread's foliage work per 1/60 s step at 6 units a second: median %.3f%% to %.3f%% (goal < "
            "2%%: %s), worst %.2f%% to %.2f%% (goal < 10%%: %s) over %zu runs\n",
            mlo, mhi, mhi < 2 ? "met" : "not met", wlo, whi, whi < 10 ? "met" : "not met", medians.size());
    }
    benchmark::Shutdown();
    // Terrain and resources are released while the game still exists.
    terrain.reset();
    resources.reset();
    delete game;
    return 0;
}
