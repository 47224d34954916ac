// Reading a generated dialogue file of 100,000 lines (openers, answers and replies three deep,
// one line in eight with a condition, one in sixteen with an effect, one reply in ten a shared one) beside
// reading the same file's lines with std::getline alone, in one run. The reader's side is
// loadDialogue's work without its one "Loading" line: the core's file read, then the nodes;
// freeing the nodes afterwards is left out of the time.
// Prints the ratio's range over the repetitions at the end.

#include <audio/audio.h>
#include <base/file.h>
#include <game/dialogue.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

void audio::log(const char*) {}

namespace {

constexpr int LINES = 100000;

const std::string& path() {
    static const std::string p = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / ("bench_dialogue_" + std::to_string(getpid()) + ".txt"))
                .string();
        std::ofstream out(file);
        for (int i = 0; i < LINES; ++i) {
            const int depth = i % 4 == 0 ? 0 : i % 4 == 3 ? 2 : 1;
            out << std::string(static_cast<size_t>(depth), '\t') << (depth == 1 ? "me:" : "npc:");
            // Replies shared between answers: the first appearance gives the text.
            const int shared = depth == 2 && i % 40 == 3 ? (i / 40) % 500 + 1 : 0;
            if (shared) out << shared;
            if (!shared || i / 40 < 500)
                out << " Line " << i << " of the generated talk, long enough to read like a sentence.";
            if (i % 8 == 1) out << " [me.health > " << i % 100 << "]";
            if (i % 16 == 2) out << (i % 8 == 1 ? "" : " []") << "[npc.ai = \"follow\"]";
            out << '\n';
        }
        return file;
    }();
    return p;
}

void BM_ReadDialogue(benchmark::State& state) {
    const std::string& file = path();
    for (auto _ : state) {
        script::Value lines;
        {
            size_t size = 0;
            std::unique_ptr<char[]> text = base::readFile(file.c_str(), &size);
            lines = readDialogue(text.get(), size, file.c_str());
        }
        benchmark::DoNotOptimize(lines.size());
        // The game keeps what it read: letting go of the tree is not part of reading it.
        state.PauseTiming();
        lines = script::Value();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadDialogue)->Unit(benchmark::kMillisecond);

void BM_Getline(benchmark::State& state) {
    const std::string& file = path();
    for (auto _ : state) {
        std::ifstream in(file);
        std::string line;
        size_t count = 0;
        while (std::getline(in, line)) count += line.size() > 0;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_Getline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    std::filesystem::remove(path());

    const bench::Result* ours = results.find("BM_ReadDialogue");
    const bench::Result* peer = results.find("BM_Getline");
    if (ours && peer && !ours->runs.empty() && ours->runs.size() == peer->runs.size()) {
        double low = 1e30, high = 0;
        for (size_t i = 0; i < ours->runs.size(); ++i) {
            const double r = ours->runs[i].realTime / peer->runs[i].realTime;
            low = std::min(low, r);
            high = std::max(high, r);
        }
        printf("\nFigures (%d lines)\n  dialogue reader / std::getline: %.2f to %.2f over %zu runs (goal: "
               "under 3) - %s\n",
               LINES, low, high, ours->runs.size(), high < 3 ? "met" : "not met");
    }
    return 0;
}
