// Reading dialogue files of 100,000 lines beside reading the same file's lines with
// std::getline alone, in one run: a generated file (argument 0: openers, answers and replies
// three deep, one line in eight with a condition, one in sixteen with an effect, one reply in
// ten a shared one) and the game's own files of data/dialogue/ repeated (argument 1, their
// shared numbers moved on with each copy so that no copy changes another's lines). The reader's side is
// loadDialogue's work without its one "Loading" line: the core's file read, then the nodes;
// freeing the nodes afterwards is left out of the time (BM_FreeDialogue measures it alone).
// Prints the ratio's range over the repetitions at the end.

#include <audio/audio.h>
#include <base/file.h>
#include <base/input.h>
#include <game/dialogue.h>
#include <game/object.h>
#include <gui/label.h>
#include <gui/widget.h>

#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <unistd.h>

void audio::log(const char*) {}

namespace {

constexpr int LINES = 100000;

std::string tempPath(const char* what) {
    return (std::filesystem::temp_directory_path() /
            ("bench_dialogue_" + std::string(what) + "_" + std::to_string(getpid()) + ".txt"))
        .string();
}

const std::string& generatedPath() {
    static const std::string p = [] {
        const std::string file = tempPath("generated");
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

// Where the shared number after a line's speaker stands: [digits, end), empty when none.
std::pair<size_t, size_t> sharedNumber(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return {0, 0};
    size_t digits = colon + 1;
    while (digits < line.size() && line[digits] == ' ') ++digits;
    size_t end = digits;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
    return {digits, end};
}

const std::string& gamePath() {
    static const std::string p = [] {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(PROJECT_DIR "/data/dialogue"))
            if (e.path().extension() == ".txt") files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> texts;
        int largest = 0;
        for (const std::string& f : files) {
            std::ifstream in(f);
            texts.emplace_back();
            for (std::string line; std::getline(in, line);) {
                const auto [digits, end] = sharedNumber(line);
                if (end != digits) largest = std::max(largest, std::stoi(line.substr(digits, end - digits)));
                texts.back().push_back(line);
            }
        }
        // Each copy's numbers above the one before's, and all within the reader's range while
        // the files' own numbers are small.
        const int step = largest + 1;
        const std::string file = tempPath("game");
        std::ofstream out(file);
        int lines = 0, copy = 0;
        while (lines < LINES && !texts.empty()) {
            for (const auto& text : texts) {
                const int offset = step * copy++;
                for (const std::string& line : text) {
                    // "npc:3" in copy k becomes "npc:(3 + step k)".
                    const auto [digits, end] = sharedNumber(line);
                    if (end != digits)
                        out << line.substr(0, digits) << std::stoi(line.substr(digits, end - digits)) + offset
                            << line.substr(end) << '\n';
                    else
                        out << line << '\n';
                    if (++lines == LINES) break;
                }
                if (lines == LINES) break;
            }
        }
        return file;
    }();
    return p;
}

const std::string& path(int64_t which) {
    return which == 0 ? generatedPath() : gamePath();
}

void BM_ReadDialogue(benchmark::State& state) {
    const std::string& file = path(state.range(0));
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
BENCHMARK(BM_ReadDialogue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Letting go of what BM_ReadDialogue read, on its own (the reading is left out).
void BM_FreeDialogue(benchmark::State& state) {
    const std::string& file = path(state.range(0));
    size_t size = 0;
    std::unique_ptr<char[]> text = base::readFile(file.c_str(), &size);
    for (auto _ : state) {
        state.PauseTiming();
        script::Value lines = readDialogue(text.get(), size, file.c_str());
        state.ResumeTiming();
        lines = script::Value();
        script::Value::collectCycles();
    }
}
BENCHMARK(BM_FreeDialogue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Getline(benchmark::State& state) {
    const std::string& file = path(state.range(0));
    for (auto _ : state) {
        std::ifstream in(file);
        std::string line;
        size_t count = 0;
        while (std::getline(in, line)) count += line.size() > 0;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_Getline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One press of E: the view chooses among N openers, each with a condition, while the other
// party's data holds the whole dialogue (as in the game), on a panel of bare labels.
void BM_StartConversation(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < n; ++i) text += "npc: line [me.health > 1]\n";
    const script::Value lines = readDialogue(text.data(), text.size(), "bench");
    gui::Widget panel(Rect(0, 0, 100, 100), nullptr);
    auto* label = new gui::Label(Rect(0, 0, 10, 10), nullptr);
    label->setName("text");
    panel.add(label);
    panel.add(new gui::Widget(Rect(0, 0, 10, 10), nullptr));
    panel.add(new gui::Label(Rect(0, 0, 10, 10), nullptr));
    base::Input input;
    DialogueView view(&panel, &input);
    Object player(script::Value(), "player"), npc(script::Value(), "npc");
    player.getData()["health"] = 100;
    npc.getData()["dialogue"] = lines;
    for (auto _ : state) {
        if (!view.start(lines, &player, &npc)) state.SkipWithError("no line");
        view.end();
    }
}
BENCHMARK(BM_StartConversation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays in the heap between runs, as in a long-running program, so that no
    // read pays for the page faults of a heap that grows afresh each time. Blocks up to the
    // largest threshold glibc takes (32 MiB; a larger value is refused and changes nothing),
    // the whole file's text among them, come from the heap rather than a mapping of their own.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    constexpr int largestMmapThreshold = 32 << 20;
    if (!mallopt(M_MMAP_THRESHOLD, largestMmapThreshold))
        printf("Warning: the heap refused an mmap threshold of %d bytes\n", largestMmapThreshold);
    benchmark::Initialize(&argc, argv);
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    std::filesystem::remove(generatedPath());
    std::filesystem::remove(gamePath());

    printf("\nFigures (%d lines)\n", LINES);
    for (const int which : {0, 1}) {
        std::string arg = "/";
        arg += std::to_string(which);
        const bench::Result* ours = results.find("BM_ReadDialogue" + arg);
        const bench::Result* peer = results.find("BM_Getline" + arg);
        if (!ours || !peer || ours->runs.empty() || ours->runs.size() != peer->runs.size()) continue;
        double low = 1e30, high = 0;
        for (size_t i = 0; i < ours->runs.size(); ++i) {
            const double r = ours->runs[i].realTime / peer->runs[i].realTime;
            low = std::min(low, r);
            high = std::max(high, r);
        }
        printf("  %s: dialogue reader / std::getline: %.2f to %.2f over %zu runs (goal: under 3) - %s\n",
               which == 0 ? "generated file" : "the game's files repeated", low, high, ours->runs.size(),
               high < 3 ? "met" : "not met");
    }
    return 0;
}
