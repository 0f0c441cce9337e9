#pragma once

// The signals that end both programs, stated from signal(7) rather than taken from the code
// that catches them: those sent from outside the process (by kill(), a terminal or the kernel
// for a limit) whose default action ends it. All but SIGKILL are caught, so that what must not
// be left behind is removed first. Not here, and so never taken: SIGSTOP and the job-control
// signals, which stop; SIGPIPE and SIGXFSZ, which fail a write instead; the signals of the
// program's own faults.

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ending_signal_cases {

struct EndingSignal {
    std::string name;  // as the tests name it: no "SIG", "RTMIN_5" for SIGRTMIN+5
    int number;
    bool caught;  // cleaned up after before it ends the process: all but SIGKILL
    // Sent to a conversion during a write and to the waiting window too; every row is checked
    // to be taken, and sent to a converter waiting for its input.
    bool sent;
    bool earlierOutput;  // when sent during a write: an earlier output stands where it goes
    bool endsASession;   // what a desktop session sends the programs it ends at logout
};

inline void PrintTo(const EndingSignal& row, std::ostream* out)
{
    *out << "SIG" << row.name;
}

// For INSTANTIATE_TEST_SUITE_P.
struct RowName {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        return info.param.name;
    }
};

inline std::vector<EndingSignal> EndingSignals()
{
    std::vector<EndingSignal> rows = {
        // name, number, caught, sent, earlierOutput, endsASession
        {"HUP", SIGHUP, true, true, false, false},  // the terminal is gone
        {"INT", SIGINT, true, true, true, false},   // ^C
        {"QUIT", SIGQUIT, true, true, false, false},
        {"TERM", SIGTERM, true, true, true, true},
        {"USR1", SIGUSR1, true, true, false, false},
        {"USR2", SIGUSR2, true, false, false, false},
        {"ALRM", SIGALRM, true, false, false, false},
        {"VTALRM", SIGVTALRM, true, false, false, false},
        {"PROF", SIGPROF, true, false, false, false},
        {"XCPU", SIGXCPU, true, true, true, false},  // over the limit of CPU time
        {"POLL", SIGPOLL, true, false, false, false},
        {"PWR", SIGPWR, true, false, false, false},
#ifdef SIGSTKFLT
        {"STKFLT", SIGSTKFLT, true, false, false, false},
#endif
        {"KILL", SIGKILL, false, true, true, false},
    };
    // Their range is known at run time only: the C library keeps the first few for itself.
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        const int above = number - SIGRTMIN;
        rows.push_back({above == 0 ? "RTMIN" : "RTMIN_" + std::to_string(above), number, true,
                        /*sent=*/above == 5, /*earlierOutput=*/true, false});
    }
    return rows;
}

// The rows for which `keep` holds.
template <typename Predicate>
std::vector<EndingSignal> EndingSignalsWhere(Predicate keep)
{
    std::vector<EndingSignal> rows;
    for (const EndingSignal& row : EndingSignals()) {
        if (keep(row)) {
            rows.push_back(row);
        }
    }
    return rows;
}

// The caught signals, as the bits of a signal mask in /proc (signal n is bit n - 1).
inline std::uint64_t CaughtMask()
{
    std::uint64_t mask = 0;
    for (const EndingSignal& row : EndingSignals()) {
        if (row.caught) {
            mask |= std::uint64_t(1) << (row.number - 1);
        }
    }
    return mask;
}

}  // namespace ending_signal_cases
