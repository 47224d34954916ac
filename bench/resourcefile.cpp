// Reading the game's data against parsing its XML alone: the character model file and the
// compositor file. Parsing is the floor; the ratios show what building the objects costs.

#include <base/game.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/resources.h>
#include <base/xml.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <cstdio>
#include <string>

namespace {

const std::string dataDir = std::string(PROJECT_DIR) + "/data";
const std::string character = dataDir + "/character.xml";
const std::string compositor = dataDir + "/compositor.xml";

void BM_Character_Parse(benchmark::State& state) {
    for (auto _ : state) {
        base::XMLDocument doc = base::XMLDocument::load(character.c_str());
        benchmark::DoNotOptimize(doc.size());
    }
}
BENCHMARK(BM_Character_Parse)->Unit(benchmark::kMicrosecond);

// Meshes, skin, skeleton and clips, without the upload to GL buffers.
void BM_Character_Read(benchmark::State& state) {
    for (auto _ : state) {
        base::Model* model = base::readModelFile(character.c_str());
        benchmark::DoNotOptimize(model);
        delete model;
    }
}
BENCHMARK(BM_Character_Read)->Unit(benchmark::kMicrosecond);

void BM_Compositor_Parse(benchmark::State& state) {
    for (auto _ : state) {
        base::XMLDocument doc = base::XMLDocument::load(compositor.c_str());
        benchmark::DoNotOptimize(doc.size());
    }
}
BENCHMARK(BM_Compositor_Parse)->Unit(benchmark::kMicrosecond);

// Fresh resources each time, so the quad pass's shader is loaded and linked every time.
void BM_Compositor_Read(benchmark::State& state) {
    for (auto _ : state) {
        base::Resources resources;
        resources.addPath(dataDir.c_str());
        benchmark::DoNotOptimize(resources.loadResourceFile(compositor.c_str()));
    }
}
BENCHMARK(BM_Compositor_Read)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    for (const char* what : {"Character", "Compositor"}) {
        const bench::Result* read = results.find(std::string("BM_") + what + "_Read");
        const bench::Result* parse = results.find(std::string("BM_") + what + "_Parse");
        if (!read || !parse) continue;
        const double r = read->last().cpuTime, p = parse->last().cpuTime;
        fprintf(stderr, "%s file: read %.1f us against parsing alone %.1f us, ratio %.2f\n", what, r, p,
                r / p);
    }
    delete game;
    benchmark::Shutdown();
    return 0;
}
