// The converter ended by a signal while it writes, run as a process. What is left of the old
// tests of raw2bmp-convert, until the signal tests of their own replace it.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include <csignal>
#include <map>

#include "fixtures.h"

using namespace fixtures;

namespace {

class ConverterTest : public ::testing::Test {
protected:
    // Writes the ORF file `name` of `body` and keeps its bytes for ExpectedBmp.
    QString Orf(const QString& name, const Bytes& body)
    {
        const QString path = folder.WriteOrf(name, body);
        written[name] = OrfFile(body);
        return path;
    }

    void ExpectBmpOf(const QString& orfName, const QString& bmpName)
    {
        SCOPED_TRACE(bmpName.toStdString());
        const Bytes bmp = ReadFile(folder.Path(bmpName));
        EXPECT_EQ(bmp.size(), std::size_t(11'397'366));
        EXPECT_EQ(FirstDifference(bmp, ExpectedBmp(written.at(orfName))), "");
    }

    // All names in the folder, hidden ones included, sorted.
    QStringList Contents(const QString& sub = {}) const
    {
        return QDir(folder.Path(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    TempFolder folder;
    std::map<QString, Bytes> written;
};

// True while the process `pid` holds a file open that has no name yet: a BMP being written.
bool WritingUnnamedFile(qint64 pid)
{
    for (int fd = 3; fd < 256; ++fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%lld/fd/%d", static_cast<long long>(pid), fd);
        char target[4096];
        const ssize_t length = ::readlink(link, target, sizeof target);
        if (length > 0 && QByteArray(target, length).endsWith(" (deleted)")) {
            return true;
        }
    }
    return false;
}

// Twelve full-size inputs, each with an earlier output of 3000 bytes, converted as many at a
// time as there are cores and ended by `signal` while a BMP is being written.
class InterruptionTest : public ConverterTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptionTest, LeavesEachOutputOldOrCompleteAndNoTemporaryFile)
{
    QStringList inputs;
    const Bytes earlier(3000, 0x5A);
    for (int i = 1; i <= 12; ++i) {
        inputs << QStringLiteral("%1.orf").arg(i);
        Orf(inputs.back(), VariedBody(FullRasterBytes));
        WriteFile(folder.Path(QStringLiteral("%1.bmp").arg(i)), earlier);
    }
    const auto hasTemporary = [&] {
        return !Contents().filter(QStringLiteral(".raw2bmp-")).isEmpty();
    };
    QProcess process;
    process.setWorkingDirectory(folder.Root());
    process.start(QStringLiteral(RAW2BMP_CONVERT), inputs);
    ASSERT_TRUE(process.waitForStarted());
    const auto pid = pid_t(process.processId());
    // Stopped while it writes a BMP that has no name yet (or, on a file system without unnamed
    // files, a named temporary, which the signal handler must remove). SIGKILL gives the
    // process no chance to clean up, so it is sent only where no temporary name stands: in the
    // instant between linking and renaming one does.
    QDeadlineTimer deadline(30'000);
    for (;;) {
        ASSERT_FALSE(deadline.hasExpired()) << "no BMP was seen being written";
        ASSERT_FALSE(process.waitForFinished(0)) << "ended before a BMP was seen being written";
        if (!WritingUnnamedFile(pid) && !hasTemporary()) {
            continue;
        }
        ::kill(pid, SIGSTOP);
        if (GetParam() != SIGKILL || !hasTemporary()) {
            break;
        }
        ::kill(pid, SIGCONT);
    }
    ::kill(pid, GetParam());
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "ended before the signal";

    QStringList expected;
    for (const QString& input : inputs) {
        const QString bmp = QFileInfo(input).baseName() + ".bmp";
        expected << bmp << input;
        if (ReadFile(folder.Path(bmp)) != earlier) {
            ExpectBmpOf(input, bmp);
        }
    }
    expected.sort();
    EXPECT_EQ(Contents(), expected) << "no stray temporary file";
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptionTest, ::testing::Values(SIGTERM, SIGINT, SIGKILL),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

}  // namespace
