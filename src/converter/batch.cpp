#include "converter/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "converter/errors.h"
#include "converter/names.h"
#include "converter/picture_maker.h"
#include "converter/report.h"
#include "core/ascii_case.h"
#include "core/bmp_file.h"
#include "core/output_file.h"

namespace converter {

namespace {

// The outputs written by this call, by the files they are, with the inputs they came from.
class WrittenOutputs {
public:
    // Puts `file`, the output of `job`, in place, unless that would replace what another job of
    // this call wrote. The check and the replacement are one step for all workers, so of two
    // jobs whose outputs turn out to be one file, also by a spelling no check beforehand could
    // see through (a folder that ignores case), the first to finish wins.
    void Commit(OutputFile& file, const Job& job, Replacing replacing)
    {
        const std::lock_guard hold(lock_);
        if (const std::optional<FileKey> replaced = file.Replaced()) {
            if (const auto first = inputs_.find(*replaced); first != inputs_.end()) {
                throw EOutputClash(job.shownOutput, first->second);
            }
        }
        inputs_.emplace(file.Commit(replacing), job.shownInput);
    }

private:
    std::mutex lock_;
    // The input of each file written, by the key of an existing file.
    std::unordered_map<FileKey, std::string, FileKeyHash> inputs_;
};

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// True when `path` is a terminal. Opening one for writing has no effect beyond that.
bool IsTerminal(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    const FileHandle device(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return device && ::isatty(device.Get()) == 1;
}

Outcome ConvertOne(PictureMaker& maker, const Job& job, WrittenOutputs& written, bool noClobber)
{
    if (noClobber && !job.ToStandardOutput() && Exists(job.output)) {
        return {Outcome::Skipped, {}, {}};
    }
    try {
        // Checked for each job before its input is read: another job may write a file.
        if (job.ToStandardOutput() ? ::isatty(STDOUT_FILENO) == 1 : IsTerminal(job.output)) {
            throw ETerminalOutput();
        }
        if (job.FromStandardInput() && ::isatty(STDIN_FILENO) == 1) {
            throw ETerminalInput();
        }
        const TBitmap& bitmap = job.FromStandardInput() ? maker.PaintStandardInput()
                                                        : maker.Paint(job.input, job.shownInput);
        if (job.ToStandardOutput()) {
            WriteBmp(bitmap, STDOUT_FILENO);
        } else {
            OutputFile file(job.output, job.shownOutput, SyncToDisk::No);
            WriteBmp(bitmap, file);
            written.Commit(file, job, noClobber ? Replacing::NoClobber : Replacing::Allowed);
        }
        return {};
    } catch (const EOutputExists&) {
        return {Outcome::Skipped, {}, {}};  // it appeared while this one was made
    } catch (const Exception& error) {
        return Failure(FailureLine(job, error));
    } catch (const std::exception& error) {
        return Failure(FailureLine(job, error));
    }
}

// An output's folder by its identity, and its name with capitals made small: two outputs of one
// folded name are one file where the folder ignores case.
// The folder's key with the folded name, as FileKey holds a name in a folder.
using FoldedName = FileKey;

// The folder of the file `path`: "." for a name alone, "/" for a file in the root folder.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : path.substr(0, std::max<std::size_t>(slash, 1));
}

std::optional<FoldedName> FoldedNameOf(const std::string& path)
{
    struct stat status {};
    if (::stat(FolderOf(path).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FoldedName{status.st_dev, status.st_ino, AsciiLower(path.substr(path.rfind('/') + 1))};
}

// Refuses, in `refused`, each job whose output differs from an earlier one's in case only, in a
// folder that ignores case: they would be one file, which the files' identities alone need not
// show (a FUSE file system may give each spelling an inode of its own).
void RefuseOutputsOneInCase(const std::vector<Job>& jobs, std::vector<std::string>& refused)
{
    std::unordered_map<FoldedName, std::size_t, FileKeyHash> first;
    // By the folded name's folder, with an empty name.
    std::unordered_map<FoldedName, bool, FileKeyHash> ignoresCase;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!refused[i].empty() || jobs[i].ToStandardOutput()) {
            continue;
        }
        const std::optional<FoldedName> folded = FoldedNameOf(jobs[i].output);
        if (!folded) {
            continue;
        }
        const auto [earlier, isFirst] = first.emplace(*folded, i);
        if (isFirst) {
            continue;
        }
        const FoldedName folder{folded->device, folded->inode, {}};
        auto [folderIgnores, isNew] = ignoresCase.emplace(folder, false);
        if (isNew) {
            folderIgnores->second = FolderIgnoresCase(FolderOf(jobs[i].output));
        }
        if (folderIgnores->second) {
            refused[i] = FailureLine(
                jobs[i], EOutputClash(jobs[i].shownOutput, jobs[earlier->second].shownInput));
        }
    }
}

// The lines of the jobs refused before anything is read or written: an output that is the
// input itself, an output that an earlier job has already (also by a name in another case, in
// a folder that ignores case), and an input that another job writes. Empty for the jobs that
// may run.
std::vector<std::string> RefusedBeforehand(const std::vector<Job>& jobs)
{
    std::vector<std::string> refused(jobs.size());
    std::vector<std::optional<FileKey>> inputs(jobs.size());
    // The job that writes each output, the first of those that name it.
    std::unordered_map<FileKey, std::size_t, FileKeyHash> writers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].FromStandardInput()) {
            inputs[i] = KeyOf(jobs[i].input);
        }
        if (jobs[i].ToStandardOutput()) {
            continue;
        }
        const std::optional<FileKey> output = KeyOf(jobs[i].output);
        if (!output) {
            continue;
        }
        if (output == inputs[i]) {
            refused[i] = FailureLine(jobs[i], EOutputIsInput(jobs[i].shownOutput));
        } else if (const auto [first, isFirst] = writers.emplace(*output, i); !isFirst) {
            refused[i] = FailureLine(
                jobs[i], EOutputClash(jobs[i].shownOutput, jobs[first->second].shownInput));
        }
    }
    RefuseOutputsOneInCase(jobs, refused);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!refused[i].empty() || !inputs[i]) {
            continue;
        }
        if (const auto writer = writers.find(*inputs[i]);
            writer != writers.end() && writer->second != i) {
            refused[i] = FailureLine(
                jobs[i], EInputIsOutput(jobs[i].shownInput, jobs[writer->second].shownInput));
        }
    }
    return refused;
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
            auto maker = std::make_shared<PictureMaker>();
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
        if (outcome.kind == Outcome::Failed) {
            ++failures;
            report.Failure(outcome.line);
        } else if (settings.verbose) {
            report.Line(jobs[i].shownInput + " -> " + jobs[i].shownOutput +
                        (outcome.kind == Outcome::Skipped ? " exists, skipped" : ""));
        }
    }
    report.ClearProgress();
    return failures;
}

}  // namespace converter
