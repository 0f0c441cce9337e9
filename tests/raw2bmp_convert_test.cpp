// raw2bmp-convert run as a process: the BMP files it writes, their names, failing inputs and
// files that end before the raster, usage errors, writes that fail or are interrupted,
// terminals, and the same bytes as the window's own Save.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "converter/deep_folders.h"
#include "fat_card.h"
#include "fixtures.h"
#include "raw2bmp_main.h"

using namespace fixtures;

namespace {

struct Result {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Waits for `process`, started for `what`, and gives what came of it. Gives up, failing the
// test, when it has not finished within 60 s.
Result Finished(QProcess& process, const QString& what)
{
    if (!process.waitForFinished(60'000)) {
        ADD_FAILURE() << "did not finish: " << what.toStdString();
        process.kill();
        process.waitForFinished();
    }
    return {process.exitCode(), process.exitStatus() == QProcess::CrashExit,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Starts the converter in `folder` with `arguments`; `inChild` runs in the child just before
// the converter starts.
void StartConverter(QProcess& process, const QString& folder, const QStringList& arguments,
                    const std::function<void()>& inChild)
{
    process.setWorkingDirectory(folder);
    if (inChild) {
        process.setChildProcessModifier(inChild);
    }
    process.start(QStringLiteral(RAW2BMP_CONVERT), arguments);
}

// Runs the converter as StartConverter starts it. Gives up, failing the test, when it has not
// finished within 60 s.
Result RunConverter(const QString& folder, const QStringList& arguments,
                    std::function<void()> inChild = {})
{
    QProcess process;
    StartConverter(process, folder, arguments, inChild);
    return Finished(process, arguments.join(' '));
}


// The line that reports the input shown as `shownName` for holding only `rows` whole rows.
QByteArray HoldsOnlyLine(const QString& shownName, int rows)
{
    return QStringLiteral(
               "raw2bmp-convert: %1: The file holds only %2 of the picture's 1684 rows.\n")
        .arg(shownName)
        .arg(rows)
        .toUtf8();
}

class ConverterTest : public ::testing::Test {
protected:
    // Writes the ORF file `name` of `body` and keeps its bytes for ExpectedBmp. A file shorter
    // than the raster is converted, but reported and the run fails: for tests of its length.
    QString Orf(const QString& name, const Bytes& body)
    {
        const QString path = folder.WriteOrf(name, body);
        written[name] = OrfFile(body);
        return path;
    }

    // The same, made whole with black rows after `body`: for tests of anything else.
    QString WholeOrf(const QString& name, const Bytes& body)
    {
        const QString path = folder.WriteWholeOrf(name, body);
        written[name] = WholeOrfFile(body);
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

class ManyInputsTest : public ConverterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ManyInputsTest, EachFileIsPaintedOnAWhitePictureOfItsOwn)
{
    // Long before short, so that a worker that reuses its picture must whiten what the long
    // file left. Each short file is still converted, and reported in its turn.
    Orf("long.orf", VariedBody(FullRasterBytes + 3));
    Orf("short.ORF", VariedBody(2 * RowBytes));
    Orf("tiny", VariedBody(4));
    Orf("header.orf", {});
    Orf("over.orf", VariedBody(FullRasterBytes + 2 * RowBytes));
    const Result result = RunConverter(
        folder.Root(), {QStringLiteral("-j"), QString::fromLatin1(GetParam()), "long.orf",
                        "short.ORF", "tiny", folder.Path("header.orf"), "over.orf"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, HoldsOnlyLine("short.ORF", 2) + HoldsOnlyLine("tiny", 0) +
                              HoldsOnlyLine(folder.Path("header.orf"), 0));
    EXPECT_EQ(result.out, "") << "no BMP on standard output";
    ExpectBmpOf("long.orf", "long.bmp");
    ExpectBmpOf("short.ORF", "short.bmp");
    ExpectBmpOf("tiny", "tiny.bmp");
    ExpectBmpOf("header.orf", "header.bmp");
    ExpectBmpOf("over.orf", "over.bmp");
    EXPECT_EQ(Contents(),
              (QStringList{"header.bmp", "header.orf", "long.bmp", "long.orf", "over.bmp",
                           "over.orf", "short.ORF", "short.bmp", "tiny", "tiny.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ManyInputsTest, ::testing::Values("1", "3"));

struct NamingCase {
    const char* name;
    QStringList arguments;
    const char* output;
};

void PrintTo(const NamingCase& c, std::ostream* out)
{
    *out << c.name;
}

class NamingTest : public ConverterTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(NamingTest, WritesTheOutputWhereItsNameSays)
{
    ASSERT_TRUE(QDir(folder.Root()).mkpath("in"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("out"));
    const QString input = GetParam().arguments.back();
    WholeOrf(input, VariedBody(2 * RowBytes + 4));
    const Result result = RunConverter(folder.Root(), GetParam().arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ExpectBmpOf(input, QString::fromLatin1(GetParam().output));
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
                          "AfterTheOptionsEnd", {"-d", "out", "--", "in/-h.orf"}, "out/-h.bmp"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConverterTest, DashOutputWritesTheBmpToStandardOutput)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    const Result result = RunConverter(folder.Root(), {"-o", "-", "a.orf"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(FirstDifference(Bytes(result.out.begin(), result.out.end()),
                              ExpectedBmp(written.at("a.orf"))),
              "");
    EXPECT_EQ(Contents(), QStringList{"a.orf"});
}

TEST_F(ConverterTest, VerboseNamesEveryFileWritten)
{
    WholeOrf("a.orf", {});
    WholeOrf("b.orf", {});
    const Result result = RunConverter(folder.Root(), {"-v", "a.orf", "b.orf"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "a.orf -> a.bmp\nb.orf -> b.bmp\n");
}

TEST_F(ConverterTest, FailingInputsAreReportedInOrderAndTheOthersStillConverted)
{
    WholeOrf("good1.orf", VariedBody(RowBytes));
    WholeOrf("good2.orf", VariedBody(3 * RowBytes));
    // Neither a FIFO without a writer nor a folder is a raw file; the FIFO must not be waited on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Path("fifo.orf")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder.Root()).mkdir("folder.orf"));
    const Result result = RunConverter(
        folder.Root(), {"good1.orf", "missing.orf", "fifo.orf", "folder.orf", "good2.orf"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: Cannot open file missing.orf. (No such file or directory)\n"
              "raw2bmp-convert: Cannot open file fifo.orf. (Not a regular file)\n"
              "raw2bmp-convert: Cannot open file folder.orf. (Is a directory)\n");
    ExpectBmpOf("good1.orf", "good1.bmp");
    ExpectBmpOf("good2.orf", "good2.bmp");
    EXPECT_EQ(Contents(), (QStringList{"fifo.orf", "folder.orf", "good1.bmp", "good1.orf",
                                       "good2.bmp", "good2.orf"}));
}

TEST_F(ConverterTest, NeverWritesOverItsInputOrOneOutputTwice)
{
    ASSERT_TRUE(QDir(folder.Root()).mkpath("sub"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("out"));
    WholeOrf("a.orf", VariedBody(RowBytes));
    WholeOrf("sub/a.orf", VariedBody(2 * RowBytes));
    ASSERT_EQ(::symlink("a.orf", QFile::encodeName(folder.Path("lnk.orf")).constData()), 0);
    // The input itself, by any spelling.
    for (const char* output : {"a.orf", "./a.orf", "sub/../a.orf", "lnk.orf"}) {
        const Result same = RunConverter(folder.Root(), {"-o", output, "a.orf"});
        EXPECT_EQ(same.exitCode, 1);
        EXPECT_EQ(same.err, QStringLiteral("raw2bmp-convert: a.orf: The output %1 is the input "
                                           "itself.\n")
                                .arg(QLatin1String(output))
                                .toUtf8());
        EXPECT_TRUE(ReadFile(folder.Path("a.orf")) == written.at("a.orf"));
    }

    const Result twice = RunConverter(folder.Root(), {"-d", "out", "a.orf", "sub/a.orf"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.err,
              "raw2bmp-convert: sub/a.orf: The output out/a.bmp is already that of a.orf.\n");
    ExpectBmpOf("a.orf", "out/a.bmp");
}

struct UsageCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    const char* out;  // what standard output starts with
    const char* err;  // what standard error starts with
};

void PrintTo(const UsageCase& c, std::ostream* out)
{
    *out << c.name;
}

class UsageTest : public ConverterTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, AnswersWithItsExitStatusAndWritesNoFile)
{
    Orf("a.orf", {});
    Orf("b.orf", {});
    const UsageCase& c = GetParam();
    const Result result = RunConverter(folder.Root(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(result.out.startsWith(c.out)) << result.out.toStdString();
    EXPECT_TRUE(result.err.startsWith(c.err)) << result.err.toStdString();
    for (const QByteArray& line : result.out.split('\n')) {
        EXPECT_LE(line.size(), 80) << "too wide for a terminal: " << line.toStdString();
    }
    if (c.exitCode == 2) {
        EXPECT_TRUE(result.err.contains("\nUsage: raw2bmp-convert [OPTION]... FILE...\n"))
            << result.err.toStdString();
    }
    EXPECT_EQ(Contents(), (QStringList{"a.orf", "b.orf"}));
}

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

TEST_F(ConverterTest, AWriteThatFailsPartWayLeavesTheOldOutputAsItWas)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    Orf("b.orf", VariedBody(FullRasterBytes));
    const Bytes earlier(3000, 0x5A);
    WriteFile(folder.Path("a.bmp"), earlier);
    // Files may not grow past 1 MiB in the child: a limit that binds root too.
    const Result result = RunConverter(folder.Root(), {"a.orf", "b.orf"}, [] {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: a.orf: Stream write error. (File too large)\n"
              "raw2bmp-convert: b.orf: Stream write error. (File too large)\n");
    EXPECT_TRUE(ReadFile(folder.Path("a.bmp")) == earlier);
    EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf", "b.orf"})) << "no stray temporary file";
}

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

// A pseudo-terminal for one of the converter's outputs; its other end is read after the run.
class Terminal {
public:
    Terminal() { EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    ~Terminal()
    {
        ::close(master_);
        ::close(slave_);
    }

    // For the child: puts the terminal on `fd`.
    std::function<void()> On(int fd) const
    {
        return [slave = slave_, fd] { ::dup2(slave, fd); };
    }

    // Everything the converter wrote to the terminal.
    QByteArray Written() const
    {
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        QByteArray text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, got);
        }
        return text;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(ConverterTest, StatisticsShowProgressOnlyWhereTheReportCannotMeetIt)
{
    WholeOrf("a.orf", {});
    WholeOrf("b.orf", {});
    // Into a file, the report stays off the screen: the progress line shows; through a pipe,
    // a filter may write the report to the very terminal of the progress line: none shows.
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "into a file" : "through a pipe");
        const Terminal terminal;
        const QString path = folder.Path(QStringLiteral("report.txt"));
        const Result result =
            RunConverter(folder.Root(), {"--stats", "-j", "2", "a.orf", "b.orf"}, [&, toFile] {
                terminal.On(2)();
                if (toFile) {
                    const int fd = ::open(QFile::encodeName(path).constData(),
                                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    ::dup2(fd, STDOUT_FILENO);
                }
            });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(terminal.Written().contains("[1/2] b.orf"), toFile) << terminal.Written().data();
        QFile::remove(path);
    }
}

TEST_F(ConverterTest, NoBmpIsWrittenToATerminal)
{
    Orf("a.orf", {});
    const Terminal terminal;
    const Result result = RunConverter(folder.Root(), {"-o", "-", "a.orf"}, terminal.On(1));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: a.orf: A BMP is not written to a terminal; redirect standard "
              "output or name a file with -o.\n");
    EXPECT_EQ(terminal.Written(), "");
}

TEST_F(ConverterTest, ATerminalSeesOneProgressLineClearedAtTheEnd)
{
    WholeOrf("a.orf", {});
    WholeOrf("b.orf", {});
    const Terminal terminal;
    const Result result =
        RunConverter(folder.Root(), {"a.orf", "missing.orf", "b.orf"}, terminal.On(2));
    EXPECT_EQ(result.exitCode, 1);
    // The terminal turns each "\n" into "\r\n".
    EXPECT_EQ(terminal.Written(),
              "\r\x1b[K[0/3] a.orf\r\x1b[K[1/3] missing.orf\r\x1b[K"
              "raw2bmp-convert: Cannot open file missing.orf. (No such file or directory)\r\n"
              "\r\x1b[K[2/3] b.orf\r\x1b[K"
              "raw2bmp-convert: 3 files: 2 converted, 0 left alone, 1 failed.\r\n");

    // Once more with -n: what is there is left alone, and said so at the end.
    const Terminal again;
    const Result second =
        RunConverter(folder.Root(), {"-n", "a.orf", "missing.orf", "b.orf"}, again.On(2));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(again.Written().endsWith(
        "raw2bmp-convert: 3 files: 0 converted, 2 left alone, 1 failed.\r\n"))
        << again.Written().data();
}

TEST_F(ConverterTest, WritesTheSameBytesAsTheWindowSavesAfterAFreshStart)
{
    const QStringList inputs{"full.orf", "rows.orf", "group.orf", "header.orf", "over.orf"};
    Orf("full.orf", VariedBody(FullRasterBytes + 1));
    Orf("rows.orf", VariedBody(3 * RowBytes + 6));
    Orf("group.orf", VariedBody(4));
    Orf("header.orf", {});
    Orf("over.orf", VariedBody(FullRasterBytes + RowBytes));
    for (const QString& input : inputs) {
        Tw_main window;
        window.OpenORFFile(folder.Path(input));
        window.SaveBMPFile(folder.Path("window-" + QFileInfo(input).baseName() + ".bmp"));
    }
    ASSERT_TRUE(QDir(folder.Root()).mkdir("converted"));
    const Result result = RunConverter(folder.Root(), QStringList{"-d", "converted"} + inputs);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, HoldsOnlyLine("rows.orf", 3) + HoldsOnlyLine("group.orf", 0) +
                              HoldsOnlyLine("header.orf", 0));
    for (const QString& input : inputs) {
        const QString name = QFileInfo(input).baseName() + ".bmp";
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FirstDifference(ReadFile(folder.Path("converted/" + name)),
                                  ReadFile(folder.Path("window-" + name))),
                  "");
    }
}

struct LengthCase {
    const char* name;
    std::int64_t fileBytes;
    const char* err;  // all of standard error: the line of a file that ends before the raster
};

void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileLengthTest : public ConverterTest, public ::testing::WithParamInterface<LengthCase> {};

// A file that ends before the raster does is converted as far as it goes, to the very BMP that
// the window saves of it, but fails the run with a line that says how many whole rows it holds;
// with -v that line comes after the one of the output written. --stats reads it as any file.
TEST_P(FileLengthTest, AFileShortOfTheRasterIsConvertedAndReportedWithTheRowsItHolds)
{
    const LengthCase& c = GetParam();
    Bytes orf = OrfFile(VariedBody(std::max<std::int64_t>(0, c.fileBytes - HeaderSize)));
    orf.resize(std::size_t(c.fileBytes));
    WriteFile(folder.Path("in.orf"), orf);
    {
        Tw_main window;
        window.OpenORFFile(folder.Path("in.orf"));
        window.SaveBMPFile(folder.Path("window.bmp"));
    }
    const Bytes saved = ReadFile(folder.Path("window.bmp"));
    EXPECT_EQ(FirstDifference(saved, ExpectedBmp(orf)), "");
    const int exitCode = QByteArray(c.err).isEmpty() ? 0 : 1;

    const Result result = RunConverter(folder.Root(), {"in.orf"});
    EXPECT_EQ(result.exitCode, exitCode);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    const Bytes converted = ReadFile(folder.Path("in.bmp"));
    EXPECT_EQ(converted.size(), saved.size());
    EXPECT_EQ(FirstDifference(converted, saved), "");

    const Result verbose = RunConverter(folder.Root(), {"-v", "-o", "verbose.bmp", "in.orf"});
    EXPECT_EQ(verbose.exitCode, exitCode);
    EXPECT_EQ(verbose.err, "in.orf -> verbose.bmp\n" + QByteArray(c.err));
    EXPECT_TRUE(ReadFile(folder.Path("verbose.bmp")) == converted);

    const std::int64_t samples =
        std::min<std::int64_t>(std::int64_t(RawWidth) * RawHeight,
                               std::max<std::int64_t>(0, c.fileBytes - HeaderSize) / 4 * 2);
    const Result stats = RunConverter(folder.Root(), {"--stats", "in.orf"});
    EXPECT_EQ(stats.exitCode, 0);
    EXPECT_EQ(stats.err, "");
    EXPECT_TRUE(stats.out.startsWith("in.orf: " + QByteArray::number(samples) + " samples, "))
        << stats.out.toStdString();
    EXPECT_EQ(Contents(), (QStringList{"in.bmp", "in.orf", "verbose.bmp", "window.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FileLengthTest,
    ::testing::Values(
        LengthCase{"Empty", 0,
                   "raw2bmp-convert: in.orf: The file holds only 0 of the picture's 1684 rows.\n"},
        LengthCase{"CutInsideTheHeader", 1000,
                   "raw2bmp-convert: in.orf: The file holds only 0 of the picture's 1684 rows.\n"},
        LengthCase{"HeaderOnly", HeaderSize,
                   "raw2bmp-convert: in.orf: The file holds only 0 of the picture's 1684 rows.\n"},
        LengthCase{"CutInsideARow", HeaderSize + 5 * RowBytes + 14,
                   "raw2bmp-convert: in.orf: The file holds only 5 of the picture's 1684 rows.\n"},
        LengthCase{
            "OneGroupShort", WholeFileBytes - 4,
            "raw2bmp-convert: in.orf: The file holds only 1683 of the picture's 1684 rows.\n"},
        LengthCase{
            "HalfAGroupShort", WholeFileBytes - 2,
            "raw2bmp-convert: in.orf: The file holds only 1683 of the picture's 1684 rows.\n"},
        LengthCase{"Whole", WholeFileBytes, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A file that says it is empty, as those of /proc do, is read to its end. Here it is the
// argument list of a shell that waits for its input: after the program and a padding argument
// that make up the header, 35 arguments of a row each (its last byte the NUL after it), and one
// of a group and a half.
TEST_F(ConverterTest, AFileThatSaysItIsEmptyIsReadToItsEnd)
{
    constexpr int Rows = 35;
    const QString program = QStringLiteral("/bin/sh");
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("read line")};
    qsizetype header = program.size() + 1;
    for (const QString& argument : arguments) {
        header += argument.size() + 1;
    }
    arguments << QString(HeaderSize - header - 1, QLatin1Char('h'));
    for (int row = 0; row < Rows; ++row) {
        QString bytes(RowBytes - 1, QLatin1Char(' '));
        for (int i = 0; i < bytes.size(); ++i) {
            bytes[i] = QLatin1Char(char(0x21 + (i * 7 + row * 3) % 94));
        }
        arguments << bytes;
    }
    arguments << QStringLiteral("group");
    QProcess holder;
    holder.start(program, arguments);
    ASSERT_TRUE(holder.waitForStarted(60'000));
    const auto ended = qScopeGuard([&] {
        holder.closeWriteChannel();
        holder.waitForFinished(60'000);
    });
    const QString input = QStringLiteral("/proc/%1/cmdline").arg(holder.processId());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(input).constData(), &status), 0);
    ASSERT_TRUE(S_ISREG(status.st_mode));
    ASSERT_EQ(status.st_size, 0);
    // The list is empty for a moment after the start is seen: the descriptor that tells of it
    // is closed on exec before the new program's arguments are in place.
    Bytes orf;
    for (QDeadlineTimer deadline(60'000); orf.empty() && !deadline.hasExpired();) {
        const FileHandle file(::open(QFile::encodeName(input).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        std::uint8_t buffer[65536];
        for (ssize_t got; (got = ::read(file.Get(), buffer, sizeof buffer)) > 0;) {
            orf.insert(orf.end(), buffer, buffer + got);
        }
        ::usleep(orf.empty() ? 1000 : 0);
    }
    ASSERT_EQ(std::int64_t(orf.size()), HeaderSize + Rows * RowBytes + 6);
    written["cmdline"] = orf;

    {
        Tw_main window;
        window.OpenORFFile(input);
        window.SaveBMPFile(folder.Path("window.bmp"));
    }
    ExpectBmpOf("cmdline", "window.bmp");
    const Result result = RunConverter(folder.Root(), {"-o", "cmdline.bmp", input});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, HoldsOnlyLine(input, Rows));
    ExpectBmpOf("cmdline", "cmdline.bmp");
}

}  // namespace

namespace {

// Runs the converter through the shell, `script` with "$0" for the converter: for names that
// are not UTF-8 (written with printf escapes) and redirections of the standard streams.
Result RunInShell(const QString& folder, const QString& script)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), script, QStringLiteral(RAW2BMP_CONVERT)});
    return Finished(process, script);
}

TEST_F(ConverterTest, WithEveryStandardStreamClosedNoMessageGetsIntoAFile)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    Orf("b.orf", VariedBody(FullRasterBytes));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const Result result = RunInShell(
            folder.Root(), QStringLiteral("\"$0\" -j 2 a.orf nope.orf b.orf <&- >&- 2>&-"));
        EXPECT_EQ(result.exitCode, 1);
        ExpectBmpOf("a.orf", "a.bmp");
        ExpectBmpOf("b.orf", "b.bmp");
        EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf", "b.bmp", "b.orf"}));
    }
}

TEST_F(ConverterTest, AClosedStandardStreamIsNoNullDevice)
{
    WholeOrf("a.orf", {});
    // Closed at start, standard output and input get /dev/null, so that no file takes their
    // numbers, but a run that must write or read them fails and says so.
    const Result stats = RunInShell(folder.Root(), QStringLiteral("\"$0\" --stats a.orf >&-"));
    EXPECT_EQ(stats.exitCode, 1);
    EXPECT_EQ(stats.err,
              "raw2bmp-convert: Cannot write to standard output. (Bad file descriptor)\n");
    const Result bmp = RunInShell(folder.Root(), QStringLiteral("\"$0\" -o - a.orf >&-"));
    EXPECT_EQ(bmp.exitCode, 1);
    EXPECT_EQ(bmp.err,
              "raw2bmp-convert: a.orf: Cannot write to standard output. (Bad file "
              "descriptor)\n");
    const Result input = RunInShell(folder.Root(), QStringLiteral("\"$0\" -o b.bmp - <&-"));
    EXPECT_EQ(input.exitCode, 1);
    EXPECT_EQ(input.err,
              "raw2bmp-convert: standard input: Cannot read standard input. (Bad file "
              "descriptor)\n");
    const Result version = RunInShell(folder.Root(), QStringLiteral("\"$0\" --version >&-"));
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(Contents(), (QStringList{"a.orf"}));
}

struct SpellingCase {
    const char* name;
    QStringList arguments;
    const char* err;                                           // every line on standard error
    std::vector<std::pair<const char*, const char*>> written;  // outputs and their inputs
};

void PrintTo(const SpellingCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpellingTest : public ConverterTest, public ::testing::WithParamInterface<SpellingCase> {};

// The folder holds a.orf, a.ORF, sub/b.orf, b.orf and c.orf; lnk -> . ; up -> sub/deeper, so
// that up/.. is sub; and c.bmp is a hard link of a.bmp, which exists. Each input is a row
// longer than the one before, so that the outputs tell them apart.
TEST_P(SpellingTest, OutputsAreToldApartByTheFilesTheyAre)
{
    ASSERT_TRUE(QDir(folder.Root()).mkpath("sub/deeper"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("out"));
    for (const char* name : {"a.orf", "a.ORF", "sub/b.orf", "b.orf", "c.orf"}) {
        WholeOrf(name, VariedBody(RowBytes * (1 + int(written.size()))));
    }
    ASSERT_EQ(::symlink(".", QFile::encodeName(folder.Path("lnk")).constData()), 0);
    ASSERT_EQ(::symlink("sub/deeper", QFile::encodeName(folder.Path("up")).constData()), 0);
    WriteFile(folder.Path("a.bmp"), Bytes(100, 1));
    ASSERT_EQ(::link(QFile::encodeName(folder.Path("a.bmp")).constData(),
                     QFile::encodeName(folder.Path("c.bmp")).constData()),
              0);

    const SpellingCase& c = GetParam();
    const Result result = RunConverter(folder.Root(), c.arguments);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, QByteArray(c.err).isEmpty() ? 0 : 1);
    for (const auto& [output, input] : c.written) {
        ExpectBmpOf(input, output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SpellingTest,
    ::testing::Values(
        SpellingCase{"ThroughALink",
                     {"a.orf", "lnk/a.ORF"},
                     "raw2bmp-convert: lnk/a.ORF: The output lnk/a.bmp is already that of a.orf.\n",
                     {{"a.bmp", "a.orf"}}},
        SpellingCase{"HardLinks",
                     {"a.orf", "c.orf"},
                     "raw2bmp-convert: c.orf: The output c.bmp is already that of a.orf.\n",
                     {{"a.bmp", "a.orf"}}},
        SpellingCase{"DotDotThroughALinkIsAnotherFolder",
                     {"b.orf", "up/../b.orf"},
                     "",
                     {{"b.bmp", "b.orf"}, {"sub/b.bmp", "sub/b.orf"}}},
        SpellingCase{"OneInputTwice",
                     {"b.orf", "./b.orf"},
                     "raw2bmp-convert: ./b.orf: The output ./b.bmp is already that of b.orf.\n",
                     {{"b.bmp", "b.orf"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConverterTest, AnInputThatAnotherInputWritesIsNeverRead)
{
    WholeOrf("x.orf", VariedBody(RowBytes));
    for (const bool bmpExists : {false, true}) {
        SCOPED_TRACE(bmpExists ? "x.bmp exists" : "x.bmp does not exist yet");
        if (bmpExists) {
            WriteFile(folder.Path("x.bmp"), Bytes(20'000, 7));
        }
        const Result result = RunConverter(folder.Root(), {"x.orf", "x.bmp"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "raw2bmp-convert: x.bmp: The input x.bmp is the output of x.orf.\n");
        ExpectBmpOf("x.orf", "x.bmp");
        EXPECT_EQ(Contents(), (QStringList{"x.bmp", "x.orf"}));
    }
}

TEST_F(ConverterTest, NamesAreBytesInAndOutAndShownEscaped)
{
    const Bytes orf = WholeOrfFile(VariedBody(RowBytes));
    // Named through the system with the very bytes: Qt's names are text.
    ASSERT_EQ(::rename(QFile::encodeName(WholeOrf("latin.orf", VariedBody(RowBytes))).constData(),
                       (QFile::encodeName(folder.Root()) + "/lat\xe9in.orf").constData()),
              0);
    const Result result = RunInShell(
        folder.Root(),
        QStringLiteral("\"$0\" \"$(printf 'lat\\351in.orf')\" && "
                       "\"$0\" -o \"$(printf 'caf\\351.bmp')\" \"$(printf 'lat\\351in.orf')\" && "
                       "\"$0\" \"$(printf 'no\\nsuch\\033[2J\\351.orf')\""));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: Cannot open file no\\nsuch\\033[2J\\351.orf. (No such "
              "file or directory)\n");
    const QByteArray root = QFile::encodeName(folder.Root());
    for (const char* name : {"/lat\xe9in.bmp", "/caf\xe9.bmp"}) {
        QFile bmp;
        const int in = ::open((root + name).constData(), O_RDONLY);
        ASSERT_GE(in, 0) << "no file " << name;
        ASSERT_TRUE(bmp.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        const QByteArray bytes = bmp.readAll();
        EXPECT_EQ(FirstDifference(Bytes(bytes.begin(), bytes.end()), ExpectedBmp(orf)), "");
    }
}

TEST_F(ConverterTest, WritesAnOutputNameOfTheLongestLegalLength)
{
    const QString input = QString(251, QLatin1Char('n')) + QStringLiteral(".orf");
    WholeOrf(input, VariedBody(RowBytes));
    const Result result = RunConverter(folder.Root(), {input});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ExpectBmpOf(input, input.chopped(4) + QStringLiteral(".bmp"));
}

TEST_F(ConverterTest, OutputsThatCannotWorkAreRefusedBeforeAnyInputIsRead)
{
    Orf("a.orf", VariedBody(RowBytes));
    Orf("b.orf", VariedBody(RowBytes));
    const Result folderMissing = RunConverter(folder.Root(), {"-d", "nowhere", "a.orf", "b.orf"});
    EXPECT_EQ(folderMissing.exitCode, 1);
    EXPECT_EQ(folderMissing.err,
              "raw2bmp-convert: Cannot write into folder nowhere. (No such file or directory)\n");

    const Result folderIsAFile = RunConverter(folder.Root(), {"-d", "a.orf", "b.orf"});
    EXPECT_EQ(folderIsAFile.exitCode, 1);
    EXPECT_EQ(folderIsAFile.err,
              "raw2bmp-convert: Cannot write into folder a.orf. (Not a directory)\n");

    // A terminal by its name is refused as standard output on a terminal is.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const Result terminal = RunConverter(folder.Root(), {"-o", ::ttyname(slave), "a.orf"});
    ::close(master);
    ::close(slave);
    EXPECT_EQ(terminal.exitCode, 1);
    EXPECT_EQ(terminal.err,
              "raw2bmp-convert: a.orf: A BMP is not written to a terminal; redirect "
              "standard output or name a file with -o.\n");
    EXPECT_EQ(Contents(), (QStringList{"a.orf", "b.orf"}));
}

}  // namespace

namespace {

// The user a test run as root gives the converter, so that permissions bind it.
constexpr uid_t Unprivileged = 65534;

// Runs `program` with `arguments` in `folder` as RunConverter runs the converter, but as the
// unprivileged user when the tests run as root; `inChild` runs in the child after that.
Result RunUnprivileged(const QString& program, const QString& folder, const QStringList& arguments,
                       std::function<void()> inChild = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setChildProcessModifier([inChild] {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(Unprivileged) != 0 ||
                                 ::setuid(Unprivileged) != 0)) {
            std::_Exit(99);
        }
        if (inChild) {
            inChild();
        }
    });
    process.start(program, arguments);
    return Finished(process, program + QLatin1Char(' ') + arguments.join(' '));
}

// A copy of the converter in a fresh folder of its own in the temporary folder, where the
// scratch folders are too, which every user may enter: the build tree may lie in a home that
// only its owner can enter (a clone in root's home, mode 0700), out of the unprivileged user's
// reach. Removed with the object.
class ReachableConverter {
public:
    ReachableConverter()
    {
        EXPECT_TRUE(folder_.isValid());
        EXPECT_EQ(::chmod(QFile::encodeName(folder_.path()).constData(), 0755), 0);
        EXPECT_TRUE(QFile::copy(QStringLiteral(RAW2BMP_CONVERT), Program()));
        EXPECT_TRUE(QFile::setPermissions(
            Program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    QString Program() const { return folder_.filePath(QStringLiteral("raw2bmp-convert")); }

private:
    QTemporaryDir folder_;
};

TEST_F(ConverterTest, AReadOnlyOutputIsRefusedAndLeftAsItWas)
{
    // As root the refusal cannot show: the converter runs as an unprivileged user then, in a
    // folder that user may write to, so that only the file's own permissions stand in the way.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.Root()).constData(), 0777), 0);
    Orf("a.orf", VariedBody(RowBytes));
    const Bytes earlier(100, 1);
    WriteFile(folder.Path("a.bmp"), earlier);
    ASSERT_EQ(::chmod(QFile::encodeName(folder.Path("a.bmp")).constData(), 0444), 0);
    const Result result = RunUnprivileged(ReachableConverter().Program(), folder.Root(), {"a.orf"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: a.orf: Cannot create file a.bmp. (Permission denied)\n");
    EXPECT_TRUE(ReadFile(folder.Path("a.bmp")) == earlier);
    EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf"}));
}

TEST_F(ConverterTest, AClosedPipeFailsTheWriteInsteadOfEndingTheProcess)
{
    Orf("a.orf", VariedBody(FullRasterBytes));
    const Result result = RunInShell(
        folder.Root(),
        QStringLiteral("{ \"$0\" -o - a.orf; echo \"status $?\" >&2; } | head -c 1 > /dev/null"));
    EXPECT_EQ(result.err, "raw2bmp-convert: a.orf: Stream write error. (Broken pipe)\nstatus 1\n");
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

TEST_F(ConverterTest, GoesOnWithTheWorkersItGetsWhenThreadsAreRefused)
{
    // Three threads: the main thread, the one that waits for signals, and one worker; the other
    // 63 asked for are refused. At the end, LeakSanitizer's thread takes the worker's place.
    // The folder is writable for the unprivileged user of a run as root.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.Root()).constData(), 0777), 0);
    const ReachableConverter converter;
    // The limit binds: a shell under it cannot start three more processes.
    const Result shell =
        RunUnprivileged(QStringLiteral("/bin/sh"), folder.Root(),
                        {"-c", "sleep 1 & sleep 1 & sleep 1 & wait; echo started"}, OnlyThreads(3));
    if (shell.exitCode == 98) {
        // As in a chroot, where the kernel refuses a user namespace of one's own.
        GTEST_SKIP() << "no user namespace can be made here to limit the threads in";
    }
    ASSERT_FALSE(shell.out.contains("started")) << "the limit let a fourth process start";

    QStringList inputs;
    for (int i = 1; i <= 4; ++i) {
        inputs << QStringLiteral("%1.orf").arg(i);
        WholeOrf(inputs.back(), VariedBody(RowBytes * i));
    }
    const Result result = RunUnprivileged(converter.Program(), folder.Root(),
                                          QStringList{"-j", "64"} + inputs, OnlyThreads(3));
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    for (const QString& input : inputs) {
        ExpectBmpOf(input, input.chopped(4) + ".bmp");
    }
}

}  // namespace

namespace {

TEST_F(ConverterTest, RecursiveFindsEveryOrfFileAndMirrorsItsTreeUnderTheDirectory)
{
    ASSERT_TRUE(QDir(folder.Root()).mkpath("card/DCIM/100CARD"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("card/DCIM/101CARD"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("bmp"));
    WholeOrf("card/DCIM/100CARD/P0001.ORF", VariedBody(RowBytes));
    WholeOrf("card/DCIM/101CARD/P0001.ORF", VariedBody(2 * RowBytes));
    WholeOrf("card/DCIM/101CARD/p0002.orf", VariedBody(3 * RowBytes));
    WriteFile(folder.Path("card/DCIM/101CARD/notes.txt"), {1});

    const Result mirrored = RunConverter(folder.Root(), {"-r", "-v", "-d", "bmp", "card"});
    EXPECT_EQ(mirrored.exitCode, 0) << mirrored.err.toStdString();
    EXPECT_EQ(mirrored.err,
              "card/DCIM/100CARD/P0001.ORF -> bmp/DCIM/100CARD/P0001.bmp\n"
              "card/DCIM/101CARD/P0001.ORF -> bmp/DCIM/101CARD/P0001.bmp\n"
              "card/DCIM/101CARD/p0002.orf -> bmp/DCIM/101CARD/p0002.bmp\n");
    ExpectBmpOf("card/DCIM/100CARD/P0001.ORF", "bmp/DCIM/100CARD/P0001.bmp");
    ExpectBmpOf("card/DCIM/101CARD/P0001.ORF", "bmp/DCIM/101CARD/P0001.bmp");
    ExpectBmpOf("card/DCIM/101CARD/p0002.orf", "bmp/DCIM/101CARD/p0002.bmp");

    const Result beside = RunConverter(folder.Root(), {"-r", "card/DCIM/"});
    EXPECT_EQ(beside.exitCode, 0) << beside.err.toStdString();
    ExpectBmpOf("card/DCIM/101CARD/p0002.orf", "card/DCIM/101CARD/p0002.bmp");
    EXPECT_EQ(Contents("card/DCIM/101CARD"),
              (QStringList{"P0001.ORF", "P0001.bmp", "notes.txt", "p0002.bmp", "p0002.orf"}));

    // A folder named with a slash at its end is the same folder.
    ASSERT_TRUE(QDir(folder.Path("bmp")).removeRecursively());
    ASSERT_TRUE(QDir(folder.Root()).mkpath("bmp"));
    const Result slash = RunConverter(folder.Root(), {"-r", "-d", "bmp/", "card/DCIM/"});
    EXPECT_EQ(slash.exitCode, 0) << slash.err.toStdString();
    ExpectBmpOf("card/DCIM/100CARD/P0001.ORF", "bmp/100CARD/P0001.bmp");
    EXPECT_EQ(Contents("bmp"), (QStringList{"100CARD", "101CARD"}));

    const Result withoutR = RunConverter(folder.Root(), {"card"});
    EXPECT_EQ(withoutR.exitCode, 1);
    EXPECT_EQ(withoutR.err, "raw2bmp-convert: Cannot open file card. (Is a directory)\n");
}

TEST_F(ConverterTest, NoClobberLeavesExistingOutputsAloneAndCountsThemDone)
{
    WholeOrf("old.orf", VariedBody(RowBytes));
    WholeOrf("new.orf", VariedBody(2 * RowBytes));
    const Bytes earlier(100, 1);
    WriteFile(folder.Path("old.bmp"), earlier);
    const Result result = RunConverter(folder.Root(), {"-n", "-v", "old.orf", "new.orf"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "old.orf -> old.bmp exists, skipped\nnew.orf -> new.bmp\n");
    EXPECT_TRUE(ReadFile(folder.Path("old.bmp")) == earlier);
    ExpectBmpOf("new.orf", "new.bmp");
}

}  // namespace

namespace {

// Runs the converter with `arguments` (words for the shell) as a user whom permission bits
// stop: as root, who passes them all, a copy of it in the scratch folder runs as nobody.
Result RunUnprivileged(const TempFolder& folder, const QString& arguments)
{
    EXPECT_EQ(::chmod(QFile::encodeName(folder.Root()).constData(), 0777), 0);
    return RunInShell(folder.Root(),
                      QStringLiteral("if [ \"$(id -u)\" -ne 0 ]; then exec \"$0\" %1; fi; "
                                     "cp \"$0\" converter-copy && exec setpriv --reuid=65534 "
                                     "--regid=65534 --clear-groups ./converter-copy %1")
                          .arg(arguments));
}

TEST_F(ConverterTest, RecursiveFailsTheRunForWhatItCannotReadAndConvertsTheRest)
{
    // A folder that cannot be opened, and one that can be listed but whose entries cannot be
    // looked at.
    for (const char* name : {"tree/ok", "tree/locked", "tree/noexec"}) {
        ASSERT_TRUE(QDir(folder.Root()).mkpath(name));
    }
    WholeOrf("tree/ok/a.orf", VariedBody(RowBytes));
    WholeOrf("tree/locked/x.orf", VariedBody(RowBytes));
    WholeOrf("tree/noexec/z.orf", VariedBody(RowBytes));
    const auto setModes = [&](mode_t locked, mode_t noexec) {
        for (const auto& [name, mode] : {std::pair{"tree", 0777u}, std::pair{"tree/ok", 0777u},
                                         std::pair{"tree/locked", unsigned(locked)},
                                         std::pair{"tree/noexec", unsigned(noexec)}}) {
            EXPECT_EQ(::chmod(QFile::encodeName(folder.Path(name)).constData(), mode), 0);
        }
    };
    setModes(0, 0644);
    const Result result = RunUnprivileged(folder, QStringLiteral("-v -r tree"));
    setModes(0755, 0755);  // so that the scratch folder goes, also for a user who is not root
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: Cannot open folder tree/locked. (Permission denied)\n"
              "raw2bmp-convert: Cannot access tree/noexec/z.orf. (Permission denied)\n"
              "tree/ok/a.orf -> tree/ok/a.bmp\n");
    ExpectBmpOf("tree/ok/a.orf", "tree/ok/a.bmp");
}

TEST_F(ConverterTest, RecursiveConvertsAFileDeeperThanTheLongestPathAndMirrorsItsTree)
{
    const std::string root = NameBytes(folder.Root());
    const RemovedWhenDone removedInputs(root, "deep");
    const RemovedWhenDone removedOutputs(root, "bmp");
    const FileHandle rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // "deep", 25 folders of 200-byte names, and the file: a path of 5,040 bytes.
    const QByteArray below = QByteArray::fromStdString(DeepBelow(25));
    const QByteArray input = "deep" + below + "/P00001.orf";
    ASSERT_EQ(input.size(), 5040);
    const FileHandle inputs =
        OpenDeepFolder(rootFolder.Get(), ("deep" + below).toStdString(), /*make=*/true);
    ASSERT_TRUE(inputs);
    // Written where its path reaches, then moved down.
    WholeOrf("deep/P00001.orf", VariedBody(2 * RowBytes));
    ASSERT_EQ(::renameat(rootFolder.Get(), "deep/P00001.orf", inputs.Get(), "P00001.orf"), 0);
    WholeOrf("deep/top.orf", VariedBody(RowBytes));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("bmp"));

    for (const QByteArray& outputs : {QByteArray("deep"), QByteArray("bmp")}) {
        SCOPED_TRACE(outputs.toStdString());
        QStringList arguments{"-r", "-v", "deep"};
        if (outputs == "bmp") {
            arguments << "-d"
                      << "bmp";
        }
        const Result result = RunConverter(folder.Root(), arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.left(200).toStdString();
        EXPECT_TRUE(result.err == input + " -> " + outputs + below + "/P00001.bmp\n" +
                                      "deep/top.orf -> " + outputs + "/top.bmp\n")
            << "names shown as they are: " << result.err.left(200).toStdString();
        const FileHandle outputFolder =
            OpenDeepFolder(rootFolder.Get(), (outputs + below).toStdString());
        ASSERT_TRUE(outputFolder);
        const QString output =
            QString::fromLatin1(ProcessPathOf(outputFolder.Get()).data()) + "/P00001.bmp";
        EXPECT_EQ(FirstDifference(ReadFile(output), ExpectedBmp(written.at("deep/P00001.orf"))),
                  "");
        ExpectBmpOf("deep/top.orf", QString::fromLatin1(outputs) + "/top.bmp");
    }
}

TEST_F(ConverterTest, RecursiveFolderNamedWithSlashesAtItsEndGivesTheSameOutputsAndNames)
{
    ASSERT_TRUE(QDir(folder.Root()).mkpath("tree/sub"));
    WholeOrf("tree/a.orf", VariedBody(RowBytes));
    WholeOrf("tree/sub/b.orf", VariedBody(2 * RowBytes));
    for (const QString spelling : {"tree", "tree/", "tree//"}) {
        for (const QString outputs : {"tree", "bmp"}) {
            SCOPED_TRACE((spelling + " into " + outputs).toStdString());
            ASSERT_TRUE(QDir(folder.Path("bmp")).removeRecursively());
            ASSERT_TRUE(QDir(folder.Root()).mkpath("bmp"));
            QFile::remove(folder.Path("tree/a.bmp"));
            QFile::remove(folder.Path("tree/sub/b.bmp"));
            QStringList arguments{"-r", "-v", spelling};
            if (outputs == "bmp") {
                arguments << "-d"
                          << "bmp";
            }
            const Result result = RunConverter(folder.Root(), arguments);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(QString::fromUtf8(result.err),
                      QStringLiteral("tree/a.orf -> %1/a.bmp\ntree/sub/b.orf -> %1/sub/b.bmp\n")
                          .arg(outputs));
            ExpectBmpOf("tree/a.orf", outputs + "/a.bmp");
            ExpectBmpOf("tree/sub/b.orf", outputs + "/sub/b.bmp");
        }
    }
}

}  // namespace

namespace {

TEST_F(ConverterTest, AFileOfAnyLengthConvertsInTheSameMemory)
{
#ifdef RAW2BMP_SANITIZE
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit below allows";
#endif
    // 100 GB, all but the raster a hole: only the part that is painted may be read.
    const QString path = Orf("huge.orf", VariedBody(FullRasterBytes));
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), std::int64_t(100) << 30), 0);
    const Result result = RunConverter(folder.Root(), {"huge.orf"}, [] {
        const rlimit limit{std::uint64_t(1) << 30, std::uint64_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ExpectBmpOf("huge.orf", "huge.bmp");
}

}  // namespace

namespace {

TEST_F(ConverterTest, DashReadsTheOrfFileFromStandardInput)
{
    // A whole file through a pipe, and one that ends early, inside a group.
    WholeOrf("whole.orf", VariedBody(RowBytes));
    const Result whole =
        RunInShell(folder.Root(), QStringLiteral("cat whole.orf | \"$0\" -o whole.bmp -"));
    EXPECT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    EXPECT_EQ(whole.err, "");
    ExpectBmpOf("whole.orf", "whole.bmp");

    Orf("a.orf", VariedBody(3 * RowBytes + 2));
    const Result piped = RunInShell(folder.Root(), QStringLiteral("cat a.orf | \"$0\" -o a.bmp -"));
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, HoldsOnlyLine("standard input", 3));
    ExpectBmpOf("a.orf", "a.bmp");

    const Result both = RunInShell(folder.Root(), QStringLiteral("\"$0\" -o - - < a.orf"));
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err, HoldsOnlyLine("standard input", 3));
    EXPECT_EQ(
        FirstDifference(Bytes(both.out.begin(), both.out.end()), ExpectedBmp(written.at("a.orf"))),
        "");

    const Result unnamed = RunConverter(folder.Root(), {"-"});
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_TRUE(unnamed.err.startsWith("raw2bmp-convert: - reads standard input and needs -o.\n"));
}

}  // namespace

namespace {

// Runs the converter under strace with `injection`, strace's words for the system calls that
// fail ("-P b.orf -e inject=read:error=EIO:when=3"); nothing when strace is missing.
std::optional<Result> RunInjected(const QString& folder, const QStringList& injection,
                                  const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    // The leak checker cannot work in a process that is traced, and says so.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("strace"), QStringList{"-f", "-qq", "-o", "/dev/null"} +
                                                injection + QStringList{RAW2BMP_CONVERT} +
                                                arguments);
    return Finished(process, arguments.join(' '));
}

QByteArray AsBytes(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

#define SKIP_WITHOUT_STRACE(result)                                   \
    if (!(result)) {                                                  \
        GTEST_SKIP() << "strace is needed to make system calls fail"; \
    }

TEST_F(ConverterTest, AReadThatFailsPartWayLeavesNothingInTheNextPicture)
{
    // One worker for all three. b.orf fails after it has painted further than a.orf reached; the
    // short c.orf after it must have white wherever it does not reach, not what b.orf painted.
    Orf("a.orf", VariedBody(10 * RowBytes));
    Orf("b.orf", VariedBody(200 * RowBytes));
    Orf("c.orf", VariedBody(5 * RowBytes));
    // b.orf by its whole path: of a relative one, strace says on standard error what it means.
    const std::optional<Result> result = RunInjected(
        folder.Root(),
        {"-P", folder.Path("b.orf"), "-e", "trace=read", "-e", "inject=read:error=EIO:when=3"},
        {"-j", "1", "a.orf", "b.orf", "c.orf"});
    SKIP_WITHOUT_STRACE(result);
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_EQ(result->err, HoldsOnlyLine("a.orf", 10) +
                               "raw2bmp-convert: b.orf: Stream read error. (Input/output error)\n" +
                               HoldsOnlyLine("c.orf", 5));
    ExpectBmpOf("a.orf", "a.bmp");
    ExpectBmpOf("c.orf", "c.bmp");
    EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf", "b.orf", "c.bmp", "c.orf"}));
}

TEST_F(ConverterTest, EachOutputIsCheckedForATerminalAndFailsAlone)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    WholeOrf("b.orf", VariedBody(RowBytes));
    WholeOrf("c.orf", VariedBody(RowBytes));
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const auto closeTerminal = qScopeGuard([&] {
        ::close(master);
        ::close(slave);
    });
    ASSERT_EQ(::symlink(::ttyname(slave), QFile::encodeName(folder.Path("b.bmp")).constData()), 0);
    const Result result = RunConverter(folder.Root(), {"a.orf", "b.orf", "c.orf"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "raw2bmp-convert: b.orf: A BMP is not written to a terminal; redirect standard "
              "output or name a file with -o.\n");
    ExpectBmpOf("a.orf", "a.bmp");
    ExpectBmpOf("c.orf", "c.bmp");
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_EQ(::read(master, &byte, 1), -1) << "the terminal was written to";
}

TEST_F(ConverterTest, ANameOfAnOpenDescriptorIsWrittenThroughIt)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    const QByteArray bmp = AsBytes(ExpectedBmp(written.at("a.orf")));
    struct Case {
        const char* script;
        const char* file;
        QByteArray contents;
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
        const Result result = RunInShell(folder.Root(), QString::fromUtf8(c.script));
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QFile file(folder.Path(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == c.contents);
        file.remove();
    }

    // A file whose name is gone is written as it is open, and gets no name of its own.
    const Result gone = RunInShell(
        folder.Root(), QStringLiteral("exec 3> gone.bmp; rm gone.bmp; \"$0\" -o /dev/fd/3 a.orf"));
    EXPECT_EQ(gone.exitCode, 0) << gone.err.toStdString();
    EXPECT_EQ(Contents(), QStringList{"a.orf"});

    // A socket, which cannot be opened by its name at all.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    QByteArray received;
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < bmp.size()) {
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            received.append(buffer, got);
        }
    });
    const Result socket = RunConverter(folder.Root(), {"-o", "/dev/stdout", "a.orf"},
                                       [end = ends[1]] { ::dup2(end, STDOUT_FILENO); });
    ::shutdown(ends[1], SHUT_RDWR);
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(socket.exitCode, 0) << socket.err.toStdString();
    EXPECT_TRUE(received == bmp);
}

// Writes the POSIX access ACL "owner rw, user 65534 r, group r, mask r, others none" on `path`,
// as the kernel stores it; false where the file system keeps no ACLs.
bool SetAccessAcl(const QString& path)
{
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t Undefined = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, Undefined},
                             {0x02, 4, 65534},
                             {0x04, 4, Undefined},
                             {0x10, 4, Undefined},
                             {0x20, 0, Undefined}};
    QByteArray acl(4, '\0');
    acl[0] = 2;  // the format's version, little-endian
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access",
                      acl.constData(), std::size_t(acl.size()), 0) == 0;
}

QByteArray AccessAclOf(const QString& path)
{
    char acl[256];
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", acl, sizeof acl);
    return size < 0 ? QByteArray() : QByteArray(acl, size);
}

TEST_F(ConverterTest, AReplacedFileKeepsItsAcl)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    WriteFile(folder.Path("a.bmp"), Bytes(100, 1));
    if (!SetAccessAcl(folder.Path("a.bmp"))) {
        GTEST_SKIP() << "the scratch folder's file system keeps no ACLs";
    }
    const QByteArray acl = AccessAclOf(folder.Path("a.bmp"));
    const Result result = RunConverter(folder.Root(), {"a.orf"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ExpectBmpOf("a.orf", "a.bmp");
    EXPECT_EQ(AccessAclOf(folder.Path("a.bmp")).toHex(), acl.toHex());
    EXPECT_EQ(QFileInfo(folder.Path("a.bmp")).permissions() & 0x0777, 0x0640);
}

TEST_F(ConverterTest, PermissionsThatCannotBeGivenFailTheFileAndKeepTheOldOne)
{
    Orf("a.orf", VariedBody(RowBytes));
    const Bytes earlier(100, 1);
    const QByteArray bmp = QFile::encodeName(folder.Path("a.bmp"));
    struct Case {
        const char* call;
        bool asRoot;  // the old file belongs to another user, whom only root may give a file
    };
    for (const Case c : {Case{"fchmod", false}, Case{"fchown", true}}) {
        SCOPED_TRACE(c.call);
        if (c.asRoot && ::geteuid() != 0) {
            continue;
        }
        WriteFile(folder.Path("a.bmp"), earlier);
        ASSERT_EQ(::chmod(bmp.constData(), 0600), 0);
        if (c.asRoot) {
            ASSERT_EQ(::chown(bmp.constData(), 65534, 65534), 0);
        }
        const std::optional<Result> result =
            RunInjected(folder.Root(),
                        {"-e", QStringLiteral("trace=%1").arg(c.call), "-e",
                         QStringLiteral("inject=%1:error=EIO").arg(c.call)},
                        {"a.orf"});
        SKIP_WITHOUT_STRACE(result);
        EXPECT_EQ(result->exitCode, 1);
        EXPECT_EQ(result->err,
                  "raw2bmp-convert: a.orf: Cannot create file a.bmp. (Input/output error)\n");
        EXPECT_TRUE(ReadFile(folder.Path("a.bmp")) == earlier);
        struct stat status {};
        ASSERT_EQ(::stat(bmp.constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf"}));
    }
}

// Waits, up to 60 s, until the process `pid` waits for its standard input to have data.
bool WaitsForInput(qint64 pid)
{
    constexpr int Read = 0, Poll = 7, PPoll = 271;
    for (int tries = 0; tries < 6000; ++tries) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile syscall(tasks + QLatin1Char('/') + task + QStringLiteral("/syscall"));
            if (!syscall.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QList<QByteArray> fields = syscall.readAll().split(' ');
            bool waiting = false;  // "running" while it runs
            const int number = fields.value(0).toInt(&waiting);
            // Waiting in a read of a pipe, or in a poll: only its input is either.
            const QString read =
                QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fields.value(1).toInt(nullptr, 16));
            if (waiting && ((number == Read && QFile::symLinkTarget(read).contains("pipe:")) ||
                            number == Poll || number == PPoll)) {
                return true;
            }
        }
        ::usleep(10'000);
    }
    return false;
}

// Starts the converter with `arguments` reading standard input, waits until it waits for data,
// runs `meanwhile` with its process id, then gives it `input`.
Result RunWithInputLater(const QString& folder, const QStringList& arguments,
                         const QByteArray& input, const std::function<void(qint64)>& meanwhile,
                         std::function<void()> inChild = {})
{
    QProcess process;
    StartConverter(process, folder, arguments, inChild);
    EXPECT_TRUE(process.waitForStarted(60'000));
    EXPECT_TRUE(WaitsForInput(process.processId())) << "it never read standard input";
    meanwhile(process.processId());
    process.write(input);
    process.closeWriteChannel();
    return Finished(process, arguments.join(' '));
}

TEST_F(ConverterTest, NoClobberLeavesAFileThatAppearedMeanwhileAlone)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    const Bytes earlier(100, 1);
    // a.bmp appears after the converter has looked for it, while it waits for its input.
    const Result result = RunWithInputLater(
        folder.Root(), {"-n", "-v", "-o", "a.bmp", "-"}, AsBytes(written.at("a.orf")),
        [&](qint64) { WriteFile(folder.Path("a.bmp"), earlier); });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.err, "standard input -> a.bmp exists, skipped\n");
    EXPECT_TRUE(ReadFile(folder.Path("a.bmp")) == earlier);
    EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf"}));
}

TEST_F(ConverterTest, StandardStreamsNonBlockingClosedOrATerminal)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    // Started with standard error closed, too: it must be open on /dev/null, so that no file
    // the converter opens takes its number and gets its messages.
    QString errorStream;
    const Result piped = RunWithInputLater(
        folder.Root(), {"-o", "a.bmp", "-"}, AsBytes(written.at("a.orf")),
        [&](qint64 pid) {
            errorStream = QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/2").arg(pid));
        },
        [] {
            ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
            ::close(STDERR_FILENO);
        });
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(errorStream, QStringLiteral("/dev/null"));
    ExpectBmpOf("a.orf", "a.bmp");

    const Terminal terminal;
    const Result typed = RunConverter(folder.Root(), {"-o", "b.bmp", "-"}, terminal.On(0));
    EXPECT_EQ(typed.exitCode, 1);
    EXPECT_EQ(typed.err,
              "raw2bmp-convert: standard input: An ORF file is not read from a terminal; "
              "redirect standard input or name the file.\n");
    EXPECT_EQ(Contents(), (QStringList{"a.bmp", "a.orf"}));
}

TEST_F(ConverterTest, HelpAndVersionThatCannotBeWrittenFail)
{
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const Result result = RunConverter(folder.Root(), {option}, [] {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, STDOUT_FILENO);
        });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err,
                  "raw2bmp-convert: Cannot write to standard output. (No space left on device)\n");
    }
}

TEST_F(ConverterTest, OnAFatCardNamesInAnotherCaseAreOneFileAndNoTemporaryStays)
{
    const FatCard card(folder);
    if (!card.WhyNot().isEmpty()) {
        GTEST_SKIP() << card.WhyNot().toStdString();
    }
    ASSERT_TRUE(QDir(folder.Root()).mkpath("x"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("y"));
    WholeOrf("x/PIC.orf", VariedBody(RowBytes));
    WholeOrf("y/pic.orf", VariedBody(2 * RowBytes));
    const Result first =
        RunConverter(folder.Root(), {"-v", "-d", card.Root(), "x/PIC.orf", "y/pic.orf"});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.err, QStringLiteral("x/PIC.orf -> %1/PIC.bmp\nraw2bmp-convert: y/pic.orf: The "
                                        "output %1/pic.bmp is already that of x/PIC.orf.\n")
                             .arg(card.Root())
                             .toUtf8());
    EXPECT_EQ(FirstDifference(ReadFile(card.Path("PIC.bmp")), ExpectedBmp(written.at("x/PIC.orf"))),
              "");

    // Replaced through a named temporary, since the card has no unnamed files; and with -n,
    // the file in the other case counts as there.
    const Result again = RunConverter(folder.Root(), {"-d", card.Root(), "y/pic.orf"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    const Result kept = RunConverter(folder.Root(), {"-n", "-d", card.Root(), "x/PIC.orf"});
    EXPECT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    EXPECT_EQ(FirstDifference(ReadFile(card.Path("pic.bmp")), ExpectedBmp(written.at("y/pic.orf"))),
              "");
    EXPECT_EQ(QDir(card.Root()).entryList(QDir::Files | QDir::Hidden).filter("raw2bmp"),
              QStringList());
}

}  // namespace

namespace {

TEST_F(ConverterTest, TheSampleOpensInTheWindowAndConvertsToTheSameBmp)
{
    QProcess sample;
    sample.setWorkingDirectory(folder.Root());
    sample.start(QStringLiteral(RAW2BMP_ORF_SAMPLE), {QStringLiteral("sample.orf")});
    ASSERT_TRUE(sample.waitForFinished(60'000));
    ASSERT_EQ(sample.exitCode(), 0);
    written["sample.orf"] = ReadFile(folder.Path("sample.orf"));

    Tw_main window;
    window.OpenORFFile(folder.Path("sample.orf"));
    EXPECT_EQ(window.Caption(), QStringLiteral("Done"));
    window.SaveBMPFile(folder.Path("window.bmp"));
    ExpectBmpOf("sample.orf", "window.bmp");

    const Result result = RunConverter(folder.Root(), {"sample.orf"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    ExpectBmpOf("sample.orf", "sample.bmp");
}

}  // namespace
