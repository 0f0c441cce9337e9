#pragma once

// Plain POSIX helpers for the converter's tests, which use no Qt: a scratch folder removed with
// all it holds however deep, files written whole, small ORF files, and the converter run to its
// end, in the test's own process or as a process of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "converter/deep_folders.h"
#include "converter/program.h"
#include "core/file_handle.h"
#include "core/orf_files.h"
#include "core/posix_files.h"

namespace posix_fixtures {

using posix_files::Bytes;
using posix_files::ReadWhole;

using namespace orf_files;

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    const FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file) << path << ": " << std::strerror(errno);
    WriteAll(file.Get(), bytes.data(), std::int64_t(bytes.size()));
}

// Makes the folder `path` and those on its way that are missing. True when it is there.
inline bool MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    }
    struct stat status {};
    return (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) &&
           ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A folder of its own under TMPDIR (or /tmp), removed with all it holds, whatever its names.
class TempFolder {
public:
    TempFolder() : root_(posix_files::MakeTemporaryFolder("raw2bmp-converter-test-")) {}
    ~TempFolder()
    {
        if (!root_.empty()) {
            EXPECT_TRUE(fixtures::RemoveDeep(AT_FDCWD, root_)) << "left behind: " << root_;
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // Writes an ORF file of a zero header and `body`; returns its path.
    std::string WriteOrf(const std::string& name, const Bytes& body) const
    {
        const std::string path = Path(name);
        const FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        EXPECT_TRUE(file) << path << ": " << std::strerror(errno);
        const Bytes header(HeaderSize, 0);
        WriteAll(file.Get(), header.data(), HeaderSize);
        WriteAll(file.Get(), body.data(), std::int64_t(body.size()));
        return path;
    }

    // Writes the ORF file WholeOrfFile(body) as cheaply as a short one: the tail that makes it
    // whole is a hole, which reads as zeros. Returns its path.
    std::string WriteWholeOrf(const std::string& name, const Bytes& body) const
    {
        const std::string path = WriteOrf(name, body);
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        if (status.st_size < WholeFileBytes) {
            EXPECT_EQ(::truncate(path.c_str(), WholeFileBytes), 0) << path;
        }
        return path;
    }

private:
    std::string root_;
};

// The argument vector of `words` for exec or main: a pointer to each, then a null; the strings
// must outlive it.
inline std::vector<char*> PointersOf(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// All that the file open as `file` holds, read from its start whatever its offset: what a
// program wrote into an unnamed file given as one of its streams.
inline std::string TextIn(int file)
{
    std::string text;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(file, buffer, sizeof buffer, at);
        if (got <= 0) {
            return text;
        }
        text.append(buffer, std::size_t(got));
        at += got;
    }
}

// In a child between fork and exec: every signal at its default action and none blocked, as a
// program started from a shell has them, whatever the test process set up (a conversion run in
// it blocks the ending signals and ignores SIGPIPE, which an exec would hand on); `ignored`, when
// given, is ignored, as nohup leaves SIGHUP. Only calls that are safe after a fork in a process
// with threads.
inline void DefaultSignalsInChild(int ignored = 0)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &action, nullptr);
    }
    if (ignored != 0) {
        action.sa_handler = SIG_IGN;
        ::sigaction(ignored, &action, nullptr);
    }
}

