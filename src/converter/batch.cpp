#include "converter/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "converter/errors.h"
#include "converter/names.h"
#include "converter/output_checks.h"
#include "converter/output_maker.h"
#include "converter/report.h"
#include "core/ascii_case.h"
#include "core/bmp_file.h"
#include "core/channel_stats.h"
#include "core/output_file.h"
#include "core/standard_streams.h"

namespace converter {

namespace {

// The name a message gives the format of `job`'s output: "BMP".
std::string FormatInMessages(const Job& job)
{
    return AsciiUpper(std::string(NameOf(job.format)));
}

// Makes the outputs of `job` (with `noClobber`, those that are not there yet) and puts them in
// place. Returns the lines that -v shows, one for each output; `made` counts the outputs put in
// place (standard output among them).
std::string ConvertJob(OutputMaker& maker, const Job& job, WrittenOutputs& written, bool noClobber,
                       orf::TRasterExtent& extent, int& made)
{
    made = 0;
    const std::string shownFormat = FormatInMessages(job);
    std::vector<OutputName> names = OutputFilesOf(job);
    std::string done;
    const auto say = [&](const OutputName& name, std::string_view what) {
        done += job.shownInput + " -> " + name.shown + std::string(what) + '\n';
    };
    if (noClobber) {
        std::erase_if(names, [&](const OutputName& name) {
            const bool exists = Exists(name.path);
            if (exists) {
                say(name, " exists, skipped");
            }
            return exists;
        });
    }
    // Checked for each job before its input is read: another job may write a file.
    if (job.ToStandardOutput() ? ::isatty(STDOUT_FILENO) == 1
                               : std::ranges::any_of(names, [](const OutputName& name) {
                                     return IsTerminal(name.path);
                                 })) {
        throw ETerminalOutput(shownFormat);
    }
    if (job.ToStandardOutput() && StandardStreamWasClosed(STDOUT_FILENO)) {
        throw EStandardOutputFailed();
    }
    TFileReader input = OpenInput(job);

    // Every output is written before the first is put in place: a failure on the way leaves
    // every old one as it was.
    std::deque<OutputFile> files;  // not movable: a deque keeps each where it is made
    std::vector<std::optional<StagedOutput>> staged(std::max<std::size_t>(names.size(), 1));
    std::vector<int> targets;
    bool seekable = true;
    const auto stagedIfNeeded = [&](std::size_t i, int fd, bool inPlace) {
        if (inPlace && OutputMaker::WrittenWhileRead(job)) {
            return staged[i].emplace().Descriptor();
        }
        return fd;
    };
    if (job.ToStandardOutput()) {
        targets.push_back(stagedIfNeeded(0, STDOUT_FILENO, /*inPlace=*/true));
        seekable = false;
    }
    for (const OutputName& name : names) {
        const OutputFile& file = files.emplace_back(name.path, name.shown, SyncToDisk::No);
        targets.push_back(stagedIfNeeded(targets.size(), file.Descriptor(), file.InPlace()));
        seekable = seekable && file.WritesAnywhere();
    }
    if (job.planes && names.size() < orf::ChannelCount) {
        // The planes left alone are not written: no descriptor stands for them.
        std::vector<int> all;
        for (const OutputName& plane : OutputFilesOf(job)) {
            const auto wanted = std::ranges::find(names, plane.path, &OutputName::path);
            all.push_back(wanted == names.end() ? -1
                                                : targets[std::size_t(wanted - names.begin())]);
        }
        extent = maker.Make(job, input, all, seekable);
    } else {
        extent = maker.Make(job, input, targets, seekable);
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i]) {
            staged[i]->CopyTo(job.ToStandardOutput() ? STDOUT_FILENO : files[i].Descriptor());
        }
    }
    if (job.ToStandardOutput()) {
        say({{}, job.shownOutput}, "");
        ++made;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            written.Commit(files[i], names[i], job,
                           noClobber ? Replacing::NoClobber : Replacing::Allowed);
            say(names[i], "");
            ++made;
        } catch (const EOutputExists&) {
            say(names[i], " exists, skipped");  // it appeared while this one was made
        }
    }
    return done;
}

Outcome ConvertOne(OutputMaker& maker, const Job& job, WrittenOutputs& written, bool noClobber)
{
    if (noClobber && !job.ToStandardOutput()) {
        const std::vector<OutputName> outputs = OutputFilesOf(job);
        if (std::ranges::all_of(outputs,
                                [](const OutputName& name) { return Exists(name.path); })) {
            Outcome skipped{Outcome::Skipped, {}, {}};
            for (const OutputName& name : outputs) {
                skipped.report += job.shownInput + " -> " + name.shown + " exists, skipped\n";
            }
            return skipped;
        }
    }
    try {
        orf::TRasterExtent extent;
        int made = 0;
        Outcome outcome;
        outcome.report = ConvertJob(maker, job, written, noClobber, extent, made);
        // A file that holds less than the raster is told of where something was made of it; one
        // whose outputs all turned out to be there already was left alone, as if skipped.
        if (!extent.Complete() && made > 0) {
            outcome.kind = Outcome::Failed;
            outcome.line = FailureLine(job, EIncompleteRaster(extent.WholeRows(), orf::RawHeight));
        }
        return outcome;
    } catch (const Exception& error) {
        return Failure(FailureLine(job, error));
    } catch (const std::exception& error) {
        return Failure(FailureLine(job, error));
    }
}

}  // namespace

int ConvertAll(const std::vector<Job>& jobs, const BatchSettings& settings)
{
    const std::vector<std::string> refused = RefusedBeforehand(jobs);
    std::vector<std::optional<Outcome>> decided(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!refused[i].empty()) {
            decided[i] = Failure(refused[i]);
        }
    }
    WrittenOutputs written;
    const bool noClobber = settings.noClobber;
    JobRunner runner(
        jobs, std::move(decided),
        [&written, noClobber]() -> JobRunner::Task {
            // Shared by the copies that std::function may make: one picture for each worker.
            auto maker = std::make_shared<OutputMaker>();
            return [maker, &written, noClobber](const Job& job) {
                return ConvertOne(*maker, job, written, noClobber);
            };
        },
        JobRunner::AnyNumberAhead);  // what a finished conversion holds is a line at most
    runner.StartWorkers(std::min(std::size_t(std::max(settings.workers, 1)), jobs.size()));

    Report report(settings.showProgress && jobs.size() > 1, jobs.size());
    int failures = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        report.Progress(i, jobs[i].shownInput);
        const Outcome outcome = runner.OutcomeOf(i);
        if (settings.verbose) {
            // What was written or left alone, also of a file that then failed for what it held.
            for (std::string_view rest = outcome.report; !rest.empty();) {
                const std::size_t end = rest.find('\n');
                report.Line(rest.substr(0, end));
                rest.remove_prefix(std::min(end + 1, rest.size()));
            }
        }
        if (outcome.kind == Outcome::Failed) {
            ++failures;
            report.Failure(outcome.line);
        }
    }
    report.ClearProgress();
    return failures;
}

}  // namespace converter
