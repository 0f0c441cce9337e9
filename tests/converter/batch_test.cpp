// Many inputs in one call: each on a white picture of its own, failures reported in order while
// the others are still converted, the outputs' names, -n, and the progress and end lines on a
// terminal. In the test's own process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "converter/conversions.h"

using namespace conversions;

namespace {

class ManyInputsTest : public ConversionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ManyInputsTest, EachFileIsPaintedOnAWhitePictureOfItsOwn)
{
    // Long before short, so that a worker that reuses its picture must whiten what the long
    // file left. Each short file is still converted, and reported in its turn.
    Orf("long.orf", VariedBody(FullRasterBytes + 3));
    Orf("short.ORF", VariedBody(2 * RowBytes));
    Orf("tiny", VariedBody(4));
    Orf("header.orf", {});
    Orf("over.orf", VariedBody(FullRasterBytes + 2 * RowBytes));
    const InProcess result = Run(
        {"-j", GetParam(), "long.orf", "short.ORF", "tiny", folder.Path("header.orf"), "over.orf"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, HoldsOnlyLine("short.ORF", 2) + HoldsOnlyLine("tiny", 0) +
                              HoldsOnlyLine(folder.Path("header.orf"), 0));
    EXPECT_EQ(result.out, "") << "no BMP on standard output";
    ExpectBmpOf("long.orf", "long.bmp");
    ExpectBmpOf("short.ORF", "short.bmp");
    ExpectBmpOf("tiny", "tiny.bmp");
    ExpectBmpOf("header.orf", "header.bmp");
    ExpectBmpOf("over.orf", "over.bmp");
    EXPECT_EQ(Contents(), (Names{"header.bmp", "header.orf", "long.bmp", "long.orf", "over.bmp",
                                 "over.orf", "short.ORF", "short.bmp", "tiny", "tiny.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ManyInputsTest, ::testing::Values("1", "3"));

struct NamingCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
};

void PrintTo(const NamingCase& c, std::ostream* out)
{
    *out << c.name;
}

class NamingTest : public ConversionTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(NamingTest, WritesTheOutputWhereItsNameSays)
{
    ASSERT_TRUE(MakeFolders(folder.Path("in")));
    ASSERT_TRUE(MakeFolders(folder.Path("out")));
    const std::string input = GetParam().arguments.back();
    WholeOrf(input, VariedBody(2 * RowBytes + 4));
    const InProcess result = Run(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectBmpOf(input, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamingTest,
    ::testing::Values(NamingCase{"Beside", {"in/a.orf"}, "in/a.bmp"},
                      NamingCase{"AnyCase", {"in/b.oRf"}, "in/b.bmp"},
                      NamingCase{"OtherExtension", {"in/c.raw"}, "in/c.raw.bmp"},
                      NamingCase{"OnlyAnExtension", {"in/.orf"}, "in/.orf.bmp"},
                      NamingCase{"Directory", {"-d", "out", "in/d.orf"}, "out/d.bmp"},
                      NamingCase{"LongDirectory", {"--directory=out", "in/e.ORF"}, "out/e.bmp"},
                      NamingCase{"Output", {"-o", "out/named.pic", "in/f.orf"}, "out/named.pic"},
                      NamingCase{"Verbose", {"-v", "--output", "g.bmp", "in/g.orf"}, "g.bmp"},
                      NamingCase{
                          "AfterTheOptionsEnd", {"-d", "out", "--", "in/-h.orf"}, "out/-h.bmp"},
                      // The longest name a folder takes, 255 bytes.
                      NamingCase{"LongestLegalLength",
                                 {std::string(251, 'n') + ".orf"},
                                 std::string(251, 'n') + ".bmp"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConversionTest, DashOutputWritesTheBmpToStandardOutput)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    const InProcess result = Run({"-o", "-", "a.orf"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(FirstDifference(Bytes(result.out.begin(), result.out.end()),
                              ExpectedBmp(written.at("a.orf"))),
              "");
    EXPECT_EQ(std::int64_t(result.out.size()), BmpFileSize);
    EXPECT_EQ(Contents(), Names{"a.orf"});
}

TEST_F(ConversionTest, VerboseNamesEveryFileWritten)
{
    WholeOrf("a.orf", {});
    WholeOrf("b.orf", {});
    const InProcess result = Run({"-v", "a.orf", "b.orf"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "a.orf -> a.bmp\nb.orf -> b.bmp\n");
}

TEST_F(ConversionTest, FailingInputsAreReportedInOrderAndTheOthersStillConverted)
{
    WholeOrf("good1.orf", VariedBody(RowBytes));
    WholeOrf("good2.orf", VariedBody(3 * RowBytes));
    // Neither a FIFO without a writer nor a folder is a raw file; the FIFO must not be waited on.
    ASSERT_EQ(::mkfifo(folder.Path("fifo.orf").c_str(), 0600), 0);
    ASSERT_TRUE(MakeFolders(folder.Path("folder.orf")));
    const InProcess result =
        Run({"good1.orf", "missing.orf", "fifo.orf", "folder.orf", "good2.orf"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: Cannot open file missing.orf. (No such file or directory)\n"
              "raw2bmp-convert: Cannot open file fifo.orf. (Not a regular file)\n"
              "raw2bmp-convert: Cannot open file folder.orf. (Is a directory)\n");
    ExpectBmpOf("good1.orf", "good1.bmp");
    ExpectBmpOf("good2.orf", "good2.bmp");
    EXPECT_EQ(Contents(), (Names{"fifo.orf", "folder.orf", "good1.bmp", "good1.orf", "good2.bmp",
                                 "good2.orf"}));
}

TEST_F(ConversionTest, NamesAreBytesInAndOutAndShownEscaped)
{
    WholeOrf("lat\xe9in.orf", VariedBody(RowBytes));
    const InProcess beside = Run({"lat\xe9in.orf"});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(beside.err, "");
    ExpectBmpOf("lat\xe9in.orf", "lat\xe9in.bmp");
    const InProcess named = Run({"-o", "caf\xe9.bmp", "lat\xe9in.orf"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.err, "");
    ExpectBmpOf("lat\xe9in.orf", "caf\xe9.bmp");

    const InProcess missing = Run({"no\nsuch\x1b[2J\xe9.orf"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "raw2bmp-convert: Cannot open file no\\nsuch\\033[2J\\351.orf. (No such "
              "file or directory)\n");
}

TEST_F(ConversionTest, NoClobberLeavesExistingOutputsAloneAndCountsThemDone)
{
    WholeOrf("old.orf", VariedBody(RowBytes));
    WholeOrf("new.orf", VariedBody(2 * RowBytes));
    const Bytes earlier(100, 1);
    WriteFile(folder.Path("old.bmp"), earlier);
    const InProcess result = Run({"-n", "-v", "old.orf", "new.orf"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "old.orf -> old.bmp exists, skipped\nnew.orf -> new.bmp\n");
    EXPECT_TRUE(ReadWhole(folder.Path("old.bmp")) == earlier);
    ExpectBmpOf("new.orf", "new.bmp");
}

// True when a thread of this process but the calling one waits in a read of the pipe `pipe`,
// or in a poll, which only the converter's input makes here.
bool AThreadWaitsForInput(int pipe)
{
    struct stat piped {};
    EXPECT_EQ(::fstat(pipe, &piped), 0);
    const std::string self = std::to_string(::gettid());
    for (const std::string& task : NamesIn("/proc/self/task")) {
        const std::string syscall = "/proc/self/task/" + task + "/syscall";
        const FileHandle file(::open(syscall.c_str(), O_RDONLY | O_CLOEXEC));
        char text[256] = {};
        if (task == self || !file || ::read(file.Get(), text, sizeof text - 1) <= 0) {
            continue;
        }
        char* end = nullptr;
        const long number = std::strtol(text, &end, 10);
        if (end == text) {
            continue;  // "running"
        }
        const int fd = int(std::strtol(end, nullptr, 16));
        struct stat read {};
        const bool readsThePipe = number == SYS_read && ::fstat(fd, &read) == 0 &&
                                  read.st_ino == piped.st_ino && read.st_dev == piped.st_dev;
#ifdef SYS_poll
        const bool polls = number == SYS_poll || number == SYS_ppoll;
#else
        const bool polls = number == SYS_ppoll;
#endif
        if (readsThePipe || polls) {
            return true;
        }
    }
    return false;
}

TEST_F(ConversionTest, NoClobberLeavesAFileThatAppearedMeanwhileAlone)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    const Bytes earlier(100, 1);
    PipedInput input(written.at("a.orf"));
    // a.bmp appears after the converter has looked for it, while it waits for its input; then a
    // thread of the test's gives it the input.
    std::atomic<bool> waited = false;
    std::atomic<bool> ended = false;
    const int reader = input.Reader();
    input.Start([&] {
        for (int tries = 0; tries < 6000 && !waited && !ended; ++tries) {
            waited = AThreadWaitsForInput(reader);
            ::usleep(waited ? 0 : 10'000);
        }
        WriteFile(folder.Path("a.bmp"), earlier);
    });
    const InProcess result = Run({"-n", "-v", "-o", "a.bmp", "-"}, reader);
    ended = true;
    EXPECT_EQ(input.Written(), std::int64_t(written.at("a.orf").size()));
    EXPECT_TRUE(waited) << "it never read standard input";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "standard input -> a.bmp exists, skipped\n");
    EXPECT_TRUE(ReadWhole(folder.Path("a.bmp")) == earlier);
    EXPECT_EQ(Contents(), (Names{"a.bmp", "a.orf"}));
}

TEST_F(ConversionTest, ATerminalSeesOneProgressLineClearedAtTheEnd)
{
    WholeOrf("a.orf", {});
    WholeOrf("b.orf", {});
    const Terminal terminal;
    const InProcess result =
        RunInProcessOn(folder.Root(), {"a.orf", "missing.orf", "b.orf"}, {.err = terminal.Slave()});
    EXPECT_EQ(result.exitCode, 1);
    // The terminal turns each "\n" into "\r\n".
    EXPECT_EQ(terminal.Written(),
              "\r\x1b[K[0/3] a.orf\r\x1b[K[1/3] missing.orf\r\x1b[K"
              "raw2bmp-convert: Cannot open file missing.orf. (No such file or directory)\r\n"
              "\r\x1b[K[2/3] b.orf\r\x1b[K"
              "raw2bmp-convert: 3 files: 2 converted, 0 left alone, 1 failed.\r\n");

    // Once more with -n: what is there is left alone, and said so at the end.
    const Terminal again;
    const InProcess second = RunInProcessOn(folder.Root(), {"-n", "a.orf", "missing.orf", "b.orf"},
                                            {.err = again.Slave()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(again.Written().ends_with(
        "raw2bmp-convert: 3 files: 0 converted, 2 left alone, 1 failed.\r\n"))
        << again.Written();
}

TEST_F(ConversionTest, StatisticsShowProgressOnlyWhereTheReportCannotMeetIt)
{
    WholeOrf("a.orf", {});
    WholeOrf("b.orf", {});
    // Into a file, the report stays off the screen: the progress line shows; through a pipe,
    // a filter may write the report to the very terminal of the progress line: none shows.
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "into a file" : "through a pipe");
        const Terminal terminal;
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const FileHandle reader(ends[0]);
        const FileHandle writer(ends[1]);
        const FileHandle report(::open(folder.Path("report.txt").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(report);
        // The report of two files fits in the pipe: nobody needs to read it meanwhile.
        const InProcess result =
            RunInProcessOn(folder.Root(), {"--stats", "-j", "2", "a.orf", "b.orf"},
                           {.out = toFile ? report.Get() : writer.Get(), .err = terminal.Slave()});
        EXPECT_EQ(result.exitCode, 0);
        const std::string shown = terminal.Written();
        EXPECT_EQ(shown.find("[1/2] b.orf") != std::string::npos, toFile) << shown;
        ASSERT_EQ(::unlink(folder.Path("report.txt").c_str()), 0);
    }
}

// One worker for all three. b.orf fails after it has painted further than a.orf reached; the
// short c.orf after it must have white wherever it does not reach, not what b.orf painted. A
// process, as strace fails its reads.
TEST_F(ConversionTest, AReadThatFailsPartWayLeavesNothingInTheNextPicture)
{
    Orf("a.orf", VariedBody(10 * RowBytes));
    Orf("b.orf", VariedBody(200 * RowBytes));
    Orf("c.orf", VariedBody(5 * RowBytes));
    // b.orf by its whole path: of a relative one, strace says on standard error what it means.
    const std::optional<Finished> result = RunInjected(
        RAW2BMP_CONVERT, folder.Root(),
        {"-P", folder.Path("b.orf"), "-e", "trace=read", "-e", "inject=read:error=EIO:when=3"},
        {"-j", "1", "a.orf", "b.orf", "c.orf"});
    if (!result) {
        GTEST_SKIP() << "strace is needed to make system calls fail";
    }
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_EQ(result->err, HoldsOnlyLine("a.orf", 10) +
                               "raw2bmp-convert: b.orf: Stream read error. (Input/output error)\n" +
                               HoldsOnlyLine("c.orf", 5));
    ExpectBmpOf("a.orf", "a.bmp");
    ExpectBmpOf("c.orf", "c.bmp");
    EXPECT_EQ(Contents(), (Names{"a.bmp", "a.orf", "b.orf", "c.bmp", "c.orf"}));
}

}  // namespace
