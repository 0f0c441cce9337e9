#include "converter/bmp_output.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "converter/errors.h"
#include "platform/file_handle.h"

namespace converter {

namespace {

// The temporary files being written right now, for the signal handler to remove. A slot is
// marked used once its path is complete and before the file is created, and freed once the
// file has been renamed or removed; a handler that unlinks a path not yet created, or already
// renamed, does no harm.
// Zero-initialised at compile time, so that the table costs nothing until it is used.
struct TemporarySlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX]{};
};
// One for each file converted at the same time, and more.
constexpr int TemporarySlots = 256;
constinit TemporarySlot temporaries[TemporarySlots];
constinit std::atomic<bool> slotTaken[TemporarySlots];
std::atomic<unsigned> temporaryCounter{0};

void RemoveTemporariesAndDie(int signal)
{
    for (TemporarySlot& slot : temporaries) {
        if (slot.used.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A temporary file beside the target, created empty; removed again unless Commit() renamed it
// over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const QByteArray& target) : slot_(TakeSlot())
    {
        const QFileInfo file(QFile::decodeName(target));
        const QByteArray folder = QFile::encodeName(file.path());
        const QByteArray name = QFile::encodeName(file.fileName());
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const int length = std::snprintf(slot_.path, sizeof slot_.path, "%s/.%s.%ld-%u.tmp",
                                             folder.constData(), name.constData(), long(::getpid()),
                                             temporaryCounter.fetch_add(1));
            if (length < 0 || std::size_t(length) >= sizeof slot_.path) {
                break;
            }
            slot_.used.store(true, std::memory_order_release);
            fd_ = ::open(slot_.path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                slot_.used.store(false, std::memory_order_release);
                if (errno != EEXIST) {
                    break;
                }
            }
        }
    }
    ~TemporaryFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (slot_.used.load(std::memory_order_relaxed)) {
            ::unlink(slot_.path);
            slot_.used.store(false, std::memory_order_release);
        }
        slotTaken[&slot_ - temporaries].store(false, std::memory_order_release);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Get() const { return fd_; }

    // Closes the file and renames it over `target`, the file the user named `path`. Throws
    // EWriteError when the last bytes could not be stored, EFCreateError when the rename fails;
    // the temporary file is then removed.
    void Commit(const QByteArray& target, const QString& path)
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw EWriteError();
        }
        if (::rename(slot_.path, target.constData()) != 0) {
            throw EFCreateError(path);
        }
        slot_.used.store(false, std::memory_order_release);
    }

private:
    static TemporarySlot& TakeSlot()
    {
        for (;;) {
            for (int i = 0; i < TemporarySlots; ++i) {
                bool expected = false;
                if (slotTaken[i].compare_exchange_strong(expected, true)) {
                    return temporaries[i];
                }
            }
        }
    }

    TemporarySlot& slot_;
    int fd_ = -1;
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
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace converter
