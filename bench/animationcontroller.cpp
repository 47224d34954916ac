// One animation controller update of the generated character (the idle under two gaits
// cross-fading, and an overlay) against one clip applied to the same skeleton and its
// matrices updated: what the stack, the fades and the root motion cost over posing alone,
// and how many characters one core animates in a 1/60 s frame.

#include <base/animation.h>
#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/animationlayers.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/skeleton.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace base;

namespace {

// Compares a full controller update with posing one clip, both on a character loaded once and
// shared through data(). BM_ControllerUpdate first drives the controller into an unfinished
// cross-fade and checks that state before timing, and BM_SingleClip poses a skeleton of its own.
// main then looks both results up by name and prints their ratio, so the names there must match
// the registered functions.
const std::string character = std::string(PROJECT_DIR) + "/data/character.xml";
const float dt = 1.0f / 60;

struct Character {
    std::unique_ptr<Model> model;
    std::unique_ptr<AnimationBank> bank;

    // model is declared before bank and so is initialised first, and the body relies on both. A
    // null model skips the loop and leaves the bank empty, which the benchmarks catch by testing
    // model.
    Character() : model(readModelFile(character.c_str())), bank(new AnimationBank("root", vec3(0, -1, 0))) {
        for (int i = 0; model && i < model->getAnimationCount(); ++i) {
            Animation* a = model->getAnimation(i);
            const std::string name = a->getName();
            bank->add(AnimationID(a->getName()), a, -1, 1, name == "walk" || name == "run");
        }
    }
};

Character& data() {
    static Character c;
    return c;
}

void BM_ControllerUpdate(benchmark::State& state) {
    Character& ch = data();
    if (!ch.model) {
        state.SkipWithError("no character");
        return;
    }
    AnimationController c;
    c.setModel(ch.model.get(), ch.bank.get(), true);
    c.setBlendTime(0.3f);
    c.setBaseAnimation(AnimationID("idle"));
    c.setSpeed(2);
    // Nine steps of 1/60 s are 0.15 s, half the 0.3 s blend, and the three after the speed change
    // add 0.05 s. Both fades are therefore still under way when the weights are frozen.
    for (int i = 0; i < 9; ++i) c.update(dt);
    c.setSpeed(6);
    for (int i = 0; i < 3; ++i) c.update(dt);
    c.playOverlay(AnimationID("Attack"), AnimationController::LOOP, false, false);
    c.setBlendTime(1e9f); // the weights stay where they are: idle, walk and run all blended
    c.update(dt);
    int blended = 0;
    // Each comparison adds 0 or 1. The four slots expected are idle, walk, run and the overlay;
    // any other count would mean timing a different load, so the benchmark stops with an error.
    for (int i = 0; i < c.getLayers()->getSlotCount(); ++i) blended += c.getLayers()->getWeight(i) > 0;
    if (blended != 4) {
        state.SkipWithError("expected four blended slots");
        return;
    }
    for (auto _ : state) {
        c.update(dt, true);
        benchmark::DoNotOptimize(c.getRootMotion());
    }
}
BENCHMARK(BM_ControllerUpdate);

void BM_SingleClip(benchmark::State& state) {
    Character& ch = data();
    if (!ch.model) {
        state.SkipWithError("no character");
        return;
    }
    Skeleton skeleton(*ch.model->getSkeleton());
    Animation* walk = ch.model->findAnimation("walk");
    // Looked up once outside the loop, so the timing covers applying the clip and not building the
    // map.
    const signed char* map = walk->getBoneMap(skeleton);
    float frame = 0;
    for (auto _ : state) {
        skeleton.applyAnimation(walk, frame, -1, 0, 1, map);
        benchmark::DoNotOptimize(skeleton.updateMatrices());
        frame += 0.5f;
        if (frame > static_cast<float>(walk->getLength())) frame = 0;
    }
}
BENCHMARK(BM_SingleClip);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    const bench::Result* controller = results.find("BM_ControllerUpdate");
    const bench::Result* clip = results.find("BM_SingleClip");
    // A benchmark left out by a command-line filter has no result, and then no ratio is printed.
    if (controller && clip) {
        const double update = controller->last().cpuTime, single = clip->last().cpuTime; // ns
        // Times are in nanoseconds and a frame is 1e9 / 60, about 16.7 million: an update of 10000
        // ns would give about 1667 characters.
        fprintf(
            stderr,
            "Controller update %.0f ns against one clip applied and matrices updated %.0f ns: ratio %.2f; "
            "%.0f characters per 1/60 s on one core\n",
            update, single, update / single, 1e9 / 60 / update);
    }
    benchmark::Shutdown();
    return 0;
}
