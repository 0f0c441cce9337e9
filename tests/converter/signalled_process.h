#pragma once

// A program run as a process of its own, to be sent signals and looked at through /proc while
// it runs: which calls its threads are in, which signals they block, which one waits for
// signals; and a folder watched for the named temporaries that the programs write. Plain POSIX,
// for the converter's tests and the window's alike.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/posix_fixtures.h"
#include "core/ending_signal_cases.h"

extern char** environ;

namespace signalled_process {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline const std::string TemporaryPrefix = ".raw2bmp-";

inline std::string ReadProcFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names in a folder, "." and ".." left out, in order.
inline std::vector<std::string> Names(const std::string& folder, bool hidden = true)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && (hidden || name[0] != '.')) {
                names.push_back(name);
            }
        }
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every name in `folder`, hidden ones included, separated by spaces.
inline std::string Entries(const std::string& folder)
{
    std::string entries;
    for (const std::string& name : Names(folder)) {
        entries += (entries.empty() ? "" : " ") + name;
    }
    return entries;
}

// This process's environment with `changes` ("NAME=value") made.
inline std::vector<std::string> Environment(const std::vector<std::string>& changes = {})
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const auto changed = [&entry](const std::string& change) {
            return entry.compare(0, change.find('=') + 1, change, 0, change.find('=') + 1) == 0;
        };
        if (std::none_of(changes.begin(), changes.end(), changed)) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

inline std::string EndedBy(int signal)
{
    const char* name = sigabbrev_np(signal);
    return std::string("ended by SIG") + (name != nullptr ? name : std::to_string(signal));
}

inline std::string Describe(std::optional<int> status)
{
    if (!status) {
        return "did not end";
    }
    if (WIFSIGNALED(*status)) {
        return EndedBy(WTERMSIG(*status));
    }
    return "exited with " + std::to_string(WEXITSTATUS(*status));
}

// A program started by fork and exec in `folder`, with every signal at its default action and
// none blocked (but SIGHUP ignored, as nohup leaves it, when asked), no core file, and standard
// input `input` when one is given. Killed at the end if it still runs.
class Program {
public:
    Program(std::vector<std::string> arguments, std::vector<std::string> environment,
            const std::string& folder, bool ignoreHangUp = false, int input = -1)
    {
        std::vector<char*> argv = posix_fixtures::PointersOf(arguments);
        std::vector<char*> envp = posix_fixtures::PointersOf(environment);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec in a process with threads.
            posix_fixtures::DefaultSignalsInChild(ignoreHangUp ? SIGHUP : 0);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if ((input < 0 || ::dup2(input, STDIN_FILENO) == STDIN_FILENO) &&
                ::chdir(folder.c_str()) == 0) {
                ::execve(argv[0], argv.data(), envp.data());
            }
            ::_exit(127);
        }
        EXPECT_GT(pid_, 0) << "fork: " << std::strerror(errno);
    }
    ~Program()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }

    // Its wait status once it has ended within `limit`, else none; a program still running then
    // is killed.
    std::optional<int> End(milliseconds limit = milliseconds(30'000))
    {
        const auto deadline = Clock::now() + limit;
        while (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            } else {
                std::this_thread::sleep_for(milliseconds(5));
            }
        }
        return status_;
    }
    bool Running()
    {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return pid_ > 0 && !status_;
    }

    // Waits at most `limit` until its main thread waits in the kernel function named `call`
    // (poll, for the window's events); false when it ended before.
    bool WaitUntilWaiting(const std::string& call, milliseconds limit = milliseconds(30'000))
    {
        const auto deadline = Clock::now() + limit;
        while (Running() && Clock::now() < deadline) {
            if (ReadProcFile(Task(pid_) + "wchan").find(call) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    // The calls its threads are in now; only those waiting for a FUSE daemon to answer when
    // `waitingForFuse`.
    std::vector<long> Calls(bool waitingForFuse) const
    {
        std::vector<long> calls;
        for (const std::string& thread : Names(Tasks(), /*hidden=*/false)) {
            const std::string waitsIn = ReadProcFile(Task(thread) + "wchan");
            const std::string call = ReadProcFile(Task(thread) + "syscall");
            if (call.empty() || !std::isdigit(static_cast<unsigned char>(call[0]))) {
                continue;
            }
            if (!waitingForFuse || waitsIn.find("fuse") != std::string::npos ||
                waitsIn.find("request_wait_answer") != std::string::npos) {
                calls.push_back(std::stol(call));
            }
        }
        return calls;
    }

    // The signal mask of each of its threads, the one waiting for signals left out: while it
    // waits, its mask shows without the signals it waits for.
    std::vector<std::uint64_t> ThreadMasks() const
    {
        std::vector<std::uint64_t> masks;
        for (const std::string& thread : Names(Tasks(), /*hidden=*/false)) {
            if (!WaitsForSignals(thread)) {
                if (const auto mask = StatusMask(Task(thread) + "status", "SigBlk:")) {
                    masks.push_back(*mask);
                }
            }
        }
        return masks;
    }

    // The signals its one thread waiting for signals waits for: those its other threads block
    // and it does not while it waits. None when no thread waits, or more than one.
    std::optional<std::uint64_t> WaitedSignals() const
    {
        std::vector<std::uint64_t> waiting;
        for (const std::string& thread : Names(Tasks(), /*hidden=*/false)) {
            if (WaitsForSignals(thread)) {
                if (const auto mask = StatusMask(Task(thread) + "status", "SigBlk:")) {
                    waiting.push_back(*mask);
                }
            }
        }
        const std::vector<std::uint64_t> others = ThreadMasks();
        if (waiting.size() != 1 || others.empty()) {
            return std::nullopt;
        }
        return others.front() & ~waiting.front();
    }

    // The signals the process ignores.
    std::optional<std::uint64_t> IgnoredSignals() const
    {
        return StatusMask("/proc/" + std::to_string(pid_) + "/status", "SigIgn:");
    }

private:
    std::string Tasks() const { return "/proc/" + std::to_string(pid_) + "/task"; }
    template <typename Id>
    std::string Task(Id thread) const
    {
        std::ostringstream path;
        path << Tasks() << '/' << thread << '/';
        return path.str();
    }
    bool WaitsForSignals(const std::string& thread) const
    {
        return ReadProcFile(Task(thread) + "syscall")
            .starts_with(std::to_string(SYS_rt_sigtimedwait) + ' ');
    }
    static std::optional<std::uint64_t> StatusMask(const std::string& path,
                                                   const std::string& field)
    {
        std::istringstream status(ReadProcFile(path));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(field)) {
                return std::stoull(line.substr(field.size()), nullptr, 16);
            }
        }
        return std::nullopt;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// True when a thread of the process `pid` (the calling thread left out, so that ::getpid()
// serves for a converter run in this very process) waits for input now: in a read of a pipe,
// or in a poll, which in the programs under test only waiting for input makes. The numbers of
// the calls are this machine's: poll is not a call of its own everywhere.
inline bool WaitsInInput(pid_t pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    const std::string self = std::to_string(::gettid());
    for (const std::string& thread : Names(process + "/task", /*hidden=*/false)) {
        std::istringstream call(ReadProcFile(process + "/task/" + thread + "/syscall"));
        long number = -1;
        unsigned long fd = 0;
        if (thread == self || !(call >> number >> std::hex >> fd)) {
            continue;  // "running", or ended meanwhile
        }
        if (number == SYS_ppoll) {
            return true;
        }
#ifdef SYS_poll
        if (number == SYS_poll) {
            return true;
        }
#endif
        char target[64] = {};
        const std::string link = process + "/fd/" + std::to_string(fd);
        if (number == SYS_read && ::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("pipe:")) {
            return true;
        }
    }
    return false;
}

// Creations, renames and removals of the programs' named temporaries in a folder.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_DELETE))
    {}
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Works() const { return fd_ >= 0 && watch_ >= 0; }

    // Waits at most `limit` for a temporary to be made; true once one has been.
    bool WaitForTemporary(milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!temporaryMade_) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, int(std::max<long>(0, left))) <= 0) {
                return temporaryMade_;
            }
            Drain();
        }
        return true;
    }
    // True when the temporary has been renamed or removed since it was made.
    bool TemporaryGone()
    {
        Drain();
        return temporaryGone_;
    }

private:
    void Drain()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name).starts_with(TemporaryPrefix)) {
                    temporaryMade_ = temporaryMade_ || (event->mask & IN_CREATE) != 0;
                    temporaryGone_ = temporaryGone_ || (event->mask & (IN_MOVED_FROM | IN_DELETE));
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd_;
    int watch_;
    bool temporaryMade_ = false;
    bool temporaryGone_ = false;
};

