// How the window ends on a signal, as main sets it up: the signals it takes, by one thread of
// its own, and no thread that Qt starts taking one; each signal ends it by that very signal and
// leaves nothing in TMPDIR and no ~/.config; one the window was started to ignore stays ignored;
// and the Save of a BMP onto a FAT card (named temporaries), caught writing, leaves the old
// file or none, and no temporary.
//
// Most of it runs on the offscreen platform, the window waiting for events. The Save and the
// threads of the X connection need the real thing: the Save is chosen from the menu and its
// dialog typed into, in Xvfb with a window manager, which is slow, so only for the signal a
// session ends with, over a file that stands and over none. The other signals need not go that
// way: every one of the table is checked to be taken by the one thread that runs the cleanup,
// and blocked in every other, the X connection's included; the offscreen window is ended by
// each that is sent and caught; and the converter's tests send each of those during a write,
// through the same cleanup.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <ios>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "converter/fat_card.h"
#include "converter/signalled_process.h"
#include "core/ending_signal_cases.h"
#include "fixtures.h"

using ending_signal_cases::EndingSignal;
using ending_signal_cases::EndingSignalsWhere;
using fat_card::FatCard;
using namespace fixtures;
using namespace signalled_process;

namespace {

const std::string Window = RAW2BMP_PROGRAM;

// The window on the offscreen platform, with a home, a runtime folder and a TMPDIR of its own
// in `folder`, started and waiting for events.
class OffscreenWindow {
public:
    explicit OffscreenWindow(const TempFolder& folder, bool ignoreHangUp = false)
        : folder_(folder),
          made_(MakeFolders()),
          program_({Window},
                   Environment({"QT_QPA_PLATFORM=offscreen", "HOME=" + Path("home"),
                                "TMPDIR=" + Path("tmp"), "XDG_RUNTIME_DIR=" + Path("runtime")}),
                   folder.Root().toStdString(), ignoreHangUp)
    {}

    Program& Process() { return program_; }
    // True once its main thread waits for events.
    bool Started() { return made_ && program_.WaitUntilWaiting("poll"); }
    std::string Path(const std::string& name) const
    {
        return folder_.Path(QString::fromStdString(name)).toStdString();
    }

private:
    bool MakeFolders() const
    {
        return ::mkdir(Path("home").c_str(), 0700) == 0 &&
               ::mkdir(Path("tmp").c_str(), 0700) == 0 &&
               ::mkdir(Path("runtime").c_str(), 0700) == 0;
    }

    const TempFolder& folder_;
    bool made_;
    Program program_;
};

TEST(WindowEndingSignalsTaken, ByOneThreadWaitingForThemAndBlockedInEveryOther)
{
    const TempFolder folder;
    OffscreenWindow window(folder);
    ASSERT_TRUE(window.Started()) << "the window did not start";
    ExpectSignalsTakenByOneThread(window.Process());
}

TEST(IgnoredHangUp, StaysIgnoredByTheWindow)
{
    const TempFolder folder;
    OffscreenWindow window(folder, /*ignoreHangUp=*/true);
    ASSERT_TRUE(window.Started()) << "the window did not start";
    ExpectSignalsTakenByOneThread(window.Process(), std::uint64_t(1) << (SIGHUP - 1));
    // SIGHUP, then SIGTERM: a window that took the first would end by it; one that ignores it
    // ends by the second.
    ::kill(window.Process().Pid(), SIGHUP);
    ::kill(window.Process().Pid(), SIGTERM);
    EXPECT_EQ(Describe(window.Process().End()), EndedBy(SIGTERM));
}

class WindowEndingSignal : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(WindowEndingSignal, EndsTheWindowByThatSignalLeavingNothingBehind)
{
    const TempFolder folder;
    OffscreenWindow window(folder);
    ASSERT_TRUE(window.Started()) << "the window did not start";
    ::kill(window.Process().Pid(), GetParam().number);
    EXPECT_EQ(Describe(window.Process().End()), EndedBy(GetParam().number));
    EXPECT_EQ(Entries(window.Path("tmp")), "");
    EXPECT_EQ(Entries(window.Path("home")), "") << "no ~/.config, nor anything else";
}

// SIGKILL is left out: what a killed window leaves is for the writer's own tests.
INSTANTIATE_TEST_SUITE_P(Signals, WindowEndingSignal,
                         ::testing::ValuesIn(EndingSignalsWhere([](const EndingSignal& row) {
                             return row.sent && row.caught;
                         })),
                         ending_signal_cases::RowName());

// Runs a tool on the X display `display` to its end, killing it after `timeoutMs`; true when
// it exited with 0. `output` gets what it wrote on standard output, and on standard error too
// when it failed.
bool RunXTool(const QString& display, const QString& program, const QStringList& arguments,
              QByteArray* output, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(5'000);
    }
    const bool succeeded =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
        if (!succeeded) {
            *output += process.readAllStandardError();
        }
    }
    return succeeded;
}

