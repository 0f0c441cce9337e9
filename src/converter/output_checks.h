#pragma once

// What keeps the outputs of one call apart: no output is its own input or another's input, no
// two inputs write one file, by whatever spelling, and no file that one job wrote is replaced
// by another's. Each output is looked up once, when the run begins (JobOutput): every check
// and the commit go by that answer.

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "converter/errors.h"
#include "converter/job_runner.h"
#include "core/output_file.h"
#include "core/output_target.h"

namespace converter {

// Whether a job may replace a file that is there: with NoClobber (-n), a file that is there, or
// that appears while the new one is written, is left alone.
enum class Replacing : bool { Allowed, NoClobber };

// One file that a job writes: its names, and what the file system said it is.
struct JobOutput {
    OutputName name;
    OutputTarget target;
};

// The files that `job` writes (OutputFilesOf), each looked up.
std::vector<JobOutput> ResolveOutputsOf(const Job& job);

// The lines of the jobs refused before anything is read or written: an output that is the
// input itself, an output that an earlier job has already (also by a name in another case, in
// a folder that ignores case), and an input that another job writes. `outputs` holds the
// outputs of each job. Empty for the jobs that may run.
std::vector<std::string> RefusedBeforehand(const std::vector<Job>& jobs,
                                           const std::vector<std::vector<JobOutput>>& outputs);

// The outputs written by this call, by the files they are, with the inputs they came from.
class WrittenOutputs {
public:
    // Puts `file`, the output of `job` named `name`, in place, unless that would replace what
    // another job of this call wrote (EOutputClash), or, with NoClobber, a file that is there
    // (EOutputExists). The check and the replacement are one step for all workers, so of two
    // jobs whose outputs turn out to be one file, also by a spelling no check beforehand could
    // see through (a folder that ignores case), the first to finish wins.
    void Commit(OutputFile& file, const OutputName& name, const Job& job, Replacing replacing)
    {
        const std::lock_guard hold(lock_);
        const auto unlessAnothers = [&](const FileKey& replaced) {
            if (const auto first = inputs_.find(replaced); first != inputs_.end()) {
                throw EOutputClash(name.shown, first->second);
            }
        };
        if (replacing == Replacing::Allowed) {
            inputs_.emplace(file.Commit(unlessAnothers), job.shownInput);
        } else if (const std::optional<FileKey> key = file.CommitUnlessTaken(unlessAnothers)) {
            inputs_.emplace(*key, job.shownInput);
        } else {
            throw EOutputExists(name.shown);
        }
    }

private:
    std::mutex lock_;
    // The input of each file written, by the key of an existing file.
    std::unordered_map<FileKey, std::string, FileKeyHash> inputs_;
};

// True when `output` is a terminal. Opening one for writing has no effect beyond that.
bool IsTerminal(const OutputTarget& output);

}  // namespace converter
