// Picking against drawing: the editor's pick of the node under the window's centre in a scene
// of 1,000 drawables with the game's object material, against one frame of the same scene
// through the game's compositor graph "Main" (shadow depth, scene, quad to the screen), in one
// run in a real window (scripts/bench provides Xvfb when there is no display). Real time per
// pick or frame; both end with glFinish. After the table the ratio of each repetition's pick
// to its frame is printed, with the range over the repetitions (goal: a pick under two frames).
// Also the first press of the editor's key: the GUI built from data/editor/ and drawn once
// (goal: under half a second).

#include <editor/sceneeditor.h>

#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/renderqueue.h>
#include <base/resources.h>
#include <base/scene.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kDrawables = 1000;

struct World {
    base::Resources resources;
    base::Mesh mesh;
    base::Scene scene;
    std::vector<std::unique_ptr<base::DrawableMesh>> drawables;
    base::Camera camera{60, 1.25f, 0.1f, 100};
    base::Camera light{-12, 12, -12, 12, 0.1f, 50};
    std::unique_ptr<base::CompositorChain> chain;
    base::RenderQueue queue;
    editor::SceneEditor editor;
    bool ready = false;

    World() {
        resources.addPath("data");
        if (!resources.loadResourceFile("data/compositor.xml")) return;
        base::Material* material = resources.materials.get("object.mat");
        base::CompositorGraph* graph = resources.graphs.get("Main");
        if (!material || !graph) return;

        auto* vertices = new base::HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
        vertices->getFormat().appendAttribute(base::VertexAttribute::NORMAL, base::VertexAttribute::FLOAT3);
        const float data[] = {-0.2f, -0.2f, 0, 0, 0, 1, 0.2f, -0.2f, 0, 0, 0, 1, 0.2f,  0.2f, 0, 0, 0, 1,
                              -0.2f, -0.2f, 0, 0, 0, 1, 0.2f, 0.2f,  0, 0, 0, 1, -0.2f, 0.2f, 0, 0, 0, 1};
        vertices->copyData(data, 6, 24);
        mesh.setVertexBuffer(vertices);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(0, 1);
        for (int i = 0; i < kDrawables; ++i) {
            drawables.push_back(std::make_unique<base::DrawableMesh>(&mesh, material));
            base::SceneNode* node = scene.getRoot()->createChild(
                nullptr, vec3(unit(rng) * 8 - 4, unit(rng) * 6 - 3, -4 - unit(rng) * 8));
            node->addDrawable(drawables.back().get());
        }
        scene.update();
        camera.lookAt(vec3(0, 0, 2), vec3(0, 0, -6), vec3(0, 1, 0));
        light.lookAt(vec3(0, 20, -6), vec3(0, 0, -6), vec3(0, 0, -1));

        chain = std::make_unique<base::CompositorChain>(graph);
        chain->setDefaultCamera(&camera);
        chain->setCamera("shadow", &light);
        if (!chain->compile(base::Game::getWidth(), base::Game::getHeight())) return;
        editor.setScene(&scene, &camera);
        ready = true;
    }
};

World* world = nullptr;

void BM_Frame_Main(benchmark::State& state) {
    for (auto _ : state) {
        world->chain->execute(&world->scene, &world->queue);
        world->queue.getState().finish();
        glFinish();
    }
}

void BM_Pick(benchmark::State& state) {
    const Point centre(base::Game::getWidth() / 2, base::Game::getHeight() / 2);
    int hits = 0;
    for (auto _ : state) {
        hits += world->editor.pick(centre).isValid();
        glFinish();
    }
    state.counters["hit"] = hits > 0;
}

// The first press of the editor's key: a fresh editor builds its GUI from data/editor/ and the
// next frame draws it, to the end of the drawing (glFinish). Printing goes nowhere meanwhile.
void BM_FirstActivation(benchmark::State& state) {
    const base::OutputSink quiet{[](void*, const char*, size_t) {}, nullptr};
    const base::OutputSink previous = base::setOutputSink(quiet);
    for (auto _ : state) {
        editor::SceneEditor e;
        e.setScene(&world->scene, &world->camera);
        e.setActive(true);
        e.draw();
        glFinish();
    }
    base::setOutputSink(previous);
}

BENCHMARK(BM_FirstActivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Frame_Main)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Pick)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (chdir(PROJECT_DIR) != 0) return 1;
    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    world = new World();
    if (!world->ready) {
        printf("Error: the game's data did not give a scene to draw\n");
        return 1;
    }
    // One frame makes the drawables' vertex arrays.
    world->chain->execute(&world->scene, &world->queue);
    world->queue.getState().finish();
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    const bench::Result* frame = results.find("BM_Frame_Main");
    const bench::Result* pick = results.find("BM_Pick");
    if (frame && pick && !frame->runs.empty() && frame->runs.size() == pick->runs.size()) {
        std::vector<double> ratios;
        for (size_t i = 0; i < frame->runs.size(); ++i)
            ratios.push_back(pick->runs[i].realTime / frame->runs[i].realTime);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        const bench::Result* first = results.find("BM_FirstActivation");
        if (first && !first->runs.empty()) {
            double low = first->runs.front().realTime, high = low;
            for (const auto& run : first->runs) {
                low = std::min(low, run.realTime);
                high = std::max(high, run.realTime);
            }
            printf("First activation of the editor with its first drawn frame: %.1f to %.1f ms over %zu "
                   "repetitions (goal: under 500 ms in every one: %s)\n",
                   low, high, first->runs.size(), high < 500 ? "met" : "not met");
        }
        printf(
            "Pick of %d drawables against one frame through \"Main\": %.2f ms against %.2f ms (means), ratio "
            "%.2f to %.2f over %zu repetitions (goal: under 2 in every one: %s)\n",
            kDrawables, pick->typical().realTime, frame->typical().realTime, *low, *high, ratios.size(),
            *high < 2 ? "met" : "not met");
    }
    delete world;
    delete game;
    benchmark::Shutdown();
    return 0;
}
