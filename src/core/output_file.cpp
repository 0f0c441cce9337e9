#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_access.h"
#include "core/file_handle.h"

OutputFile::OutputFile(const OutputTarget& target, std::string_view shownName, SyncToDisk sync)
    : shownName_(shownName), sync_(sync)
{
    using Kind = OutputTarget::Kind;
    switch (target.kind) {
    case Kind::Descriptor:
        OpenDescriptor(target.descriptor);
        return;
    case Kind::InPlace:
        OpenInPlace(target.path, target.status);
        return;
    case Kind::Refused:
        if (target.error == 0) {
            throw EFCreateError(shownName_, Reason("Not a regular file, FIFO or character device"));
        }
        throw Failure(target.error);
    case Kind::Missing:
        folder_ = target.folder;
        name_ = target.name;
        OpenReplacement(nullptr, {});
        return;
    case Kind::Regular:
        folder_ = target.folder;
        name_ = target.name;
        // Checked on the name, as the system checks an open for writing: root may write
        // anything.
        if (::access(target.followed.c_str(), W_OK) != 0) {
            throw Failure(errno);
        }
        OpenReplacement(&target.status, target.followed);
        return;
    }
}

EFCreateError OutputFile::Failure(int error) const
{
    return EFCreateError(shownName_, Reason::FromErrno(error));
}

