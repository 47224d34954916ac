// The compositor editor's recompile after one link change: the link into a compositor is taken
// off and made again, then the editor rebuilds the graph from its nodes, compiles it at the
// running chain's size, installs it and prints it as XML (into /dev/null here), as a drop of a
// link does. Once on the game's graph "Main" and once on a generated line of 50 compositors,
// in one run in a real window (scripts/bench provides Xvfb when there is no display). Real
// time per recompile; each ends with glFinish. After the table each is printed as a share of
// a 1/60 s step, with the range over the repetitions (goal for "Main": under 50 % in every
// one).

#include <editor/compositoreditor.h>
#include <editor/sceneeditor.h>

#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/game.h>
#include <base/opengl.h>
#include <base/resources.h>

#include <gui/listbox.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kGenerated = 50;
constexpr double kStepMs = 1000.0 / 60.0;

struct World {
    base::Resources resources;
    base::CompositorChainPtr slot;
    std::unique_ptr<editor::SceneEditor> sceneEditor;
    editor::CompositorEditor* editor = nullptr;
    std::vector<std::unique_ptr<base::Compositor>> generated;
    base::CompositorGraph line;
    bool ready = false;

    World() {
        resources.addPath("data");
        if (!resources.loadResourceFile("data/compositor.xml")) return;
        sceneEditor = std::make_unique<editor::SceneEditor>();
        slot.reset(base::CompositorChain::getDefault());
        sceneEditor->setCompositorSlot(&slot);
        sceneEditor->setActive(true);
        for (const auto& c : sceneEditor->getComponents())
            if (auto* e = dynamic_cast<editor::CompositorEditor*>(c.get())) editor = e;
        if (!editor) return;

        // A line of compositors, each clearing a buffer of the window's size that the next
        // takes in; the last clears the screen.
        line.addCompositor(base::Compositor::getOutput());
        for (int i = 0; i < kGenerated; ++i) {
            const std::string name = "generated" + std::to_string(i);
            auto* c = generated.emplace_back(std::make_unique<base::Compositor>(name.c_str())).get();
            if (i > 0) c->addInput("in", "b");
            const bool last = i == kGenerated - 1;
            if (!last) c->addRelativeBuffer("b", 1, 1, base::Texture::RGBA8, 0);
            c->addPass(last ? "screen" : "b",
                       new base::CompositorPassClear(3, 0xff000000u + static_cast<unsigned>(i), 1));
            c->addOutput(last ? "screen" : "out", last ? nullptr : "b");
            line.addCompositor(c);
            editor->getNodeList()->addItem(name.c_str(), c);
        }
        for (int i = 1; i < kGenerated; ++i)
            line.link(static_cast<uint64_t>(i), static_cast<uint64_t>(i + 1), "out", "in");
        line.link(kGenerated, 0);
        ready = true;
    }
    ~World() {
        sceneEditor.reset();
        slot.reset();
    }
};

World* world = nullptr;

// Standard output into /dev/null while alive.
struct Quiet {
    int saved;
    Quiet() {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Quiet() {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

// Unlinks the input of the node of one compositor and links it again from another's output.
void recompile(benchmark::State& state, base::Compositor* from, base::Compositor* to) {
    editor::CompositorEditor* e = world->editor;
    nodegraph::NodeEditor* nodes = e->getNodeEditor();
    int compiled = 0;
    {
        Quiet quiet;
        for (auto _ : state) {
            editor::CompositorNode* a = e->findNodeByCompositor(from);
            editor::CompositorNode* b = e->findNodeByCompositor(to);
            if (!a || !b) {
                state.SkipWithError("no nodes");
                break;
            }
            b->disconnect(false, 0);
            nodes->connect(a, 0, b, 0);
            base::CompositorChain* before = world->slot.get();
            e->onGraphChanged(nodes);
            compiled += world->slot.get() != before;
            glFinish();
        }
    }
    state.counters["compiled"] = compiled == static_cast<int>(state.iterations()) ? 1 : 0;
}

void BM_Recompile_Main(benchmark::State& state) {
    editor::CompositorEditor* e = world->editor;
    const int i = e->getGraphList()->findItem("Main");
    if (i < 0) {
        state.SkipWithError("no graph Main");
        return;
    }
    {
        Quiet quiet;
        e->getGraphList()->select(static_cast<unsigned>(i), true);
        e->onGraphSelected(e->getGraphList(), i);
    }
    recompile(state, world->resources.compositors.getIfLoaded("scene"),
              world->resources.compositors.getIfLoaded("final"));
}

void BM_Recompile_Generated50(benchmark::State& state) {
    editor::CompositorEditor* e = world->editor;
    {
        Quiet quiet;
        e->getGraphList()->clearSelection();
        e->showGraph(&world->line);
    }
    recompile(state, world->generated[kGenerated / 2 - 1].get(), world->generated[kGenerated / 2].get());
}

BENCHMARK(BM_Recompile_Main)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Recompile_Generated50)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void printShare(const bench::Results& results, const char* name, const char* label, bool goal) {
    const bench::Result* r = results.find(name);
    if (!r || r->runs.empty()) return;
    std::vector<double> shares;
    for (const bench::Figures& f : r->runs) shares.push_back(100 * f.realTime / kStepMs);
    const auto [low, high] = std::minmax_element(shares.begin(), shares.end());
    printf("Recompile after one link change of %s: %.3f ms, %.1f %% to %.1f %% of a 1/60 s step over %zu "
           "repetitions%s%s\n",
           label, r->typical().realTime, *low, *high, shares.size(),
           goal ? " (goal: under 50 % in every one: " : "", goal ? (*high < 50 ? "met)" : "not met)") : "");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (chdir(PROJECT_DIR) != 0) return 1;
    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    world = new World();
    if (!world->ready) {
        printf("Error: the editor or the game's compositor data is missing\n");
        return 1;
    }
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    printShare(results, "BM_Recompile_Main", "\"Main\"", true);
    printShare(results, "BM_Recompile_Generated50", "a generated graph of 50 compositors", false);
    delete world;
    delete game;
    benchmark::Shutdown();
    return 0;
}
