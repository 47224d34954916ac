// The level's step without drawing on the shipped map with N wandering villagers added among
// its props, from 100 to 10,000: the step through the level's cast index beside the same
// step with every cast asking every object in turn (the level's reference loop), the cost per
// character by N, and the step of 2,000 against the 1/60 s step. The loop is run up to 2,000
// characters: beyond, one of its steps takes seconds.
// Needs an X display (scripts/bench provides Xvfb); run from anywhere (the data is the
// project's). Prints the figures at the end; pin it to one core with taskset for them.

#include "results.h"

#include <game/character.h>
#include <game/landscape.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/terrain.h>

#include <base/animationcontroller.h>
#include <base/cameracontroller.h>
#include <base/game.h>
#include <base/resources.h>
#include <base/window.h>
#include <gui/root.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double STEP_US = 1e6 / 60;
constexpr int INDEX_COUNTS[] = {100, 500, 1000, 2000, 5000, 10000};
constexpr int LOOP_LIMIT = 2000;
// The villagers stand in a square of this side around the start area, where the props are.
constexpr float AREA = 64;
constexpr float START_X = 115, START_Z = 130;

std::filesystem::path scratch;
std::unique_ptr<gui::Root> guiRoot;

// The shipped map with n wandering villagers more in its objects.
std::string crowdMap(int n) {
    std::ifstream in(PROJECT_DIR "/data/map.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string map = text.str();
    std::string rows;
    RNG rng(7);
    char row[160];
    for (int i = 0; i < n; ++i) {
        const float x = START_X + (rng.nextFloat() - 0.5f) * AREA;
        const float z = START_Z + (rng.nextFloat() - 0.5f) * AREA;
        snprintf(row, sizeof row,
                 "\t\t<character name=\"Node%d\" position=\"%g 24 %g\" data=\"wanderer\"/>\n", 100 + i, x, z);
        rows += row;
    }
    map.insert(map.rfind("</objects>"), rows);
    return map;
}

// A working folder whose data/ is the project's with the map replaced, and with a villager that
// wanders beside the shipped definitions.
void makeScratch() {
    scratch = std::filesystem::temp_directory_path() / ("bench_crowd_" + std::to_string(getpid()));
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch / "data");
    for (const auto& entry : std::filesystem::directory_iterator(PROJECT_DIR "/data")) {
        const std::filesystem::path name = entry.path().filename();
        if (name != "map.xml" && name != "object.def")
            std::filesystem::create_symlink(entry.path(), scratch / "data" / name);
    }
    std::ifstream in(PROJECT_DIR "/data/object.def");
    std::stringstream definitions;
    definitions << in.rdbuf()
                << "\nwanderer = { name = \"Villager\"; model = \"villager.xml\"; ai = \"wander\"; "
                   "dialogue = \"villager.txt\" }\n";
    std::ofstream(scratch / "data" / "object.def") << definitions.str();
}

// The level's casts answered by its reference loop; everything else is the level's.
struct EveryObject : World {
    Level* level = nullptr;
    RaycastResult raycast(const Ray& ray, float radius, float maxDistance) override {
        return level->raycastEveryObject(ray, radius, maxDistance);
    }
    Player* getPlayer() override { return level->getPlayer(); }
    const std::vector<Object*>& getObjects() override { return level->getObjects(); }
    bool startTalk(Player* player, Object* npc) override { return level->startTalk(player, npc); }
    bool isKeyboardTaken() override { return level->isKeyboardTaken(); }
    const base::Input* getInput() override { return level->getInput(); }
    void playSound(const char* item) override { level->playSound(item); }
    Terrain* getTerrain() override { return level->getTerrain(); }
};

struct Crowd {
    std::unique_ptr<Level> level;
    EveryObject loop;
    std::vector<Character*> characters; // the player too

    explicit Crowd(int n) {
        std::ofstream(scratch / "data" / "map.xml") << crowdMap(n);
        level = std::make_unique<Level>(script::Value(), guiRoot.get());
        loop.level = level.get();
        for (Object* o : level->getObjects())
            if (auto* c = dynamic_cast<Character*>(o)) characters.push_back(c);
        // A second of game time: the grass about the player is made and the villagers walk.
        for (int i = 0; i < 60; ++i) step();
        // The ground's patches as the game's frames leave them about the camera: the slanted
        // rays test the triangles of the patches they cross.
        base::OrbitCamera* camera = level->getCamera();
        camera->setAspect(1280.0f / 1024.0f);
        for (Object* o : level->getObjects())
            if (auto* terrain = dynamic_cast<Terrain*>(o); terrain && terrain->getLandscape())
                for (int i = 0; i < 200; ++i) {
                    base::Camera view = *camera;
                    view.updateFrustum();
                    terrain->getLandscape()->update(view);
                }
    }
    // The level's components in their order, as the state manager runs them.
    void step() {
        for (base::GameStateComponent* c : level->getUpdateList()) c->update();
    }
    void castThrough(World* world) {
        for (Character* c : characters) c->setWorld(world);
    }
};

std::map<int, std::unique_ptr<Crowd>> crowds;

Crowd& crowd(int n) {
    std::unique_ptr<Crowd>& c = crowds[n];
    if (!c) c = std::make_unique<Crowd>(n);
    return *c;
}

