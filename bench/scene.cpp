// Render queues and the scene graph against plain peers, in one run:
// - filling and flushing 10,000 drawables in a queue sorted by ascending key against a
//   std::vector of them sorted by the same key and walked with the same calls;
// - base::Scene::update of 10,000 nodes with 1% of them moved per frame against a full
//   traversal recomputing every world matrix.
// After the table the time ratios are printed.

#include <base/autovariables.h>
#include <base/bounds.h>
#include <base/camera.h>
#include <base/drawable.h>
#include <base/renderqueue.h>
#include <base/scene.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kDrawables = 10000;
constexpr int kTop = 100, kPerTop = 99; // 100 + 100 · 99 = 10,000 nodes below the root
constexpr int kMoved = 100;             // 1% per frame

int drawCount = 0;

// Drawing only counts, so the timings show the cost of sorting and walking instead of rendering,
// and no window is needed.
class Counting : public base::Drawable {
public:
    void draw(base::RenderState&) override { ++drawCount; }
};

// The fixed seed gives both queue benchmarks the same positions and so the same sort keys. Each
// drawable has its own allocation, so its address stays valid when the vector grows or is
// returned.
std::vector<std::unique_ptr<Counting>> makeDrawables() {
    RNG rng(7);
    std::vector<std::unique_ptr<Counting>> out;
    for (int i = 0; i < kDrawables; ++i) {
        out.push_back(std::make_unique<Counting>());
        const vec3 p(rng.nextFloat() * 100 - 50, rng.nextFloat() * 100 - 50, rng.nextFloat() * 100 - 50);
        out.back()->getTransformMatrix()->setTranslation(p);
    }
    return out;
}

void BM_Queue_RenderQueue(benchmark::State& state) {
    auto drawables = makeDrawables();
    base::RenderQueue queue;
    base::Camera camera;
    camera.setPosition(vec3(3, 40, -20));
    queue.getState().setCamera(&camera);
    queue.setSortMode(0, base::RenderQueue::ASCENDING);
    for (auto _ : state) {
        // Each iteration starts empty and adds the same 10,000 drawables again, as sorted.clear()
        // does in the peer.
        queue.clear();
        for (const auto& d : drawables) queue.add(d.get(), 0);
        queue.flush(0, 255);
    }
    benchmark::DoNotOptimize(drawCount);
    state.SetItemsProcessed(state.iterations() * kDrawables);
}

void BM_Queue_SortedVector(benchmark::State& state) {
    auto drawables = makeDrawables();
    base::RenderState renderState;
    base::Camera camera;
    camera.setPosition(vec3(3, 40, -20));
    renderState.setCamera(&camera);
    base::AutoVariableSource* autos = renderState.getAutoVariables();
    std::vector<std::pair<float, base::Drawable*>> sorted;
    for (auto _ : state) {
        sorted.clear();
        const vec3& eye = camera.getPosition();
        for (const auto& d : drawables) {
            const float* m = d->getTransformMatrix()->m;
            // The key is the dot product of the camera's position and the drawable's translation,
            // not a distance. With the eye at (3, 40, -20), a drawable at (10, 1, 2) gets 30 + 40
            // - 40 = 30. It has to match the queue's own key for the comparison to be fair.
            sorted.emplace_back(eye.x * m[12] + eye.y * m[13] + eye.z * m[14], d.get());
        }
        // Compares the keys alone; drawables with equal keys may end up in any order.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, d] : sorted) {
            // The matrix and custom data are set before each draw, since they describe the
            // drawable about to be drawn.
            autos->setModelMatrix(*d->getTransformMatrix());
            autos->setCustomData(static_cast<const float*>(d->getCustomData()));
            d->draw(renderState);
        }
    }
    benchmark::DoNotOptimize(drawCount);
    state.SetItemsProcessed(state.iterations() * kDrawables);
}

