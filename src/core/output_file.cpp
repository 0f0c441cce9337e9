#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "core/ascii_case.h"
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
    std::set<std::string> paths;
    bool ending = false;
};

Temporaries& NamedTemporaries()
{
    static Temporaries temporaries;
    return temporaries;
}

// A short name of fixed length for a file in the making, whatever the target's name is.
std::string TemporaryName()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random{std::random_device{}()};
    std::string name = ".raw2bmp-XXXXXXXX";
    for (std::size_t i = name.size() - 8; i < name.size(); ++i) {
        name[i] = Letters[random() % (sizeof Letters - 1)];
    }
    return name;
}

// The folder and the name of `path`.
std::pair<std::string, std::string> Split(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Where `path` leads once symbolic links are followed: to an existing file, with its status,
// or to a name that does not exist (yet), with the reason.
struct Destination {
    std::string path;
    bool exists = false;
    struct stat status {};
    int error = 0;
};

Destination FollowLinks(std::string path)
{
    for (int links = 0; links <= MostLinks; ++links) {
        Destination destination{path};
        if (::lstat(path.c_str(), &destination.status) != 0) {
            destination.error = errno;
            return destination;
        }
        if (!S_ISLNK(destination.status.st_mode)) {
            destination.exists = true;
            return destination;
        }
        std::string target(std::size_t(destination.status.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || std::size_t(length) >= target.size()) {
            destination.error = length < 0 ? errno : EAGAIN;  // the link changed meanwhile
            return destination;
        }
        target.resize(std::size_t(length));
        path = target.starts_with('/') ? target : Split(path).first + '/' + target;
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

std::optional<FileKey> KeyOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        return FileKey{status.st_dev, status.st_ino, {}};
    }
    const Destination destination = FollowLinks(path);
    if (destination.exists || destination.error != ENOENT) {
        return std::nullopt;
    }
    const auto [folder, name] = Split(destination.path);
    if (::stat(folder.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileKey{status.st_dev, status.st_ino, name};
}

namespace {

// The descriptor that `path` stands for, when it names one of the process's own open
// descriptors: writing through it keeps its offset and its mode (appending, say), where opening
// the name again would start a file anew, or fail for a socket.
std::optional<int> DescriptorNamed(const std::string& path)
{
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(prefix)) {
            continue;
        }
        const std::string_view number = std::string_view(path).substr(std::strlen(prefix));
        if (number.empty() || number.size() > 9 ||
            !std::all_of(number.begin(), number.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        return std::stoi(std::string(number));
    }
    return std::nullopt;
}

// Reads the access ACL of `path` into `acl`, as the bytes of its extended attribute; empty
// when it has none, or its file system has no ACLs. Returns 0, or the errno of a failed read.
int ReadAccessAcl(const std::string& path, std::string& acl)
{
    static constexpr char Name[] = "system.posix_acl_access";
    acl.clear();
    for (;;) {
        const ssize_t size = ::getxattr(path.c_str(), Name, nullptr, 0);
        if (size < 0) {
            return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
        }
        acl.resize(std::size_t(size));
        const ssize_t got = ::getxattr(path.c_str(), Name, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(std::size_t(got));
            return 0;
        }
        if (errno != ERANGE) {  // ERANGE: it grew meanwhile, and is read again
            return errno;
        }
    }
}

}  // namespace

OutputFile::OutputFile(const std::string& path, std::string_view shownName, SyncToDisk sync)
    : shownName_(shownName), sync_(sync)
{
    if (const std::optional<int> fd = DescriptorNamed(path)) {
        OpenDescriptor(*fd);
        return;
    }
    // A FIFO or a device is opened by the name as given, which the kernel follows also where it
    // leads nowhere a folder could hold.
    struct stat given {};
    if (::stat(path.c_str(), &given) == 0 && (S_ISFIFO(given.st_mode) || S_ISCHR(given.st_mode))) {
        OpenInPlace(path, given);
        return;
    }
    const Destination destination = FollowLinks(path);
    std::tie(folder_, name_) = Split(destination.path);
    if (name_.empty()) {
        throw Failure(EISDIR);
    }
    if (!destination.exists) {
        if (destination.error != ENOENT) {
            throw Failure(destination.error);
        }
        OpenReplacement(nullptr, {});
        return;
    }
    const mode_t kind = destination.status.st_mode & S_IFMT;
    if (kind == S_IFDIR) {
        throw Failure(EISDIR);
    }
    if (kind != S_IFREG) {
        throw EFCreateError(shownName_, Reason("Not a regular file, FIFO or character device"));
    }
    // Checked on the name, as the system checks an open for writing: root may write anything.
    if (::access(destination.path.c_str(), W_OK) != 0) {
        throw Failure(errno);
    }
    OpenReplacement(&destination.status, destination.path);
}

EFCreateError OutputFile::Failure(int error) const
{
    return EFCreateError(shownName_, Reason::FromErrno(error));
}

void OutputFile::OpenInPlace(const std::string& path, const struct stat& existing)
{
    inPlace_ = true;
    // O_NONBLOCK refuses a FIFO without a reader at once (ENXIO); writes then wait as usual.
    file_ = FileHandle(Retried(
        [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat opened {};
    if (!file_ || ::fstat(file_.Get(), &opened) != 0) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
    if (opened.st_dev != existing.st_dev || opened.st_ino != existing.st_ino ||
        ::fcntl(file_.Get(), F_SETFL, ::fcntl(file_.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        throw EFCreateError(shownName_, Reason("The file changed while opened"));
    }
}

void OutputFile::OpenDescriptor(int fd)
{
    inPlace_ = true;
    // A copy of its own, which Commit() closes: the descriptor itself stays open.
    file_ = FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!file_) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
}

void OutputFile::OpenReplacement(const struct stat* existing, const std::string& existingPath)
{
    folderHandle_ = FileHandle(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderHandle_) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
    file_ = FileHandle(Retried([&] {
        return ::openat(folderHandle_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }));
    if (!file_) {
        // A file system without unnamed files says so in one of these ways; any other error is
        // one that a named file would meet too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw EFCreateError(shownName_, Reason::FromErrno(errno));
        }
        OpenNamedTemporary();
    }
    // The constructor's caller never gets an object to destroy: a temporary made here goes
    // here when what follows fails.
    try {
        if (existing != nullptr) {
            GiveAccessOf(*existing, existingPath);
        } else if (!temporaryName_.empty()) {
            // Created 0600, so that nobody else can open it before it has the bits it should
            // have; a new file gets those that an ordinary create would give it.
            SetMode(0666 & ~ProcessUmask);
        }
    } catch (...) {
        RemoveTemporary();
        throw;
    }
}

void OutputFile::SetMode(mode_t mode)
{
    if (::fchmod(file_.Get(), mode) == 0) {
        return;
    }
    // A file system that keeps no modes (FAT) refuses in one of these ways. The file then has
    // what that file system gives every file, which is accepted where it lets nobody else in
    // further than `mode` would.
    const int error = errno;
    struct stat current {};
    const bool noModes = error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
    if (!noModes || ::fstat(file_.Get(), &current) != 0 || (current.st_mode & 077 & ~mode) != 0) {
        throw EFCreateError(shownName_, Reason::FromErrno(error));
    }
}

void OutputFile::OpenNamedTemporary()
{
    Temporaries& temporaries = NamedTemporaries();
    const std::lock_guard hold(temporaries.lock);
    if (temporaries.ending) {
        throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
    }
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        const std::string name = TemporaryName();
        file_ = FileHandle(::openat(folderHandle_.Get(), name.c_str(),
                                    O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
        if (file_) {
            temporaryName_ = name;
            temporaries.paths.insert(folder_ + '/' + temporaryName_);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!file_) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
}

void OutputFile::GiveAccessOf(const struct stat& existing, const std::string& existingPath)
{
    // What the new file has already is not asked for again: on a file system that gives every
    // file one owner and one mode (FAT), the new file has them already, and asking fails.
    struct stat current {};
    if (::fstat(file_.Get(), &current) != 0) {
        throw Failure(errno);
    }
    // The owner first: changing it may clear permission bits. Only root may give a file to
    // another user; anyone else keeps at most the group, or the new file belongs to whoever
    // writes it, as any new file does.
    bool groupKept = true;
    if ((current.st_uid != existing.st_uid || current.st_gid != existing.st_gid) &&
        ::fchown(file_.Get(), existing.st_uid, existing.st_gid) != 0) {
        const int error = errno;
        // A file system that keeps no owners refuses so; the new file then has what it gives.
        const bool noOwners = error == ENOSYS || error == EOPNOTSUPP;
        if (!noOwners && (error != EPERM || ::geteuid() == 0)) {
            throw Failure(error);
        }
        groupKept = current.st_gid == existing.st_gid;
        if (!groupKept && !noOwners) {
            groupKept = ::fchown(file_.Get(), uid_t(-1), existing.st_gid) == 0;
            if (!groupKept && errno != EPERM) {
                throw Failure(errno);
            }
        }
    }
    mode_t mode = existing.st_mode & 0777;
    if (!groupKept) {
        // The file's group is now another one, whose members had only what others have.
        mode = (mode & ~mode_t(070)) | (mode & (mode << 3) & 070);
    }
    if ((current.st_mode & 07777) != mode) {
        SetMode(mode);
    }
    // The ACL's entries speak of the old file's owning group: kept only where the group is.
    if (!groupKept) {
        return;
    }
    std::string acl;
    if (const int error = ReadAccessAcl(existingPath, acl); error != 0) {
        throw Failure(error);
    }
    if (!acl.empty() &&
        ::fsetxattr(file_.Get(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        throw Failure(errno);
    }
}

OutputFile::~OutputFile()
{
    RemoveTemporary();
}

void OutputFile::RemoveTemporary()
{
    if (temporaryName_.empty()) {
        return;
    }
    Temporaries& temporaries = NamedTemporaries();
    const std::lock_guard hold(temporaries.lock);
    if (temporaries.paths.erase(folder_ + '/' + temporaryName_) > 0) {
        ::unlinkat(folderHandle_.Get(), temporaryName_.c_str(), 0);
    }
    temporaryName_.clear();
}

std::optional<FileKey> OutputFile::Replaced() const
{
    struct stat status {};
    if (inPlace_ ? ::fstat(file_.Get(), &status) != 0
                 : ::stat((folder_ + '/' + name_).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileKey{status.st_dev, status.st_ino, {}};
}

void OutputFile::CloseChecked()
{
    if (file_ && !file_.Close()) {
        throw EWriteError(Reason::FromErrno(errno));
    }
}

FileKey OutputFile::Commit(Replacing replacing)
{
    struct stat status {};
    if (sync_ == SyncToDisk::Yes && !inPlace_ && ::fsync(file_.Get()) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    if (::fstat(file_.Get(), &status) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    const FileKey key{status.st_dev, status.st_ino, {}};
    if (inPlace_) {
        CloseChecked();
        return key;
    }
    if (temporaryName_.empty()) {
        // An unnamed file. A target that does not exist yet is given its name at once, so that
        // a process killed now leaves no temporary; the file is closed then, and the name goes
        // again if the close reports that the last bytes were lost. A target that exists is
        // linked under a temporary name first, closed, and only then renamed over it.
        bool named = false;
        {
            Temporaries& temporaries = NamedTemporaries();
            const std::lock_guard hold(temporaries.lock);
            if (temporaries.ending) {
                throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
            }
            named = LinkAs(name_);
            if (!named && errno != EEXIST) {
                throw EFCreateError(shownName_, Reason::FromErrno(errno));
            }
            if (!named && replacing == Replacing::NoClobber) {
                throw EOutputExists(shownName_);
            }
            if (!named) {
                LinkUnderTemporaryName();
            }
        }
        if (named) {
            try {
                CloseChecked();
            } catch (const EWriteError&) {
                RemoveNameOf(status);
                throw;
            }
            return key;
        }
    }
    CloseChecked();
    RenameTemporary(replacing);
    return key;
}

void OutputFile::RenameTemporary(Replacing replacing)
{
    Temporaries& temporaries = NamedTemporaries();
    const std::lock_guard hold(temporaries.lock);
    if (temporaries.ending) {
        throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
    }
    const int folder = folderHandle_.Get();
    const char* from = temporaryName_.c_str();
    const char* to = name_.c_str();
    int renamed = 0;
    if (replacing == Replacing::Allowed) {
        renamed = ::renameat(folder, from, folder, to);
    } else {
        renamed = ::renameat2(folder, from, folder, to, RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot rename so: a second link stops at an existing name
            // too; where there are no links either (FAT), the name is checked just before.
            struct stat there {};
            if (::linkat(folder, from, folder, to, 0) == 0) {
                renamed = ::unlinkat(folder, from, 0);
            } else if (errno == EEXIST || ::fstatat(folder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
                renamed = -1;
            } else {
                renamed = ::renameat(folder, from, folder, to);
            }
        }
        if (renamed != 0 && errno == EEXIST) {
            throw EOutputExists(shownName_);
        }
    }
    if (renamed != 0) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
    temporaries.paths.erase(folder_ + '/' + temporaryName_);
    temporaryName_.clear();
}

void OutputFile::RemoveNameOf(const struct stat& file) const
{
    struct stat named {};
    if (::fstatat(folderHandle_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == file.st_dev && named.st_ino == file.st_ino) {
        ::unlinkat(folderHandle_.Get(), name_.c_str(), 0);
    }
}

bool OutputFile::LinkAs(const std::string& name) const
{
    // Linking through /proc needs no privilege, unlike linking the descriptor itself
    // (AT_EMPTY_PATH), which is the way left without /proc.
    return ::linkat(AT_FDCWD, ProcessPathOf(file_.Get()).data(), folderHandle_.Get(), name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0 ||
           (errno == ENOENT &&
            ::linkat(file_.Get(), "", folderHandle_.Get(), name.c_str(), AT_EMPTY_PATH) == 0);
}

void OutputFile::LinkUnderTemporaryName()
{
    Temporaries& temporaries = NamedTemporaries();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName();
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

bool FolderIgnoresCase(const std::string& folder)
{
    // A name of small letters, looked up in capitals: found only where the folder ignores case,
    // whatever the file system calls itself (FAT, exFAT, FUSE, an ext4 folder that folds case).
    const FileHandle folderHandle(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderHandle) {
        return false;
    }
    Temporaries& temporaries = NamedTemporaries();
    const std::lock_guard hold(temporaries.lock);
    if (temporaries.ending) {
        return false;
    }
    const std::string name = TemporaryName();
    if (!FileHandle(::openat(folderHandle.Get(), name.c_str(),
                             O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600))) {
        return false;  // nothing can be written there, and so nothing overwritten
    }
    struct stat status {};
    const bool ignores =
        ::fstatat(folderHandle.Get(), AsciiUpper(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    ::unlinkat(folderHandle.Get(), name.c_str(), 0);
    return ignores;
}

void RemoveTemporariesForGood()
{
    Temporaries& temporaries = NamedTemporaries();
    // Held for good, never released: until the process has ended, every other thread that
    // would make, put in place or give up a temporary waits here, so that none can end the
    // process first by finishing (or failing) the file it writes.
    temporaries.lock.lock();
    temporaries.ending = true;
    for (const std::string& path : temporaries.paths) {
        ::unlink(path.c_str());
    }
    temporaries.paths.clear();
}
