#include "converter/output_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "converter/errors.h"
#include "core/ascii_case.h"

namespace converter {

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool IsTerminal(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    const FileHandle device(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return device && ::isatty(device.Get()) == 1;
}

namespace {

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
        for (const OutputName& output : OutputFilesOf(jobs[i])) {
            if (!refused[i].empty()) {
                break;
            }
            const std::optional<FoldedName> folded = FoldedNameOf(output.path);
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
                folderIgnores->second = FolderIgnoresCase(FolderOf(output.path));
            }
            if (folderIgnores->second) {
                refused[i] = FailureLine(
                    jobs[i], EOutputClash(output.shown, jobs[earlier->second].shownInput));
            }
        }
    }
}

}  // namespace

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
        for (const OutputName& name : OutputFilesOf(jobs[i])) {
            const std::optional<FileKey> output = KeyOf(name.path);
            if (!output || !refused[i].empty()) {
                continue;
            }
            if (output == inputs[i]) {
                refused[i] = FailureLine(jobs[i], EOutputIsInput(name.shown));
            } else if (const auto [first, isFirst] = writers.emplace(*output, i);
                       !isFirst && first->second != i) {
                refused[i] =
                    FailureLine(jobs[i], EOutputClash(name.shown, jobs[first->second].shownInput));
            }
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
    // A job whose output's folder could not be made is refused with that folder's reason.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (refused[i].empty() && !jobs[i].refusal.empty()) {
            refused[i] = InputLine(jobs[i], jobs[i].refusal);
        }
    }
    return refused;
}

}  // namespace converter
