// Signals that end either program, on a file system without unnamed files: a FAT image mounted
// through FUSE (fusefat), where every BMP is written under a named temporary first. A signal
// sent while a BMP is being written there, by the converter or by the window's Save, leaves the
// old file or none, and no temporary; a signal the program was started to ignore stays ignored.
//
// The moment is made, not waited for: once the temporary appears, the file system's daemon is
// stopped, so that the writer cannot get past its next write, let alone put the file in place;
// the signal is sent, and the daemon goes on once the process has started removing its
// temporary. The tests need mkfs.vfat, fusefat and /dev/fuse, and for the window Xvfb, openbox
// and xdotool; without them they are skipped, saying why.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

using namespace fixtures;

namespace {

constexpr std::int64_t FuseSuperMagic = 0x65735546;
const QByteArray TemporaryPrefix = ".raw2bmp-";

// The path of the tool `name`, also where root's tools are kept; empty when there is none.
QString FindTool(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

// Runs a tool to its end, on the X display `display` if one is given, killing it after
// `timeoutMs`; true when it exited with 0. `output` gets what it wrote on standard output, and
// on standard error too when it failed.
bool RunTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
             int timeoutMs = 20'000, const QString& display = {})
{
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display);
        process.setProcessEnvironment(environment);
    }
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

bool IsFuseMount(const QString& folder)
{
    struct statfs status {};
    return ::statfs(QFile::encodeName(folder).constData(), &status) == 0 &&
           std::int64_t(status.f_type) == FuseSuperMagic;
}

// A FAT file system in an image file, mounted through FUSE by fusefat for the life of the
// object, in a scratch folder of its own. Whatever happens, the daemon is made to go on, the
// file system unmounted and the folder removed at the end.
class FatCard {
public:
    FatCard()
    {
        const QString mkfs = FindTool("mkfs.vfat");
        const QString fusefat = FindTool("fusefat");
        fusermount_ = FindTool("fusermount");
        if (mkfs.isEmpty() || fusefat.isEmpty() || fusermount_.isEmpty()) {
            skip_ = "needs mkfs.vfat (dosfstools), fusefat and fusermount (fuse)";
            return;
        }
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            skip_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
            return;
        }
        ::close(fuse);
        const QString image = scratch_.filePath("card.img");
        QFile imageFile(image);
        QByteArray output;
        if (!imageFile.open(QIODevice::WriteOnly) || !imageFile.resize(std::int64_t(64) << 20) ||
            !QDir(scratch_.path()).mkdir("card")) {
            skip_ = "cannot make the image file";
            return;
        }
        imageFile.close();
        if (!RunTool(mkfs, {image}, &output)) {
            skip_ = "mkfs.vfat failed: " + output.toStdString();
            return;
        }
        // In the foreground, as a child of this process, so that it can be stopped; its chatter
        // goes to a file, never to a pipe that nobody empties. hard_remove: a removed file that is
        // still open goes at once, as on a memory card, instead of being hidden under a new name.
        daemon_.setStandardOutputFile(scratch_.filePath("fusefat.log"));
        daemon_.setStandardErrorFile(scratch_.filePath("fusefat.log"), QIODevice::Append);
        daemon_.start(fusefat, {"-f", "-o", "rw+,hard_remove", image, Folder()});
        QDeadlineTimer deadline(10'000);
        while (!IsFuseMount(Folder())) {
            if (deadline.hasExpired() || daemon_.waitForFinished(20)) {
                QFile log(scratch_.filePath("fusefat.log"));
                log.open(QIODevice::ReadOnly);
                skip_ = "FUSE cannot be mounted here: " + log.readAll().right(300).toStdString();
                return;
            }
        }
        mounted_ = true;
    }

