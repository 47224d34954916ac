// Game object costs, in one run:
// - 10,000 rays, and 10,000 spheres of radius 0.3 swept along them, against the generated rock
//   through StaticObject::intersectRay (the object's box, the COLLISION mesh's box, then its
//   triangles) beside a brute-force loop over every triangle of every mesh of the rock;
// - one floating text update with 200 labels on screen, against the goal of 2 % of a 1/60 s step.
// Needs an X display (scripts/bench provides Xvfb); prints the ratios at the end.

#include <base/camera.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/geometry.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <game/floatingtext.h>
#include <game/object.h>
#include <gui/guicomponent.h>
#include <gui/root.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int RAYS = 10000;
constexpr float SWEEP_RADIUS = 0.3f;
constexpr int LABELS = 200;

// The rock and the rays that both sides of the comparison share. The triangles are a flat copy in
// the model's own space, so bruteForceAll has to bring each ray into that space first.
struct World {
    std::unique_ptr<base::Resources> resources;
    base::Scene scene;
    StaticObject* rock = nullptr;
    std::vector<Ray> rays;
    std::vector<std::vector<vec3>> triangles; // per mesh of the model, three corners each

    World() {
        resources = std::make_unique<base::Resources>();
        resources->addPath(PROJECT_DIR "/data");
        resources->loadResourceFile(PROJECT_DIR "/data/compositor.xml");
        rock = new StaticObject("rock.xml");
        scene.addNode(rock);
        rock->setPosition(vec3(4, 0, -3));
        // Brings the rock's world transform in line with the position just set; bruteForceAll
        // reads it through getTransform.
        scene.update();
        // Rays from a ring of points round the rock towards points scattered about it: about
        // half of them meet it.
        RNG rng(7);
        for (int i = 0; i < RAYS; ++i) {
            const float angle = rng.nextFloat() * 6.2831853f;
            // With nextFloat between 0 and 1, the start lies on a circle of radius 6 round the
            // rock's position, at a height of 0.2 to 2.2.
            const vec3 from =
                vec3(4 + 6 * std::cos(angle), 0.2f + 2 * rng.nextFloat(), -3 + 6 * std::sin(angle));
            // Targets fill a box round the rock: x from 2.4 to 5.6, y from 0 to 0.6 and z from
            // -4.6 to -1.4.
            const vec3 to = vec3(4 + 1.6f * (rng.nextFloat() - 0.5f) * 2, 0.6f * rng.nextFloat(),
                                 -3 + 1.6f * (rng.nextFloat() - 0.5f) * 2);
            rays.emplace_back(from, to - from);
        }
        base::Model* model = resources->models.get("rock.xml");
        // Without a model the loop ends at once and the triangle list stays empty, so the
        // brute-force side would count no hits.
        for (int m = 0; model && m < model->getMeshCount(); ++m) {
            const base::Mesh* mesh = model->getMesh(m);
            std::vector<vec3>& out = triangles.emplace_back();
            for (int i = 0; i < mesh->getIndexCount(); ++i) {
                // Resolves the index here, so that three consecutive entries of out form one
                // triangle and the timed loop needs no index lookups.
                const float* p = mesh->getIndexedPosition(i);
                out.emplace_back(p[0], p[1], p[2]);
            }
        }
    }
};

// Built on the first call instead of at program start, which puts the loading after main has
// created the window. Later calls return the same object.
World& world() {
    static World w;
    return w;
}

// A radius of 0 casts plain rays, a positive one sweeps spheres. The distance starts at 100 again
// for each ray, as in bruteForceAll, so that both sides are asked the same question.
int castAll(float radius) {
    World& w = world();
    int hits = 0;
    for (const Ray& r : w.rays) {
        float distance = 100;
        vec3 normal;
        if (w.rock->intersectRay(r, radius, distance, normal)) ++hits;
    }
    return hits;
}

