// The run of --stats: failures in the order of the files in every format with several workers,
// and each record written as soon as it and those before it are done, to a reader that is slow,
// that stops or that has gone. What a process shows (its standard output read while it runs,
// its end by a signal, what it has read) runs the converter as one; the rest runs it in the
// test's own process.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/stats_fixtures.h"
#include "core/file_handle.h"

using namespace stats_fixtures;

namespace {

// The times a whole run may take, and a record the run has been asked for.
constexpr auto RunLimit = std::chrono::seconds(60);
constexpr auto RecordLimit = std::chrono::seconds(30);

// The converter started as a process of its own in a folder, its standard input /dev/null or a
// pipe that the test writes, its standard output a pipe that the test reads (or a descriptor it
// gives), its standard error an unnamed file read once it ended. Its signals are as a new
// process has them, whatever the converter's runs in this process left of this one's: each at
// its default action, none blocked, SIGPIPE ignored only where asked.
struct Streams {
    bool inputPipe = false;          // standard input a pipe for WriteInput, not /dev/null
    int output = -1;                 // standard output; a pipe to read when negative
    bool nonBlockingOutput = false;  // the standard output handed over non-blocking
    bool ignorePipeSignal = false;
};

class ConverterProcess {
public:
    ConverterProcess(const std::string& folder, std::vector<std::string> arguments,
                     Streams streams = {})
    {
        arguments.insert(arguments.begin(), RAW2BMP_CONVERT);
        std::vector<char*> argv = PointersOf(arguments);
        int ends[2];
        FileHandle input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (streams.inputPipe) {
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "pipe2: " << std::strerror(errno);
                return;
            }
            input = FileHandle(ends[0]);
            input_ = FileHandle(ends[1]);
        }
        FileHandle output;
        if (streams.output < 0) {
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "pipe2: " << std::strerror(errno);
                return;
            }
            output_ = FileHandle(ends[0]);
            output = FileHandle(ends[1]);
        }
        const int outputEnd = streams.output < 0 ? output.Get() : streams.output;
        err_ = FileHandle(::memfd_create("stderr", MFD_CLOEXEC));
        if (!input || !err_) {
            ADD_FAILURE() << "cannot open the streams: " << std::strerror(errno);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork until the exec: the tests run threads.
            DefaultSignalsInChild(streams.ignorePipeSignal ? SIGPIPE : 0);
            if (::dup2(input.Get(), STDIN_FILENO) < 0 || ::dup2(outputEnd, STDOUT_FILENO) < 0 ||
                ::dup2(err_.Get(), STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0 ||
                (streams.nonBlockingOutput &&
                 ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK) <
                     0)) {
                ::_exit(127);
            }
            ::execv(argv.front(), argv.data());
            ::_exit(127);
        }
        EXPECT_GT(pid_, 0) << "fork: " << std::strerror(errno);
    }
    ~ConverterProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
    }
    ConverterProcess(const ConverterProcess&) = delete;
    ConverterProcess& operator=(const ConverterProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // The bytes in its standard output, a pipe, that are not read yet; -1 where it is none.
    int Unread() const
    {
        int unread = -1;
        return ::ioctl(output_.Get(), FIONREAD, &unread) == 0 ? unread : -1;
    }
    int PipeSize() const { return ::fcntl(output_.Get(), F_GETPIPE_SZ); }

    // Reads standard output until what came holds a line feed where `wholeLine`, or to its end;
    // a failure when that takes longer than `limit`.
    std::string ReadOutput(std::chrono::milliseconds limit, bool wholeLine = false)
    {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[1 << 16];
        while (output_ && !(wholeLine && out.find('\n') != std::string::npos)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd end = {output_.Get(), POLLIN, 0};
            if (left.count() <= 0 || (::poll(&end, 1, int(left.count())) < 0 && errno != EINTR)) {
                ADD_FAILURE() << "standard output did not end in time: " << out.substr(0, 200);
                break;
            }
            if (end.revents != 0) {
                const ssize_t got = ::read(output_.Get(), buffer, sizeof buffer);
                if (got > 0) {
                    out.append(buffer, std::size_t(got));
                } else if (got == 0 || errno != EINTR) {
                    output_ = FileHandle();
                }
            }
        }
        return out;
    }

    // Writes `bytes` to standard input; a failure, not SIGPIPE, where the converter has gone.
    void WriteInput(const Bytes& bytes)
    {
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        EXPECT_EQ(::write(input_.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size()))
            << std::strerror(errno);
        ::sigaction(SIGPIPE, &before, nullptr);
    }
    void CloseInput() { input_ = FileHandle(); }

    // Waits for the end, at most `limit`: its wait status, or none (and it is killed).
    std::optional<int> Wait(std::chrono::milliseconds limit = RunLimit)
    {
        if (pid_ <= 0) {
            ADD_FAILURE() << "no converter started";
            return std::nullopt;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                return status;
            }
            if (ended < 0 && errno != EINTR) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the converter did not end in time";
        return std::nullopt;
    }

    // What it wrote to its standard error.
    std::string Err() const { return TextIn(err_.Get()); }

private:
    void Reap()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    FileHandle input_;
    FileHandle output_;
    FileHandle err_;
};

