// One step of 100 characters in mixed AI modes on the generated terrain with props, in one run
// with the bare animation controller updates of the same characters: what the AI, the
// movement rays, the ground and the footsteps cost per character on top of animating, and
// the whole step as a share of a 1/60 s step.
// Needs an X display (scripts/bench provides Xvfb); prints the figures at the end.

#include <base/animationcontroller.h>
#include <base/game.h>
#include <base/resources.h>
#include <base/scene.h>
#include <game/character.h>
#include <game/modelextensions.h>
#include <game/terrain.h>
#include <game/world.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Measures what AI and movement add to animating a crowd, by timing the same characters twice in
// one process. Village stands in for the level: it builds the terrain, props, player and
// characters, and answers the World queries the characters make. BM_CharacterStep runs their whole
// update and BM_ControllerStep just their animation controllers, each followed by one scene
// update, so that shared cost cancels when main subtracts the two. The village is built on first
// use, which comes after main has created the game and its window.
constexpr int CHARACTERS = 100;
constexpr int PROPS = 24;
constexpr float STEP = 1 / 60.0f;

// The level's queries over its objects, as the level answers them.
struct Village : World {
    std::unique_ptr<base::Resources> resources;
    base::Scene scene;
    std::vector<Object*> objects;
    std::vector<Character*> characters;
    Player* player = nullptr;
    int sounds = 0;

    Village() {
        resources = std::make_unique<base::Resources>();
        resources->addPath(PROJECT_DIR "/data");
        resources->loadResourceFile(PROJECT_DIR "/data/compositor.xml");
        registerModelExtensions();
        auto* terrain = new Terrain(PROJECT_DIR "/data/terrain.tif", 300);
        add(terrain);
        const vec3 centre(terrain->getWidth() * 0.5f, 0, terrain->getDepth() * 0.5f);
        // A fixed seed repeats the same sequence of random numbers from run to run.
        RNG rng(11);
        auto around = [&](float r) {
            // Picks a point in a square around the centre, not a circle: with r = 20, a draw of
            // 0.75 gives an offset of +10. With r = 0 it is the centre itself.
            vec3 p = centre + vec3((rng.nextFloat() * 2 - 1) * r, 0, (rng.nextFloat() * 2 - 1) * r);
            p.y = terrain->getHeight(p);
            return p;
        };
        for (int i = 0; i < PROPS; ++i) {
            auto* prop = new StaticObject(i % 2 ? "rock.xml" : "crate.xml");
            prop->setPosition(around(20));
            add(prop);
        }
        script::Value hero;
        hero["model"] = "hero.xml";
        player = new Player(hero);
        player->setPosition(around(0));
        add(player);
        const char* modes[] = {"static", "wander", "follow", "flee", "talk", "attack"};
        for (int i = 0; i < CHARACTERS; ++i) {
            script::Value villager;
            villager["model"] = "villager.xml";
            // The modes take turns, so of 100 characters the first four modes get 17 each and the
            // last two 16.
            villager["ai"] = modes[i % 6];
            auto* c = new Character(villager);
            c->setPosition(around(i % 6 >= 3 ? 6 : 20)); // those with a partner near the player
            add(c);
            // Remainder 3 is "flee", the one mode given its target here.
            if (i % 6 == 3) c->setTarget(player);
            characters.push_back(c);
        }
        scene.update();
    }
    ~Village() {
        // The nodes go with the scene.
        objects.clear();
    }
    // Registers an object with both the scene and the list that raycast walks. A character gets
    // its world before addedToLevel is called, so the world is already set by then.
    void add(Object* o) {
        scene.addNode(o);
        objects.push_back(o);
        if (auto* c = dynamic_cast<Character*>(o)) {
            c->setWorld(this);
            c->addedToLevel();
        }
    }

    RaycastResult raycast(const Ray& ray, float radius, float maxDistance) override {
        RaycastResult r;
        // Starting at maxDistance makes that the reported distance on a miss. Each object is
        // tested with the current r.distance, and a later hit replaces an earlier one.
        r.distance = maxDistance;
        for (Object* o : objects)
            if (o->intersectRay(ray, radius, r.distance, r.normal)) r.object = o;
        if (r.object) r.normal.normalise();
        return r;
    }
    Player* getPlayer() override { return player; }
    const std::vector<Object*>& getObjects() override { return objects; }
    // This and the next two answers keep conversation and player input out of the measurement: no
    // talk starts, the keyboard is free and there is no input device.
    bool startTalk(Player*, Object*) override { return false; }
    bool isKeyboardTaken() override { return false; }
    const base::Input* getInput() override { return nullptr; }
    void playSound(const char*) override { ++sounds; }
};

Village& village() {
    static Village v;
    return v;
}

void BM_CharacterStep(benchmark::State& state) {
    Village& l = village();
    for (auto _ : state) {
        for (Character* c : l.characters) c->update(STEP);
        l.scene.update();
    }
    int moving = 0;
    // Counted after the timed loop, as a sign of how many characters were really walking rather
    // than standing.
    for (Character* c : l.characters) moving += c->getAnimation()->getMovementSpeed() > 0;
    state.counters["moving"] = moving;
}
BENCHMARK(BM_CharacterStep)->Unit(benchmark::kMicrosecond);

void BM_ControllerStep(benchmark::State& state) {
    Village& l = village();
    for (auto _ : state) {
        // The characters are in whatever state earlier steps left them, since both benchmarks
        // share one village.
        for (Character* c : l.characters) c->getAnimation()->update(STEP);
        l.scene.update();
    }
}
BENCHMARK(BM_ControllerStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(1280, 1024, 32, false, 60, 0));
    if (!game || !base::Game::getWindow()) {
        printf("Error: no window for the character benchmark\n");
        return 1;
    }
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    const bench::Result* step = results.find("BM_CharacterStep");
    const bench::Result* bare = results.find("BM_ControllerStep");
    // Runs are paired by index below, so a missing benchmark or unequal run counts end the program
    // without figures.
    if (!step || !bare || step->runs.empty() || step->runs.size() != bare->runs.size()) return 0;
    double lowCost = 1e30, highCost = 0, worstShare = 0;
    for (size_t i = 0; i < step->runs.size(); ++i) {
        // Both times are in microseconds, from the unit set at registration: 900 against 400 would
        // be 5 us per character.
        const double cost = (step->runs[i].realTime - bare->runs[i].realTime) / CHARACTERS;
        lowCost = std::min(lowCost, cost);
        highCost = std::max(highCost, cost);
        // A 1/60 s step is 1e6 / 60, about 16667 us, so 900 us would be 5.4 %. The slowest run
        // decides whether the goal is met.
        worstShare = std::max(worstShare, step->runs[i].realTime / (1e6 / 60) * 100);
    }
    printf("\nFigures (%d characters, %d props on data/terrain.tif, %zu runs):\n", CHARACTERS, PROPS,
           step->runs.size());
    printf("  AI and movement per character: %.2f to %.2f us over the bare controller update\n", lowCost,
           highCost);
    printf("  the whole step: %.2f %% of a 1/60 s step at worst (goal: under 10 %%) - %s\n", worstShare,
           worstShare < 10 ? "met" : "not met");
    return 0;
}
