#include "core/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace {

// The signals of outside origin whose default action ends the process, but the real-time ones.
constexpr int FixedEndingSignals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Those of them, and of the real-time signals, whose action is still the default.
sigset_t EndingSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    const auto takeIfDefault = [&signals](int signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            sigaddset(&signals, signal);
        }
    };
    for (const int signal : FixedEndingSignals) {
        takeIfDefault(signal);
    }
    // Counted at run time: the C library keeps the first few for its own threads.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        takeIfDefault(signal);
    }
    return signals;
}

[[noreturn]] void EndBy(int signal, void (*cleanUp)())
{
    cleanUp();
    // With its default action, and blocked in every other thread, it ends the whole process
    // here once unblocked in this one, as if it had never been caught (with a core dump where
    // that is its default). The action is set again in case a library has set one since.
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace

void EndBySignalsAfter(void (*cleanUp)())
{
    const sigset_t signals = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread([signals, cleanUp] {
            int signal = 0;
            while (::sigwait(&signals, &signal) != 0) {
            }
            EndBy(signal, cleanUp);
        }).detach();
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}
