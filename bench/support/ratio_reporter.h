#pragma once

// Console output plus, at the end, each benchmark's time as a multiple of a
// named baseline from the same run, so figures compare on any machine.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace snaplark::bench {

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // pairs of (benchmark name, baseline name)
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : _pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            _times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (same run; wall clock, CPU time):\n");
        for (const auto &[name, baseline] : _pairs) {
            const auto a = _times.find(name);
            const auto b = _times.find(baseline);
            if (a == _times.end() || b == _times.end() || b->second.first <= 0 || b->second.second <= 0)
                continue;
            std::printf("  %-40s %6.2f x  %6.2f x  %s\n", name.c_str(), a->second.first / b->second.first,
                        a->second.second / b->second.second, baseline.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> _pairs;
    std::map<std::string, std::pair<double, double>> _times;
};

inline int run_with_ratios(int argc, char **argv, std::vector<std::pair<std::string, std::string>> pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace snaplark::bench