    ~FatCard()
    {
        Thaw();
        if (mounted_ && !RunTool(fusermount_, {"-u", Folder()})) {
            RunTool(fusermount_, {"-u", "-z", Folder()});  // detached now, gone once unused
        }
        if (daemon_.state() != QProcess::NotRunning && !daemon_.waitForFinished(10'000)) {
            daemon_.kill();
            daemon_.waitForFinished(5'000);
        }
    }

    FatCard(const FatCard&) = delete;
    FatCard& operator=(const FatCard&) = delete;

    // Why the tests cannot run here, or empty.
    const std::string& SkipReason() const { return skip_; }

    QString Folder() const { return scratch_.filePath("card"); }
    QString Path(const QString& name) const { return Folder() + '/' + name; }
    // Every name in the card's folder, hidden ones included, separated by spaces.
    std::string Entries() const
    {
        return QDir(Folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name)
            .join(' ')
            .toStdString();
    }
    // A scratch folder beside the card, on an ordinary file system, and a path in it.
    QString Root() const { return scratch_.path(); }
    QString Scratch(const QString& name) const { return scratch_.filePath(name); }

    // Stops the daemon, and waits until every thread of it has stopped: from then on, every
    // call on the card waits. Nothing in this process may touch the card until Thaw().
    bool Freeze()
    {
        const auto pid = pid_t(daemon_.processId());
        frozen_ = ::kill(pid, SIGSTOP) == 0;
        QDeadlineTimer deadline(10'000);
        while (frozen_ && !deadline.hasExpired()) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ")) {
                return true;
            }
            QThread::msleep(1);
        }
        return false;
    }
    void Thaw()
    {
        if (frozen_) {
            ::kill(pid_t(daemon_.processId()), SIGCONT);
            frozen_ = false;
        }
    }

private:
    QTemporaryDir scratch_;
    QString fusermount_;
    QProcess daemon_;
    bool mounted_ = false;
    bool frozen_ = false;
    std::string skip_;
};

// Creations, renames and removals in a folder, as they happen.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                     IN_CREATE | IN_MOVED_FROM | IN_DELETE))
    {}
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Works() const { return fd_ >= 0 && watch_ >= 0; }

    // Waits at most `timeoutMs` for a temporary to be made; true once one has been.
    bool WaitForTemporary(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!temporaryMade_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0) {
                return temporaryMade_;
            }
            Drain();
        }
        return true;
    }
    // True when the temporary has been renamed or removed since it was made.
    bool TemporaryGone()
    {
        Drain();
        return temporaryGone_;
    }

private:
    void Drain()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && QByteArray(event->name).startsWith(TemporaryPrefix)) {
                    temporaryMade_ = temporaryMade_ || (event->mask & IN_CREATE) != 0;
                    temporaryGone_ = temporaryGone_ || (event->mask & (IN_MOVED_FROM | IN_DELETE));
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd_;
    int watch_;
    bool temporaryMade_ = false;
    bool temporaryGone_ = false;
};