// A real X server with a window manager, for the real window.
class XSession {
public:
    XSession()
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "timeout"}) {
            if (posix_fixtures::FindProgram(tool).empty()) {
                skip_ = std::string("needs ") + tool;
                return;
            }
        }
        // Xvfb picks a free display and writes its number to standard output.
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start("Xvfb",
                      {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QDeadlineTimer deadline(20'000);
        while (!server_.canReadLine() && !deadline.hasExpired() &&
               server_.state() != QProcess::NotRunning) {
            server_.waitForReadyRead(100);
        }
        if (!server_.canReadLine()) {
            error_ = "Xvfb did not start";
            return;
        }
        display_ = ':' + QString::fromLatin1(server_.readLine().trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display_);
        environment.insert("HOME", home_.path());
        manager_.setProcessEnvironment(environment);
        manager_.setStandardOutputFile(QProcess::nullDevice());
        manager_.setStandardErrorFile(QProcess::nullDevice());
        manager_.start("openbox", {"--sm-disable"});
        // The window manager is up once it names itself on the root window.
        deadline.setRemainingTime(30'000);
        while (!deadline.hasExpired() && manager_.state() != QProcess::NotRunning) {
            QByteArray output;
            if (Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, &output) &&
                output.contains("window id")) {
                return;
            }
            QThread::msleep(100);
        }
        error_ = "openbox did not start";
    }
    ~XSession()
    {
        for (QProcess* process : {&manager_, &server_}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5'000)) {
                    process->kill();
                    process->waitForFinished(5'000);
                }
            }
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Why the tests cannot run here (a tool is missing), or empty.
    const std::string& SkipReason() const { return skip_; }
    // What went wrong when the X server or the window manager was started, or empty.
    const std::string& Error() const { return error_; }
    std::string Display() const { return display_.toStdString(); }

    // Runs an X tool on this display.
    bool Tool(const QString& name, const QStringList& arguments, QByteArray* output = nullptr,
              int timeoutMs = 20'000) const
    {
        return RunXTool(display_, name, arguments, output, timeoutMs);
    }

    // The shown window of process `pid` titled exactly `title` (a regular expression), waited
    // for at most `timeoutMs`; empty when there is none.
    QString FindWindow(pid_t pid, const QString& title, int timeoutMs = 20'000) const
    {
        QByteArray output;
        Tool("timeout",
             {QString::number(timeoutMs / 1000.0), "xdotool", "search", "--sync", "--all",
              "--onlyvisible", "--pid", QString::number(pid), "--name", '^' + title + '$'},
             &output, timeoutMs + 5'000);
        return QString::fromLatin1(output.split('\n').value(0).trimmed());
    }
    bool Viewable(const QString& window) const
    {
        QByteArray output;
        return Tool("xwininfo", {"-id", window}, &output) && output.contains("IsViewable");
    }
    QString Title(const QString& window) const
    {
        QByteArray output;
        Tool("xdotool", {"getwindowname", window}, &output);
        return QString::fromUtf8(output.trimmed());
    }

    // Chooses an item of the File menu of `window` (of process `pid`) with `keys` until the
    // dialog titled `title` shows, types `path` into it and confirms it; `confirmed()` says when
    // the command has gone on.
    bool Command(pid_t pid, const QString& window, const QStringList& keys, const QString& title,
                 const std::string& path, const std::function<bool()>& confirmed) const
    {
        QString dialog;
        for (int attempt = 0; attempt < 10 && dialog.isEmpty(); ++attempt) {
            if (!Tool("xdotool", {"windowactivate", "--sync", window})) {
                Tool("xdotool", {"windowfocus", "--sync", window});
            }
            Tool("xdotool", {"key", "--clearmodifiers", "alt+f"});
            QThread::msleep(300);
            Tool("xdotool", QStringList{"key"} + keys);
            dialog = FindWindow(pid, title, 3'000);
            if (dialog.isEmpty()) {
                Tool("xdotool", {"key", "Escape", "Escape"});
            }
        }
        if (dialog.isEmpty()) {
            return false;
        }
        QThread::msleep(300);
        Tool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
        Tool("xdotool", {"type", "--delay", "2", QFile::decodeName(path.c_str())});
        QThread::msleep(300);
        // The first Return may only close the list of completions that typing opened.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (confirmed()) {
                return true;
            }
            if (Viewable(dialog)) {
                Tool("xdotool", {"key", "Return"});
            }
        }
        return confirmed();
    }

private:
    QTemporaryDir home_;
    QProcess server_;
    QProcess manager_;
    QString display_;
    std::string skip_;
    std::string error_;
};

// The window's Save onto the card, over an earlier output or none, caught while it writes its
// named temporary: the card's daemon is stopped, so that the writer cannot get past its next
// write; the signal is sent, and the daemon goes on once the window has started removing its
// temporary.
class WindowEndingSignalOnACard : public ::testing::TestWithParam<std::tuple<EndingSignal, bool>> {
};

TEST_P(WindowEndingSignalOnACard, DuringTheSaveUnderXLeavesTheOldFileOrNoneAndNoTemporary)
{
    const EndingSignal& row = std::get<0>(GetParam());
    const bool earlierOutput = std::get<1>(GetParam());
    FatCard card;
    if (!card.SkipReason().empty()) {
        GTEST_SKIP() << card.SkipReason();
    }
    XSession x;
    if (!x.SkipReason().empty()) {
        GTEST_SKIP() << x.SkipReason();
    }
    ASSERT_EQ(x.Error(), "");
    const Bytes orf = OrfFile(VariedBody(FullRasterBytes));
    const Bytes earlier(3000, 0x5A);
    WriteFile(QString::fromStdString(card.Scratch("pic.orf")), orf);
    for (const char* folder : {"home", "home/.config", "runtime"}) {
        ASSERT_EQ(::mkdir(card.Scratch(folder).c_str(), 0700), 0) << folder;
    }
    const std::vector<std::string> environment = Environment(
        {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb", "HOME=" + card.Scratch("home"),
         "XDG_CONFIG_HOME=" + card.Scratch("home/.config"),
         "XDG_RUNTIME_DIR=" + card.Scratch("runtime")});
    const std::string target = card.Path("pic.bmp");

    for (int attempt = 1;; ++attempt) {
        ASSERT_LE(attempt, 3) << "the Save was never caught writing";
        ::unlink(target.c_str());
        if (earlierOutput) {
            WriteFile(QString::fromStdString(target), earlier);
        }
        ASSERT_EQ(card.Entries(), earlierOutput ? "pic.bmp" : "");
        Program window({Window}, environment, card.Root());
        const QString main = x.FindWindow(window.Pid(), "Varnholt - ORF file converter");
        ASSERT_FALSE(main.isEmpty()) << "the window did not show";
        ASSERT_TRUE(x.Command(window.Pid(), main, {"o"}, "Open File\\.\\.\\.",
                              card.Scratch("pic.orf"),
                              [&] {
                                  for (int i = 0; i < 10; ++i, QThread::msleep(50)) {
                                      if (x.Title(main) == "Done") {
                                          return true;
                                      }
                                  }
                                  return false;
                              }))
            << "the file did not open";

        // Every thread that Qt started for X, its connection's among them, has the signals
        // blocked: only the thread waiting for them takes them.
        EXPECT_GE(window.ThreadMasks().size(), 2u) << "the X connection has a thread of its own";
        ExpectSignalsTakenByOneThread(window);

        FolderWatch watch(card.Folder());
        ASSERT_TRUE(watch.Works());
        ASSERT_TRUE(x.Command(window.Pid(), main, {"Down", "Return"}, "Save As\\.\\.\\.", target,
                              [&] { return watch.WaitForTemporary(milliseconds(500)); }))
            << "no temporary was made on the card";
        ASSERT_TRUE(card.Freeze()) << "the card's daemon did not stop";
        const Caught caught = WhereTheWriteStands(window);
        if (caught == Caught::PastWriting || caught == Caught::Unknown || watch.TemporaryGone()) {
            EXPECT_NE(caught, Caught::Unknown) << "the write was not seen on the card";
            card.Thaw();
            window.End();
            continue;
        }
        ::kill(window.Pid(), row.number);
        // A removal that waits for the lock gets it once the temporary is made, long before
        // the file is written.
        const bool removing = caught != Caught::Writing || WaitForRemovalOrEnd(window);
        card.Thaw();
        ASSERT_TRUE(removing) << "the window neither removed its temporary nor ended";
        EXPECT_EQ(Describe(window.End()), EndedBy(row.number));
        EXPECT_EQ(card.Entries(), earlierOutput ? "pic.bmp" : "")
            << "the card holds a temporary, or a new file";
        if (earlierOutput) {
            EXPECT_TRUE(posix_files::ReadWhole(target) == earlier) << "the earlier output changed";
        }
        return;
    }
}

// The signal a session sends the programs it ends, as at logout.
INSTANTIATE_TEST_SUITE_P(
    Signals, WindowEndingSignalOnACard,
    ::testing::Combine(::testing::ValuesIn(EndingSignalsWhere([](const EndingSignal& row) {
                           return row.endsASession;
                       })),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<WindowEndingSignalOnACard::ParamType>& test) {
        return std::get<0>(test.param).name +
               (std::get<1>(test.param) ? "_OverAnEarlierOutput" : "_OverNone");
    });

}  // namespace
