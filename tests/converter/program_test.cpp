// The converter run in the test's own process, as main runs it: what it leaves of the process's
// standard streams, reports whose shape a reader relies on, and command lines it refuses or
// answers without converting.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/conversions.h"
#include "converter/posix_fixtures.h"
#include "core/file_handle.h"
#include "core/orf_format.h"
#include "core/posix_files.h"

using namespace posix_fixtures;
using posix_files::WriteFd;

namespace {

// An ORF file's header and one row of samples, all of one byte value.
Bytes OneRowFile(std::uint8_t value)
{
    // The buffer starts filled with value and then the header bytes are zeroed, so only the single
    // row's samples carry it. OneRowFile(7) gives orf::HeaderSize zeros followed by orf::RowBytes
    // sevens.
    Bytes bytes(std::size_t(orf::HeaderSize + orf::RowBytes), value);
    std::fill_n(bytes.begin(), orf::HeaderSize, std::uint8_t(0));
    return bytes;
}

// Writes the whole buffer to path in one WriteAll call, through a WriteFd made for that path.
void WriteBytes(const std::string& path, const Bytes& bytes)
{
    const WriteFd file(path);
    WriteAll(file.Get(), bytes.data(), std::int64_t(bytes.size()));
}

// Both cases name "-" as input and get a one-row file through a pipe whose read end is the run's
// input descriptor. Afterwards each case checks that the test process's own standard input is
// still open, once after a run that succeeds and once after one that fails.
TEST(RunConverter, ReadingStandardInputLeavesTheProcessesOwnOpen)
{
    // A caller that runs the converter in its process keeps its standard input: the converter
    // reads through a descriptor of its own.
    const TempFolder folder;
    // One command line, the exit status it must end with, and a piece of text that must appear in
    // its output or its errors.
    struct Case {
        std::vector<std::string> arguments;
        int status;            // of one row of the picture's
        const char* inOutput;  // what its standard output or standard error shows of it
    };
    // The --stats run succeeds on the single row. Converting the same row to a.bmp ends with
    // status 1 and a message about the missing rows.
    for (const Case& c :
         {Case{{"--stats", "-"}, 0, "2256 samples"},
          Case{{"-o", "a.bmp", "-"}, 1, "holds only 1 of the picture's 1684 rows"}}) {
        // Labels failures with the first argument, which differs between the two cases.
        SCOPED_TRACE(c.arguments.front());
        int ends[2];
        // O_CLOEXEC keeps both ends of the pipe from passing into any program the process
        // executes.
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const FileHandle reader(ends[0]);
        {
            // The write end exists only inside this block, which ends before the run. The reader
            // then finds the end of input after the one row rather than waiting for more.
            const FileHandle writer(ends[1]);
            const Bytes input = OneRowFile(7);
            WriteAll(writer.Get(), input.data(), std::int64_t(input.size()));
        }
        const InProcess run = RunInProcess(folder.Root(), c.arguments, reader.Get());
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        // Output and errors are joined, so the expected text may come from either stream: the
        // stats line and the row message need not go to the same one.
        EXPECT_NE((run.out + run.err).find(c.inOutput), std::string::npos) << run.out << run.err;
        // inputKept tells whether the process's own standard input was still open after the run;
        // this is the point of the test.
        EXPECT_TRUE(run.inputKept) << "the process's standard input was closed";
        ::unlink(folder.Path("a.bmp").c_str());
    }
}

// Two inputs with --format=json must give exactly four lines: an opening bracket, one record per
// file in argument order with a comma after every record but the last, and a closing bracket.
TEST(RunConverter, AJsonReportIsOneArrayOfARecordALine)
{
    const TempFolder folder;
    WriteBytes(folder.Path("a.orf"), OneRowFile(1));
    WriteBytes(folder.Path("b.orf"), OneRowFile(2));
    const InProcess run =
        RunInProcess(folder.Root(), {"--stats", "--format=json", "a.orf", "b.orf"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines;
    // Splits the output at line feeds. The output must end in one, so any text left over without a
    // line feed fails the test rather than being taken as a line.
    for (std::string_view rest = run.out; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        ASSERT_NE(end, std::string_view::npos) << "the last line is cut: " << rest;
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "[");
    EXPECT_TRUE(lines[1].starts_with("{\"file\":\"a.orf\",") && lines[1].ends_with("},"))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("{\"file\":\"b.orf\",") && lines[2].ends_with("}"))
        << lines[2];
    EXPECT_EQ(lines[3], "]");
    ::unlink(folder.Path("a.orf").c_str());
    ::unlink(folder.Path("b.orf").c_str());
}

// One refused or answered command line: its exit status and the start of each stream. An empty
// start matches any text.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* out;  // what standard output starts with
    const char* err;  // what standard error starts with
};

// Makes googletest print a parameter by its name alone in test output, instead of dumping its
// fields.
void PrintTo(const UsageCase& c, std::ostream* out)
{
    *out << c.name;
}

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, AnswersWithItsExitStatusAndWritesNoFile)
{
    const TempFolder folder;
    // Both named inputs exist, so afterwards the folder's listing can show that nothing was added
    // beside them.
    WriteFile(folder.Path("a.orf"), OrfFile({}));
    WriteFile(folder.Path("b.orf"), OrfFile({}));
    const UsageCase& c = GetParam();
    const InProcess result = RunInProcess(folder.Root(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    // Every line of standard output must fit in 80 columns. The last piece may lack a line feed,
    // so find's npos is clamped to the remaining size, and the prefix removed is clamped so it
    // never passes the end.
    for (std::string_view rest = result.out; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        EXPECT_LE(end, 80u) << "too wide for a terminal: " << rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // A refused command line, status 2, must also print the usage line on standard error after its
    // message. That is why the searched text starts with a line feed.
    if (c.exitCode == 2) {
        EXPECT_NE(result.err.find("\nUsage: raw2bmp-convert [OPTION]... FILE...\n"),
                  std::string::npos)
            << result.err;
    }
    // NamesIn must still give only the two inputs, in this order, so no run left an output such as
    // x.bmp behind.
    EXPECT_EQ(conversions::NamesIn(folder.Root()), (std::vector<std::string>{"a.orf", "b.orf"}));
}

// Each case becomes a test named after its name field, so names must be unique. Status 2 marks a
// refused command line and 0 a help or version answer. RAW2BMP_VERSION is joined to the literals
// at compile time.
INSTANTIATE_TEST_SUITE_P(
    Usage, UsageTest,
    ::testing::Values(
        UsageCase{"NoInput", {}, 2, "", "raw2bmp-convert: No input file.\n"},
        UsageCase{"UnknownOption",
                  {"--colour", "a.orf"},
                  2,
                  "",
                  "raw2bmp-convert: Unknown option '--colour'.\n"},
        UsageCase{"OutputOfSeveral",
                  {"-o", "x.bmp", "a.orf", "b.orf"},
                  2,
                  "",
                  "raw2bmp-convert: -o names the output of a single input.\n"},
        UsageCase{"NoJobs",
                  {"-j", "0", "a.orf"},
                  2,
                  "",
                  "raw2bmp-convert: Invalid number of jobs '0' (1 to 64).\n"},
        UsageCase{
            "MissingValue", {"a.orf", "-d"}, 2, "", "raw2bmp-convert: Missing value after '-d'.\n"},
        UsageCase{"Help", {"--help"}, 0, "Usage: raw2bmp-convert [options] FILE...\n", ""},
        UsageCase{"Version", {"--version"}, 0, "raw2bmp-convert " RAW2BMP_VERSION "\n", ""},
        UsageCase{"OutputTwice",
                  {"-o", "x.bmp", "--output=y.bmp", "a.orf"},
                  2,
                  "",
                  "raw2bmp-convert: -o may be given only once.\n"},
        UsageCase{"DirectoryTwice",
                  {"-d", ".", "-d", "..", "a.orf"},
                  2,
                  "",
                  "raw2bmp-convert: -d may be given only once.\n"},
        UsageCase{"EmptyInput",
                  {"a.orf", ""},
                  2,
                  "",
                  "raw2bmp-convert: An empty name is no input file.\n"},
        UsageCase{"StatsWithAnOutput",
                  {"--stats", "-o", "x.bmp", "a.orf"},
                  2,
                  "",
                  "raw2bmp-convert: -o cannot be used with --stats.\n"},
        UsageCase{"OutputAndDirectory",
                  {"-o", "x.bmp", "-d", ".", "a.orf"},
                  2,
                  "",
                  "raw2bmp-convert: -o and -d cannot be used together.\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