// What a program left: whether it ended in time, its exit status (-1 where a signal ended it),
// and what it wrote to its standard output and its standard error.
struct Finished {
    bool ended = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in the folder `folder`, its standard input /dev/null, and
// waits for it to end; one that takes longer than `limit` is killed.
inline Finished RunProgram(const std::string& program, std::vector<std::string> arguments,
                           const std::string& folder,
                           std::chrono::milliseconds limit = std::chrono::minutes(1))
{
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv = PointersOf(arguments);
    int outEnds[2];
    int errEnds[2];
    if (::pipe2(outEnds, O_CLOEXEC) != 0 || ::pipe2(errEnds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    FileHandle outReader(outEnds[0]);
    FileHandle outWriter(outEnds[1]);
    FileHandle errReader(errEnds[0]);
    FileHandle errWriter(errEnds[1]);
    const FileHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after a fork until the exec: the tests run threads.
        DefaultSignalsInChild();
        if (::dup2(nothing.Get(), STDIN_FILENO) < 0 || ::dup2(outWriter.Get(), STDOUT_FILENO) < 0 ||
            ::dup2(errWriter.Get(), STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    outWriter = FileHandle();
    errWriter = FileHandle();

    Finished run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timedOut = false;
    char buffer[1 << 16];
    while (outReader || errReader) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd ends[2] = {{outReader.Get(), POLLIN, 0}, {errReader.Get(), POLLIN, 0}};
        if (::poll(ends, 2, int(left.count())) < 0 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            timedOut = true;
            break;
        }
        for (auto [end, reader, text] : {std::tuple{ends[0], &outReader, &run.out},
                                         std::tuple{ends[1], &errReader, &run.err}}) {
            if (end.fd >= 0 && end.revents != 0) {
                const ssize_t got = ::read(end.fd, buffer, sizeof buffer);
                if (got > 0) {
                    text->append(buffer, std::size_t(got));
                } else if (got == 0 || errno != EINTR) {
                    *reader = FileHandle();
                }
            }
        }
    }
    if (timedOut) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.ended = !timedOut;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// What the converter left when run in the test's own process: its exit status, what it wrote to
// its standard output and its standard error (where those were not given), and whether
// descriptor 0 was still the standard input it was given when it ended.
struct InProcess {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool inputKept = false;
};

// The descriptors an in-process run gets as its standard streams; -1 for the usual: /dev/null
// for input, unnamed files read back into InProcess for the others.
struct Streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Runs the converter as main does, with `arguments`, in the folder `folder`, on the standard
// streams `streams`; the process's own standard streams and folder are as they were afterwards.
// For what the converter does with its files; where the process is the point (a signal, a
// limit, privileges), run it as one.
inline InProcess RunInProcessOn(const std::string& folder, std::vector<std::string> arguments,
                                const Streams& streams)
{
    const FileHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int input = streams.in >= 0 ? streams.in : nothing.Get();
    const FileHandle savedIn(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    const FileHandle savedOut(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    const FileHandle savedErr(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    const FileHandle savedFolder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileHandle out(::memfd_create("stdout", MFD_CLOEXEC));
    const FileHandle err(::memfd_create("stderr", MFD_CLOEXEC));
    InProcess run;
    if (!out || !err || !savedFolder || ::chdir(folder.c_str()) != 0) {
        ADD_FAILURE() << "cannot run in " << folder << ": " << std::strerror(errno);
        return run;
    }
    ::fflush(stdout);
    ::fflush(stderr);
    EXPECT_EQ(::dup2(input, STDIN_FILENO), STDIN_FILENO);
    EXPECT_EQ(::dup2(streams.out >= 0 ? streams.out : out.Get(), STDOUT_FILENO), STDOUT_FILENO);
    EXPECT_EQ(::dup2(streams.err >= 0 ? streams.err : err.Get(), STDERR_FILENO), STDERR_FILENO);
    arguments.insert(arguments.begin(), "raw2bmp-convert");
    std::vector<char*> argv = PointersOf(arguments);
    run.exitCode = converter::RunConverter(int(arguments.size()), argv.data());
    struct stat given {};
    struct stat now {};
    run.inputKept = ::fstat(input, &given) == 0 && ::fstat(STDIN_FILENO, &now) == 0 &&
                    given.st_ino == now.st_ino && given.st_dev == now.st_dev;
    ::fflush(stdout);
    ::fflush(stderr);
    ::dup2(savedErr.Get(), STDERR_FILENO);
    ::dup2(savedOut.Get(), STDOUT_FILENO);
    ::dup2(savedIn.Get(), STDIN_FILENO);
    EXPECT_EQ(::fchdir(savedFolder.Get()), 0);
    run.out = TextIn(out.Get());
    run.err = TextIn(err.Get());
    return run;
}

// The same, its standard input `input` (/dev/null when none is given).
inline InProcess RunInProcess(const std::string& folder, std::vector<std::string> arguments,
                              int input = -1)
{
    return RunInProcessOn(folder, std::move(arguments), Streams{.in = input});
}

// The path of the program `name` in PATH, or else where root's tools are kept (which a sudo
// user's PATH may leave out); empty when there is none.
inline std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
    for (std::string_view rest = folders; !rest.empty();) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (colon > 0 && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return {};
}

// Runs the converter (its path `converter`) under strace with `injection`, strace's words for
// the system calls that fail ("-P b.orf -e inject=read:error=EIO:when=3"); nothing when strace
// is missing. A process, since strace fails the calls of one.
inline std::optional<Finished> RunInjected(const std::string& converter, const std::string& folder,
                                           const std::vector<std::string>& injection,
                                           const std::vector<std::string>& arguments)
{
    if (FindProgram("strace").empty()) {
        return std::nullopt;
    }
    // The leak checker cannot work in a process that is traced, and says so.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> words = {
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0",
        "strace",
        "-f",
        "-qq",
        "-o",
        "/dev/null"};
    words.insert(words.end(), injection.begin(), injection.end());
    words.push_back(converter);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return RunProgram("/usr/bin/env", words, folder);
}

}  // namespace posix_fixtures
