#pragma once

// The converter's jobs, one per input, and how they run: several at a time on workers of their
// own, with what became of each handed back in the order of the jobs.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/output_formats.h"
#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/streams.h"

namespace converter {

// The input name that stands for standard input.
inline constexpr std::string_view StandardInput = "-";

struct Job {
    std::string input;   // a path, or StandardInput
    std::string output;  // empty for standard output
    // As messages show them (ShownName), UTF-8.
    std::string shownInput;
    std::string shownOutput;
    // The folders that input or output go through as "/proc/self/fd/N/NAME", where the whole
    // path would be longer than the system takes: held open for as long as the job lives.
    std::vector<std::shared_ptr<const FileHandle>> folders = {};
    // The line that fails the job before it runs (its output's folder could not be made), or
    // empty.
    std::string refusal = {};
    // The input's path as it was given or found, where `input` reaches it another way.
    std::string inputName = input;
    // What the input becomes: `output` itself, or with `planes` the four files of PlaneNames.
    OutputFormat format = OutputFormat::Bmp;
    bool planes = false;
    // The map of where each channel clipped, from the sensor value `white` on, in place of the
    // mosaic.
    bool clipMap = false;
    int white = 1023;
    bool ToStandardOutput() const { return output.empty(); }
    bool FromStandardInput() const { return input == StandardInput; }
};

// The job whose input is the file `input` and whose output the file `output`, or standard
// output when `output` is empty.
Job JobFor(const std::string& input, const std::string& output);

// Opens the file `job` reads, at most the part a picture shows: its input, or standard input,
// which must have been open at start and be no terminal. Throws EStandardInputClosed,
// ETerminalInput or EFOpenError.
TFileReader OpenInput(const Job& job);

// The files that `job` writes, in the order they are put in place: its output, or its four
// planes; none for standard output.
std::vector<OutputName> OutputFilesOf(const Job& job);

// What became of one job.
struct Outcome {
    enum Kind { Done, Skipped, Failed } kind = Done;
    std::string line;    // for a failure, its line on standard error
    std::string report;  // what the job gives for standard output
};

Outcome Failure(std::string line);

// The text of `error` as a line shows it: its message, with the full stop the window's box would
// add, then the system's reason between parentheses.
std::string MessageWithReason(const Exception& error);

// The line of `job` for a text that does not name its input: "INPUT: TEXT".
std::string InputLine(const Job& job, std::string_view text);
// The line for a job that failed with `error`: its text, with the full stop the window's box
// would add, then the system's reason. A text that does not name the file gets the input's name
// before it.
std::string FailureLine(const Job& job, const Exception& error);
// The same for an error of the standard library's, such as memory that could not be had.
std::string FailureLine(const Job& job, const std::exception& error);

// Runs jobs on workers, and hands back what became of each in the order of the jobs.
class JobRunner {
public:
    // What a worker does with a job. Each worker makes its own when it takes its first job, and
    // keeps it (and what it holds, a picture say) from job to job. It is given the job and its
    // place among the jobs. A task that throws fails its job with the error's line.
    using Task = std::function<Outcome(const Job&, std::size_t)>;
    using TaskMaker = std::function<Task()>;

    // No bound on how far workers run ahead of the job last handed over.
    static constexpr std::size_t AnyNumberAhead = SIZE_MAX;

    // Runs `jobs` (which must outlive the runner) with the tasks `makeTask` makes, but for those
    // whose outcome `decided` already holds (by job, or empty for none). Workers finish at most
    // `aheadPerWorker` jobs each beyond the one last handed over, so that what finished jobs
    // hold (a record for a standard output that may be slow to take it) never grows with the
    // number of jobs.
    JobRunner(const std::vector<Job>& jobs, std::vector<std::optional<Outcome>> decided,
              TaskMaker makeTask, std::size_t aheadPerWorker);
    // Workers take no new job once the runner goes, say because an error left its caller.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts up to `count` workers, fewer when the system refuses threads; returns how many
    // run. With none, OutcomeOf runs each job itself when it comes to it.
    std::size_t StartWorkers(std::size_t count);

    // What became of job `i`, handed over once; the jobs are asked for in order. Waits for a
    // worker to finish it, or runs it here when no worker runs.
    Outcome OutcomeOf(std::size_t i);

private:
    void Work() noexcept;
    Outcome Run(Task& task, std::size_t i);

    const std::vector<Job>& jobs_;
    const TaskMaker makeTask_;
    const std::size_t aheadPerWorker_;
    std::mutex lock_;
    std::condition_variable finished_;
    std::condition_variable room_;
    // What became of each job, once it is done, until it is handed over.
    std::vector<std::optional<Outcome>> outcomes_;
    std::size_t next_ = 0;
    std::size_t handedOver_ = 0;
    // The job whose outcome OutcomeOf waits for.
    std::size_t awaited_ = SIZE_MAX;
    std::size_t mostAhead_ = 0;
    bool stopping_ = false;
    Task inlineTask_;
    // Last, so that the workers are joined before what they use goes.
    std::vector<std::jthread> workers_;
};

}  // namespace converter