// The same questions, answered by testing every triangle of every mesh without any box.
int bruteForceAll(float radius) {
    World& w = world();
    const Matrix& m = w.rock->getTransform();
    int hits = 0;
    for (const Ray& r : w.rays) {
        // Moving one ray into the rock's space is cheaper than moving each triangle out of it. The
        // direction is only rotated, as a translation must not affect it. The radius is used there
        // unchanged, which relies on the transform keeping lengths.
        const vec3 o = m.untransform(r.origin), d = m.unrotate(r.direction);
        float distance = 100;
        bool hit = false;
        for (const std::vector<vec3>& mesh : w.triangles) {
            for (size_t i = 0; i + 2 < mesh.size(); i += 3) {
                const vec3 &a = mesh[i], &b = mesh[i + 1], &c = mesh[i + 2];
                if (radius <= 0) {
                    float t;
                    // There is no early exit: a later triangle may be nearer, so distance shrinks
                    // with each accepted hit and the search goes on.
                    if (intersectRayTriangle(o, d, a, b, c, t) && t >= 0 && t < distance) {
                        distance = t;
                        hit = true;
                    }
                    continue;
                }
                const vec3 n = (b - a).cross(c - a).normalised();
                const float nd = n.dot(d);
                // The sphere moves along the face or away from its front, so the triangle is
                // skipped. This also keeps nd from being zero in the division below.
                if (nd >= 0) continue;
                // p is the point of the sphere that touches the plane first, one radius from the
                // centre against the normal. With the centre 5 above the plane, radius 0.3 and a
                // unit direction straight down, p is 4.7 above it and t = -4.7 / -1 = 4.7.
                const vec3 p = o - n * radius;
                const float t = (n.dot(a) - n.dot(p)) / nd;
                // The sphere can't touch the triangle before it touches its plane, so a later
                // plane contact can't beat the best hit. The negated form also drops a NaN.
                if (!(t < distance)) continue;
                int region;
                const vec3 closest = closestPointOnTriangle(p + d * t, a, b, c, region);
                float back;
                // If the plane contact lies inside the face, t is the answer. Otherwise an edge or
                // corner may be met first: a ray sent back from the closest point against the
                // motion hits the starting sphere after the same distance the sphere has to travel
                // to reach that point.
                if (region == 0 && t >= 0) {
                    distance = t;
                    hit = true;
                } else if (intersectRaySphere(closest, -d, o, radius, back) && back < distance) {
                    distance = back;
                    hit = true;
                }
            }
        }
        if (hit) ++hits;
    }
    return hits;
}

void BM_StaticObjectRays(benchmark::State& state) {
    int hits = 0;
    // The count is assigned, not added up, so the counter shows the hits of a single pass and can
    // be compared with that of the brute-force benchmark.
    for (auto _ : state) benchmark::DoNotOptimize(hits = castAll(0));
    state.counters["hits"] = hits;
}
// main looks the results up by these function names, so a renamed benchmark needs the same change
// in the pairs table there.
BENCHMARK(BM_StaticObjectRays)->Unit(benchmark::kMicrosecond);

void BM_BruteForceRays(benchmark::State& state) {
    int hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = bruteForceAll(0));
    state.counters["hits"] = hits;
}
BENCHMARK(BM_BruteForceRays)->Unit(benchmark::kMicrosecond);

void BM_StaticObjectSweeps(benchmark::State& state) {
    int hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = castAll(SWEEP_RADIUS));
    state.counters["hits"] = hits;
}
BENCHMARK(BM_StaticObjectSweeps)->Unit(benchmark::kMicrosecond);

void BM_BruteForceSweeps(benchmark::State& state) {
    int hits = 0;
    for (auto _ : state) benchmark::DoNotOptimize(hits = bruteForceAll(SWEEP_RADIUS));
    state.counters["hits"] = hits;
}
BENCHMARK(BM_BruteForceSweeps)->Unit(benchmark::kMicrosecond);

// A state with the game's GUI, a scene camera and the floating text holding 200 labels that
// outlive the run.
struct Labels {
    base::Camera camera{60, 1.25f, 0.1f, 100};
    base::GameState state;
    FloatingText* text = nullptr;

