#include "converter/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "converter/report.h"
#include "core/output_file.h"
#include "core/standard_streams.h"

namespace converter {

namespace {

std::atomic<bool> progressLineShown{false};

// The signals that end the process after its temporary files are removed: those of SIGINT,
// SIGTERM and SIGHUP that the process was not started to ignore (as nohup does).
sigset_t EndingSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&signals, signal);
        }
    }
    return signals;
}

[[noreturn]] void EndBy(int signal)
{
    RemoveTemporariesForGood();
    if (progressLineShown) {
        (void)!::write(STDERR_FILENO, Report::ClearLine, std::strlen(Report::ClearLine));
    }
    // Ends the process by the same signal, as if it had not been caught.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace

void InstallSignalHandlers()
{
    // Blocked here, before any worker starts, and so in every thread: only the waiting thread
    // below takes them, and it may lock what the workers lock.
    const sigset_t signals = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread([signals] {
            int signal = 0;
            while (::sigwait(&signals, &signal) != 0) {
            }
            EndBy(signal);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread to take them, the signals end the process as they would anyway.
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
    IgnoreSignalsOfFailedWrites();
}

void NoteProgressLine(bool shown)
{
    progressLineShown = shown;
}

}  // namespace converter