void BM_Step(benchmark::State& state, bool everyObject) {
    const int n = static_cast<int>(state.range(0));
    Crowd& c = crowd(n);
    if (everyObject) c.castThrough(&c.loop);
    for (auto _ : state) c.step();
    if (everyObject) c.castThrough(c.level.get());
    int moving = 0;
    for (Character* ch : c.characters)
        moving += ch->getAnimation() && ch->getAnimation()->getMovementSpeed() > 0;
    state.counters["moving"] = moving;
}

void registerBenchmarks() {
    for (const int n : INDEX_COUNTS) {
        benchmark::RegisterBenchmark("BM_StepIndex", BM_Step, false)->Arg(n)->Unit(benchmark::kMillisecond);
        if (n <= LOOP_LIMIT)
            benchmark::RegisterBenchmark("BM_StepLoop", BM_Step, true)->Arg(n)->Unit(benchmark::kMillisecond);
    }
}

// Per character, in microseconds, of each run of the benchmark.
std::vector<double> perCharacter(const bench::Result* r, int n) {
    std::vector<double> out;
    if (!r) return out;
    for (const bench::Figures& f : r->runs) out.push_back(f.realTime * 1000 / n);
    return out;
}

void printRange(const std::vector<double>& v, const char* format) {
    if (v.empty()) {
        printf("%20s", "-");
        return;
    }
    char text[64];
    snprintf(text, sizeof text, format, *std::min_element(v.begin(), v.end()),
             *std::max_element(v.begin(), v.end()));
    printf("%20s", text);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(1280, 1024, 32, false, 60, 0));
    if (!game || !base::Game::getWindow() || !base::Game::getWindow()->isOpen()) {
        printf("Error: no window for the crowd benchmark\n");
        return 1;
    }
    makeScratch();
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    auto resources = std::make_unique<base::Resources>();
    resources->addPath("data");
    resources->loadResourceFile("data/compositor.xml");
    registerModelExtensions();
    guiRoot = std::make_unique<gui::Root>(1280, 1024);
    guiRoot->load("data/gui.xml");

    registerBenchmarks();
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    printf("\nFigures (the shipped map with N wandering villagers, the level's step without drawing, "
           "ranges over runs; real time, and the CPU time of the step's thread):\n");
    printf("%7s%20s%20s%20s%20s%20s%22s\n", "N", "index: step (ms)", "its CPU (ms)", "per character (us)",
           "loop: step (ms)", "per character (us)", "loop / index");
    // Each run on its own: the highest over the lowest cost per character of the N, and the
    // step of 2,000, in real and in CPU time.
    std::vector<double> low[2], high[2];
    double worst2000[2] = {0, 0};
    bool all = true;
    for (const int n : INDEX_COUNTS) {
        char indexName[32], loopName[32];
        snprintf(indexName, sizeof indexName, "BM_StepIndex/%d", n);
        snprintf(loopName, sizeof loopName, "BM_StepLoop/%d", n);
        const bench::Result* index = results.find(indexName);
        const bench::Result* loop = results.find(loopName);
        if (!index) {
            all = false;
            continue;
        }
        std::vector<double> step, cpu, loopStep;
        for (const bench::Figures& f : index->runs) {
            step.push_back(f.realTime);
            cpu.push_back(f.cpuTime);
        }
        if (loop)
            for (const bench::Figures& f : loop->runs) loopStep.push_back(f.realTime);
        printf("%7d", n);
        printRange(step, "%.2f to %.2f");
        printRange(cpu, "%.2f to %.2f");
        printRange(perCharacter(index, n), "%.2f to %.2f");
        printRange(loopStep, "%.1f to %.1f");
        printRange(perCharacter(loop, n), "%.2f to %.2f");
        if (!loopStep.empty()) {
            const auto [indexLow, indexHigh] = std::minmax_element(step.begin(), step.end());
            const auto [loopLow, loopHigh] = std::minmax_element(loopStep.begin(), loopStep.end());
            char ratio[48];
            snprintf(ratio, sizeof ratio, "%.1f to %.1f", *loopLow / *indexHigh, *loopHigh / *indexLow);
            printf("%22s", ratio);
        }
        printf("\n");
        for (int c = 0; c < 2; ++c) {
            const std::vector<double>& times = c ? cpu : step;
            for (size_t i = 0; i < times.size(); ++i) {
                const double cost = times[i] * 1000 / n;
                if (low[c].size() <= i) {
                    low[c].push_back(1e30);
                    high[c].push_back(0);
                }
                low[c][i] = std::min(low[c][i], cost);
                high[c][i] = std::max(high[c][i], cost);
                if (n == 2000) worst2000[c] = std::max(worst2000[c], times[i] * 1000);
            }
        }
    }
    for (int c = 0; all && c < 2; ++c) {
        double spread = 0;
        for (size_t i = 0; i < low[c].size(); ++i) spread = std::max(spread, high[c][i] / low[c][i]);
        const char* kind = c ? "CPU time" : "real time";
        printf("  %s: cost per character, highest over lowest of the N, worst run: %.2f x (goal: within 2 x) "
               "- %s\n",
               kind, spread, spread <= 2 ? "met" : "not met");
        printf("  %s: 2,000 characters' step at worst: %.2f ms, %.0f %% of a 1/60 s step (goal: within it) - "
               "%s\n",
               kind, worst2000[c] / 1000, worst2000[c] / STEP_US * 100,
               worst2000[c] <= STEP_US ? "met" : "not met");
    }
    crowds.clear();
    guiRoot.reset();
    resources.reset();
    std::filesystem::current_path(home);
    std::filesystem::remove_all(scratch);
    return 0;
}
