// raw2bmp-convert as a process: standard streams closed, non-blocking or full at start, a pipe
// closed under it, limits on its files, memory and threads, a user whom permissions stop, and
// descriptors it is given by name. Each test says why it needs a process of its own; what the
// converter does with its files is tested in the test's own process (tests/converter).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "converter/conversions.h"
#include "converter/signalled_process.h"

using namespace conversions;

namespace {

// A program started by Start, its standard output and standard error unnamed files.
struct Child {
    pid_t pid = -1;
    FileHandle out;
    FileHandle err;
};

// Starts `program` with `arguments` in `folder`, its standard input `input` (/dev/null when none
// is given); `inChild` runs in the child just before the program starts, once its streams and
// folder are in place, and may make system calls only: the tests run threads.
Child Start(const std::string& program, std::vector<std::string> arguments,
            const std::string& folder, const std::function<void()>& inChild = {}, int input = -1)
{
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv = PointersOf(arguments);
    Child child{-1, FileHandle(::memfd_create("stdout", MFD_CLOEXEC)),
                FileHandle(::memfd_create("stderr", MFD_CLOEXEC))};
    const FileHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(child.out && child.err && nothing) << std::strerror(errno);
    child.pid = ::fork();
    if (child.pid == 0) {
        DefaultSignalsInChild();
        if (::dup2(input >= 0 ? input : nothing.Get(), STDIN_FILENO) < 0 ||
            ::dup2(child.out.Get(), STDOUT_FILENO) < 0 ||
            ::dup2(child.err.Get(), STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        if (inChild) {
            inChild();
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    EXPECT_GT(child.pid, 0) << "fork: " << std::strerror(errno);
    return child;
}

// Waits for `child` to end, killing it after a minute, and gives what came of it; `crashed`
// says that a signal ended it.
struct Ended : Finished {
    bool crashed = false;
};

Ended Wait(const Child& child)
{
    Ended run;
    if (child.pid <= 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "did not finish";
            ::kill(child.pid, SIGKILL);
        }
        ::usleep(2000);
    }
    run.ended = true;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.crashed = WIFSIGNALED(status);
    run.out = TextIn(child.out.Get());
    run.err = TextIn(child.err.Get());
    return run;
}

Ended RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& folder, const std::function<void()>& inChild = {})
{
    return Wait(Start(program, arguments, folder, inChild));
}

// Runs the converter through the shell, `script` with "$0" for the converter: for
// redirections of the standard streams.
Ended RunInShell(const std::string& folder, const std::string& script)
{
    return RunProcess("/bin/sh", {"-c", script, RAW2BMP_CONVERT}, folder);
}

// As the converter's process tests see it: what they run is the converter itself.
class ProcessTest : public ConversionTest {};

// A process: the streams are closed before main opens /dev/null on them.
TEST_F(ProcessTest, WithEveryStandardStreamClosedNoMessageGetsIntoAFile)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    Orf("b.orf", VariedBody(FullRasterBytes));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const Ended result =
            RunInShell(folder.Root(), "\"$0\" -j 2 a.orf nope.orf b.orf <&- >&- 2>&-");
        EXPECT_EQ(result.exitCode, 1);
        ExpectBmpOf("a.orf", "a.bmp");
        ExpectBmpOf("b.orf", "b.bmp");
        EXPECT_EQ(Contents(), (Names{"a.bmp", "a.orf", "b.bmp", "b.orf"}));
    }
}

// A process: the streams are closed before main opens /dev/null on them.
TEST_F(ProcessTest, AClosedStandardStreamIsNoNullDevice)
{
    WholeOrf("a.orf", {});
    // Closed at start, standard output and input get /dev/null, so that no file takes their
    // numbers, but a run that must write or read them fails and says so.
    const Ended stats = RunInShell(folder.Root(), "\"$0\" --stats a.orf >&-");
    EXPECT_EQ(stats.exitCode, 1);
    EXPECT_EQ(stats.err,
              "raw2bmp-convert: Cannot write to standard output. (Bad file descriptor)\n");
    const Ended bmp = RunInShell(folder.Root(), "\"$0\" -o - a.orf >&-");
    EXPECT_EQ(bmp.exitCode, 1);
    EXPECT_EQ(bmp.err,
              "raw2bmp-convert: a.orf: Cannot write to standard output. (Bad file "
              "descriptor)\n");
    const Ended input = RunInShell(folder.Root(), "\"$0\" -o b.bmp - <&-");
    EXPECT_EQ(input.exitCode, 1);
    EXPECT_EQ(input.err,
              "raw2bmp-convert: standard input: Cannot read standard input. (Bad file "
              "descriptor)\n");
    const Ended version = RunInShell(folder.Root(), "\"$0\" --version >&-");
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(Contents(), (Names{"a.orf"}));
}

// True when the process `pid` waits for its standard input to have data: in a read of a pipe,
// or in a poll, which only its input makes. Waits up to a minute, or until it has ended.
bool WaitsForInput(pid_t pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    for (int tries = 0; tries < 6000; ++tries) {
        const FileHandle stat(::open((process + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
        char state[512] = {};
        if (!stat || ::read(stat.Get(), state, sizeof state - 1) <= 0) {
            return false;
        }
        const char* afterName = std::strrchr(state, ')');
        if (afterName == nullptr || afterName[1] == '\0' || afterName[2] == 'Z') {
            return false;  // ended before it read
        }
        if (signalled_process::WaitsInInput(pid)) {
            return true;
        }
        ::usleep(10'000);
    }
    return false;
}

// A process: standard error is closed and standard input non-blocking before main starts.
TEST_F(ProcessTest, StandardStreamsNonBlockingOrClosedAtStart)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    PipedInput input(written.at("a.orf"));
    // Started with standard error closed, too: it must be open on /dev/null, so that no file
    // the converter opens takes its number and gets its messages.
    const Child child = Start(
        RAW2BMP_CONVERT, {"-o", "a.bmp", "-"}, folder.Root(),
        [] {
            ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
            ::close(STDERR_FILENO);
        },
        input.Reader());
    input.CloseReader();  // the child's is the only one: a writer it leaves fails at once
    EXPECT_TRUE(WaitsForInput(child.pid)) << "it never read standard input";
    char errorStream[256] = {};
    const std::string fd2 = "/proc/" + std::to_string(child.pid) + "/fd/2";
    EXPECT_GT(::readlink(fd2.c_str(), errorStream, sizeof errorStream - 1), 0);
    input.Start();
    const Ended piped = Wait(child);
    EXPECT_EQ(input.Written(), std::int64_t(written.at("a.orf").size()));
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(std::string(errorStream), "/dev/null");
    ExpectBmpOf("a.orf", "a.bmp");
}

// A process: its standard output is full from the start.
TEST_F(ProcessTest, HelpAndVersionThatCannotBeWrittenFail)
{
    for (const std::string option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const Ended result = RunInShell(folder.Root(), "\"$0\" " + option + " > /dev/full");
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "raw2bmp-convert: Cannot write to standard output. (No space left on device)\n");
    }
}

// A process: a closed pipe sends SIGPIPE, which must not end it.
TEST_F(ProcessTest, AClosedPipeFailsTheWriteInsteadOfEndingTheProcess)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    const Ended result = RunInShell(
        folder.Root(), "{ \"$0\" -o - a.orf; echo \"status $?\" >&2; } | head -c 1 > /dev/null");
    EXPECT_EQ(result.err, "raw2bmp-convert: a.orf: Stream write error. (Broken pipe)\nstatus 1\n");
}

// A process: a limit on the size of files binds the process that sets it.
TEST_F(ProcessTest, AWriteThatFailsPartWayLeavesTheOldOutputAsItWas)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    Orf("b.orf", VariedBody(FullRasterBytes));
    const Bytes earlier(3000, 0x5A);
    WriteFile(folder.Path("a.bmp"), earlier);
    // Files may not grow past 1 MiB in the child: a limit that binds root too.
    const Ended result = RunProcess(RAW2BMP_CONVERT, {"a.orf", "b.orf"}, folder.Root(), [] {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: a.orf: Stream write error. (File too large)\n"
              "raw2bmp-convert: b.orf: Stream write error. (File too large)\n");
    EXPECT_TRUE(ReadWhole(folder.Path("a.bmp")) == earlier);
    EXPECT_EQ(Contents(), (Names{"a.bmp", "a.orf", "b.orf"})) << "no stray temporary file";
}

// A process: a limit on the address space binds the process that sets it.
TEST_F(ProcessTest, AFileOfAnyLengthConvertsInTheSameMemory)
{
#ifdef RAW2BMP_SANITIZE
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit below allows";
#endif
    // 100 GB, all but the raster a hole: only the part that is painted may be read.
    const std::string path = Orf("huge.orf", VariedBody(FullRasterBytes));
    ASSERT_EQ(::truncate(path.c_str(), std::int64_t(100) << 30), 0);
    const Ended result = RunProcess(RAW2BMP_CONVERT, {"huge.orf"}, folder.Root(), [] {
        const rlimit limit{std::uint64_t(1) << 30, std::uint64_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectBmpOf("huge.orf", "huge.bmp");
}

// The user a test run as root gives the converter, so that permissions bind it.
constexpr uid_t Unprivileged = 65534;

// Runs `program` as RunProcess does, but as the unprivileged user when the tests run as root;
// `inChild` runs in the child after that.
Ended RunUnprivileged(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& arguments,
                      const std::function<void()>& inChild = {})
{
    return RunProcess(program, arguments, folder, [&inChild] {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(Unprivileged) != 0 ||
                                 ::setuid(Unprivileged) != 0)) {
            std::_Exit(99);
        }
        if (inChild) {
            inChild();
        }
    });
}

// A copy of the converter in a fresh folder of its own in the temporary folder, where the
// scratch folders are too, which every user may enter: the build tree may lie in a home that
// only its owner can enter (a clone in root's home, mode 0700), out of the unprivileged user's
// reach. Removed with the object.
class ReachableConverter {
public:
    ReachableConverter()
    {
        EXPECT_EQ(::chmod(folder_.Root().c_str(), 0755), 0);
        const FileHandle copy(
            ::open(Program().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
        EXPECT_TRUE(copy);
        const Bytes program = ReadWhole(RAW2BMP_CONVERT);
        WriteAll(copy.Get(), program.data(), std::int64_t(program.size()));
    }

    std::string Program() const { return folder_.Path("raw2bmp-convert"); }

private:
    TempFolder folder_;
};

// A process: as root the refusal cannot show, so the converter runs as an unprivileged user
// then, in a folder that user may write to, so that only the file's own permissions stand in
// the way.
TEST_F(ProcessTest, AReadOnlyOutputIsRefusedAndLeftAsItWas)
{
    ASSERT_EQ(::chmod(folder.Root().c_str(), 0777), 0);
    Orf("a.orf", VariedBody(RowBytes));
    const Bytes earlier(100, 1);
    WriteFile(folder.Path("a.bmp"), earlier);
    ASSERT_EQ(::chmod(folder.Path("a.bmp").c_str(), 0444), 0);
    const ReachableConverter converter;
    const Ended result = RunUnprivileged(converter.Program(), folder.Root(), {"a.orf"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: a.orf: Cannot create file a.bmp. (Permission denied)\n");
    EXPECT_TRUE(ReadWhole(folder.Path("a.bmp")) == earlier);
    EXPECT_EQ(Contents(), (Names{"a.bmp", "a.orf"}));
}

// A process, as the one above: as root, a copy of the converter runs as nobody.
TEST_F(ProcessTest, RecursiveFailsTheRunForWhatItCannotReadAndConvertsTheRest)
{
    // A folder that cannot be opened, and one that can be listed but whose entries cannot be
    // looked at.
    for (const char* name : {"tree/ok", "tree/locked", "tree/noexec"}) {
        ASSERT_TRUE(MakeFolders(folder.Path(name)));
    }
    WholeOrf("tree/ok/a.orf", VariedBody(RowBytes));
    WholeOrf("tree/locked/x.orf", VariedBody(RowBytes));
    WholeOrf("tree/noexec/z.orf", VariedBody(RowBytes));
    const auto setModes = [&](mode_t locked, mode_t noexec) {
        for (const auto& [name, mode] :
             {std::pair{"", 0777u}, std::pair{"tree", 0777u}, std::pair{"tree/ok", 0777u},
              std::pair{"tree/locked", unsigned(locked)},
              std::pair{"tree/noexec", unsigned(noexec)}}) {
            EXPECT_EQ(::chmod(folder.Path(name).c_str(), mode), 0);
        }
    };
    setModes(0, 0644);
    const ReachableConverter converter;
    const Ended result = RunUnprivileged(converter.Program(), folder.Root(), {"-v", "-r", "tree"});
    setModes(0755, 0755);  // so that the scratch folder goes, also for a user who is not root
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: Cannot open folder tree/locked. (Permission denied)\n"
              "raw2bmp-convert: Cannot access tree/noexec/z.orf. (Permission denied)\n"
              "tree/ok/a.orf -> tree/ok/a.bmp\n");
    ExpectBmpOf("tree/ok/a.orf", "tree/ok/a.bmp");
}

// Makes the calling child the only process of a user namespace of its own, as the same user,
// and lets it have at most `threads` threads: RLIMIT_NPROC counts the threads of a user in each
// user namespace, so that in a new one it counts those of this process alone, whatever else
// the user runs. (Root is not bound by the limit: a test run as root runs the child as an
// unprivileged user.) Returns a function that ends the child with 98 when it cannot.
std::function<void()> OnlyThreads(rlim_t threads)
{
    const uid_t uid = ::geteuid() == 0 ? Unprivileged : ::getuid();
    const gid_t gid = ::geteuid() == 0 ? Unprivileged : ::getgid();
    // Written in the parent: the child only makes system calls.
    const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1";
    const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1";
    return [uidMap, gidMap, threads] {
        const auto write = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written =
                fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            return ::close(fd) == 0 && written;
        };
        const rlimit limit{threads, threads};
        // A process that has changed its user is not dumpable, and its files in /proc are then
        // root's, the maps below among them, until it says otherwise.
        if (::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0 ||
            !write("/proc/self/uid_map", uidMap) || !write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/gid_map", gidMap) || ::setrlimit(RLIMIT_NPROC, &limit) != 0) {
            std::_Exit(98);
        }
    };
}

// A process: the limit on threads binds a user namespace of its own.
TEST_F(ProcessTest, GoesOnWithTheWorkersItGetsWhenThreadsAreRefused)
{
    // Three threads: the main thread, the one that waits for signals, and one worker; the other
    // 63 asked for are refused. At the end, LeakSanitizer's thread takes the worker's place.
    // The folder is writable for the unprivileged user of a run as root.
    ASSERT_EQ(::chmod(folder.Root().c_str(), 0777), 0);
    const ReachableConverter converter;
    // The limit binds: a shell under it cannot start three more processes.
    const Ended shell =
        RunUnprivileged("/bin/sh", folder.Root(),
                        {"-c", "sleep 1 & sleep 1 & sleep 1 & wait; echo started"}, OnlyThreads(3));
    if (shell.exitCode == 98) {
        // As in a chroot, where the kernel refuses a user namespace of one's own.
        GTEST_SKIP() << "no user namespace can be made here to limit the threads in";
    }
    ASSERT_EQ(shell.out.find("started"), std::string::npos)
        << "the limit let a fourth process start";

    std::vector<std::string> arguments = {"-j", "64"};
    for (int i = 1; i <= 4; ++i) {
        arguments.push_back(std::to_string(i) + ".orf");
        WholeOrf(arguments.back(), VariedBody(RowBytes * i));
    }
    const Ended result =
        RunUnprivileged(converter.Program(), folder.Root(), arguments, OnlyThreads(3));
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (int i = 1; i <= 4; ++i) {
        ExpectBmpOf(std::to_string(i) + ".orf", std::to_string(i) + ".bmp");
    }
}

// A process: the descriptors a name stands for (/dev/stdout, /dev/fd/N) are the process's own,
// as its shell opened them.
TEST_F(ProcessTest, ANameOfAnOpenDescriptorIsWrittenThroughIt)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    const Bytes expected = ExpectedBmp(written.at("a.orf"));
    const std::string bmp(expected.begin(), expected.end());
    struct Case {
        const char* script;
        const char* file;
        std::string contents;
    };
    const Case cases[] = {
        {"{ echo HEADER; \"$0\" -o /dev/stdout a.orf; echo TRAILER; } > out", "out",
         "HEADER\n" + bmp + "TRAILER\n"},
        {"echo LOG > log; \"$0\" -o /dev/stdout a.orf >> log", "log", "LOG\n" + bmp},
        {"\"$0\" -o /dev/fd/3 a.orf 3> three", "three", bmp},
        {"echo 2 > two; \"$0\" -o /proc/self/fd/2 a.orf 2>> two", "two", "2\n" + bmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Ended result = RunInShell(folder.Root(), c.script);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const Bytes contents = ReadWhole(folder.Path(c.file));
        EXPECT_TRUE(std::string(contents.begin(), contents.end()) == c.contents);
        EXPECT_EQ(::unlink(folder.Path(c.file).c_str()), 0);
    }

    // A file whose name is gone is written as it is open, and gets no name of its own.
    const Ended gone =
        RunInShell(folder.Root(), "exec 3> gone.bmp; rm gone.bmp; \"$0\" -o /dev/fd/3 a.orf");
    EXPECT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_EQ(Contents(), Names{"a.orf"});

    // A socket, which cannot be opened by its name at all.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const FileHandle ours(ends[0]);
    const FileHandle theirs(ends[1]);
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < bmp.size()) {
            const ssize_t got = ::read(ours.Get(), buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            received.append(buffer, std::size_t(got));
        }
    });
    const Ended socket = RunProcess(RAW2BMP_CONVERT, {"-o", "/dev/stdout", "a.orf"}, folder.Root(),
                                    [end = theirs.Get()] { ::dup2(end, STDOUT_FILENO); });
    ::shutdown(theirs.Get(), SHUT_RDWR);
    reader.join();
    EXPECT_EQ(socket.exitCode, 0) << socket.err;
    EXPECT_TRUE(received == bmp);
}

}  // namespace
