#pragma once

// A FAT memory card for the tests: an image made with mkfs.vfat and mounted through FUSE by
// fusefat, a file system without unnamed files, owners or modes, whose folders ignore case, so
// that every BMP is written under a named temporary first. Its daemon runs in the foreground as
// a child of the test, so that the card can be made to stand still: stopping the daemon stops
// every call on the card. Plain POSIX.
//
// Mounting needs /dev/fuse and, here, root; where the card cannot be made it says why, for
// GTEST_SKIP. Whatever happens, the daemon is made to go on, the card unmounted and its scratch
// folder removed at the end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "converter/deep_folders.h"
#include "converter/signalled_process.h"
#include "core/posix_files.h"

namespace fat_card {

using signalled_process::Clock;
using std::chrono::milliseconds;

using posix_fixtures::FindProgram;

// Starts `arguments` (the first a path) with its standard output and error appended to `log`
// and its input /dev/null.
inline pid_t StartTool(std::vector<std::string> arguments, const std::string& log)
{
    std::vector<char*> argv = posix_fixtures::PointersOf(arguments);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec in a process with threads.
        posix_fixtures::DefaultSignalsInChild();
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0 && out >= 0 && ::dup2(in, STDIN_FILENO) >= 0 &&
            ::dup2(out, STDOUT_FILENO) >= 0 && ::dup2(out, STDERR_FILENO) >= 0) {
            ::execv(argv[0], argv.data());
        }
        ::_exit(127);
    }
    return child;
}

// Runs a tool as StartTool does, killed after `limit`; true when it exited with 0.
inline bool RunTool(const std::vector<std::string>& arguments, const std::string& log,
                    milliseconds limit = milliseconds(20'000))
{
    const pid_t child = StartTool(arguments, log);
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool IsFuseMount(const std::string& folder)
{
    constexpr std::int64_t FuseSuperMagic = 0x65735546;
    struct statfs status {};
    return ::statfs(folder.c_str(), &status) == 0 && std::int64_t(status.f_type) == FuseSuperMagic;
}

class FatCard {
public:
    FatCard() : scratch_(posix_files::MakeTemporaryFolder("raw2bmp-card-"))
    {
        const std::string mkfs = FindProgram("mkfs.vfat");
        const std::string fusefat = FindProgram("fusefat");
        fusermount_ = FindProgram("fusermount");
        if (mkfs.empty() || fusefat.empty() || fusermount_.empty()) {
            skip_ = "needs mkfs.vfat (dosfstools), fusefat and fusermount (fuse)";
            return;
        }
        if (::geteuid() != 0) {
            skip_ = "mounting the card needs root";
            return;
        }
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            skip_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
            return;
        }
        ::close(fuse);
        const std::string image = Scratch("card.img");
        if (scratch_.empty()) {
            skip_ = "no scratch folder";
            return;
        }
        const int imageFile = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool made = imageFile >= 0 && ::ftruncate(imageFile, std::int64_t(64) << 20) == 0;
        if (imageFile >= 0) {
            ::close(imageFile);
        }
        if (!made || ::mkdir(Folder().c_str(), 0755) != 0) {
            skip_ = std::string("cannot make the image file: ") + std::strerror(errno);
            return;
        }
        if (!RunTool({mkfs, image}, Log())) {
            skip_ = "mkfs.vfat failed: " + LogTail();
            return;
        }
        // hard_remove: a removed file that is still open goes at once, as on a memory card,
        // instead of being hidden under a new name.
        daemon_ = StartTool({fusefat, "-f", "-o", "rw+,hard_remove", image, Folder()}, Log());
        const auto deadline = Clock::now() + milliseconds(10'000);
        while (!IsFuseMount(Folder())) {
            int status = 0;
            if (daemon_ <= 0 || Clock::now() > deadline ||
                ::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                skip_ = "FUSE cannot be mounted here: " + LogTail();
                return;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    ~FatCard()
    {
        Thaw();
        Unmount();
        if (daemon_ > 0) {
            // It ends once unmounted; one that does not (its mount came too late, or never) is
            // asked to, and killed only when it will not.
            if (!DaemonEnded(milliseconds(10'000))) {
                ::kill(daemon_, SIGTERM);
                if (!DaemonEnded(milliseconds(10'000))) {
                    ::kill(daemon_, SIGKILL);
                    ::waitpid(daemon_, nullptr, 0);
                }
            }
            Unmount();  // one that mounted as it ended, or was killed, leaves its mount behind
        }
        if (!scratch_.empty()) {
            EXPECT_TRUE(fixtures::RemoveDeep(AT_FDCWD, scratch_)) << "left behind: " << scratch_;
        }
    }

    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    // Why the tests cannot run here, or empty.
    const std::string& SkipReason() const { return skip_; }

    std::string Folder() const { return Scratch("card"); }
    std::string Path(const std::string& name) const { return Folder() + '/' + name; }
    // Every name on the card, hidden ones included, separated by spaces.
    std::string Entries() const { return signalled_process::Entries(Folder()); }
    // A scratch folder beside the card, on an ordinary file system, and a path in it.
    const std::string& Root() const { return scratch_; }
    std::string Scratch(const std::string& name) const { return scratch_ + '/' + name; }

    // Stops the daemon, and waits until every thread of it has stopped: from then on, every
    // call on the card waits. Nothing in this process may touch the card until Thaw().
    bool Freeze()
    {
        frozen_ = daemon_ > 0 && ::kill(daemon_, SIGSTOP) == 0;
        const auto deadline = Clock::now() + milliseconds(30'000);
        while (frozen_ && Clock::now() < deadline) {
            if (DaemonStopped()) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }
    void Thaw()
    {
        if (frozen_) {
            ::kill(daemon_, SIGCONT);
            frozen_ = false;
        }
    }

private:
    // True when every thread of the daemon is stopped, or stopped for a tracer: a thread that
    // is still in a call of its own may yet answer the card.
    bool DaemonStopped() const
    {
        const std::string tasks = "/proc/" + std::to_string(daemon_) + "/task/";
        const std::vector<std::string> threads = signalled_process::Names(tasks);
        return !threads.empty() &&
               std::all_of(threads.begin(), threads.end(), [&tasks](const std::string& thread) {
                   const std::string stat =
                       signalled_process::ReadProcFile(tasks + thread + "/stat");
                   // The state follows the name, which is in parentheses and may hold any.
                   const std::size_t name = stat.rfind(')');
                   return name != std::string::npos && name + 2 < stat.size() &&
                          (stat[name + 2] == 't' || stat[name + 2] == 'T');
               });
    }

    // True once the daemon has ended, waited for at most `limit`.
    bool DaemonEnded(milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (::waitpid(daemon_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    // Unmounts the card when it is mounted, or its daemon is gone and left the mount behind.
    void Unmount() const
    {
        if (fusermount_.empty()) {
            return;  // nothing was mounted
        }
        struct statfs status {};
        const bool left = ::statfs(Folder().c_str(), &status) != 0 && errno == ENOTCONN;
        if ((IsFuseMount(Folder()) || left) && !RunTool({fusermount_, "-u", Folder()}, Log())) {
            RunTool({fusermount_, "-u", "-z", Folder()}, Log());  // detached now, gone once unused
        }
    }

    std::string Log() const { return Scratch("tools.log"); }
    std::string LogTail() const
    {
        const std::string log = signalled_process::ReadProcFile(Log());
        return log.size() > 300 ? log.substr(log.size() - 300) : log;
    }

    std::string scratch_;
    std::string fusermount_;
    pid_t daemon_ = -1;
    bool frozen_ = false;
    std::string skip_;
};

}  // namespace fat_card
