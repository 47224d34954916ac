// Lookups and inserts of base::HashMap<int> against std::unordered_map<std::string, int>
// with a transparent hash (lookups take the C string as it is, without a temporary
// std::string) and against absl::flat_hash_map<std::string, int>, on the same C-string
// keys. After the table the ratios peer time / ours are printed for each operation and
// size (above 1: ours is faster).

#include <base/hashmap.h>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>
#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const int kSizes[] = {100, 10000, 1000000};

// Identifier-like names of 6 to 20 letters, digits and underscores, all distinct; the
// same seed gives the same keys in every run.
struct Keys {
    std::vector<std::string> text;
    std::vector<const char*> inserted; // insertion order
    std::vector<const char*> looked;   // another order for lookups
};

const Keys& keys(int n) {
    static std::map<int, Keys> cache;
    Keys& k = cache[n];
    if (!k.text.empty()) return k;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    std::mt19937 rng(12345u + static_cast<unsigned>(n));
    std::uniform_int_distribution<int> length(6, 20), letter(0, sizeof alphabet - 2);
    std::unordered_map<std::string, int> seen;
    while (static_cast<int>(k.text.size()) < n) {
        std::string s(static_cast<size_t>(length(rng)), ' ');
        for (char& c : s) c = alphabet[letter(rng)];
        if (seen.emplace(s, 0).second) k.text.push_back(std::move(s));
    }
    for (const auto& s : k.text) k.inserted.push_back(s.c_str());
    k.looked = k.inserted;
    std::shuffle(k.looked.begin(), k.looked.end(), rng);
    return k;
}

struct Ours {
    base::HashMap<int> map;
    void insert(const char* key, int v) { map[key] = v; }
    int lookup(const char* key) const {
        auto it = map.find(key);
        return it == map.end() ? -1 : it->value;
    }
};

struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct Standard {
    std::unordered_map<std::string, int, TransparentHash, std::equal_to<>> map;
    void insert(const char* key, int v) { map.try_emplace(key).first->second = v; }
    int lookup(const char* key) const {
        auto it = map.find(std::string_view(key));
        return it == map.end() ? -1 : it->second;
    }
};

// Its default hash and equality of std::string keys take a string_view as they are.
struct Absl {
    absl::flat_hash_map<std::string, int> map;
    void insert(const char* key, int v) { map[absl::string_view(key)] = v; }
    int lookup(const char* key) const {
        auto it = map.find(absl::string_view(key));
        return it == map.end() ? -1 : it->second;
    }
};

struct Impl {
    const char* name;
    void (*insert)(benchmark::State&, int);
    void (*lookup)(benchmark::State&, int);
};

// Building a map of all keys from empty; the map's destruction is not timed.
template <class Map>
void insertAll(benchmark::State& state, int n) {
    const Keys& k = keys(n);
    for (auto _ : state) {
        auto* m = new Map;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) m->insert(k.inserted[i], i);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        delete m;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Finding every key once, in an order unrelated to insertion.
template <class Map>
void lookupAll(benchmark::State& state, int n) {
    const Keys& k = keys(n);
    Map m;
    for (int i = 0; i < n; ++i) m.insert(k.inserted[i], i);
    for (auto _ : state) {
        long sum = 0;
        for (const char* key : k.looked) sum += m.lookup(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

std::string benchName(const char* op, const char* impl, int n) {
    return std::string(op) + "/" + impl + "/" + std::to_string(n);
}

} // namespace

int main(int argc, char** argv) {
    if (base::hashMapChecks)
        printf("Warning: ENGINE_HASHMAP_CHECKS is on, so the hash map checks its consistency after every "
               "change; run scripts/bench for meaningful figures\n");
    // Freed memory stays in the heap between runs, as in a long-running program, so that no
    // map pays for the page faults of a heap or a table mapping that grows afresh each time.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const Impl impls[] = {
        {"HashMap", insertAll<Ours>, lookupAll<Ours>},
        {"unordered_map", insertAll<Standard>, lookupAll<Standard>},
        {"flat_hash_map", insertAll<Absl>, lookupAll<Absl>},
    };
    for (int n : kSizes) {
        for (const Impl& impl : impls) {
            benchmark::RegisterBenchmark(benchName("insert", impl.name, n).c_str(), [n, f = impl.insert](
                                                                                        benchmark::State& s) {
                f(s, n);
            })->UseManualTime();
        }
        for (const Impl& impl : impls) {
            benchmark::RegisterBenchmark(benchName("lookup", impl.name, n).c_str(),
                                         [n, f = impl.lookup](benchmark::State& s) { f(s, n); });
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    printf("\nPeer time / HashMap time (above 1: HashMap is faster)\n");
    printf("%-8s %14s %14s %14s %14s\n", "keys", "insert/std", "insert/absl", "lookup/std", "lookup/absl");
    for (int n : kSizes) {
        printf("%-8d", n);
        for (const char* op : {"insert", "lookup"}) {
            for (const char* peer : {"unordered_map", "flat_hash_map"}) {
                // With repetitions the mean stands for the run.
                const bench::Result* ours = results.find(benchName(op, "HashMap", n));
                const bench::Result* other = results.find(benchName(op, peer, n));
                if (!ours || !other || ours->typical().realTime <= 0) {
                    printf(" %14s", "-");
                } else {
                    printf(" %14.2f", other->typical().realTime / ours->typical().realTime);
                }
            }
        }
        printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