    Labels() {
        camera.lookAt(vec3(0, 2, 10), vec3(), vec3(0, 1, 0));
        auto* root = new gui::Root(1280, 1024);
        root->load(PROJECT_DIR "/data/gui.xml");
        state.addComponent(new base::GUIComponent(root, 1));
        // The call to world() completes World before Labels is complete. Statics are destroyed in
        // reverse order, so the scene this component points to outlives it at exit.
        state.addComponent(new base::SceneComponent(&world().scene, &camera, nullptr));
        text = new FloatingText(1e9f, 0.4f);
        state.addComponent(text);
        // add is called without an instance, so the text is attached before the first label is
        // added.
        text->attach();
        RNG rng(3);
        for (int i = 0; i < LABELS; ++i) {
            // Labels spread over x from -10 to 10, y from 0 to 3 and z from -8 to 2, all in front
            // of the camera at z = 10.
            const vec3 p(20 * rng.nextFloat() - 10, 3 * rng.nextFloat(), 10 * rng.nextFloat() - 8);
            FloatingText::add("Ouch", 0xFF8000, p);
        }
        // One update outside the timing, so that first-time work does not count.
        text->update();
    }
    ~Labels() { state.removeComponent(text); }
};

void BM_FloatingTextUpdate(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the setup to one time.
    static Labels labels;
    for (auto _ : state) labels.text->update();
    // Read after the loop, so the table shows how many labels were still there at the end.
    state.counters["labels"] = static_cast<double>(labels.text->getTextCount());
}
BENCHMARK(BM_FloatingTextUpdate)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(1280, 1024, 32, false, 60, 0));
    if (!game || !base::Game::getWindow()) {
        printf("Error: no window for the object benchmark\n");
        return 1;
    }
    bench::Results results;
    // The reporter prints the table and also keeps the figures that the summary below reads.
    benchmark::RunSpecifiedBenchmarks(&results);

    printf("\nFigures (%d rays; rock triangles:", RAYS);
    for (const std::vector<vec3>& mesh : world().triangles) printf(" %zu", mesh.size() / 3);
    printf(")\n");
    const struct {
        const char* what;
        const char* ours;
        const char* brute;
    } pairs[] = {{"rays", "BM_StaticObjectRays", "BM_BruteForceRays"},
                 {"swept spheres", "BM_StaticObjectSweeps", "BM_BruteForceSweeps"}};
    for (const auto& p : pairs) {
        const bench::Result* ours = results.find(p.ours);
        const bench::Result* brute = results.find(p.brute);
        // Runs are paired by index, so both sides need the same number of them. A command-line
        // filter that leaves one side out skips the pair.
        if (!ours || !brute || ours->runs.empty() || ours->runs.size() != brute->runs.size()) continue;
        double low = 1e30, high = 0;
        for (size_t i = 0; i < ours->runs.size(); ++i) {
            // Above 1 means intersectRay is the faster: 900 us against 300 us gives 3. The goal is
            // judged by the lowest ratio, so one slow run is enough to miss it.
            const double r = brute->runs[i].realTime / ours->runs[i].realTime;
            low = std::min(low, r);
            high = std::max(high, r);
        }
        printf("  %s: brute force / StaticObject::intersectRay: %.2f to %.2f over %zu runs (goal: at least 1)"
               " - %s\n",
               p.what, low, high, ours->runs.size(), low >= 1 ? "met" : "not met");
    }
    if (const bench::Result* update = results.find("BM_FloatingTextUpdate")) {
        double worst = 0;
        for (const bench::Figures& f : update->runs) worst = std::max(worst, f.realTime);
        // A step is 1e6 / 60, about 16,667 us, so 100 us is a share of 0.6 % and the 2 % limit
        // lies near 333 us. This holds only while the benchmark is registered in microseconds.
        const double share = worst / (1e6 / 60) * 100; // microseconds against a step
        printf(
            "  floating text update, %d labels: %.1f us at worst, %.2f %% of a 1/60 s step (goal: under 2 %%)"
            " - %s\n",
            LABELS, worst, share, share < 2 ? "met" : "not met");
    }
    return 0;
}
