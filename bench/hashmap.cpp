// Lookups and inserts of base::HashMap<int> against std::unordered_map<std::string, int>
// with a transparent hash (lookups take the C string as it is, without a temporary
// std::string) and against absl::flat_hash_map<std::string, int>, on the same C-string
// keys. After the table the ratios peer time / ours are printed for each operation and
// size (above 1: ours is faster).
//
// Beside the hits, against absl: misses (keys of the same kind that were not inserted), and
// hits and misses on real identifiers, which tools/extract_identifiers.py writes into the
// build: the project's own and those of the system's header tree; all of them, joined in
// pairs ("name.other") past their count; a miss is an inserted name with a digit after it.
// For the header tree's misses, hashing alone is timed too: the hash our lookups take against
// absl's length and hash of the key. Longer keys: the paths of the header tree's files, hits and misses.

#include <base/file.h>
#include <base/hashmap.h>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>
#include <benchmark/benchmark.h>

#include "results.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

const int kSizes[] = {100, 10000, 1000000};
const int kHeaderSizes[] = {10000, 1000000};

// Identifier-like names of 6 to 20 letters, digits and underscores, all distinct; the
// same seed gives the same keys in every run.
struct Keys {
    std::vector<std::string> text;
    std::vector<const char*> inserted; // insertion order
    std::vector<const char*> looked;   // another order for lookups
    std::vector<std::string> missText;
    std::vector<const char*> missed; // as many keys that are not inserted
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
    while (static_cast<int>(k.missText.size()) < n) {
        std::string s(static_cast<size_t>(length(rng)), ' ');
        for (char& c : s) c = alphabet[letter(rng)];
        if (seen.emplace(s, 0).second) k.missText.push_back(std::move(s));
    }
    for (const auto& s : k.missText) k.missed.push_back(s.c_str());
    return k;
}

std::vector<std::string> readIdentifiers(const char* path) {
    std::vector<std::string> out;
    size_t size = 0;
    const std::unique_ptr<char[]> text = base::readFile(path, &size);
    if (!text) return out;
    for (const char *p = text.get(), *end = p + size; p < end;) {
        const char* line = p;
        while (p < end && *p != '\n') ++p;
        if (p > line) out.emplace_back(line, p);
        ++p;
    }
    return out;
}

const std::vector<std::string>& identifiers() {
    static const std::vector<std::string> names = readIdentifiers(IDENTIFIERS_FILE);
    return names;
}

const std::vector<std::string>& headerIdentifiers() {
    static const std::vector<std::string> names = readIdentifiers(HEADER_IDENTIFIERS_FILE);
    return names;
}

