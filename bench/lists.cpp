// List costs, in one run:
// - a frame of a list box and of a tree view holding 100 and 100,000 items (the tree as 100
//   collapsed nodes of 1,000 children, and as one expanded node of them all, its rows rebuilt
//   every frame): only the rows in view should cost, so the ratios of the large to the small
//   frames should stay under 1.5;
// - gui::ItemList::sort of 100,000 random texts against std::sort of the same strings.
// Needs an X display (scripts/bench provides Xvfb); prints the ratios at the end.

#include <gui/itemlist.h>
#include <gui/listbox.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/treeview.h>

#include <base/framebuffer.h>
#include <base/game.h>
#include <base/opengl.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 640, H = 480;

struct Scene {
    std::unique_ptr<base::FrameBuffer> target;
    std::unique_ptr<gui::Root> root;

    Scene() {
        target = std::make_unique<base::FrameBuffer>(W, H, base::Texture::RGBA8, base::Texture::NONE);
        root = std::make_unique<gui::Root>(W, H);
        root->addSkin("default", root->getRenderer()->createDefaultSkin(0xFF808080u, 0xFF303030u).release());
        root->loadString("<gui><template name='list' class='Listbox' rect='0 0 200 200'>"
                         "<widget name='_text' rect='0 0 200 20'/></template>"
                         "<template name='tree' class='TreeView' rect='0 0 200 200'>"
                         "<widget name='_expand' rect='2 2 16 16'/></template></gui>");
    }
    // A list box of n items alone on the root widget.
    gui::Listbox* list(int n) {
        root->getRootWidget()->clear();
        auto* l = gui::Widget::cast<gui::Listbox>(root->loadString("<gui><widget template='list'/></gui>"));
        for (int i = 0; i < n; ++i) l->addItem(("item " + std::to_string(i)).c_str());
        return l;
    }
    // A tree view of `top` nodes of `each` collapsed children.
    gui::TreeView* tree(int top, int each) {
        root->getRootWidget()->clear();
        auto* t = gui::Widget::cast<gui::TreeView>(
            root->loadString("<gui><widget template='tree' hideroot='1'/></gui>"));
        for (int i = 0; i < top; ++i) {
            gui::TreeNode* n = t->getRootNode()->add(("node " + std::to_string(i)).c_str());
            for (int j = 0; j < each; ++j) n->add(("leaf " + std::to_string(j)).c_str());
        }
        return t;
    }
    void frame(benchmark::State& state) {
        const auto start = std::chrono::steady_clock::now();
        root->draw(Point(W, H));
        glFinish();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
};

Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

void BM_ListboxFrame(benchmark::State& state) {
    Scene& s = scene();
    s.target->bind();
    gui::Listbox* l = s.list(static_cast<int>(state.range(0)));
    for (auto _ : state) s.frame(state);
    benchmark::DoNotOptimize(l);
    state.counters["draws"] = s.root->getRenderer()->getLastFrameStats().draws;
}
BENCHMARK(BM_ListboxFrame)->Arg(100)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_TreeViewFrame(benchmark::State& state) {
    Scene& s = scene();
    s.target->bind();
    const int n = static_cast<int>(state.range(0));
    gui::TreeView* t = n <= 100 ? s.tree(n, 0) : s.tree(100, n / 100);
    for (auto _ : state) {
        t->setSize(t->getSize()); // rows rebuilt in the frame
        s.frame(state);
    }
    state.counters["rows"] = static_cast<double>(t->getRowNodes().size());
}
BENCHMARK(BM_TreeViewFrame)->Arg(100)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One expanded node holding all the items, scrolled to the top: a frame should cost the rows in
// view, not the children below them.
void BM_TreeViewExpandedFrame(benchmark::State& state) {
    Scene& s = scene();
    s.target->bind();
    gui::TreeView* t = s.tree(1, static_cast<int>(state.range(0)));
    t->getRootNode()->getChild(0)->expand(true);
    for (auto _ : state) {
        t->setSize(t->getSize()); // rows rebuilt in the frame
        s.frame(state);
    }
    state.counters["rows"] = static_cast<double>(t->getRowNodes().size());
}
BENCHMARK(BM_TreeViewExpandedFrame)->Arg(100)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::vector<std::string> texts() {
    std::vector<std::string> out;
    unsigned state = 777;
    for (int i = 0; i < 100000; ++i) {
        std::string s(4 + i % 12, ' ');
        for (char& c : s) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(32 + (state >> 16) % 224);
        }
        out.push_back(s);
    }
    return out;
}

void BM_ItemListSort(benchmark::State& state) {
    const std::vector<std::string> t = texts();
    for (auto _ : state) {
        gui::ItemList l;
        for (const std::string& s : t) l.addItem(s.c_str());
        const auto start = std::chrono::steady_clock::now();
        l.sort(0);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(l.getItemText(0));
    }
}
BENCHMARK(BM_ItemListSort)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer: the same texts as standard strings.
void BM_StdSortStrings(benchmark::State& state) {
    const std::vector<std::string> t = texts();
    for (auto _ : state) {
        std::vector<std::string> v = t;
        const auto start = std::chrono::steady_clock::now();
        std::sort(v.begin(), v.end());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSortStrings)->UseManualTime()->Unit(benchmark::kMillisecond);

void ratio(const bench::Results& results, const char* name, const char* what) {
    const bench::Result* small = results.find(std::string(name) + "/100");
    const bench::Result* large = results.find(std::string(name) + "/100000");
    if (small && large && small->last().realTime > 0)
        printf("  %s frame, 100,000 / 100 items: %.2f (%.1f %s against %.1f %s; goal under 1.5)\n", what,
               large->last().realTime / small->last().realTime, large->last().realTime, large->unit.c_str(),
               small->last().realTime, small->unit.c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(W, H, 32, false, 60, 0));
    if (!game || !base::Game::getWindow()) {
        printf("Error: no window for the list benchmark\n");
        return 1;
    }
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    printf("\nFigures:\n");
    ratio(results, "BM_ListboxFrame", "list box");
    ratio(results, "BM_TreeViewFrame", "tree view");
    ratio(results, "BM_TreeViewExpandedFrame", "tree view, one expanded node");
    const bench::Result* ours = results.find("BM_ItemListSort");
    const bench::Result* peer = results.find("BM_StdSortStrings");
    if (ours && peer && peer->last().realTime > 0)
        printf("  sort of 100,000 texts: ItemList::sort / std::sort of strings: %.2f (%.1f %s against %.1f "
               "%s)\n",
               ours->last().realTime / peer->last().realTime, ours->last().realTime, ours->unit.c_str(),
               peer->last().realTime, peer->unit.c_str());
    if (ours && peer && !ours->runs.empty()) {
        // The goal's form: std::sort time over ours, with its range over the runs taken pairwise.
        const size_t n = std::min(ours->runs.size(), peer->runs.size());
        double low = 0, high = 0;
        for (size_t i = 0; i < n; ++i) {
            const double r = peer->runs[i].realTime / ours->runs[i].realTime;
            if (i == 0 || r < low) low = r;
            if (i == 0 || r > high) high = r;
        }
        printf("  sort, std::sort / ItemList::sort: %.2f, runs %.2f-%.2f (goal at least 1.0: %s)\n",
               peer->typical().realTime / ours->typical().realTime, low, high,
               low >= 1.0 ? "met" : "not met");
    }
    scene().root.reset();
    return 0;
}
