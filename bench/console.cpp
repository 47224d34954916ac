// Printing through the console's capture against plain full buffering, in one run: 80-byte
// lines to a discarded standard output, the console taking what the buffer holds with an
// update every 60 lines, the peer an 8192-byte fully buffered standard output and nothing
// else. Needs an X display for the console's renderer (scripts/bench provides Xvfb); prints
// the ratio of the medians of five repetitions at the end.

#include <console/console.h>

#include <base/game.h>
#include <base/window.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int linesPerUpdate = 60;

// A line of 79 characters and its line feed.
constexpr char line[] = "0123456789 the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklm";
static_assert(sizeof line == 80);

// Standard output goes to /dev/null while it lives.
class Discarded {
public:
    Discarded() : m_saved(dup(1)) {
        fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Discarded() {
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

void BM_ConsoleCapture(benchmark::State& state) {
    Console console(nullptr, Point(1280, 400), 32);
    {
        Discarded discarded;
        for (auto _ : state) {
            for (int i = 0; i < linesPerUpdate; ++i) printf("%s\n", line);
            console.update();
        }
    }
    state.SetBytesProcessed(state.iterations() * linesPerUpdate * 80);
    benchmark::DoNotOptimize(console.getOutput().get(0).c_str());
}
BENCHMARK(BM_ConsoleCapture)->Repetitions(5);

void BM_FullBuffering(benchmark::State& state) {
    static char buffer[8192];
    fflush(stdout);
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    {
        Discarded discarded;
        for (auto _ : state) {
            for (int i = 0; i < linesPerUpdate; ++i) printf("%s\n", line);
        }
    }
    state.SetBytesProcessed(state.iterations() * linesPerUpdate * 80);
    setvbuf(stdout, nullptr, _IONBF, 0);
}
BENCHMARK(BM_FullBuffering)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(1280, 1024, 32, false, 60, 0));
    if (!game || !base::Game::getWindow() || !base::Game::getWindow()->isGLReady()) {
        printf("Error: no window for the console benchmark\n");
        return 1;
    }
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    // The ratio is of the medians of the repetitions' times per iteration.
    const auto median = [&](const char* name) {
        const bench::Result* r = results.find(name);
        return r ? r->medianRealTime() : 0.0;
    };
    const double console = median("BM_ConsoleCapture");
    const double plain = median("BM_FullBuffering");
    if (console > 0 && plain > 0) {
        printf("\nRatio of the medians:\n  console capture / full buffering, %d lines of 80 bytes an update: "
               "%.2f\n",
               linesPerUpdate, console / plain);
    }
    benchmark::Shutdown();
    return 0;
}
