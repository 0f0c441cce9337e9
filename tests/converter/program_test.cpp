// The converter run in the test's own process, as main runs it: what it leaves of the process's
// standard streams, and reports whose shape a reader relies on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/program.h"
#include "core/file_handle.h"
#include "core/orf_format.h"
#include "core/posix_files.h"

using namespace posix_files;

namespace {

// What a run of the converter left: its exit status and what it wrote to each stream.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // Whether the descriptor 0 was still the standard input given when the run ended.
    bool inputKept = false;
};

std::string TextOf(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Runs the converter with `arguments` in `folder`, its standard input `input` and its other
// streams files of `folder`; the process's own streams and folder are as they were afterwards.
Outcome RunHere(const TempFolder& folder, std::vector<std::string> arguments, int input)
{
    const FileHandle savedIn(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    const FileHandle savedOut(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    const FileHandle savedErr(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    const FileHandle savedFolder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    Outcome run;
    {
        const WriteFd out(folder.Path("stdout"));
        const WriteFd err(folder.Path("stderr"));
        EXPECT_EQ(::dup2(input, STDIN_FILENO), STDIN_FILENO);
        EXPECT_EQ(::dup2(out.Get(), STDOUT_FILENO), STDOUT_FILENO);
        EXPECT_EQ(::dup2(err.Get(), STDERR_FILENO), STDERR_FILENO);
        EXPECT_EQ(::chdir(folder.Path("").c_str()), 0);
        arguments.insert(arguments.begin(), "raw2bmp-convert");
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        run.status = converter::RunConverter(int(arguments.size()), argv.data());
        struct stat given {};
        struct stat now {};
        run.inputKept = ::fstat(input, &given) == 0 && ::fstat(STDIN_FILENO, &now) == 0 &&
                        given.st_ino == now.st_ino && given.st_dev == now.st_dev;
    }
    EXPECT_EQ(::fchdir(savedFolder.Get()), 0);
    ::dup2(savedErr.Get(), STDERR_FILENO);
    ::dup2(savedOut.Get(), STDOUT_FILENO);
    ::dup2(savedIn.Get(), STDIN_FILENO);
    run.out = TextOf(ReadWhole(folder.Path("stdout")));
    run.err = TextOf(ReadWhole(folder.Path("stderr")));
    ::unlink(folder.Path("stdout").c_str());
    ::unlink(folder.Path("stderr").c_str());
    return run;
}

// An ORF file's header and one row of samples, all of one byte value.
Bytes OneRowFile(std::uint8_t value)
{
    Bytes bytes(std::size_t(orf::HeaderSize + orf::RowBytes), value);
    std::fill_n(bytes.begin(), orf::HeaderSize, std::uint8_t(0));
    return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    const WriteFd file(path);
    WriteAll(file.Get(), bytes.data(), std::int64_t(bytes.size()));
}

TEST(RunConverter, ReadingStandardInputLeavesTheProcessesOwnOpen)
{
    // A caller that runs the converter in its process keeps its standard input: the converter
    // reads through a descriptor of its own.
    const TempFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        int status;            // of one row of the picture's
        const char* inOutput;  // what its standard output or standard error shows of it
    };
    for (const Case& c :
         {Case{{"--stats", "-"}, 0, "2256 samples"},
          Case{{"-o", "a.bmp", "-"}, 1, "holds only 1 of the picture's 1684 rows"}}) {
        SCOPED_TRACE(c.arguments.front());
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const FileHandle reader(ends[0]);
        {
            const FileHandle writer(ends[1]);
            const Bytes input = OneRowFile(7);
            WriteAll(writer.Get(), input.data(), std::int64_t(input.size()));
        }
        const Outcome run = RunHere(folder, c.arguments, reader.Get());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((run.out + run.err).find(c.inOutput), std::string::npos) << run.out << run.err;
        EXPECT_TRUE(run.inputKept) << "the process's standard input was closed";
        ::unlink(folder.Path("a.bmp").c_str());
    }
}

TEST(RunConverter, AJsonReportIsOneArrayOfARecordALine)
{
    const TempFolder folder;
    WriteBytes(folder.Path("a.orf"), OneRowFile(1));
    WriteBytes(folder.Path("b.orf"), OneRowFile(2));
    const FileHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Outcome run =
        RunHere(folder, {"--stats", "--format=json", "a.orf", "b.orf"}, nothing.Get());
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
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

}  // namespace
