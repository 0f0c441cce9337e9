#pragma once

// Every kind of file a BMP can be saved onto, by the window's Save and by raw2bmp-convert alike:
// regular files and links to them replaced once complete, FIFOs and devices written in place,
// owner and permissions kept without setuid. One set of rules, which each program's tests
// instantiate with its own way of saving (INSTANTIATE_TEST_SUITE_P(..., OutputKindTest, ...)).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "converter/conversions.h"

namespace output_kinds {

using namespace conversions;

// A program that saves the picture of an ORF file.
struct Program {
    const char* name;
    // Saves the picture of the ORF file `orf` onto `target`; returns the error text, empty on
    // success.
    std::string (*saveOnto)(const std::string& orf, const std::string& target);
};

inline void PrintTo(const Program& program, std::ostream* out)
{
    *out << program.name;
}

inline struct stat StatusOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

class OutputKindTest : public ::testing::TestWithParam<Program> {
protected:
    // Whole, as the converter fails a file that ends before the raster.
    void SetUp() override { orf = folder.WriteWholeOrf("in.orf", body); }

    std::string SaveOnto(const std::string& target) const
    {
        return GetParam().saveOnto(orf, target);
    }

    void ExpectBmpIn(const std::string& path) const
    {
        EXPECT_EQ(FirstDifference(ReadWhole(path), ExpectedBmp(WholeOrfFile(body))), "") << path;
    }

    const Bytes body = UniformBody(3 * RowBytes + 4, 0x81, 0x40);
    TempFolder folder;
    std::string orf;
};

TEST_P(OutputKindTest, AFifoIsWrittenInPlaceForItsReader)
{
    const std::string fifo = folder.Path("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reader is there before the program opens the FIFO; a second, writing end held here
    // keeps it from seeing the end before then, and is closed once the save returns, so the
    // reader always ends.
    const FileHandle reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    FileHandle keeper(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(keeper);
    ASSERT_EQ(::fcntl(reader.Get(), F_SETFL, 0), 0);
    Bytes got;
    std::thread read([&] {
        std::uint8_t buffer[65536];
        for (ssize_t n; (n = ::read(reader.Get(), buffer, sizeof buffer)) > 0;) {
            got.insert(got.end(), buffer, buffer + n);
        }
    });
    EXPECT_EQ(SaveOnto(fifo), "");
    keeper = FileHandle();
    read.join();
    EXPECT_EQ(std::int64_t(got.size()), BmpFileSize);
    EXPECT_EQ(FirstDifference(got, ExpectedBmp(WholeOrfFile(body))), "");
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(NamesIn(folder.Root()), (Names{"in.orf", "pipe.bmp"}));
}

TEST_P(OutputKindTest, AFifoWithoutAReaderIsRefusedAtOnce)
{
    const std::string fifo = folder.Path("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string error = SaveOnto(fifo);
    EXPECT_NE(error.find("Cannot create file " + fifo), std::string::npos) << error;
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode));
}

TEST_P(OutputKindTest, ACharacterDeviceIsWrittenInPlace)
{
    const std::string device = folder.Path("null.bmp");
    // A copy of /dev/null, which only root may make.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    EXPECT_EQ(SaveOnto(device), "");
    EXPECT_TRUE(S_ISCHR(StatusOf(device).st_mode)) << "the device was replaced";
    EXPECT_EQ(NamesIn(folder.Root()), (Names{"in.orf", "null.bmp"}));
}

TEST_P(OutputKindTest, ALinkStaysAndTheFileItNamesIsWrittenCreatedWhenMissing)
{
    WriteFile(folder.Path("old.bmp"), Bytes(100, 1));
    ASSERT_EQ(::symlink("old.bmp", folder.Path("to-old.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("new.bmp", folder.Path("to-new.bmp").c_str()), 0);
    EXPECT_EQ(SaveOnto(folder.Path("to-old.bmp")), "");
    EXPECT_EQ(SaveOnto(folder.Path("to-new.bmp")), "");
    for (const char* link : {"to-old.bmp", "to-new.bmp"}) {
        EXPECT_TRUE(S_ISLNK(StatusOf(folder.Path(link)).st_mode)) << link;
    }
    ExpectBmpIn(folder.Path("old.bmp"));
    ExpectBmpIn(folder.Path("new.bmp"));
    EXPECT_EQ(NamesIn(folder.Root()),
              (Names{"in.orf", "new.bmp", "old.bmp", "to-new.bmp", "to-old.bmp"}));
}

TEST_P(OutputKindTest, AReplacedFileKeepsItsOwnerAndPermissionsButNotSetuid)
{
    const std::string target = folder.Path("theirs.bmp");
    WriteFile(target, Bytes(100, 1));
    const uid_t other = 4321;
    if (::chown(target.c_str(), other, other) != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ASSERT_EQ(::chmod(target.c_str(), 06751), 0);
    EXPECT_EQ(SaveOnto(target), "");
    const struct stat status = StatusOf(target);
    EXPECT_EQ(status.st_uid, other);
    EXPECT_EQ(status.st_gid, other);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    ExpectBmpIn(target);
}

}  // namespace output_kinds