// The exit status of a wait status, or -1 where a signal ended the process.
int ExitCodeOf(std::optional<int> status)
{
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The bytes that the process `pid` has read so far, by read(2) and its kin; -1 once it is gone.
std::int64_t BytesReadBy(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.starts_with("rchar: ")) {
            return std::stoll(line.substr(7));
        }
    }
    return -1;
}

// The state of the thread whose stat file is `stat` ('S' for one that sleeps), or 0 once it has
// gone.
char StateOf(const std::string& stat)
{
    std::ifstream file(stat);
    std::string line;
    std::getline(file, line);
    const std::size_t name = line.rfind(") ");
    return name == std::string::npos || name + 2 >= line.size() ? 0 : line[name + 2];
}

// True when every thread of the process `pid` sleeps in a call that waits: for room in its
// standard output (a write of descriptor 1, or a poll), for another thread (a futex) or for a
// signal; and one of them waits for room. False while any runs or reads, or once it has gone.
bool WaitsForRoomInItsOutput(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* listing = ::opendir(tasks.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool any = false;
    bool forRoom = false;
    bool waits = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string task = entry->d_name;
        if (task == "." || task == "..") {
            continue;
        }
        std::ifstream calls(tasks + task + "/syscall");
        long number = -1;
        std::string first;
        calls >> number >> first;
        const bool sleeps = StateOf(tasks + task + "/stat") == 'S';
#ifdef SYS_poll
        const bool polls = number == SYS_poll || number == SYS_ppoll;
#else
        const bool polls = number == SYS_ppoll;
#endif
        const bool room = (number == SYS_write && first == "0x1") || polls;
        any = true;
        forRoom = forRoom || (sleeps && room);
        waits = waits && sleeps && (room || number == SYS_futex || number == SYS_rt_sigtimedwait);
    }
    ::closedir(listing);
    return any && waits && forRoom;
}

