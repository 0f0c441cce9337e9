// Runs the benchmarks of one executable inside an application object on Qt's offscreen
// platform, so that windows can be built without a display, and prints after the run how each
// benchmark compares with the baseline of its group: "Open/later" against "Open/baseline".
//
// Times are wall-clock, per iteration; with --benchmark_repetitions the median is compared.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "widgets/application.h"
#include "raw2bmp_main.h"

namespace {

// The console table as usual, and every measured time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed_ = true;
                continue;
            }
            const std::string& name = run.run_name.function_name;
            if (times_.find(name) == times_.end()) {
                order_.push_back(name);
            }
            Times& times = times_[name];
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration) {
                times.runs.push_back(seconds);
            } else if (run.aggregate_name == "median") {
                times.median = seconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // True once a benchmark has reported an error, such as a picture that does not hold what
    // was opened: its time then means nothing, and the run fails.
    bool Failed() const { return failed_; }

    void PrintRatios() const
    {
        bool first = true;
        for (const std::string& name : order_) {
            const std::string group = name.substr(0, name.rfind('/'));
            const std::string baseline = group + "/baseline";
            const auto base = times_.find(baseline);
            if (name == baseline || base == times_.end()) {
                continue;
            }
            if (first) {
                std::printf("\nRatio against the baseline of the group (wall-clock time):\n");
                first = false;
            }
            const double time = Median(times_.at(name));
            const double baseTime = Median(base->second);
            std::printf("  %-24s %9.3f ms  %6.2fx  %s (%.3f ms)\n", name.c_str(), time * 1e3,
                        time / baseTime, baseline.c_str(), baseTime * 1e3);
        }
    }

private:
    struct Times {
        std::vector<double> runs;
        double median = -1;
    };

    static double Median(const Times& times)
    {
        if (times.median >= 0 || times.runs.empty()) {
            return times.median;
        }
        std::vector<double> sorted = times.runs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    std::vector<std::string> order_;
    std::map<std::string, Times> times_;
    bool failed_ = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without XDG_RUNTIME_DIR, Qt makes runtime-<user> in the temporary folder and leaves it
    // there. This run gets a runtime folder of its own, removed when it ends.
    std::optional<QTemporaryDir> runtimeFolder;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeFolder.emplace(QDir::tempPath() + QStringLiteral("/raw2bmp-bench-runtime-XXXXXX"));
        if (runtimeFolder->isValid()) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder->path()));
        }
    }
    benchmark::Initialize(&argc, argv);
    TApplication application(argc, argv);
    application.SetTitle(ApplicationTitle);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.flush();
    reporter.PrintRatios();
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