// A signal mask as /proc shows it, for messages.
inline std::string Hex(std::uint64_t mask)
{
    std::ostringstream text;
    text << std::hex << mask;
    return text.str();
}

// Every thread of `program` but the one waiting for signals blocks every signal of the table,
// and that one waits for exactly those (less `notTaken`, such as SIGHUP where it is ignored).
inline void ExpectSignalsTakenByOneThread(const Program& program, std::uint64_t notTaken = 0)
{
    const std::uint64_t caught = ending_signal_cases::CaughtMask() & ~notTaken;
    EXPECT_EQ(Hex(program.WaitedSignals().value_or(0)), Hex(caught))
        << "the signals taken are not those that end the program";
    for (const std::uint64_t mask : program.ThreadMasks()) {
        EXPECT_EQ(Hex(mask & caught), Hex(caught)) << "a thread of the program takes a signal";
    }
}

// How a write under way on a stopped FUSE card stands: still making its temporary (which it
// does holding the lock that the removal of temporaries takes too), writing it, or already
// putting it in place.
enum class Caught { Making, Writing, PastWriting, Unknown };

// The calls of every kind of rename and removal; the old ones without "at" are not on every
// architecture (aarch64 has none).
inline bool IsRename(long call)
{
#ifdef SYS_rename
    if (call == SYS_rename) {
        return true;
    }
#endif
    return call == SYS_renameat || call == SYS_renameat2;
}

inline bool IsRemoval(long call)
{
#ifdef SYS_unlink
    if (call == SYS_unlink) {
        return true;
    }
#endif
    return call == SYS_unlinkat;
}

// Waits until the program waits for the card.
inline Caught WhereTheWriteStands(const Program& program)
{
    const auto deadline = Clock::now() + milliseconds(10'000);
    while (Clock::now() < deadline) {
        const std::vector<long> calls = program.Calls(/*waitingForFuse=*/true);
        if (std::any_of(calls.begin(), calls.end(), IsRename)) {
            return Caught::PastWriting;
        }
        if (std::find(calls.begin(), calls.end(), SYS_openat) != calls.end()) {
            return Caught::Making;
        }
        if (!calls.empty()) {
            return Caught::Writing;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return Caught::Unknown;
}

// Waits until the program removes a file (waiting for the card, or for the file that the
// writing thread still uses), or has ended; false when it did neither in time.
[[nodiscard]] inline bool WaitForRemovalOrEnd(Program& program,
                                              milliseconds limit = milliseconds(30'000))
{
    const auto deadline = Clock::now() + limit;
    while (program.Running()) {
        if (Clock::now() > deadline) {
            return false;
        }
        for (const long call : program.Calls(/*waitingForFuse=*/false)) {
            if (IsRemoval(call)) {
                return true;
            }
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

}  // namespace signalled_process