// Waits, at most RecordLimit, until the converter waits for room in its standard output, a pipe
// that nobody reads, and has stopped there: its threads all wait, the pipe is full (as full as
// its records fill its pages) and nothing more is read, on two looks in a row. A failure when it
// does not, or ends first.
void WaitUntilItWaitsForRoom(const ConverterProcess& converter)
{
    const std::string stat = "/proc/" + std::to_string(converter.Pid()) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + RecordLimit;
    std::int64_t read = -2;
    int unread = -2;
    for (bool before = false; std::chrono::steady_clock::now() < deadline;) {
        const char state = StateOf(stat);
        if (state == 0 || state == 'Z') {
            ADD_FAILURE() << "it ended while its standard output was not read";
            return;
        }
        const bool now = WaitsForRoomInItsOutput(converter.Pid());
        const std::int64_t readNow = BytesReadBy(converter.Pid());
        const int unreadNow = converter.Unread();
        if (before && now && readNow == read && unreadNow == unread) {
            EXPECT_GT(unread, converter.PipeSize() / 2) << "a full pipe holds more";
            return;
        }
        before = now;
        read = readNow;
        unread = unreadNow;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "it never waited for room in its standard output; the pipe holds " << unread
                  << " of " << converter.PipeSize() << " bytes";
}

// How many times `part` stands in `text`.
std::size_t Count(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(Stats, FailuresKeepTheirPlaceInEveryFormatWithSeveralWorkers)
{
    const TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(FullRasterBytes));
    folder.WriteOrf("c.orf", VariedBody(RowBytes));
    ASSERT_TRUE(MakeFolders(folder.Path("card/100/sub")));
    folder.WriteOrf("card/100/P2.ORF", VariedBody(8));
    folder.WriteOrf("card/100/sub/P1.orf", VariedBody(4));
    ASSERT_EQ(::mkfifo(folder.Path("pipe.orf").c_str(), 0600), 0);
    const std::vector<std::string> arguments = {"--stats",     "-r",   "-j",       "2",    "a.orf",
                                                "missing.orf", "card", "pipe.orf", "c.orf"};
    const std::vector<std::string> records = {
        "a.orf", "missing.orf", "card/100/P2.ORF", "card/100/sub/P1.orf", "pipe.orf", "c.orf"};
    const std::string failures =
        "raw2bmp-convert: Cannot open file missing.orf. (No such file or directory)\n"
        "raw2bmp-convert: Cannot open file pipe.orf. (Not a regular file)\n";
    const auto run = [&](const std::string& format) {
        std::vector<std::string> all = arguments;
        all.insert(all.begin() + 1, "--format=" + format);
        return RunInProcess(folder.Root(), all);
    };

    const InProcess jsonl = run("jsonl");
    EXPECT_EQ(jsonl.exitCode, 1);
    EXPECT_EQ(jsonl.err, failures);
    const std::vector<JsonValue> lines = RecordsOf(jsonl.out);
    ASSERT_EQ(lines.size(), records.size()) << jsonl.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(StringOf(lines[i].Member("file")), records[i]);
        EXPECT_EQ(lines[i].Member("error") != nullptr,
                  records[i] == "missing.orf" || records[i] == "pipe.orf");
    }
    EXPECT_EQ(lines[1].members.size(), 2u) << "file and error alone";
    EXPECT_EQ(StringOf(lines[1].Member("error")),
              "Cannot open file missing.orf. (No such file or directory)");

    const InProcess json = run("json");
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.err, failures);
    const std::optional<JsonValue> array = ReadJson(json.out);
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->kind == JsonValue::Kind::Array && array->items == lines)
        << "the array holds the records of the lines";

    // Where a failure has no record of its own, it is on standard error alone.
    const InProcess csv = run("csv");
    EXPECT_EQ(csv.exitCode, 1);
    EXPECT_EQ(csv.err, failures);
    const auto rows = report_readers::ReadCsv(csv.out);
    ASSERT_TRUE(rows) << csv.out;
    ASSERT_EQ(rows->size(), 1u + 4 * 4);
    for (std::size_t row = 1; row < rows->size(); ++row) {
        EXPECT_EQ((*rows)[row].front(),
                  (std::vector<std::string>{"a.orf", "card/100/P2.ORF", "card/100/sub/P1.orf",
                                            "c.orf"})[(row - 1) / 4]);
    }
    const InProcess text = run("text");
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err, failures);
    EXPECT_TRUE(text.out.starts_with(
        "a.orf: 3799104 samples, levels 0-255, clipped at 255 and above, black at 0 and below\n"));
    EXPECT_EQ(Count(text.out, " samples, levels "), 4u);
    EXPECT_EQ(Count(text.out, "\n\n"), 3u);
}

TEST(Stats, AReaderThatHasGoneEndsTheRunAsAFilterQuietly)
{
    // A process: how it ends, by SIGPIPE, is the point, and what it was started with decides
    // it.
    const TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const FileHandle writer(ends[1]);
        ::close(ends[0]);  // the reader has gone before anything is written
        ConverterProcess converter(folder.Root(), {"--stats", "a.orf", "a.orf"},
                                   {.output = writer.Get(), .ignorePipeSignal = ignored});
        const std::optional<int> status = converter.Wait();
        ASSERT_TRUE(status);
        if (ignored) {
            // Whoever ignores SIGPIPE asks for the failed write instead.
            EXPECT_EQ(ExitCodeOf(status), 1);
            EXPECT_EQ(converter.Err(),
                      "raw2bmp-convert: Cannot write to standard output. (Broken pipe)\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << *status;
            EXPECT_EQ(converter.Err(), "");
        }
    }
}

