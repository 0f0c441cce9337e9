// Every kind of file a BMP can be saved onto, by the window's Save and by raw2bmp-convert alike:
// regular files and links to them replaced once complete, FIFOs and devices written in place,
// owner and permissions kept without setuid.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/exceptions.h"
#include "fixtures.h"
#include "raw2bmp_main.h"

using namespace fixtures;

namespace {

enum class Program { Window, Converter };

constexpr std::int64_t BmpFileSize = 11'397'366;

std::string NameOf(Program program)
{
    return program == Program::Window ? "Window" : "Converter";
}

QByteArray Bytes8(const QString& path)
{
    return QFile::encodeName(path);
}

struct stat StatusOf(const QString& path, bool followLinks = false)
{
    struct stat status {};
    EXPECT_EQ((followLinks ? ::stat : ::lstat)(Bytes8(path).constData(), &status), 0)
        << path.toStdString();
    return status;
}

class OutputKindTest : public ::testing::TestWithParam<Program> {
protected:
    // Whole, as the converter fails a file that ends before the raster.
    void SetUp() override { orf = folder.WriteWholeOrf("in.orf", body); }

    // Saves the picture of in.orf onto `target` with the program under test; returns the error
    // text, empty on success.
    QString SaveOnto(const QString& target)
    {
        if (GetParam() == Program::Window) {
            try {
                Tw_main window;
                window.OpenORFFile(orf);
                window.SaveBMPFile(target);
                return {};
            } catch (const Exception& error) {
                return QString::fromStdString(error.Message());
            }
        }
        QProcess process;
        process.start(QStringLiteral(RAW2BMP_CONVERT), {QStringLiteral("-o"), target, orf});
        EXPECT_TRUE(process.waitForFinished(60'000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), err.isEmpty() ? 0 : 1);
        return err;
    }

    void ExpectBmpIn(const QString& path)
    {
        EXPECT_EQ(FirstDifference(ReadFile(path), ExpectedBmp(ReadFile(orf))), "");
    }

    QStringList Contents() const
    {
        return QDir(folder.Root())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    const Bytes body = UniformBody(3 * RowBytes + 4, 0x81, 0x40);
    TempFolder folder;
    QString orf;
};

TEST_P(OutputKindTest, AFifoIsWrittenInPlaceForItsReader)
{
    const QString fifo = folder.Path("pipe.bmp");
    ASSERT_EQ(::mkfifo(Bytes8(fifo).constData(), 0644), 0);
    // The reader is there before the program opens the FIFO; a second, writing end held here
    // keeps it from seeing the end before then, and is closed once the save returns, so the
    // reader always ends.
    const int reader = ::open(Bytes8(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int keeper = ::open(Bytes8(fifo).constData(), O_WRONLY);
    ASSERT_GE(keeper, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    QByteArray got;
    std::thread read([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, n);
        }
    });
    EXPECT_EQ(SaveOnto(fifo), "");
    ::close(keeper);
    read.join();
    ::close(reader);
    EXPECT_EQ(got.size(), BmpFileSize);
    EXPECT_EQ(FirstDifference(Bytes(got.begin(), got.end()), ExpectedBmp(ReadFile(orf))), "");
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(Contents(), (QStringList{"in.orf", "pipe.bmp"}));
}

TEST_P(OutputKindTest, AFifoWithoutAReaderIsRefusedAtOnce)
{
    const QString fifo = folder.Path("pipe.bmp");
    ASSERT_EQ(::mkfifo(Bytes8(fifo).constData(), 0644), 0);
    const QString error = SaveOnto(fifo);
    EXPECT_TRUE(error.contains(QStringLiteral("Cannot create file ") + fifo))
        << error.toStdString();
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo).st_mode));
}

TEST_P(OutputKindTest, ACharacterDeviceIsWrittenInPlace)
{
    const QString device = folder.Path("null.bmp");
    // A copy of /dev/null, which only root may make.
    if (::mknod(Bytes8(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    EXPECT_EQ(SaveOnto(device), "");
    EXPECT_TRUE(S_ISCHR(StatusOf(device).st_mode)) << "the device was replaced";
    EXPECT_EQ(Contents(), (QStringList{"in.orf", "null.bmp"}));
}

TEST_P(OutputKindTest, ALinkStaysAndTheFileItNamesIsWrittenCreatedWhenMissing)
{
    WriteFile(folder.Path("old.bmp"), Bytes(100, 1));
    ASSERT_EQ(::symlink("old.bmp", Bytes8(folder.Path("to-old.bmp")).constData()), 0);
    ASSERT_EQ(::symlink("new.bmp", Bytes8(folder.Path("to-new.bmp")).constData()), 0);
    EXPECT_EQ(SaveOnto(folder.Path("to-old.bmp")), "");
    EXPECT_EQ(SaveOnto(folder.Path("to-new.bmp")), "");
    for (const char* link : {"to-old.bmp", "to-new.bmp"}) {
        EXPECT_TRUE(S_ISLNK(StatusOf(folder.Path(link)).st_mode)) << link;
    }
    ExpectBmpIn(folder.Path("old.bmp"));
    ExpectBmpIn(folder.Path("new.bmp"));
    EXPECT_EQ(Contents(),
              (QStringList{"in.orf", "new.bmp", "old.bmp", "to-new.bmp", "to-old.bmp"}));
}

TEST_P(OutputKindTest, AReplacedFileKeepsItsOwnerAndPermissionsButNotSetuid)
{
    const QString target = folder.Path("theirs.bmp");
    WriteFile(target, Bytes(100, 1));
    const uid_t other = 4321;
    if (::chown(Bytes8(target).constData(), other, other) != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ASSERT_EQ(::chmod(Bytes8(target).constData(), 06751), 0);
    EXPECT_EQ(SaveOnto(target), "");
    const struct stat status = StatusOf(target);
    EXPECT_EQ(status.st_uid, other);
    EXPECT_EQ(status.st_gid, other);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    ExpectBmpIn(target);
}

INSTANTIATE_TEST_SUITE_P(Programs, OutputKindTest,
                         ::testing::Values(Program::Window, Program::Converter),
                         [](const auto& test) { return NameOf(test.param); });

}  // namespace
