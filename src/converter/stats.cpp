#include "converter/stats.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <memory>

#include "converter/errors.h"
#include "converter/histogram_plot.h"
#include "converter/output_checks.h"
#include "converter/report.h"
#include "core/channel_stats.h"
#include "core/orf_format.h"
#include "core/output_file.h"
#include "core/standard_streams.h"
#include "core/streams.h"

namespace converter {

namespace {

// The records, of some KiB each with the histogram, that each worker may have ready before the
// one being written: enough to keep the workers busy while standard output takes a record.
constexpr std::size_t RecordsAheadPerWorker = 4;

// The name of the job's input in its record.
std::string NameOf(const Job& job)
{
    return job.FromStandardInput() ? std::string(StandardInput) : job.inputName;
}

// What the options of a run that writes histogram pictures say of them.
struct PlotSettings {
    bool plot = false;
    bool noClobber = false;
    WrittenOutputs* written = nullptr;
};

// Writes the histogram picture of `stats` as the output of `job`, `output`, unless -n finds one
// there.
void WritePlot(const Job& job, const OutputTarget& output, const StatsOptions& options,
               const FileStats& stats, const PlotSettings& plot)
{
    if (plot.noClobber && output.nameTaken) {
        return;
    }
    if (IsTerminal(output)) {
        throw Exception("A histogram picture is not written to a terminal");
    }
    const std::string svg = HistogramSvg(options, job.shownInput, stats.areas.front());
    OutputFile file(output, job.shownOutput, SyncToDisk::No);
    WriteAll(file.Descriptor(), svg.data(), std::int64_t(svg.size()));
    try {
        plot.written->Commit(file, {job.output, job.shownOutput}, job,
                             plot.noClobber ? Replacing::NoClobber : Replacing::Allowed);
    } catch (const EOutputExists&) {
        // It appeared while this one was made.
    }
}

// The statistics of one job's input, as its record; with --plot, its picture too, the output
// `outputs` holds.
Outcome StatsOf(const Job& job, const std::vector<JobOutput>& outputs, TMemoryStream& block,
                const StatsOptions& options, const PlotSettings& plot)
{
    TFileReader file = OpenInput(job);
    const FileStats stats{NameOf(job), job.shownInput,
                          orf::CountFile(file, block, options.scale, options.regions)};
    Outcome outcome{Outcome::Done, {}, StatsRecord(options, stats)};
    if (plot.plot) {
        // A picture that cannot be written fails the file, whose record still stands.
        try {
            // A picture is always of a named input (standard input has none): it has its file.
            WritePlot(job, outputs.front().target, options, stats, plot);
        } catch (const Exception& error) {
            outcome.kind = Outcome::Failed;
            outcome.line = FailureLine(job, error);
        }
    }
    return outcome;
}

// Ends the process as a filter ends whose reader has gone (`raw2bmp-convert --stats | head`):
// by SIGPIPE, with nothing on standard error, unless whoever started it ignores SIGPIPE and so
// asks for the failed write instead. Nothing is left to clean up: statistics write no file.
void EndAsAClosedPipeDoes()
{
    if (PipeSignalIgnoredAtStart()) {
        return;
    }
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
}

// Writes `text` to standard output. Returns false, with the line that says why on standard
// error, when it cannot.
bool PrintOut(Report& report, std::string_view text)
{
    if (StandardStreamWasClosed(STDOUT_FILENO)) {
        report.Failure(MessageWithReason(EStandardOutputFailed()));
        return false;
    }
    try {
        WriteAll(STDOUT_FILENO, text.data(), std::int64_t(text.size()));
        return true;
    } catch (const EWriteError& error) {
        if (error.SystemErrno() == EPIPE) {
            report.ClearProgress();
            EndAsAClosedPipeDoes();
        }
        report.Failure(
            MessageWithReason(EStandardOutputFailed(Reason::FromErrno(error.SystemErrno()))));
        return false;
    }
}

}  // namespace

int PrintStatsOfAll(const std::vector<Job>& jobs, const StatsSettings& settings)
{
    const StatsOptions options = settings.options;
    WrittenOutputs written;
    const PlotSettings plot{settings.plot, settings.noClobber, &written};
    // With --plot, every picture is an output, kept apart from the others as a conversion's.
    std::vector<std::optional<Outcome>> decided(jobs.size());
    // Each picture is looked up once, here, for the checks beforehand and for its job.
    std::vector<std::vector<JobOutput>> outputs(jobs.size());
    if (plot.plot) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            outputs[i] = ResolveOutputsOf(jobs[i]);
        }
        const std::vector<std::string> refused = RefusedBeforehand(jobs, outputs);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!refused[i].empty()) {
                decided[i] = Failure(refused[i]);
            }
        }
    }
    JobRunner runner(
        jobs, std::move(decided),
        [&outputs, options, plot]() -> JobRunner::Task {
            // Shared by the copies that std::function may make: one block for each worker.
            auto block = std::make_shared<TMemoryStream>();
            return [block, &outputs, options, plot](const Job& job, std::size_t i) {
                return StatsOf(job, outputs[i], *block, options, plot);
            };
        },
        RecordsAheadPerWorker);
    runner.StartWorkers(std::min(std::size_t(std::max(settings.workers, 1)), jobs.size()));

    Report report(settings.showProgress && jobs.size() > 1, jobs.size());
    if (!PrintOut(report, StatsStart(options))) {
        return 1;
    }
    int failures = 0;
    std::size_t records = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        report.Progress(i, jobs[i].shownInput);
        Outcome outcome = runner.OutcomeOf(i);
        if (outcome.kind == Outcome::Failed) {
            ++failures;
            report.Failure(outcome.line);
            if (outcome.report.empty()) {
                outcome.report = StatsFailureRecord(options, NameOf(jobs[i]), outcome.line);
            }
        }
        if (outcome.report.empty()) {
            continue;
        }
        report.ClearProgress();
        if (!PrintOut(report,
                      std::string(StatsSeparator(options, records == 0)) + outcome.report)) {
            return failures + 1;
        }
        ++records;
    }
    report.ClearProgress();
    return PrintOut(report, StatsEnd(options, records)) ? failures : failures + 1;
}

}  // namespace converter