void OutputFile::OpenInPlace(const std::string& path, const struct stat& existing)
{
    inPlace_ = true;
    // O_NONBLOCK refuses a FIFO without a reader at once (ENXIO); writes then wait as usual.
    file_ = FileHandle(RetriedOnInterrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat opened {};
    if (!file_ || RetriedOnInterrupt([&] { return ::fstat(file_.Get(), &opened); }) != 0) {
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
    folderHandle_ = FileHandle(RetriedOnInterrupt(
        [&] { return ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folderHandle_) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
    file_ = FileHandle(RetriedOnInterrupt([&] {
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
        int error = 0;
        if (existing != nullptr) {
            error = GiveAccessOf(file_.Get(), *existing, existingPath);
        } else if (!temporaryName_.empty()) {
            // Created 0600, so that nobody else can open it before it has the bits it should
            // have; a new file gets those that an ordinary create would give it.
            error = SetMode(file_.Get(), NewFileMode());
        }
        if (error != 0) {
            throw Failure(error);
        }
    } catch (...) {
        RemoveTemporary();
        throw;
    }
}

void OutputFile::OpenNamedTemporary()
{
    TemporaryRegistry::Hold hold(ProcessTemporaries());
    if (hold.Ending()) {
        throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
    }
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        const std::string name = TemporaryName();
        file_ = FileHandle(RetriedOnInterrupt([&] {
            return ::openat(folderHandle_.Get(), name.c_str(),
                            O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        }));
        if (file_) {
            temporaryName_ = name;
            hold.Add(folder_ + '/' + temporaryName_);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!file_) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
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
    TemporaryRegistry::Hold hold(ProcessTemporaries());
    if (hold.Forget(folder_ + '/' + temporaryName_)) {
        RetriedOnInterrupt(
            [&] { return ::unlinkat(folderHandle_.Get(), temporaryName_.c_str(), 0); });
    }
    temporaryName_.clear();
}

void OutputFile::TellOfReplaced(const BeforeReplacing& beforeReplacing) const
{
    // Followed as the rename's target is not: a link there stands for the file it names.
    struct stat status {};
    if (!beforeReplacing) {
        return;
    }
    if (RetriedOnInterrupt(
            [&] { return ::fstatat(folderHandle_.Get(), name_.c_str(), &status, 0); }) == 0) {
        beforeReplacing(KeyOf(status));
    } else if (errno != ENOENT) {
        // A file that is there but cannot be looked at might be one the caller keeps.
        throw Failure(errno);
    }
}

void OutputFile::CloseChecked()
{
    if (file_ && !file_.Close()) {
        throw EWriteError(Reason::FromErrno(errno));
    }
}

FileKey OutputFile::Commit(const BeforeReplacing& beforeReplacing)
{
    return *CommitAs(/*replace=*/true, beforeReplacing);
}

std::optional<FileKey> OutputFile::CommitUnlessTaken(const BeforeReplacing& beforeReplacing)
{
    return CommitAs(/*replace=*/false, beforeReplacing);
}

std::optional<FileKey> OutputFile::CommitAs(bool replace, const BeforeReplacing& beforeReplacing)
{
    struct stat status {};
    if (sync_ == SyncToDisk::Yes && !inPlace_ &&
        RetriedOnInterrupt([&] { return ::fsync(file_.Get()); }) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    if (RetriedOnInterrupt([&] { return ::fstat(file_.Get(), &status); }) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    const FileKey key = KeyOf(status);
    if (inPlace_) {
        if (beforeReplacing) {
            beforeReplacing(key);
        }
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
            TemporaryRegistry::Hold hold(ProcessTemporaries());
            if (hold.Ending()) {
                throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
            }
            named = LinkAs(name_);
            if (!named && errno != EEXIST) {
                throw EFCreateError(shownName_, Reason::FromErrno(errno));
            }
            if (!named) {
                TellOfReplaced(beforeReplacing);
                if (!replace) {
                    return std::nullopt;
                }
                LinkUnderTemporaryName(hold);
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
    } else {
        TellOfReplaced(beforeReplacing);
    }
    CloseChecked();
    if (!RenameTemporary(replace)) {
        return std::nullopt;
    }
    return key;
}

bool OutputFile::RenameTemporary(bool replace)
{
    TemporaryRegistry::Hold hold(ProcessTemporaries());
    if (hold.Ending()) {
        throw EFCreateError(shownName_, Reason::FromErrno(EINTR));
    }
    const int folder = folderHandle_.Get();
    const char* from = temporaryName_.c_str();
    const char* to = name_.c_str();
    int renamed = 0;
    if (replace) {
        renamed = RetriedOnInterrupt([&] { return ::renameat(folder, from, folder, to); });
    } else {
        renamed = RetriedOnInterrupt(
            [&] { return ::renameat2(folder, from, folder, to, RENAME_NOREPLACE); });
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot rename so: a second link stops at an existing name
            // too; where there are no links either (FAT), the name is checked just before.
            struct stat there {};
            if (RetriedOnInterrupt([&] { return ::linkat(folder, from, folder, to, 0); }) == 0) {
                renamed = RetriedOnInterrupt([&] { return ::unlinkat(folder, from, 0); });
            } else if (errno == EEXIST || RetriedOnInterrupt([&] {
                                              return ::fstatat(folder, to, &there,
                                                               AT_SYMLINK_NOFOLLOW);
                                          }) == 0) {
                errno = EEXIST;
                renamed = -1;
            } else {
                renamed = RetriedOnInterrupt([&] { return ::renameat(folder, from, folder, to); });
            }
        }
        if (renamed != 0 && errno == EEXIST) {
            return false;
        }
    }
    if (renamed != 0) {
        throw EFCreateError(shownName_, Reason::FromErrno(errno));
    }
    hold.Forget(folder_ + '/' + temporaryName_);
    temporaryName_.clear();
    return true;
}

void OutputFile::RemoveNameOf(const struct stat& file) const
{
    struct stat named {};
    if (RetriedOnInterrupt([&] {
            return ::fstatat(folderHandle_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW);
        }) == 0 &&
        named.st_dev == file.st_dev && named.st_ino == file.st_ino) {
        RetriedOnInterrupt([&] { return ::unlinkat(folderHandle_.Get(), name_.c_str(), 0); });
    }
}

bool OutputFile::LinkAs(const std::string& name) const
{
    // Linking through /proc needs no privilege, unlike linking the descriptor itself
    // (AT_EMPTY_PATH), which is the way left without /proc.
    return RetriedOnInterrupt([&] {
               return ::linkat(AT_FDCWD, ProcessPathOf(file_.Get()).data(), folderHandle_.Get(),
                               name.c_str(), AT_SYMLINK_FOLLOW);
           }) == 0 ||
           (errno == ENOENT && RetriedOnInterrupt([&] {
                                   return ::linkat(file_.Get(), "", folderHandle_.Get(),
                                                   name.c_str(), AT_EMPTY_PATH);
                               }) == 0);
}

void OutputFile::LinkUnderTemporaryName(TemporaryRegistry::Hold& hold)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName();
        if (LinkAs(name)) {
            temporaryName_ = name;
            hold.Add(folder_ + '/' + name);
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw EFCreateError(shownName_, Reason::FromErrno(errno));
}
