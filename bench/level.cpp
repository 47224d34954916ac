// The sample world as the program runs it, in the game's own window: the time from the start
// (window, GUI, resources, sounds, level) to the first frame drawn; a fresh level of the same
// files to its first frame, as the reload key builds it; the level's own update step against
// the 1/60 s step; one whole step with its frame; and the resident memory after the start and
// after 20 reloads. Run from the repository root (data/ is read from the working directory).

#include "results.h"

#include <game/floatingtext.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/startgame.h>

#include <audio/audio.h>
#include <base/game.h>
#include <base/input.h>
#include <base/opengl.h>
#include <base/resources.h>
#include <base/statemanager.h>
#include <base/window.h>
#include <console/consolecomponent.h>
#include <editor/sceneeditor.h>
#include <gui/font.h>
#include <gui/guicomponent.h>
#include <gui/root.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

void audio::log(const char* message) {
    printf("Audio: %s\n", message);
}

namespace {

constexpr double STEP_US = 1e6 / 60;
constexpr int scanR = 0x13;

base::Game* game = nullptr;
script::Value scriptRoot;
double startSeconds = 0;
double rssStart = 0, rssReloaded = 0;

double residentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

base::StateManager* states() {
    return game->getStateManager();
}

// One step of the main loop and its frame, finished on the GPU.
void frame() {
    base::Game::getInput()->update();
    base::Game::getWindow()->processEvents(*base::Game::getInput());
    states()->update();
    states()->draw();
    glFinish();
    base::Game::getWindow()->swapBuffers();
}

// Everything the program's entry does before its loop, then the first frame.
StartedGame start() {
    const auto t0 = std::chrono::steady_clock::now();
    StartedGame started = startGame(scriptRoot);
    game = base::Game::getInstance();
    frame();
    startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return started;
}

Level* current() {
    return static_cast<Level*>(states()->getCurrent());
}

// R in the running level: the switch happens in the next step.
void reload() {
    base::Game::getInput()->keyEvent(scanR, true);
    frame();
    base::Game::getInput()->keyEvent(scanR, false);
    frame();
}

void BM_LevelToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        reload();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_LevelToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_LevelUpdate(benchmark::State& state) {
    Level* level = current();
    for (auto _ : state) level->update();
}
BENCHMARK(BM_LevelUpdate)->Unit(benchmark::kMicrosecond);

void BM_Frame(benchmark::State& state) {
    for (auto _ : state) frame();
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const StartedGame started = start();
    if (!base::Game::getWindow() || !base::Game::getWindow()->isOpen() || !current()) {
        printf("Error: no window for the level benchmark\n");
        return 1;
    }
    // Grass and sounds settle in the first second.
    for (int i = 0; i < 60; ++i) frame();
    rssStart = residentMB();
    for (int i = 0; i < 20; ++i) {
        reload();
        for (int k = 0; k < 30; ++k) frame();
    }
    rssReloaded = residentMB();

    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    auto range = [](const bench::Result* r, double& low, double& high, bool cpu) {
        low = 1e30;
        high = 0;
        for (const bench::Figures& f : r->runs) {
            const double t = cpu ? f.cpuTime : f.realTime;
            low = std::min(low, t);
            high = std::max(high, t);
        }
    };
    printf("\nFigures (the sample world of data/map.xml, in a 1280 x 1024 window):\n");
    printf("  start to the first frame: %.0f ms (one cold start)\n", startSeconds * 1000);
    const bench::Result* build = results.find("BM_LevelToFirstFrame/iterations:5");
    const bench::Result* update = results.find("BM_LevelUpdate");
    const bench::Result* frameResult = results.find("BM_Frame");
    double low, high;
    if (build) {
        range(build, low, high, false);
        printf("  a reloaded level to its first frame: %.0f to %.0f ms\n", low, high);
    }
    if (update) {
        range(update, low, high, false);
        const bool met = high / STEP_US * 100 < 15;
        printf("  the level's update: %.0f to %.0f us, %.2f to %.2f %% of a 1/60 s step (goal: under 15 %%) "
               "- %s\n",
               low, high, low / STEP_US * 100, high / STEP_US * 100, met ? "met" : "not met");
    }
    if (frameResult) {
        range(frameResult, low, high, true);
        printf("  one step and its frame: %.1f to %.1f ms CPU time\n", low, high);
    }
    const double growth = (rssReloaded - rssStart) / rssStart * 100;
    printf("  resident memory: %.1f MB after the start, %.1f MB after 20 reloads: %+.2f %% (goal: under 5 "
           "%%) - %s\n",
           rssStart, rssReloaded, growth, growth < 5 ? "met" : "not met");
    states()->setNext(nullptr);
    states()->update();
    delete game;
    return 0;
}
