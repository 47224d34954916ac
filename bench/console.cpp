// Printing through the console's capture against plain full buffering, in one run: 80-byte
// lines to a discarded standard output, the console taking what the buffer holds with an
// update every 60 lines, the peer an 8192-byte fully buffered standard output and nothing
// else. Needs an X display for the console's renderer (scripts/bench provides Xvfb); prints
// the ratio of the medians of five repetitions at the end.

#include <console/console.h>

#include <base/game.h>
#include <base/window.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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

// Keeps the time per iteration of each repetition; the ratio is of the medians.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) {
        std::vector<double>& t = times[name];
        if (t.empty()) return 0;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<base::Game> game(base::Game::create(1280, 1024, 32, false, 60, 0));
    if (!game || !base::Game::getWindow() || !base::Game::getWindow()->isGLReady()) {
        printf("Error: no window for the console benchmark\n");
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double console = collector.median("BM_ConsoleCapture");
    const double plain = collector.median("BM_FullBuffering");
    if (console > 0 && plain > 0) {
        printf("\nRatio of the medians:\n  console capture / full buffering, %d lines of 80 bytes an update: "
               "%.2f\n",
               linesPerUpdate, console / plain);
    }
    benchmark::Shutdown();
    return 0;
}