TEST(Stats, ASlowReaderOfANonBlockingStandardOutputGetsEveryRecordInOrder)
{
    // A process: its standard output is a pipe, handed over non-blocking, that is read only
    // after it has filled.
    // Many more files than the workers may have ready, with records large enough to fill the
    // pipe long before the last.
    const TempFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P%02d.orf", i);
        names.push_back(name);
        folder.WriteOrf(name, VariedBody(RowBytes * (1 + i % 3)));
    }
    std::vector<std::string> arguments = {"--stats", "--histogram", "--format=jsonl", "-j", "2"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    ConverterProcess converter(folder.Root(), arguments, {.nonBlockingOutput = true});
    // Nothing is read meanwhile: the pipe fills, and the workers wait for room.
    WaitUntilItWaitsForRoom(converter);
    const std::string out = converter.ReadOutput(RunLimit);
    const std::optional<int> status = converter.Wait();
    EXPECT_EQ(ExitCodeOf(status), 0) << converter.Err();
    const std::vector<JsonValue> records = RecordsOf(out);
    ASSERT_EQ(records.size(), names.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(StringOf(records[i].Member("file")), names[i]);
        EXPECT_EQ(IntegerOf(records[i].Member("samples")), RawWidth * (1 + int(i) % 3));
    }
}

TEST(Stats, WorkersReadOnlyAFewFilesAheadOfAReaderThatStopped)
{
    // A process: what it has read is counted for it alone, while its standard output, a pipe,
    // is not read.
    // Far more files than the workers may have ready: with a standard output that nobody reads,
    // the run stops once the pipe is full and each worker holds its few records; it does not go
    // on reading every file into memory.
    const TempFolder folder;
    std::vector<std::string> arguments = {"--stats", "--histogram", "--format=jsonl", "-j", "2"};
    constexpr int Files = 400;
    for (int i = 0; i < Files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P%03d.orf", i);
        arguments.push_back(name);
        folder.WriteOrf(name, VariedBody(RowBytes));
    }
    ConverterProcess converter(folder.Root(), arguments);
    WaitUntilItWaitsForRoom(converter);
    const std::int64_t read = BytesReadBy(converter.Pid());
    ASSERT_GE(read, 0) << "it ended without its standard output read";
    // The pipe holds some records, each worker a few more; the libraries read at the start
    // count too. Every file's row would be 400 times RowBytes.
    EXPECT_LT(read, 100 * RowBytes + 256 * 1024) << "read as if nothing waited for the reader";
    const std::string out = converter.ReadOutput(RunLimit);
    EXPECT_EQ(ExitCodeOf(converter.Wait()), 0) << converter.Err();
    EXPECT_EQ(Count(out, "\n"), std::size_t(Files));
}

TEST(Stats, EachRecordIsWrittenOnceItAndThoseBeforeItAreDone)
{
    // A process: its standard output is read while it runs, its standard input still open.
    const TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    ConverterProcess converter(folder.Root(), {"--stats", "--format=jsonl", "a.orf", "-"},
                               {.inputPipe = true});
    // Standard input stays open: the record of a.orf comes before it ends.
    const std::string first = converter.ReadOutput(RecordLimit, /*wholeLine=*/true);
    const std::vector<JsonValue> before = RecordsOf(first);
    ASSERT_EQ(before.size(), 1u) << first;
    EXPECT_EQ(StringOf(before[0].Member("file")), "a.orf");
    converter.WriteInput(OrfFile(VariedBody(8)));
    converter.CloseInput();
    const std::string rest = converter.ReadOutput(RunLimit);
    EXPECT_EQ(ExitCodeOf(converter.Wait()), 0) << converter.Err();
    const std::vector<JsonValue> piped = RecordsOf(rest);
    ASSERT_EQ(piped.size(), 1u) << rest;
    EXPECT_EQ(StringOf(piped[0].Member("file")), "-");
    EXPECT_EQ(IntegerOf(piped[0].Member("samples")), 4);
}

}  // namespace