// A program started by fork and exec, with every signal at its default action and none blocked
// (but SIGHUP ignored, as nohup leaves it, when asked), and no core file.
class Program {
public:
    Program(const QStringList& arguments, const QStringList& environment, const QString& folder,
            bool ignoreHangUp = false)
    {
        std::vector<QByteArray> storage;
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (const QString& argument : arguments) {
            storage.push_back(QFile::encodeName(argument));
        }
        const std::size_t argumentCount = storage.size();
        for (const QString& variable : environment) {
            storage.push_back(variable.toLocal8Bit());
        }
        for (std::size_t i = 0; i < storage.size(); ++i) {
            (i < argumentCount ? argv : envp).push_back(storage[i].data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const QByteArray where = QFile::encodeName(folder);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec in a process with threads.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal = 1; signal <= SIGRTMAX; ++signal) {
                std::signal(signal, SIG_DFL);
            }
            if (ignoreHangUp) {
                std::signal(SIGHUP, SIG_IGN);
            }
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (::chdir(where.constData()) == 0) {
                ::execve(argv[0], argv.data(), envp.data());
            }
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }

    // Its wait status once it has ended within `timeoutMs`, else none; a program still running
    // then is killed.
    std::optional<int> End(int timeoutMs = 30'000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            } else if (deadline.hasExpired()) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            } else {
                QThread::msleep(5);
            }
        }
        return status_;
    }
    bool Running()
    {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
        return pid_ > 0 && !status_;
    }

    // The calls its threads are in now; only those waiting for the card's daemon to answer
    // when `waitingForTheCard`.
    std::vector<long> Calls(bool waitingForTheCard) const
    {
        std::vector<long> calls;
        for (const QString& thread : Names(QStringLiteral("/proc/%1/task").arg(pid_))) {
            const QString task = QStringLiteral("/proc/%1/task/%2/").arg(pid_).arg(thread);
            QFile wchan(task + "wchan");
            QFile syscall(task + "syscall");
            if (!wchan.open(QIODevice::ReadOnly) || !syscall.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray waitsIn = wchan.readAll();
            bool isNumber = false;
            const long call = syscall.readAll().split(' ').value(0).toLong(&isNumber);
            if (isNumber && (!waitingForTheCard || waitsIn.contains("fuse") ||
                             waitsIn.contains("request_wait_answer"))) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // The signal mask of each of its threads, but the one waiting for signals (whose mask shows
    // without the signals it waits for).
    std::vector<std::uint64_t> ThreadMasks() const
    {
        std::vector<std::uint64_t> masks;
        for (const QString& thread : Names(QStringLiteral("/proc/%1/task").arg(pid_))) {
            QFile syscall(QStringLiteral("/proc/%1/task/%2/syscall").arg(pid_).arg(thread));
            if (syscall.open(QIODevice::ReadOnly) &&
                syscall.readAll().startsWith(QByteArray::number(SYS_rt_sigtimedwait) + ' ')) {
                continue;
            }
            QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid_).arg(thread));
            if (!status.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("SigBlk:")) {
                    masks.push_back(line.mid(7).trimmed().toULongLong(nullptr, 16));
                }
            }
        }
        return masks;
    }

