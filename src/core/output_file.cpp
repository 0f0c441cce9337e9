#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

#include "core/exceptions.h"
#include "core/file_handle.h"

namespace {

// The process's file mode creation mask. Reading it means setting it, so it is read once, before
// main and any thread: a worker that sets it for a moment would give another's file wrong bits.
const mode_t ProcessUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// The most symbolic links followed from a name to its file, as the kernel allows.
constexpr int MostLinks = 40;

// Named temporary files being written right now, by their full paths. They are made, renamed
// and removed under the lock, and RemoveTemporariesForGood() removes them under it too: no file
// can be made that the removal misses, or be renamed after it was removed.
struct Temporaries {
    std::mutex lock;
    std::set<QByteArray> paths;
    bool ending = false;
};

Temporaries& NamedTemporaries()
{
    static Temporaries temporaries;
    return temporaries;
}

// A short name of fixed length for a file in the making, whatever the target's name is.
QByteArray TemporaryName()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    QByteArray name = ".raw2bmp-XXXXXXXX";
    for (qsizetype i = name.size() - 8; i < name.size(); ++i) {
        name[i] = Letters[random() % (sizeof Letters - 1)];
    }
    return name;
}

// The folder and the name of `path`.
std::pair<QByteArray, QByteArray> Split(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return {".", path};
    }
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

// Where `path` leads once symbolic links are followed: to an existing file, with its status,
// or to a name that does not exist (yet), with the reason.
struct Destination {
    QByteArray path;
    bool exists = false;
    struct stat status {};
    int error = 0;
};

