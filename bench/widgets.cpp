// Widget tree costs, in one run, for about 1,000 skinned widgets in nested layouts (a column of
// 25 rows, each of 8 flowing cells holding 4 leaves):
// - pointer moves through gui::Root::mouseEvent (hit test, hover changes, move events) against
//   a brute-force scan of every widget's absolute rectangle for the topmost one under the
//   pointer;
// - a root resize that lays out the whole tree;
// - a frame of the whole tree: draw calls and vertices, and the time of draw and flush.
// Needs an X display (scripts/bench provides Xvfb); prints the ratio at the end.

#include <gui/layout.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/widget.h>

#include <base/framebuffer.h>
#include <base/game.h>
#include <base/opengl.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 1280, H = 1024;

struct Tree {
    std::unique_ptr<base::FrameBuffer> target;
    std::unique_ptr<gui::Root> root;
    std::vector<gui::Widget*> all; // in drawing order
    std::vector<Point> path;

    Tree() {
        target = std::make_unique<base::FrameBuffer>(W, H, base::Texture::RGBA8, base::Texture::NONE);
        root = std::make_unique<gui::Root>(W, H);
        gui::Skin* skin = root->getRenderer()->createDefaultSkin(0xFF808080u, 0xFF303030u).release();
        root->addSkin("default", skin);
        auto make = [&](gui::Widget* parent, const Rect& r, const char* anchor) {
            auto* w = new gui::Widget(r, skin);
            w->setAnchor(anchor);
            parent->add(w);
            return w;
        };
        gui::Widget* column = make(root->getRootWidget(), Rect(0, 0, W, H), "lrtb");
        column->suspendLayout();
        column->setLayout(new gui::VerticalLayout(4, 2));
        for (int r = 0; r < 25; ++r) {
            gui::Widget* row = make(column, Rect(0, 0, 10, 30), "tb");
            row->suspendLayout();
            row->setLayout(new gui::HorizontalLayout(2, 2));
            for (int c = 0; c < 8; ++c) {
                gui::Widget* cell = make(row, Rect(0, 0, 10, 10), "lr");
                cell->suspendLayout();
                cell->setLayout(new gui::FlowLayout(2, 2));
                for (int l = 0; l < 4; ++l) make(cell, Rect(0, 0, 30, 14), "lt");
                cell->resumeLayout(false);
            }
            row->resumeLayout(false);
        }
        column->resumeLayout(true);
        collect(root->getRootWidget());
        // Deterministic pointer path: mostly short moves, some jumps across the screen.
        unsigned state = 12345;
        Point p(W / 2, H / 2);
        for (int i = 0; i < 1024; ++i) {
            state = state * 1103515245u + 12345u;
            const int r = static_cast<int>((state >> 8) & 0xFFFF);
            if (i % 16 == 0)
                p = Point(r % W, (r * 7) % H);
            else
                p = Point((p.x + r % 23 - 11 + W) % W, (p.y + (r >> 5) % 23 - 11 + H) % H);
            path.push_back(p);
        }
    }
    void collect(gui::Widget* w) {
        for (gui::Widget* c : *w) {
            all.push_back(c);
            collect(c);
        }
    }
};

Tree& tree() {
    static Tree* t = new Tree();
    return *t;
}

void BM_RootMouseEvent(benchmark::State& state) {
    Tree& t = tree();
    size_t i = 0;
    for (auto _ : state) {
        t.root->mouseEvent(t.path[i], 0, 0);
        i = (i + 1) % t.path.size();
    }
    benchmark::DoNotOptimize(t.root->getHoveredWidget());
    state.counters["widgets"] = static_cast<double>(t.all.size());
}
BENCHMARK(BM_RootMouseEvent);

// The peer: every widget's absolute rectangle tested, the last one in drawing order wins.
void BM_BruteForceScan(benchmark::State& state) {
    Tree& t = tree();
    size_t i = 0;
    for (auto _ : state) {
        const Point p = t.path[i];
        gui::Widget* hit = nullptr;
        for (gui::Widget* w : t.all) {
            const Rect r = w->getAbsoluteRect();
            if (p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height) hit = w;
        }
        benchmark::DoNotOptimize(hit);
        i = (i + 1) % t.path.size();
    }
}
BENCHMARK(BM_BruteForceScan);

void BM_RootResize(benchmark::State& state) {
    Tree& t = tree();
    bool big = false;
    for (auto _ : state) {
        t.root->resize(big ? Point(W, H) : Point(W - 280, H - 224));
        big = !big;
    }
    t.root->resize(W, H);
}
BENCHMARK(BM_RootResize)->Unit(benchmark::kMicrosecond);

// Manual time: the tree's draw and the renderer's flush with glFinish.
void BM_DrawTree(benchmark::State& state) {
    Tree& t = tree();
    t.target->bind();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        t.root->draw(Point(W, H));
        glFinish();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["draws"] = t.root->getRenderer()->getLastFrameStats().draws;
    state.counters["vertices"] = t.root->getRenderer()->getLastFrameStats().vertices;
}
BENCHMARK(BM_DrawTree)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(W, H, 32, false, 60, 0));
    if (!game || !base::Game::getWindow()) {
        printf("Error: no window for the widget benchmark\n");
        return 1;
    }
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    printf("\nFigures (%zu widgets):\n", tree().all.size());
    const bench::Result* ours = results.find("BM_RootMouseEvent");
    const bench::Result* scan = results.find("BM_BruteForceScan");
    if (ours && scan && ours->last().realTime > 0)
        printf("  pointer move: brute-force scan / Root::mouseEvent: %.2f (%.0f %s against %.0f %s)\n",
               scan->last().realTime / ours->last().realTime, scan->last().realTime, scan->unit.c_str(),
               ours->last().realTime, ours->unit.c_str());
    if (const bench::Result* resize = results.find("BM_RootResize"))
        printf("  root resize laying out the tree: %.1f %s\n", resize->last().realTime, resize->unit.c_str());
    if (const bench::Result* draw = results.find("BM_DrawTree")) {
        const bench::Figures& f = draw->last();
        printf("  frame of the tree: %g draw calls, %g vertices, %.1f %s\n", f.counter("draws"),
               f.counter("vertices"), f.realTime, draw->unit.c_str());
    }
    tree().root.reset();
    return 0;
}
