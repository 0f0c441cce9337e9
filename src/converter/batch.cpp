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

// Makes the outputs of `job` but those that -n leaves alone (`kept`, by `outputs`' order), and
// puts them in place. Adds the lines that -v shows to `done`, one for each output; `made`
// counts the outputs put in place (standard output among them).
orf::TRasterExtent ConvertJob(OutputMaker& maker, const Job& job,
                              const std::vector<JobOutput>& outputs, const std::vector<bool>& kept,
                              WrittenOutputs& written, bool noClobber, std::string& done, int& made)
{
    const auto say = [&](const OutputName& name, std::string_view what) {
        done += job.shownInput + " -> " + name.shown + std::string(what) + '\n';
    };
    bool toTerminal = job.ToStandardOutput() && ::isatty(STDOUT_FILENO) == 1;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        toTerminal = toTerminal || (!kept[i] && IsTerminal(outputs[i].target));
    }
    if (toTerminal) {
        throw ETerminalOutput(FormatInMessages(job));
    }
    if (job.ToStandardOutput() && StandardStreamWasClosed(STDOUT_FILENO)) {
        throw EStandardOutputFailed();
    }
    TFileReader input = OpenInput(job);

    // Every output is written before the first is put in place: a failure on the way leaves
    // every old one as it was. An output left alone has no descriptor (-1) and is not made.
    std::deque<OutputFile> files;  // not movable: a deque keeps each where it is made
    std::vector<std::optional<StagedOutput>> staged(std::max<std::size_t>(outputs.size(), 1));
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
    std::vector<OutputFile*> fileOf(outputs.size(), nullptr);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (kept[i]) {
            targets.push_back(-1);
            continue;
        }
        OutputFile& file =
            files.emplace_back(outputs[i].target, outputs[i].name.shown, SyncToDisk::No);
        fileOf[i] = &file;
        targets.push_back(stagedIfNeeded(i, file.Descriptor(), file.InPlace()));
        seekable = seekable && file.WritesAnywhere();
    }
    const orf::TRasterExtent extent = maker.Make(job, input, targets, seekable);
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i]) {
            staged[i]->CopyTo(job.ToStandardOutput() ? STDOUT_FILENO : fileOf[i]->Descriptor());
        }
    }
    if (job.ToStandardOutput()) {
        say({{}, job.shownOutput}, "");
        ++made;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (kept[i]) {
            continue;
        }
        try {
            written.Commit(*fileOf[i], outputs[i].name, job,
                           noClobber ? Replacing::NoClobber : Replacing::Allowed);
            say(outputs[i].name, "");
            ++made;
        } catch (const EOutputExists&) {
            say(outputs[i].name, " exists, skipped");  // it appeared while this one was made
        }
    }
    return extent;
}

// Converts `job`, whose files `outputs` were looked up when the run began.
Outcome ConvertOne(OutputMaker& maker, const Job& job, const std::vector<JobOutput>& outputs,
                   WrittenOutputs& written, bool noClobber)
{
    // What -n leaves alone is said first.
    std::vector<bool> kept(outputs.size(), false);
    std::string done;
    for (std::size_t i = 0; noClobber && i < outputs.size(); ++i) {
        kept[i] = outputs[i].target.nameTaken;
        if (kept[i]) {
            done += job.shownInput + " -> " + outputs[i].name.shown + " exists, skipped\n";
        }
    }
    if (!outputs.empty() && std::ranges::all_of(kept, [](bool left) { return left; })) {
        return {Outcome::Skipped, {}, done};
    }
    try {
        int made = 0;
        Outcome outcome;
        const orf::TRasterExtent extent =
            ConvertJob(maker, job, outputs, kept, written, noClobber, done, made);
        outcome.report = std::move(done);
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
    // Each output is looked up once, here: what the checks beforehand find is what each job then
    // goes by.
    std::vector<std::vector<JobOutput>> outputs;
    outputs.reserve(jobs.size());
    for (const Job& job : jobs) {
        outputs.push_back(ResolveOutputsOf(job));
    }
    const std::vector<std::string> refused = RefusedBeforehand(jobs, outputs);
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
        [&outputs, &written, noClobber]() -> JobRunner::Task {
            // Shared by the copies that std::function may make: one picture for each worker.
            auto maker = std::make_shared<OutputMaker>();
            return [maker, &outputs, &written, noClobber](const Job& job, std::size_t i) {
                return ConvertOne(*maker, job, outputs[i], written, noClobber);
            };
        },
        JobRunner::AnyNumberAhead);  // what a finished conversion holds is a line at most
    runner.StartWorkers(std::min(std::size_t(std::max(settings.workers, 1)), jobs.size()));

    const bool onTerminal = settings.showProgress && jobs.size() > 1;
    Report report(onTerminal, jobs.size());
    int failures = 0;
    std::size_t leftAlone = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        report.Progress(i, jobs[i].shownInput);
        const Outcome outcome = runner.OutcomeOf(i);
        leftAlone += outcome.kind == Outcome::Skipped ? 1 : 0;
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
    if (onTerminal) {
        // What a run over a card did, where nobody reads the lines back.
        report.Line(std::string(ProgramName) + ": " + std::to_string(jobs.size()) +
                    " files: " + std::to_string(jobs.size() - leftAlone - std::size_t(failures)) +
                    " converted, " + std::to_string(leftAlone) + " left alone, " +
                    std::to_string(failures) + " failed.");
    }
    return failures;
}

}  // namespace converter
