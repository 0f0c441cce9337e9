#include "core/file_access.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_handle.h"

namespace {

// The process's file mode creation mask. Reading it means setting it, so it is read once, before
// main and any thread: a worker that sets it for a moment would give another's file wrong bits.
const mode_t ProcessUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

constexpr char AccessAclName[] = "system.posix_acl_access";

// Reads the access ACL of `path` into `acl`, as the bytes of its extended attribute; empty
// when it has none, or its file system has no ACLs. Returns 0, or the errno of a failed read.
int ReadAccessAcl(const std::string& path, std::string& acl)
{
    acl.clear();
    for (;;) {
        const ssize_t size =
            RetriedOnInterrupt([&] { return ::getxattr(path.c_str(), AccessAclName, nullptr, 0); });
        if (size < 0) {
            return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
        }
        acl.resize(std::size_t(size));
        const ssize_t got = RetriedOnInterrupt(
            [&] { return ::getxattr(path.c_str(), AccessAclName, acl.data(), acl.size()); });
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

mode_t NewFileMode()
{
    return 0666 & ~ProcessUmask;
}

int SetMode(int fd, mode_t mode)
{
    if (RetriedOnInterrupt([&] { return ::fchmod(fd, mode); }) == 0) {
        return 0;
    }
    // A file system that keeps no modes (FAT) refuses in one of these ways. The file then has
    // what that file system gives every file, which is accepted where it lets nobody else in
    // further than `mode` would.
    const int error = errno;
    struct stat current {};
    const bool noModes = error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
    if (!noModes || RetriedOnInterrupt([&] { return ::fstat(fd, &current); }) != 0 ||
        (current.st_mode & 077 & ~mode) != 0) {
        return error;
    }
    return 0;
}

int GiveAccessOf(int fd, const struct stat& existingStatus, const std::string& existing)
{
    // What the new file has already is not asked for again: on a file system that gives every
    // file one owner and one mode (FAT), the new file has them already, and asking fails.
    struct stat current {};
    if (RetriedOnInterrupt([&] { return ::fstat(fd, &current); }) != 0) {
        return errno;
    }
    // The owner first: changing it may clear permission bits. Only root may give a file to
    // another user; anyone else keeps at most the group, or the new file belongs to whoever
    // writes it, as any new file does.
    bool groupKept = true;
    if ((current.st_uid != existingStatus.st_uid || current.st_gid != existingStatus.st_gid) &&
        RetriedOnInterrupt(
            [&] { return ::fchown(fd, existingStatus.st_uid, existingStatus.st_gid); }) != 0) {
        const int error = errno;
        // A file system that keeps no owners refuses so; the new file then has what it gives.
        const bool noOwners = error == ENOSYS || error == EOPNOTSUPP;
        if (!noOwners && (error != EPERM || ::geteuid() == 0)) {
            return error;
        }
        groupKept = current.st_gid == existingStatus.st_gid;
        if (!groupKept && !noOwners) {
            groupKept = RetriedOnInterrupt(
                            [&] { return ::fchown(fd, uid_t(-1), existingStatus.st_gid); }) == 0;
            if (!groupKept && errno != EPERM) {
                return errno;
            }
        }
    }
    mode_t mode = existingStatus.st_mode & 0777;
    if (!groupKept) {
        // The file's group is now another one, whose members had only what others have.
        mode = (mode & ~mode_t(070)) | (mode & (mode << 3) & 070);
    }
    if ((current.st_mode & 07777) != mode) {
        if (const int error = SetMode(fd, mode); error != 0) {
            return error;
        }
    }
    // The ACL's entries speak of the old file's owning group: kept only where the group is.
    if (!groupKept) {
        return 0;
    }
    std::string acl;
    if (const int error = ReadAccessAcl(existing, acl); error != 0) {
        return error;
    }
    if (!acl.empty() && RetriedOnInterrupt([&] {
                            return ::fsetxattr(fd, AccessAclName, acl.data(), acl.size(), 0);
                        }) != 0) {
        return errno;
    }
    return 0;
}
