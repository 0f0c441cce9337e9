#include "converter/output_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "converter/errors.h"
#include "core/ascii_case.h"
#include "core/file_handle.h"
#include "core/temporaries.h"

namespace converter {

std::vector<JobOutput> ResolveOutputsOf(const Job& job)
{
    std::vector<JobOutput> outputs;
    for (OutputName& name : OutputFilesOf(job)) {
        OutputTarget target = ResolveOutput(name.path);
        outputs.push_back({std::move(name), std::move(target)});
    }
    return outputs;
}

bool IsTerminal(const OutputTarget& output)
{
    if (!S_ISCHR(output.status.st_mode)) {
        return false;
    }
    const FileHandle device(RetriedOnInterrupt(
        [&] { return ::open(output.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    return device && ::isatty(device.Get()) == 1;
}

namespace {

// True when the folder `folder` finds a name in another case, as a FAT card does: two names
// that differ in case only are one file there. Found out by what it does, with a file of a
// short temporary name that is gone again before this returns.
bool FolderIgnoresCase(const std::string& folder)
{
    // A name of small letters, looked up in capitals: found only where the folder ignores case,
    // whatever the file system calls itself (FAT, exFAT, FUSE, an ext4 folder that folds case).
    const FileHandle folderHandle(RetriedOnInterrupt(
        [&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folderHandle) {
        return false;
    }
    // Made and removed under the hold of the temporaries, so that a signal ending waits for it
    // to be gone.
    const TemporaryRegistry::Hold hold(ProcessTemporaries());
    if (hold.Ending()) {
        return false;
    }
    const std::string name = TemporaryName();
    if (!FileHandle(RetriedOnInterrupt([&] {
            return ::openat(folderHandle.Get(), name.c_str(),
                            O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        }))) {
        return false;  // nothing can be written there, and so nothing overwritten
    }
    struct stat status {};
    const bool ignores = RetriedOnInterrupt([&] {
                             return ::fstatat(folderHandle.Get(), AsciiUpper(name).c_str(), &status,
                                              AT_SYMLINK_NOFOLLOW);
                         }) == 0;
    RetriedOnInterrupt([&] { return ::unlinkat(folderHandle.Get(), name.c_str(), 0); });
    return ignores;
}

// An output's folder by its identity, and its name with capitals made small: two outputs of one
// folded name are one file where the folder ignores case.
// The folder's key with the folded name, as FileKey holds a name in a folder.
using FoldedName = FileKey;

std::optional<FoldedName> FoldedNameOf(const OutputTarget& output)
{
    if (!output.folderKey) {
        return std::nullopt;
    }
    return FoldedName{output.folderKey->device, output.folderKey->inode, AsciiLower(output.name)};
}

// Refuses, in `refused`, each job whose output differs from an earlier one's in case only, in a
// folder that ignores case: they would be one file, which the files' identities alone need not
// show (a FUSE file system may give each spelling an inode of its own).
void RefuseOutputsOneInCase(const std::vector<Job>& jobs,
                            const std::vector<std::vector<JobOutput>>& outputs,
                            std::vector<std::string>& refused)
{
    std::unordered_map<FoldedName, std::size_t, FileKeyHash> first;
    // By the folded name's folder, with an empty name.
    std::unordered_map<FoldedName, bool, FileKeyHash> ignoresCase;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        for (const JobOutput& output : outputs[i]) {
            if (!refused[i].empty()) {
                break;
            }
            const std::optional<FoldedName> folded = FoldedNameOf(output.target);
            if (!folded) {
                continue;
            }
            const auto [earlier, isFirst] = first.emplace(*folded, i);
            if (isFirst || earlier->second == i) {
                continue;
            }
            const FoldedName folder{folded->device, folded->inode, {}};
            auto [folderIgnores, isNew] = ignoresCase.emplace(folder, false);
            if (isNew) {
                folderIgnores->second = FolderIgnoresCase(output.target.folder);
            }
            if (folderIgnores->second) {
                refused[i] = FailureLine(
                    jobs[i], EOutputClash(output.name.shown, jobs[earlier->second].shownInput));
            }
        }
    }
}

// The identity of the input of `job`, which the checks go by: none for standard input; for a name
// that is not there, the key that a file of that name would have. Throws EFOpenError with the
// reason where the file cannot be looked at.
std::optional<FileKey> InputKeyOf(const Job& job)
{
    if (job.FromStandardInput()) {
        return std::nullopt;
    }
    struct stat status {};
    if (RetriedOnInterrupt([&] { return ::stat(job.input.c_str(), &status); }) == 0) {
        return KeyOf(status);
    }
    if (errno == ENOENT) {
        return KeyOf(job.input);  // a new name, which another job may be about to give a file
    }
    throw EFOpenError(job.shownInput, Reason::FromErrno(errno));
}

}  // namespace

std::vector<std::string> RefusedBeforehand(const std::vector<Job>& jobs,
                                           const std::vector<std::vector<JobOutput>>& outputs)
{
    std::vector<std::string> refused(jobs.size());
    std::vector<std::optional<FileKey>> inputs(jobs.size());
    // The job that writes each output, the first of those that name it.
    std::unordered_map<FileKey, std::size_t, FileKeyHash> writers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        try {
            inputs[i] = InputKeyOf(jobs[i]);
        } catch (const Exception& error) {
            refused[i] = FailureLine(jobs[i], error);
        }
        for (const JobOutput& output : outputs[i]) {
            const std::optional<FileKey>& key = output.target.key;
            if (!key || !refused[i].empty()) {
                continue;
            }
            if (key == inputs[i]) {
                refused[i] = FailureLine(jobs[i], EOutputIsInput(output.name.shown));
            } else if (const auto [first, isFirst] = writers.emplace(*key, i);
                       !isFirst && first->second != i) {
                refused[i] = FailureLine(
                    jobs[i], EOutputClash(output.name.shown, jobs[first->second].shownInput));
            }
        }
    }
    RefuseOutputsOneInCase(jobs, outputs, refused);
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
    // A job whose output's folder could not be made is refused with that folder's reason.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (refused[i].empty() && !jobs[i].refusal.empty()) {
            refused[i] = InputLine(jobs[i], jobs[i].refusal);
        }
    }
    return refused;
}

}  // namespace converter
