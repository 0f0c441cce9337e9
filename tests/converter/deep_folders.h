#pragma once

// Folders nested deeper than the longest path the system takes, made, opened and removed
// through the descriptors of their folders, one name at a time (no path reaches them).

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/file_handle.h"

namespace fixtures {

// "/aaa…/bbb…/…": `levels` folders, each named by 200 bytes of one letter, a, b, c and on.
inline std::string DeepBelow(int levels)
{
    std::string below;
    for (int level = 0; level < levels; ++level) {
        below += '/' + std::string(200, char('a' + level));
    }
    return below;
}

// Opens the folder `path` (relative, of any length) in the folder `at`, making the folders on
// its way where `make` says so.
inline FileHandle OpenDeepFolder(int at, const std::string& path, bool make = false)
{
    FileHandle folder(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    for (std::size_t begin = 0; begin <= path.size() && folder;) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty()) {
            continue;
        }
        if (make) {
            ::mkdirat(folder.Get(), name.c_str(), 0777);
        }
        folder =
            FileHandle(::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
}

// Removes `name` in the folder `at`, with all that it holds. True when it is gone.
inline bool RemoveDeep(int at, const std::string& name)
{
    const FileHandle folder(
        ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        return ::unlinkat(at, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        ::fdopendir(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0)), &::closedir);
    while (const dirent* entry = listing ? ::readdir(listing.get()) : nullptr) {
        const std::string inner = entry->d_name;
        if (inner != "." && inner != "..") {
            names.push_back(inner);
        }
    }
    bool removed = true;
    for (const std::string& inner : names) {
        removed = RemoveDeep(folder.Get(), inner) && removed;
    }
    return ::unlinkat(at, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

// The folder `name` in `root` (a path the system takes), removed with all it holds when the
// object goes, however deep it is.
class RemovedWhenDone {
public:
    RemovedWhenDone(const std::string& root, const std::string& name) : root_(root), name_(name) {}
    ~RemovedWhenDone()
    {
        const FileHandle root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(root && RemoveDeep(root.Get(), name_)) << "left behind: " << name_;
    }
    RemovedWhenDone(const RemovedWhenDone&) = delete;
    RemovedWhenDone& operator=(const RemovedWhenDone&) = delete;

private:
    std::string root_;
    std::string name_;
};

}  // namespace fixtures