// The paths of the files in the header tree, in order.
const std::vector<std::string>& headerPaths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        std::error_code error;
        namespace fs = std::filesystem;
        for (fs::recursive_directory_iterator it(HEADER_TREE, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_regular_file(error)) out.push_back(it->path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return paths;
}

// n identifier keys of the set, the same in every run; all of them for 0.
const Keys& identifierKeys(const std::vector<std::string>& names, int n) {
    static std::map<std::pair<const void*, int>, Keys> cache;
    Keys& k = cache[{&names, n}];
    if (!k.text.empty()) return k;
    if (n == 0) n = static_cast<int>(names.size());
    const size_t m = names.size();
    std::unordered_map<std::string, int> seen;
    for (size_t i = 0; static_cast<int>(k.text.size()) < n; ++i) {
        std::string s = i < m ? names[i] : names[i % m] + "." + names[(i / m - 1 + (i % m) * 7919) % m];
        if (seen.emplace(s, 0).second) k.text.push_back(std::move(s));
    }
    for (const std::string& s : k.text) {
        for (char d = '2'; d <= '9'; ++d) {
            if (seen.emplace(s + d, 0).second) {
                k.missText.push_back(s + d);
                break;
            }
        }
    }
    for (const auto& s : k.text) k.inserted.push_back(s.c_str());
    for (const auto& s : k.missText) k.missed.push_back(s.c_str());
    std::mt19937 rng(777u + static_cast<unsigned>(n));
    k.looked = k.inserted;
    std::shuffle(k.looked.begin(), k.looked.end(), rng);
    std::shuffle(k.missed.begin(), k.missed.end(), rng);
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
    void (*probe)(benchmark::State&, const Keys&, bool);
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

// Every miss, or every hit in shuffled order, once over a map of all keys of the set.
template <class Map>
void probeAll(benchmark::State& state, const Keys& k, bool misses) {
    Map m;
    for (size_t i = 0; i < k.inserted.size(); ++i) m.insert(k.inserted[i], static_cast<int>(i));
    const std::vector<const char*>& probes = misses ? k.missed : k.looked;
    for (auto _ : state) {
        long sum = 0;
        for (const char* key : probes) sum += m.lookup(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}

// Hashing alone, over the misses of a set: the hash our lookups take, and absl's length and
// hash of the key.
void hashOurs(benchmark::State& state, const Keys& k) {
    for (auto _ : state) {
        uint32_t sum = 0;
        for (const char* key : k.missed) sum += base::HashMap<int>::lookupHash(key);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.missed.size()));
}

void hashAbsl(benchmark::State& state, const Keys& k) {
    for (auto _ : state) {
        size_t sum = 0;
        for (const char* key : k.missed) sum += absl::Hash<absl::string_view>()(absl::string_view(key));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.missed.size()));
}

std::string benchName(const char* op, const char* impl, int n) {
    return std::string(op) + "/" + impl + "/" + (n ? std::to_string(n) : "all");
}

// absl's CPU time over ours for a probe benchmark: the mean and the range over the
// repetitions, paired in order.
void printRatio(const bench::Results& results, const char* op, int n) {
    const bench::Result* ours = results.find(benchName(op, "HashMap", n));
    const bench::Result* other = results.find(benchName(op, "flat_hash_map", n));
    if (!ours || !other || ours->typical().cpuTime <= 0) {
        printf(" %22s", "-");
        return;
    }
    double lo = 1e30, hi = 0;
    const size_t runs = std::min(ours->runs.size(), other->runs.size());
    for (size_t i = 0; i < runs; ++i) {
        lo = std::min(lo, other->runs[i].cpuTime / ours->runs[i].cpuTime);
        hi = std::max(hi, other->runs[i].cpuTime / ours->runs[i].cpuTime);
    }
    char cell[64];
    snprintf(cell, sizeof cell, "%.2f (%.2f-%.2f)", other->typical().cpuTime / ours->typical().cpuTime, lo,
             hi);
    printf(" %22s", cell);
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
        {"HashMap", insertAll<Ours>, lookupAll<Ours>, probeAll<Ours>},
        {"unordered_map", insertAll<Standard>, lookupAll<Standard>, probeAll<Standard>},
        {"flat_hash_map", insertAll<Absl>, lookupAll<Absl>, probeAll<Absl>},
    };
    for (const char* path : {IDENTIFIERS_FILE, HEADER_IDENTIFIERS_FILE}) {
        if (readIdentifiers(path).empty()) {
            printf("Error: no identifiers in %s (written by tools/extract_identifiers.py)\n", path);
            return 1;
        }
    }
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
        for (const Impl& impl : {impls[0], impls[2]}) {
            const auto f = impl.probe;
            benchmark::RegisterBenchmark(benchName("miss", impl.name, n).c_str(),
                                         [n, f](benchmark::State& s) { f(s, keys(n), true); });
            benchmark::RegisterBenchmark(
                benchName("ident", impl.name, n).c_str(),
                [n, f](benchmark::State& s) { f(s, identifierKeys(identifiers(), n), false); });
            benchmark::RegisterBenchmark(
                benchName("identmiss", impl.name, n).c_str(),
                [n, f](benchmark::State& s) { f(s, identifierKeys(identifiers(), n), true); });
        }
    }
    // The header tree's identifiers: misses over maps of 10k and 1M of them, hits on all of
    // them and on all the project's.
    for (int n : kHeaderSizes) {
        for (const Impl& impl : {impls[0], impls[2]}) {
            const auto f = impl.probe;
            benchmark::RegisterBenchmark(
                benchName("hdrmiss", impl.name, n).c_str(),
                [n, f](benchmark::State& s) { f(s, identifierKeys(headerIdentifiers(), n), true); });
        }
    }
    for (int n : kHeaderSizes) {
        benchmark::RegisterBenchmark(benchName("hdrhash", "HashMap", n).c_str(), [n](benchmark::State& s) {
            hashOurs(s, identifierKeys(headerIdentifiers(), n));
        });
        benchmark::RegisterBenchmark(
            benchName("hdrhash", "flat_hash_map", n).c_str(),
            [n](benchmark::State& s) { hashAbsl(s, identifierKeys(headerIdentifiers(), n)); });
    }
    for (const Impl& impl : {impls[0], impls[2]}) {
        const auto f = impl.probe;
        benchmark::RegisterBenchmark(benchName("pathhit", impl.name, 0).c_str(), [f](benchmark::State& s) {
            f(s, identifierKeys(headerPaths(), 0), false);
        });
        benchmark::RegisterBenchmark(benchName("pathmiss", impl.name, 0).c_str(), [f](benchmark::State& s) {
            f(s, identifierKeys(headerPaths(), 0), true);
        });
        benchmark::RegisterBenchmark(benchName("hdrhit", impl.name, 0).c_str(), [f](benchmark::State& s) {
            f(s, identifierKeys(headerIdentifiers(), 0), false);
        });
        benchmark::RegisterBenchmark(benchName("ident", impl.name, 0).c_str(), [f](benchmark::State& s) {
            f(s, identifierKeys(identifiers(), 0), false);
        });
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

    // Goal at least 0.77 for each; the range pairs the repetitions in order. CPU times, which
    // a loaded machine disturbs less than the wall clock.
    printf("\nabsl CPU time / HashMap CPU time for misses and identifier keys (%zu identifiers), mean and "
           "runs\n",
           identifiers().size());
    printf("%-8s %22s %22s %22s\n", "keys", "miss", "identifier hit", "identifier miss");
    for (int n : kSizes) {
        printf("%-8d", n);
        for (const char* op : {"miss", "ident", "identmiss"}) printRatio(results, op, n);
        printf("\n");
    }
    printf(
        "\nThe same for the identifiers of the header tree (%zu): misses over maps of n of them, and hits on "
        "all of them and on all the project's\n",
        headerIdentifiers().size());
    printf("%-8s %22s %22s\n", "keys", "identifier miss", "hash of the misses");
    for (int n : kHeaderSizes) {
        printf("%-8d", n);
        printRatio(results, "hdrmiss", n);
        printRatio(results, "hdrhash", n);
        printf("\n");
    }
    printf("%-8s %22s %22s\n", "keys", "header hit", "project hit");
    printf("%-8s", "all");
    printRatio(results, "hdrhit", 0);
    printRatio(results, "ident", 0);
    printf("\n");
    size_t pathBytes = 0;
    for (const std::string& path : headerPaths()) pathBytes += path.size();
    printf("\nThe same for the paths of the header tree's files (%zu, %.1f bytes on average)\n",
           headerPaths().size(),
           headerPaths().empty() ? 0.0 : double(pathBytes) / double(headerPaths().size()));
    printf("%-8s %22s %22s\n", "keys", "path hit", "path miss");
    printf("%-8s", "all");
    printRatio(results, "pathhit", 0);
    printRatio(results, "pathmiss", 0);
    printf("\n");
    benchmark::Shutdown();
    return 0;
}