private:
    // The names in a folder of /proc, read without looking at what they name.
    static QStringList Names(const QString& folder)
    {
        QStringList names;
        if (DIR* listing = ::opendir(QFile::encodeName(folder).constData())) {
            while (const dirent* entry = ::readdir(listing)) {
                if (entry->d_name[0] != '.') {
                    names << QString::fromLatin1(entry->d_name);
                }
            }
            ::closedir(listing);
        }
        return names;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

QStringList Environment(const QStringList& changes = {})
{
    QStringList environment = QProcess::systemEnvironment();
    for (const QString& change : changes) {
        const QString name = change.left(change.indexOf('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const QString& v) { return v.startsWith(name); }),
                          environment.end());
        environment << change;
    }
    return environment;
}

std::string EndedBy(int signal)
{
    const char* name = sigabbrev_np(signal);
    return std::string("ended by SIG") + (name != nullptr ? name : std::to_string(signal));
}

std::string Describe(std::optional<int> status)
{
    if (!status) {
        return "did not end";
    }
    if (WIFSIGNALED(*status)) {
        return EndedBy(WTERMSIG(*status));
    }
    return "exited with " + std::to_string(WEXITSTATUS(*status));
}

struct SignalCase {
    std::string name;
    int signal;
    bool oldFile;  // an earlier output stands where the BMP goes, or none does
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<SignalCase> SignalCases()
{
    return {{"TERM", SIGTERM, true},
            {"USR1", SIGUSR1, false},
            {"XCPU", SIGXCPU, true},
            {"QUIT", SIGQUIT, false},
            {"RTMIN_5", SIGRTMIN + 5, true}};
}

// How a write under way on the card stands once its daemon is stopped: still making its
// temporary (which it does holding the lock that the removal of temporaries takes too), writing
// it, or already putting it in place.
enum class Caught { Making, Writing, PastWriting, Unknown };

bool IsRename(long call)
{
    return call == SYS_rename || call == SYS_renameat || call == SYS_renameat2;
}

// Waits until the program waits for the card.
Caught WhereTheWriteStands(const Program& program)
{
    QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        const std::vector<long> calls = program.Calls(/*waitingForTheCard=*/true);
        if (std::any_of(calls.begin(), calls.end(), IsRename)) {
            return Caught::PastWriting;
        }
        if (std::find(calls.begin(), calls.end(), SYS_openat) != calls.end()) {
            return Caught::Making;
        }
        if (!calls.empty()) {
            return Caught::Writing;
        }
        QThread::msleep(2);
    }
    return Caught::Unknown;
}

// Waits until the program removes a file from the card (waiting for the card, or for the file
// that the writing thread still uses), or has ended.
void WaitForRemovalOrEnd(Program& program)
{
    QDeadlineTimer deadline(5'000);
    while (!deadline.hasExpired() && program.Running()) {
        for (const long call : program.Calls(/*waitingForTheCard=*/false)) {
            if (call == SYS_unlink || call == SYS_unlinkat) {
                return;
            }
        }
        QThread::msleep(2);
    }
}

// A real X server with a window manager, for the real window.
class XSession {
public:
    XSession()
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "timeout"}) {
            if (FindTool(tool).isEmpty()) {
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

    // Why the tests cannot run here (a tool is missing), or empty.
    const std::string& SkipReason() const { return skip_; }
    // What went wrong when the X server or the window manager was started, or empty.
    const std::string& Error() const { return error_; }
    const QString& Display() const { return display_; }

    // Runs an X tool on this display.
    bool Tool(const QString& name, const QStringList& arguments, QByteArray* output = nullptr,
              int timeoutMs = 20'000) const
    {
        return RunTool(name, arguments, output, timeoutMs, display_);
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

private:
    QTemporaryDir home_;
    QProcess server_;
    QProcess manager_;
    QString display_;
    std::string skip_;
    std::string error_;
};

class EndingSignalsOnACard : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override
    {
        if (!card_.SkipReason().empty()) {
            GTEST_SKIP() << card_.SkipReason();
        }
        // A full raster whose first bytes vary from pixel to pixel and row to row.
        orf_.assign(std::size_t(HeaderSize + FullRasterBytes), 0);
        for (std::size_t i = 0; i < std::size_t(FullRasterBytes); ++i) {
            orf_[HeaderSize + i] = std::uint8_t(i % 2 == 0 ? i * 7 / 2 + i / 9000 : i);
        }
        WriteFile(card_.Scratch("pic.orf"), orf_);
    }

    // Puts the earlier output on the card, or none; the card holds nothing else.
    void PrepareTarget(bool oldFile)
    {
        QFile::remove(Target());
        if (oldFile) {
            WriteFile(Target(), earlier_);
        }
        ASSERT_EQ(card_.Entries(), oldFile ? "pic.bmp" : "");
    }

    // Once the program has made its temporary: stops the card, sends `signal` and lets the card
    // go on once the program is removing its temporary or has ended. False, with the card going
    // on, when the program was caught past its writing (then the run proves nothing).
    bool SignalWhileWriting(Program& program, FolderWatch& watch, int signal)
    {
        EXPECT_TRUE(card_.Freeze()) << "the card's daemon did not stop";
        const Caught caught = WhereTheWriteStands(program);
        if (caught == Caught::PastWriting || caught == Caught::Unknown || watch.TemporaryGone()) {
            EXPECT_NE(caught, Caught::Unknown) << "the write was not seen on the card";
            card_.Thaw();
            program.End();
            return false;
        }
        ::kill(program.Pid(), signal);
        // A removal that waits for the lock gets it once the temporary is made, long before
        // the file is written.
        if (caught == Caught::Writing) {
            WaitForRemovalOrEnd(program);
        }
        card_.Thaw();
        return true;
    }

    void ExpectOldFileOrNone(bool oldFile)
    {
        EXPECT_EQ(card_.Entries(), oldFile ? "pic.bmp" : "")
            << "the card holds a temporary, or a new file";
        if (oldFile) {
            EXPECT_TRUE(ReadFile(Target()) == earlier_) << "the earlier output changed";
        }
    }

    QString Target() const { return card_.Path("pic.bmp"); }

    FatCard card_;
    Bytes orf_;
    const Bytes earlier_ = Bytes(3000, 0x5A);
};

TEST_P(EndingSignalsOnACard, DuringAConversionLeaveTheOldFileOrNoneAndNoTemporary)
{
    const SignalCase& c = GetParam();
    for (int attempt = 1;; ++attempt) {
        ASSERT_LE(attempt, 3) << "the conversion was never caught writing";
        ASSERT_NO_FATAL_FAILURE(PrepareTarget(c.oldFile));
        FolderWatch watch(card_.Folder());
        ASSERT_TRUE(watch.Works());
        Program converter({RAW2BMP_CONVERT, "-o", Target(), card_.Scratch("pic.orf")},
                          Environment(), card_.Root());
        ASSERT_TRUE(watch.WaitForTemporary(30'000)) << "no temporary was made on the card";
        if (!SignalWhileWriting(converter, watch, c.signal)) {
            continue;
        }
        EXPECT_EQ(Describe(converter.End()), EndedBy(c.signal));
        ExpectOldFileOrNone(c.oldFile);
        return;
    }
}

TEST_P(EndingSignalsOnACard, DuringTheWindowsSaveLeaveTheOldFileOrNoneAndNoTemporary)
{
    const SignalCase& c = GetParam();
    XSession x;
    if (!x.SkipReason().empty()) {
        GTEST_SKIP() << x.SkipReason();
    }
    ASSERT_EQ(x.Error(), "");
    ASSERT_TRUE(QDir().mkpath(card_.Scratch("home/.config")));
    ASSERT_TRUE(QDir().mkpath(card_.Scratch("runtime")));
    QFile::setPermissions(card_.Scratch("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList environment = Environment({"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
                                                 "HOME=" + card_.Scratch("home"),
                                                 "XDG_CONFIG_HOME=" + card_.Scratch("home/.config"),
                                                 "XDG_RUNTIME_DIR=" + card_.Scratch("runtime")});

    // Chooses an item of the File menu with `keys` until the dialog titled `title` shows, types
    // `path` into it and confirms it; `confirmed()` says when the command has gone on.
    const auto command = [&x](pid_t pid, const QString& window, const QStringList& keys,
                              const QString& title, const QString& path,
                              const std::function<bool()>& confirmed) {
        QString dialog;
        for (int attempt = 0; attempt < 10 && dialog.isEmpty(); ++attempt) {
            if (!x.Tool("xdotool", {"windowactivate", "--sync", window})) {
                x.Tool("xdotool", {"windowfocus", "--sync", window});
            }
            x.Tool("xdotool", {"key", "--clearmodifiers", "alt+f"});
            QThread::msleep(300);
            x.Tool("xdotool", QStringList{"key"} + keys);
            dialog = x.FindWindow(pid, title, 3'000);
            if (dialog.isEmpty()) {
                x.Tool("xdotool", {"key", "Escape", "Escape"});
            }
        }
        if (dialog.isEmpty()) {
            return false;
        }
        QThread::msleep(300);
        x.Tool("xdotool", {"key", "--clearmodifiers", "ctrl+a"});
        x.Tool("xdotool", {"type", "--delay", "2", path});
        QThread::msleep(300);
        // The first Return may only close the list of completions that typing opened.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (confirmed()) {
                return true;
            }
            if (x.Viewable(dialog)) {
                x.Tool("xdotool", {"key", "Return"});
            }
        }
        return confirmed();
    };

    for (int attempt = 1;; ++attempt) {
        ASSERT_LE(attempt, 3) << "the Save was never caught writing";
        ASSERT_NO_FATAL_FAILURE(PrepareTarget(c.oldFile));
        Program window({RAW2BMP_PROGRAM}, environment, card_.Root());
        const QString main = x.FindWindow(window.Pid(), "Varnholt - ORF file converter");
        ASSERT_FALSE(main.isEmpty()) << "the window did not show";
        ASSERT_TRUE(command(window.Pid(), main, {"o"}, "Open File\\.\\.\\.",
                            card_.Scratch("pic.orf"),
                            [&] {
                                for (int i = 0; i < 10; ++i, QThread::msleep(50)) {
                                    if (x.Title(main) == "Done") {
                                        return true;
                                    }
                                }
                                return false;
                            }))
            << "the file did not open";

        // Every thread that Qt started has the signals blocked: only the thread waiting for them
        // takes them.
        const std::vector<std::uint64_t> masks = window.ThreadMasks();
        EXPECT_GE(masks.size(), 2u) << "the X connection has a thread of its own";
        for (const std::uint64_t mask : masks) {
            for (const SignalCase& other : SignalCases()) {
                EXPECT_TRUE(mask >> (other.signal - 1) & 1)
                    << "a thread takes SIG" << other.name << ": mask " << std::hex << mask;
            }
        }

        FolderWatch watch(card_.Folder());
        ASSERT_TRUE(watch.Works());
        ASSERT_TRUE(command(window.Pid(), main, {"Down", "Return"}, "Save As\\.\\.\\.", Target(),
                            [&] { return watch.WaitForTemporary(500); }))
            << "no temporary was made on the card";
        if (!SignalWhileWriting(window, watch, c.signal)) {
            continue;
        }
        EXPECT_EQ(Describe(window.End()), EndedBy(c.signal));
        ExpectOldFileOrNone(c.oldFile);
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalsOnACard, ::testing::ValuesIn(SignalCases()),
                         [](const auto& test) { return test.param.name; });

TEST(IgnoredHangUp, StaysIgnoredDuringAConversionOntoACard)
{
    FatCard card;
    if (!card.SkipReason().empty()) {
        GTEST_SKIP() << card.SkipReason();
    }
    Bytes orf(std::size_t(HeaderSize + FullRasterBytes), 0);
    for (std::size_t i = 0; i < std::size_t(FullRasterBytes); ++i) {
        orf[HeaderSize + i] = std::uint8_t(i * 5 / 3);
    }
    WriteFile(card.Scratch("pic.orf"), orf);
    FolderWatch watch(card.Folder());
    ASSERT_TRUE(watch.Works());
    Program converter({RAW2BMP_CONVERT, "-o", card.Path("pic.bmp"), card.Scratch("pic.orf")},
                      Environment(), card.Root(), /*ignoreHangUp=*/true);
    ASSERT_TRUE(watch.WaitForTemporary(30'000)) << "no temporary was made on the card";
    // Sent while the card stands still: a process that took it would end by it, whenever the
    // card goes on.
    ASSERT_TRUE(card.Freeze());
    ::kill(converter.Pid(), SIGHUP);
    card.Thaw();
    EXPECT_EQ(Describe(converter.End()), "exited with 0");
    EXPECT_EQ(card.Entries(), "pic.bmp");
    EXPECT_EQ(FirstDifference(ReadFile(card.Path("pic.bmp")), ExpectedBmp(orf)), "");
}

TEST(IgnoredHangUp, StaysIgnoredByTheWindow)
{
    // SIGHUP, then SIGTERM: a window that took the first would end by it; one that ignores it
    // ends by the second.
    TempFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.Path("home")));
    ASSERT_TRUE(QDir().mkpath(folder.Path("runtime")));
    QFile::setPermissions(folder.Path("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Program window({RAW2BMP_PROGRAM},
                   Environment({"QT_QPA_PLATFORM=offscreen", "HOME=" + folder.Path("home"),
                                "XDG_RUNTIME_DIR=" + folder.Path("runtime")}),
                   folder.Root(), /*ignoreHangUp=*/true);
    // Up once its main thread waits for events.
    QDeadlineTimer deadline(30'000);
    for (;;) {
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(window.Pid()));
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("poll")) {
            break;
        }
        ASSERT_FALSE(deadline.hasExpired()) << "the window did not start";
        ASSERT_TRUE(window.Running()) << "the window ended at start";
        QThread::msleep(10);
    }
    ::kill(window.Pid(), SIGHUP);
    ::kill(window.Pid(), SIGTERM);
    EXPECT_EQ(Describe(window.End()), EndedBy(SIGTERM));
}

}  // namespace
