// The inputs: files of any length, a file that says it is empty, and standard input, read from a
// pipe or a file and refused from a terminal. In the test's own process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "converter/arguments_file.h"
#include "converter/conversions.h"

using namespace conversions;

namespace {

class FileLengthTest : public ConversionTest, public ::testing::WithParamInterface<LengthCase> {};

// A file that ends before the raster does is converted as far as it goes (to the very BMP that
// the window saves of it, as the window's tests show), but fails the run with a line that says
// how many whole rows it holds; with -v that line comes after the one of the output written.
// --stats reads it as any file.
TEST_P(FileLengthTest, AFileShortOfTheRasterIsConvertedAndReportedWithTheRowsItHolds)
{
    const LengthCase& c = GetParam();
    Bytes orf = OrfFile(VariedBody(std::max<std::int64_t>(0, c.fileBytes - HeaderSize)));
    orf.resize(std::size_t(c.fileBytes));
    WriteFile(folder.Path("in.orf"), orf);
    written["in.orf"] = orf;
    const std::string err = c.rows < RawHeight ? HoldsOnlyLine("in.orf", c.rows) : "";
    const int exitCode = err.empty() ? 0 : 1;

    const InProcess result = Run({"in.orf"});
    EXPECT_EQ(result.exitCode, exitCode);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.out, "");
    ExpectBmpOf("in.orf", "in.bmp");

    const InProcess verbose = Run({"-v", "-o", "verbose.bmp", "in.orf"});
    EXPECT_EQ(verbose.exitCode, exitCode);
    EXPECT_EQ(verbose.err, "in.orf -> verbose.bmp\n" + err);
    EXPECT_TRUE(ReadWhole(folder.Path("verbose.bmp")) == ReadWhole(folder.Path("in.bmp")));

    const std::int64_t samples =
        std::min<std::int64_t>(std::int64_t(RawWidth) * RawHeight,
                               std::max<std::int64_t>(0, c.fileBytes - HeaderSize) / 4 * 2);
    const InProcess stats = Run({"--stats", "in.orf"});
    EXPECT_EQ(stats.exitCode, 0);
    EXPECT_EQ(stats.err, "");
    EXPECT_TRUE(stats.out.starts_with("in.orf: " + std::to_string(samples) + " samples, "))
        << stats.out;
    EXPECT_EQ(Contents(), (Names{"in.bmp", "in.orf", "verbose.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FileLengthTest, ::testing::ValuesIn(FileLengths),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConversionTest, AFileThatSaysItIsEmptyIsReadToItsEnd)
{
    const fixtures::ArgumentsFile input;
    written["cmdline"] = input.Bytes();
    const InProcess result = Run({"-o", "cmdline.bmp", input.Path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, HoldsOnlyLine(input.Path(), fixtures::ArgumentsFile::Rows));
    ExpectBmpOf("cmdline", "cmdline.bmp");
}

TEST_F(ConversionTest, DashReadsTheOrfFileFromStandardInput)
{
    // A whole file through a pipe, and one that ends early, inside a group.
    WholeOrf("whole.orf", VariedBody(RowBytes));
    {
        PipedInput piped(written.at("whole.orf"));
        piped.Start();
        const InProcess whole = Run({"-o", "whole.bmp", "-"}, piped.Reader());
        EXPECT_EQ(piped.Written(), std::int64_t(written.at("whole.orf").size()));
        EXPECT_EQ(whole.exitCode, 0) << whole.err;
        EXPECT_EQ(whole.err, "");
    }
    ExpectBmpOf("whole.orf", "whole.bmp");

    Orf("a.orf", VariedBody(3 * RowBytes + 2));
    {
        PipedInput piped(written.at("a.orf"));
        piped.Start();
        const InProcess cut = Run({"-o", "a.bmp", "-"}, piped.Reader());
        EXPECT_EQ(piped.Written(), std::int64_t(written.at("a.orf").size()));
        EXPECT_EQ(cut.exitCode, 1);
        EXPECT_EQ(cut.err, HoldsOnlyLine("standard input", 3));
    }
    ExpectBmpOf("a.orf", "a.bmp");

    // A file as standard input, and the BMP to standard output.
    const FileHandle file(::open(folder.Path("a.orf").c_str(), O_RDONLY | O_CLOEXEC));
    const InProcess both = Run({"-o", "-", "-"}, file.Get());
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err, HoldsOnlyLine("standard input", 3));
    EXPECT_EQ(
        FirstDifference(Bytes(both.out.begin(), both.out.end()), ExpectedBmp(written.at("a.orf"))),
        "");

    const InProcess unnamed = Run({"-"});
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_TRUE(unnamed.err.starts_with("raw2bmp-convert: - reads standard input and needs -o.\n"))
        << unnamed.err;
}

TEST_F(ConversionTest, NoOrfFileIsReadFromATerminal)
{
    const Terminal terminal;
    const InProcess typed = Run({"-o", "b.bmp", "-"}, terminal.Slave());
    EXPECT_EQ(typed.exitCode, 1);
    EXPECT_EQ(typed.err,
              "raw2bmp-convert: standard input: An ORF file is not read from a terminal; "
              "redirect standard input or name the file.\n");
    EXPECT_EQ(Contents(), Names{});
}

}  // namespace
