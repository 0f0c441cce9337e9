#include "converter/bmp_output.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "converter/errors.h"
#include "core/file_handle.h"

namespace converter {

namespace {

// The temporary files being written right now. Every worker creates and renames its temporary
// file while holding the lock, and the thread that waits for the ending signals removes them
// all while holding it too, just before it ends the process: no worker can create a file that
// the removal misses, or rename one that it has removed.
struct Temporaries {
    std::mutex lock;
    std::set<QByteArray> paths;
    bool ending = false;
};

Temporaries& RunningTemporaries()
{
    static Temporaries temporaries;
    return temporaries;
}

std::atomic<unsigned> temporaryCounter{0};

// The signals that end the process after its temporary files are removed.
sigset_t EndingSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// A temporary file beside the target, created empty; removed again unless Commit() renamed it
// over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const QByteArray& target)
    {
        const QFileInfo file(QFile::decodeName(target));
        const QByteArray folder = QFile::encodeName(file.path());
        const QByteArray name = QFile::encodeName(file.fileName());
        Temporaries& temporaries = RunningTemporaries();
        const std::lock_guard hold(temporaries.lock);
        if (temporaries.ending) {
            return;
        }
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = folder + "/." + name + '.' + QByteArray::number(qint64(::getpid())) + '-' +
                    QByteArray::number(temporaryCounter.fetch_add(1)) + ".tmp";
            fd_ = ::open(path_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd_ >= 0) {
            temporaries.paths.insert(path_);
        }
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_ && !path_.isEmpty()) {
            Temporaries& temporaries = RunningTemporaries();
            const std::lock_guard hold(temporaries.lock);
            if (temporaries.paths.erase(path_) > 0) {
                ::unlink(path_.constData());
            }
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Get() const { return fd_; }

    // Closes the file and renames it over `target`, the file the user named `path`. Throws
    // EWriteError when the last bytes could not be stored, EFCreateError when the rename fails;
    // the temporary file is then removed.
    void Commit(const QByteArray& target, const QString& path)
    {
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            throw EWriteError();
        }
        Temporaries& temporaries = RunningTemporaries();
        const std::lock_guard hold(temporaries.lock);
        if (temporaries.ending || ::rename(path_.constData(), target.constData()) != 0) {
            throw EFCreateError(path);
        }
        temporaries.paths.erase(path_);
        committed_ = true;
    }

private:
    QByteArray path_;
    int fd_ = -1;
    bool committed_ = false;
};

void WriteAll(int fd, const std::uint8_t* data, std::int64_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(count));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw EWriteError();
        }
        data += written;
        count -= written;
    }
}

}  // namespace

void WriteBmp(const TBitmap& bitmap, int fd)
{
    const TBitmap::BmpHeaders headers = bitmap.EncodeBmpHeaders();
    WriteAll(fd, headers.data(), std::int64_t(headers.size()));
    WriteAll(fd, bitmap.Bits(), bitmap.ImageSize());
}

void WriteBmpFile(const TBitmap& bitmap, const QString& path, const QString& input)
{
    QByteArray target = QFile::encodeName(path);
    struct stat existing {};
    bool exists = ::lstat(target.constData(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        // The link stays; the file it points to is replaced.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (!resolved.isEmpty()) {
            target = QFile::encodeName(resolved);
        }
        exists = ::stat(target.constData(), &existing) == 0;
    }

    struct stat source {};
    if (exists && ::stat(QFile::encodeName(input).constData(), &source) == 0 &&
        source.st_dev == existing.st_dev && source.st_ino == existing.st_ino) {
        throw EOutputIsInput(path);
    }
    // A file the user may not write is not replaced, as the window's Save refuses it too.
    if (exists && ::access(target.constData(), W_OK) != 0) {
        throw EFCreateError(path);
    }

    if (exists && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            throw EFCreateError(path);
        }
        // A FIFO or a device has no place beside it to write to. Not waiting for a reader.
        FileHandle file(::open(target.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (file.Get() < 0 ||
            ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
            throw EFCreateError(path);
        }
        WriteBmp(bitmap, file.Get());
        if (!file.Close()) {
            throw EWriteError();
        }
        return;
    }

    TemporaryFile file(target);
    if (file.Get() < 0) {
        throw EFCreateError(path);
    }
    if (exists) {
        ::fchmod(file.Get(), existing.st_mode & 07777);
    }
    WriteBmp(bitmap, file.Get());
    file.Commit(target, path);
}

void InstallSignalHandlers()
{
    // Blocked here, before any worker starts, and so in every thread: only the waiting thread
    // below takes them.
    const sigset_t signals = EndingSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        while (::sigwait(&signals, &signal) != 0) {
        }
        Temporaries& temporaries = RunningTemporaries();
        temporaries.lock.lock();  // held until the process ends
        temporaries.ending = true;
        for (const QByteArray& path : temporaries.paths) {
            ::unlink(path.constData());
        }
        // Ends the process by the same signal, as if it had not been caught.
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        std::raise(signal);
    }).detach();
    // A closed pipe fails the write with "Stream write error", for standard output or error.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace converter