Destination FollowLinks(QByteArray path)
{
    for (int links = 0; links <= MostLinks; ++links) {
        Destination destination{path};
        if (::lstat(path.constData(), &destination.status) != 0) {
            destination.error = errno;
            return destination;
        }
        if (!S_ISLNK(destination.status.st_mode)) {
            destination.exists = true;
            return destination;
        }
        QByteArray target(qsizetype(destination.status.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size()) {
            destination.error = length < 0 ? errno : EAGAIN;  // the link changed meanwhile
            return destination;
        }
        target.truncate(length);
        path = target.startsWith('/') ? target : Split(path).first + '/' + target;
    }
    return {path, false, {}, ELOOP};
}

int Retried(auto call)
{
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

std::optional<FileKey> KeyOf(const QByteArray& path)
{
    struct stat status {};
    if (::stat(path.constData(), &status) == 0) {
        return FileKey{status.st_dev, status.st_ino, {}};
    }
    const Destination destination = FollowLinks(path);
    if (destination.exists || destination.error != ENOENT) {
        return std::nullopt;
    }
    const auto [folder, name] = Split(destination.path);
    if (::stat(folder.constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileKey{status.st_dev, status.st_ino, name};
}

OutputFile::OutputFile(const QByteArray& path, const QString& shownName, SyncToDisk sync)
    : shownName_(shownName), sync_(sync)
{
    const auto fail = [&](int error) {
        return EFCreateError(shownName_, Reason::FromErrno(error));
    };
    // A FIFO or a device is opened by the name as given, which the kernel follows also where it
    // leads nowhere a folder could hold: /dev/stdout to a pipe.
    struct stat given {};
    if (::stat(path.constData(), &given) == 0 &&
        (S_ISFIFO(given.st_mode) || S_ISCHR(given.st_mode))) {
        OpenInPlace(path, given);
        return;
    }
    const Destination destination = FollowLinks(path);
    std::tie(folder_, name_) = Split(destination.path);
    if (name_.isEmpty()) {
        throw fail(EISDIR);
    }
    if (!destination.exists) {
        if (destination.error != ENOENT) {
            throw fail(destination.error);
        }
        OpenReplacement(nullptr);
        return;
    }
    const mode_t kind = destination.status.st_mode & S_IFMT;
    if (kind == S_IFDIR) {
        throw fail(EISDIR);
    }
    if (kind != S_IFREG) {
        throw EFCreateError(shownName_,
                            Reason(QStringLiteral("Not a regular file, FIFO or character device")));
    }
    // Checked on the name, as the system checks an open for writing: root may write anything.
    if (::access(destination.path.constData(), W_OK) != 0) {
        throw fail(errno);
    }
    OpenReplacement(&destination.status);
}

void OutputFile::OpenInPlace(const QByteArray& path, const struct stat& existing)
{
    inPlace_ = true;
    // O_NONBLOCK refuses a FIFO without a reader at once (ENXIO); writes then wait as usual.
    file_ = FileHandle(Retried(
        [&] { return ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat opened {};
    if (!file_ || ::fstat(file_.Get(), &opened) != 0) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
    if (opened.st_dev != existing.st_dev || opened.st_ino != existing.st_ino ||
        ::fcntl(file_.Get(), F_SETFL, ::fcntl(file_.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        throw EFCreateError(shownName_, Reason(QStringLiteral("The file changed while opened")));
    }
}

void OutputFile::OpenReplacement(const struct stat* existing)
{
    const auto fail = [&](int error) {
        return EFCreateError(shownName_, Reason::FromErrno(error));
    };
    folderHandle_ = FileHandle(::open(folder_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderHandle_) {
        throw fail(errno);
    }
    file_ = FileHandle(Retried([&] {
        return ::openat(folderHandle_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }));
    if (!file_) {
        // A file system without unnamed files says so in one of these ways; any other error is
        // one that a named file would meet too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw fail(errno);
        }
        Temporaries& temporaries = NamedTemporaries();
        const std::lock_guard hold(temporaries.lock);
        if (temporaries.ending) {
            throw fail(EINTR);
        }
        for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
            temporaryName_ = TemporaryName();
            file_ = FileHandle(::openat(folderHandle_.Get(), temporaryName_.constData(),
                                        O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
            if (!file_ && errno != EEXIST) {
                break;
            }
        }
        if (!file_) {
            temporaryName_.clear();
            throw fail(errno);
        }
        temporaries.paths.insert(folder_ + '/' + temporaryName_);
    }
    if (!temporaryName_.isEmpty() && existing == nullptr) {
        // Created 0600, so that nobody else can open it before it has the bits of the file it
        // replaces (below); a new file gets those that an ordinary create would give it.
        ::fchmod(file_.Get(), 0666 & ~ProcessUmask);
    }
    if (existing != nullptr) {
        // The owner first: changing it may clear permission bits. Only root may give a file to
        // another user, so elsewhere this keeps at most the group, or nothing.
        if (::fchown(file_.Get(), existing->st_uid, existing->st_gid) != 0 &&
            ::fchown(file_.Get(), uid_t(-1), existing->st_gid) != 0) {
            // Not allowed: the new file belongs to whoever writes it, as any new file does.
        }
        ::fchmod(file_.Get(), existing->st_mode & 0777);
    }
}

OutputFile::~OutputFile()
{
    if (!temporaryName_.isEmpty()) {
        Temporaries& temporaries = NamedTemporaries();
        const std::lock_guard hold(temporaries.lock);
        if (temporaries.paths.erase(folder_ + '/' + temporaryName_) > 0) {
            ::unlinkat(folderHandle_.Get(), temporaryName_.constData(), 0);
        }
    }
}

std::optional<FileKey> OutputFile::Replaced() const
{
    struct stat status {};
    if (::stat((folder_ + '/' + name_).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileKey{status.st_dev, status.st_ino, {}};
}

FileKey OutputFile::Commit()
{
    struct stat status {};
    if (sync_ == SyncToDisk::Yes && !inPlace_ && ::fsync(file_.Get()) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    if (::fstat(file_.Get(), &status) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    // A file system may report a failed write only when the file is closed: a named file is
    // closed before it is renamed. An unnamed one must stay open until it has a name; the file
    // systems that have unnamed files report write errors at the write.
    const bool unnamed = !inPlace_ && temporaryName_.isEmpty();
    if (!unnamed && !file_.Close()) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    if (!inPlace_) {
        Temporaries& temporaries = NamedTemporaries();
        const std::lock_guard hold(temporaries.lock);
        if (temporaries.ending) {
            throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
        }
        // A target that does not exist yet is given its name at once; only one that exists
        // needs a temporary name to be renamed over it, and between the two steps nothing else
        // is done, so that a process killed there leaves a temporary but rarely.
        if (unnamed && !LinkAs(name_)) {
            if (errno != EEXIST) {
                throw EFCreateError(shownName_, Reason::FromErrno(errno));
            }
            LinkUnderTemporaryName();
        }
        if (!temporaryName_.isEmpty()) {
            if (::renameat(folderHandle_.Get(), temporaryName_.constData(), folderHandle_.Get(),
                           name_.constData()) != 0) {
                throw EFCreateError(shownName_, Reason::FromErrno(errno));
            }
            temporaries.paths.erase(folder_ + '/' + temporaryName_);
            temporaryName_.clear();
        }
    }
    if (file_ && !file_.Close()) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    return FileKey{status.st_dev, status.st_ino, {}};
}

bool OutputFile::LinkAs(const QByteArray& name) const
{
    // Linking through /proc needs no privilege, unlike linking the descriptor itself
    // (AT_EMPTY_PATH), which is the way left without /proc.
    return ::linkat(AT_FDCWD, ProcessPathOf(file_.Get()).data(), folderHandle_.Get(),
                    name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
           (errno == ENOENT &&
            ::linkat(file_.Get(), "", folderHandle_.Get(), name.constData(), AT_EMPTY_PATH) == 0);
}

void OutputFile::LinkUnderTemporaryName()
{
    Temporaries& temporaries = NamedTemporaries();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName();
        if (LinkAs(name)) {
            temporaryName_ = name;
            temporaries.paths.insert(folder_ + '/' + name);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw EFCreateError(shownName_, Reason::FromErrno(errno));
}

void RemoveTemporariesForGood()
{
    Temporaries& temporaries = NamedTemporaries();
    // Held for good, never released: until the process has ended, every other thread that
    // would make, put in place or give up a temporary waits here, so that none can end the
    // process first by finishing (or failing) the file it writes.
    temporaries.lock.lock();
    temporaries.ending = true;
    for (const QByteArray& path : temporaries.paths) {
        ::unlink(path.constData());
    }
    temporaries.paths.clear();
}
