#pragma once

// Folders nested deeper than the longest path the system takes, made, opened and removed
// through the descriptors of their folders, one name at a time (QDir cannot reach them).

#include <QByteArray>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/file_handle.h"

namespace fixtures {

// "/aaa…/bbb…/…": `levels` folders, each named by 200 bytes of one letter, a, b, c and on.
inline QByteArray DeepBelow(int levels)
{
    QByteArray below;
    for (int level = 0; level < levels; ++level) {
        below += '/' + QByteArray(200, char('a' + level));
    }
    return below;
}

// Opens the folder `path` (relative, of any length) in the folder `at`, making the folders on
// its way where `make` says so.
inline FileHandle OpenDeepFolder(int at, const QByteArray& path, bool make = false)
{
    FileHandle folder(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    for (const QByteArray& name : path.split('/')) {
        if (name.isEmpty() || !folder) {
            continue;
        }
        if (make) {
            ::mkdirat(folder.Get(), name.constData(), 0777);
        }
        folder = FileHandle(
            ::openat(folder.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
}

// Removes `name` in the folder `at`, with all that it holds. True when it is gone.
inline bool RemoveDeep(int at, const QByteArray& name)
{
    const FileHandle folder(
        ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        return ::unlinkat(at, name.constData(), 0) == 0 || errno == ENOENT;
    }
    std::vector<QByteArray> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        ::fdopendir(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0)), &::closedir);
    while (const dirent* entry = listing ? ::readdir(listing.get()) : nullptr) {
        if (QByteArray(entry->d_name) != "." && QByteArray(entry->d_name) != "..") {
            names.push_back(entry->d_name);
        }
    }
    bool removed = true;
    for (const QByteArray& inner : names) {
        removed = RemoveDeep(folder.Get(), inner) && removed;
    }
    return ::unlinkat(at, name.constData(), AT_REMOVEDIR) == 0 && removed;
}

// The folder `name` in `root` (a path QDir can reach), removed with all it holds when the
// object goes, however deep it is.
class RemovedWhenDone {
public:
    RemovedWhenDone(const QByteArray& root, const QByteArray& name) : root_(root), name_(name) {}
    ~RemovedWhenDone()
    {
        const FileHandle root(::open(root_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(root && RemoveDeep(root.Get(), name_)) << "left behind: " << name_.data();
    }
    RemovedWhenDone(const RemovedWhenDone&) = delete;
    RemovedWhenDone& operator=(const RemovedWhenDone&) = delete;

private:
    QByteArray root_;
    QByteArray name_;
};

}  // namespace fixtures
