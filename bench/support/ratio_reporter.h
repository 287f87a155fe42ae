#pragma once

// Console output plus, at the end, each benchmark's time as a multiple of a
// named baseline from the same run, so figures compare on any machine, next
// to the target it must meet. A program whose benchmark reports an error
// ends with a non-zero status, so `make bench` fails with it.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace snaplark::bench {

struct Ratio {
    std::string name;
    // Another benchmark of the same run; empty when `name` measures both
    // sides itself and reports their ratio in its counter "ratio".
    std::string baseline;
    double target = 0;  // at most this many times the baseline; 0: no target
};

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::vector<Ratio> ratios) : _ratios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                _failed = true;
                continue;
            }
            Figures &f = _figures[run.benchmark_name()];
            f.wall = run.GetAdjustedRealTime();
            f.cpu = run.GetAdjustedCPUTime();
            const auto counter = run.counters.find("ratio");
            if (counter != run.counters.end())
                f.ratio = counter->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (same run; wall clock, CPU time; target):\n");
        for (const Ratio &r : _ratios) {
            const auto a = _figures.find(r.name);
            if (a == _figures.end()) {
                std::printf("  %-44s not run\n", r.name.c_str());
                continue;
            }
            double wall = 0, cpu = 0;
            if (r.baseline.empty()) {
                wall = a->second.ratio;
                cpu = -1;
            } else {
                const auto b = _figures.find(r.baseline);
                if (b == _figures.end() || b->second.wall <= 0) {
                    std::printf("  %-44s baseline %s not run\n", r.name.c_str(), r.baseline.c_str());
                    continue;
                }
                wall = a->second.wall / b->second.wall;
                cpu = b->second.cpu > 0 ? a->second.cpu / b->second.cpu : -1;
            }
            char cpu_text[32] = "     -  ";
            if (cpu >= 0)
                std::snprintf(cpu_text, sizeof cpu_text, "%6.2f x", cpu);
            char verdict[48] = "no target";
            if (r.target > 0)
                std::snprintf(verdict, sizeof verdict, "target <= %.2f x: %s", r.target,
                              wall <= r.target ? "met" : "MISSED");
            std::printf("  %-44s %6.2f x  %s  %-28s %s\n", r.name.c_str(), wall, cpu_text, verdict,
                        r.baseline.empty() ? "(own pairs)" : r.baseline.c_str());
        }
        if (_failed)
            std::printf("\nA benchmark reported an error.\n");
    }

    bool failed() const { return _failed; }

private:
    struct Figures {
        double wall = 0;
        double cpu = 0;
        double ratio = 0;
    };
    std::vector<Ratio> _ratios;
    std::map<std::string, Figures> _figures;
    bool _failed = false;
};

inline int run_with_ratios(int argc, char **argv, std::vector<Ratio> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}

}  // namespace snaplark::bench
