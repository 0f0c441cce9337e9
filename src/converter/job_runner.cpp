#include "converter/job_runner.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "converter/errors.h"
#include "converter/names.h"
#include "core/orf_format.h"
#include "core/standard_streams.h"
#include "core/streams.h"

namespace converter {

Job JobFor(const std::string& input, const std::string& output)
{
    return {input, output, input == StandardInput ? "standard input" : ShownName(input),
            output.empty() ? "standard output" : ShownName(output)};
}

TFileReader OpenInput(const Job& job)
{
    if (!job.FromStandardInput()) {
        return TFileReader(job.input, job.shownInput, /*most=*/orf::PaintedFileSize);
    }
    if (StandardStreamWasClosed(STDIN_FILENO)) {
        throw EStandardInputClosed();
    }
    if (::isatty(STDIN_FILENO) == 1) {
        throw ETerminalInput();
    }
    return TFileReader::StandardInput(/*most=*/orf::PaintedFileSize);
}

std::vector<OutputName> OutputFilesOf(const Job& job)
{
    if (job.ToStandardOutput()) {
        return {};
    }
    const OutputName single{job.output, job.shownOutput};
    return job.planes ? PlaneNames(single) : std::vector<OutputName>{single};
}

Outcome Failure(std::string line)
{
    return {Outcome::Failed, std::move(line), {}};
}

std::string InputLine(const Job& job, std::string_view text)
{
    return job.shownInput + ": " + std::string(text);
}

std::string MessageWithReason(const Exception& error)
{
    std::string line = ErrorText(error.Message());
    if (!error.SystemReason().empty()) {
        line += " (" + error.SystemReason() + ")";
    }
    return line;
}

std::string FailureLine(const Job& job, const Exception& error)
{
    const std::string line = MessageWithReason(error);
    if (dynamic_cast<const EFOpenError*>(&error) != nullptr) {
        return line;  // it names the input already
    }
    return InputLine(job, line);
}

std::string FailureLine(const Job& job, const std::exception& error)
{
    return InputLine(job, ErrorText(error.what()));
}

JobRunner::JobRunner(const std::vector<Job>& jobs, std::vector<std::optional<Outcome>> decided,
                     TaskMaker makeTask, std::size_t aheadPerWorker)
    : jobs_(jobs),
      makeTask_(std::move(makeTask)),
      aheadPerWorker_(aheadPerWorker),
      outcomes_(std::move(decided))
{
    outcomes_.resize(jobs.size());
}

JobRunner::~JobRunner()
{
    bool early = false;
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
        early = handedOver_ < jobs_.size();
    }
    room_.notify_all();
    // A run that ends before every job was handed over has failed: a worker that waits for a
    // pipe's bytes gives up, so that the run ends at once.
    if (early && !workers_.empty()) {
        GiveUpWaitingReads();
    }
}

std::size_t JobRunner::StartWorkers(std::size_t count)
{
    mostAhead_ = aheadPerWorker_ > AnyNumberAhead / std::max<std::size_t>(count, 1)
                     ? AnyNumberAhead
                     : aheadPerWorker_ * count;
    for (std::size_t t = 0; t < count && count > 1; ++t) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    return workers_.size();
}

Outcome JobRunner::OutcomeOf(std::size_t i)
{
    if (workers_.empty()) {
        if (!outcomes_[i]) {
            if (!inlineTask_) {
                try {
                    inlineTask_ = makeTask_();
                } catch (const std::exception& error) {
                    return Failure(FailureLine(jobs_[i], error));
                }
            }
            outcomes_[i] = Run(inlineTask_, i);
        }
        return std::move(*outcomes_[i]);
    }
    std::unique_lock lock(lock_);
    awaited_ = i;
    finished_.wait(lock, [&] { return outcomes_[i].has_value(); });
    // Moved out, not reset: a job with an outcome is never taken by a worker again.
    Outcome outcome = std::move(*outcomes_[i]);
    handedOver_ = std::max(handedOver_, i + 1);
    lock.unlock();
    // One job handed over makes room for one more: a worker waiting for room is woken, one
    // and not all, so that many workers on small files do not all wake for every file.
    room_.notify_one();
    return outcome;
}

Outcome JobRunner::Run(Task& task, std::size_t i)
{
    try {
        return task(jobs_[i], i);
    } catch (const Exception& error) {
        return Failure(FailureLine(jobs_[i], error));
    } catch (const std::exception& error) {
        return Failure(FailureLine(jobs_[i], error));
    }
}

void JobRunner::Work() noexcept
{
    Task task;
    for (;;) {
        std::size_t i;
        {
            std::unique_lock lock(lock_);
            for (;;) {
                while (next_ < jobs_.size() && outcomes_[next_]) {
                    ++next_;
                }
                if (next_ == jobs_.size() || stopping_) {
                    return;
                }
                // Every job before the last handed over is done, so next_ is not below it.
                if (next_ - handedOver_ < mostAhead_) {
                    break;
                }
                room_.wait(lock);
            }
            i = next_++;
        }
        Outcome outcome;
        try {
            if (!task) {
                task = makeTask_();
            }
            outcome = Run(task, i);
        } catch (const std::exception& error) {
            outcome = Failure(FailureLine(jobs_[i], error));
        }
        bool awaited = false;
        {
            const std::lock_guard hold(lock_);
            outcomes_[i] = std::move(outcome);
            awaited = i == awaited_;
        }
        // Only the job handed over next is waited for.
        if (awaited) {
            finished_.notify_one();
        }
    }
}

}  // namespace converter
