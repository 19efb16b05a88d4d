// The main of the Google-benchmark benches: the console table as usual, then the bench's own
// summary of peers, ratios and targets from the real times of the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumarko::bench {

// Real time of each run in the benchmark's unit, under its full name
// ("BM_x/iterations:5/real_time") and under its function name ("BM_x").
using Times = std::map<std::string, double>;

inline std::optional<double> time_of(const Times& times, const std::string& name) {
    auto it = times.find(name);
    if (it == times.end()) return std::nullopt;
    return it->second;
}

// ours / peer, when both ran and the peer took any time.
inline std::optional<double> ratio_of(const Times& times, const std::string& ours, const std::string& peer) {
    auto a = time_of(times, ours), b = time_of(times, peer);
    if (!a || !b || *b <= 0) return std::nullopt;
    return *a / *b;
}

inline const char* verdict(double value, double target) { return value <= target ? "ok" : "ABOVE TARGET"; }

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(std::function<void(const Times&)> summary) : summary_(std::move(summary)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        summary_(times_);
    }

private:
    std::function<void(const Times&)> summary_;
    Times times_;
};

inline int run_benchmarks(int argc, char** argv, std::function<void(const Times&)> summary) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace lumarko::bench
