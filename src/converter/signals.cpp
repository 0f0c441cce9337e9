#include "converter/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "converter/report.h"
#include "core/ending_signals.h"
#include "core/standard_streams.h"
#include "core/temporaries.h"

namespace converter {

namespace {

std::atomic<bool> progressLineShown{false};

void CleanUpBeforeTheEnd()
{
    RemoveTemporariesForGood();
    if (progressLineShown) {
        (void)!::write(STDERR_FILENO, Report::ClearLine, std::strlen(Report::ClearLine));
    }
}

}  // namespace

void InstallSignalHandlers()
{
    // Once per process, however many conversions it runs: one thread waits for the signals.
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Before any worker starts, and so in every thread: only the waiting thread takes them,
        // and it may lock what the workers lock.
        EndBySignalsAfter(CleanUpBeforeTheEnd);
        IgnoreSignalsOfFailedWrites();
    });
}

void NoteProgressLine(bool shown)
{
    progressLineShown = shown;
}

}  // namespace converter
