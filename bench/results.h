// The console table of Google Benchmark, plus each benchmark's figures kept for the summary a
// program prints after it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// One run, or one aggregate of the repetitions of a run. Times are per iteration, in the
// run's unit.
struct Figures {
    double realTime = 0;
    double cpuTime = 0;
    std::map<std::string, double> counters;

    // 0 when the run has no such counter.
    double counter(const std::string& name) const {
        const auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second;
    }
};

struct Result {
    std::string unit;          // "ns", "us", "ms" or "s"
    std::vector<Figures> runs; // each repetition in order, one without repetitions
    bool hasMean = false, hasMedian = false;
    Figures mean, median; // aggregates of the repetitions

    // The last repetition; with aggregates only reported, the mean.
    const Figures& last() const { return runs.empty() ? mean : runs.back(); }
    // The mean with repetitions, else the run.
    const Figures& typical() const { return hasMean ? mean : last(); }
    // The median of the repetitions' real times, the upper one of an even count.
    double medianRealTime() const {
        std::vector<double> t;
        for (const Figures& f : runs) t.push_back(f.realTime);
        if (t.empty()) return 0;
        std::nth_element(t.begin(), t.begin() + static_cast<long>(t.size() / 2), t.end());
        return t[t.size() / 2];
    }
};

// Results are kept by the benchmark's name without its "repeats:" and "manual_time" parts,
// e.g. "BM_Read" or "BM_Font/95/24", so that repetitions and their aggregates share one
// entry. Runs that failed are left out. Colour only on a terminal.
class Results : public benchmark::ConsoleReporter {
public:
    Results() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            Figures* f = nullptr;
            Result& out = m_results[key(r)];
            if (r.run_type == Run::RT_Iteration) {
                f = &out.runs.emplace_back();
            } else if (r.aggregate_name == "mean") {
                out.hasMean = true;
                f = &out.mean;
            } else if (r.aggregate_name == "median") {
                out.hasMedian = true;
                f = &out.median;
            } else {
                continue;
            }
            out.unit = benchmark::GetTimeUnitString(r.time_unit);
            f->realTime = r.GetAdjustedRealTime();
            f->cpuTime = r.GetAdjustedCPUTime();
            for (const auto& c : r.counters) f->counters[c.first] = c.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Null when the benchmark did not run or failed.
    const Result* find(const std::string& name) const {
        const auto it = m_results.find(name);
        return it == m_results.end() || (it->second.runs.empty() && !it->second.hasMean) ? nullptr
                                                                                         : &it->second;
    }

private:
    static std::string key(const Run& r) {
        benchmark::BenchmarkName name = r.run_name;
        name.repetitions.clear();
        name.time_type.clear();
        return name.str();
    }

    std::map<std::string, Result> m_results;
};

} // namespace bench
