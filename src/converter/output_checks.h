#pragma once

// What keeps the outputs of one call apart: no output is its own input or another's input, no
// two inputs write one file, by whatever spelling, and no file that one job wrote is replaced
// by another's.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "converter/errors.h"
#include "converter/job_runner.h"
#include "core/output_file.h"

namespace converter {

// The lines of the jobs refused before anything is read or written: an output that is the
// input itself, an output that an earlier job has already (also by a name in another case, in
// a folder that ignores case), and an input that another job writes. Empty for the jobs that
// may run.
std::vector<std::string> RefusedBeforehand(const std::vector<Job>& jobs);

// The outputs written by this call, by the files they are, with the inputs they came from.
class WrittenOutputs {
public:
    // Puts `file`, the output of `job`, in place, unless that would replace what another job of
    // this call wrote. The check and the replacement are one step for all workers, so of two
    // jobs whose outputs turn out to be one file, also by a spelling no check beforehand could
    // see through (a folder that ignores case), the first to finish wins.
    void Commit(OutputFile& file, const OutputName& name, const Job& job, Replacing replacing)
    {
        const std::lock_guard hold(lock_);
        if (const std::optional<FileKey> replaced = file.Replaced()) {
            if (const auto first = inputs_.find(*replaced); first != inputs_.end()) {
                throw EOutputClash(name.shown, first->second);
            }
        }
        inputs_.emplace(file.Commit(replacing), job.shownInput);
    }

private:
    std::mutex lock_;
    // The input of each file written, by the key of an existing file.
    std::unordered_map<FileKey, std::string, FileKeyHash> inputs_;
};

// True when a file (of any kind) is there, under `path`.
bool Exists(const std::string& path);

// True when `path` is a terminal. Opening one for writing has no effect beyond that.
bool IsTerminal(const std::string& path);

}  // namespace converter