// Root, 100 nodes below it and 99 below each of those.
std::vector<base::SceneNode*> buildTree(base::Scene& scene) {
    std::vector<base::SceneNode*> nodes;
    RNG rng(11);
    // Gives a node a random local transform and records it. A top node is recorded before its
    // children, so the top nodes sit at indices 0, 100, 200 and so on; the root is not in the
    // list.
    auto place = [&](base::SceneNode* n) {
        n->setTransform(vec3(rng.nextFloat(), rng.nextFloat(), rng.nextFloat()),
                        Quaternion(vec3(rng.nextFloat(), 1, rng.nextFloat()), rng.nextFloat()));
        nodes.push_back(n);
    };
    for (int i = 0; i < kTop; ++i) {
        base::SceneNode* top = scene.addNode(new base::SceneNode());
        place(top);
        for (int j = 0; j < kPerTop; ++j) place(top->createChild(nullptr));
    }
    // Derives the whole new tree once here, so the timed loop starts from an up-to-date scene.
    scene.update();
    return nodes;
}

void BM_Update_Scene(benchmark::State& state) {
    base::Scene scene;
    std::vector<base::SceneNode*> nodes = buildTree(scene);
    RNG rng(3);
    for (auto _ : state) {
        // The same node may be picked twice, so at most 100 move. On average one pick in 100 is a
        // top node, whose 99 children need new world matrices too, which makes about 200 of 10,000
        // per frame.
        for (int i = 0; i < kMoved; ++i) nodes[rng.next() % nodes.size()]->move(vec3(0.01f, 0, 0));
        scene.update();
    }
    benchmark::DoNotOptimize(nodes[0]->getTransform().m[12]);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
}

// The peer: every frame every world matrix is derived again, parents first.
void deriveAll(base::SceneNode* node, const Matrix& parent, std::vector<Matrix>& worlds) {
    Matrix local;
    node->getLocalTransform(local);
    worlds.push_back(parent * local);
    // A copy, not a reference: the recursion appends to worlds, and a reallocation would leave a
    // reference dangling.
    const Matrix world = worlds.back();
    for (base::SceneNode* child : node->getChildren()) deriveAll(child, world, worlds);
}

void BM_Update_FullTraversal(benchmark::State& state) {
    base::Scene scene;
    std::vector<base::SceneNode*> nodes = buildTree(scene);
    std::vector<Matrix> worlds;
    // One more than the list holds, because the traversal starts at the root. With the room
    // reserved, the timed loop does not allocate for worlds.
    worlds.reserve(nodes.size() + 1);
    RNG rng(3);
    for (auto _ : state) {
        // Uses the same seed as BM_Update_Scene, so the same nodes move. The position is written
        // directly without move(), which is enough here because deriveAll reads each local
        // transform again anyway.
        for (int i = 0; i < kMoved; ++i) nodes[rng.next() % nodes.size()]->getPosition().x += 0.01f;
        worlds.clear();
        deriveAll(scene.getRoot(), Matrix(), worlds);
    }
    benchmark::DoNotOptimize(worlds.back().m[12]);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(nodes.size()));
}

BENCHMARK(BM_Queue_RenderQueue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Queue_SortedVector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Update_Scene)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Update_FullTraversal)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    // Prints nothing when either benchmark was filtered out or failed. A ratio below 1 means ours
    // is faster: 120 us against 100 us gives 1.2. The goal is only printed beside it, not checked.
    auto compare = [&](const char* what, const char* ours, const char* theirs, const char* goal) {
        const bench::Result *x = results.find(ours), *y = results.find(theirs);
        if (!x || !y) return;
        const double a = x->last().realTime, b = y->last().realTime;
        printf("%s: %.1f us against %.1f us, ratio ours / peer %.3f (%s)\n", what, a, b, a / b, goal);
    };
    compare("Sorted queue of 10,000 against a sorted std::vector", "BM_Queue_RenderQueue",
            "BM_Queue_SortedVector", "goal: 1.2 or less");
    compare("Scene update with 1% moved against a full traversal", "BM_Update_Scene",
            "BM_Update_FullTraversal", "goal: 0.1 or less");
    benchmark::Shutdown();
    return 0;
}
