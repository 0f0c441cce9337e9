#include "converter/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "converter/names.h"
#include "core/exceptions.h"
#include "core/file_handle.h"

namespace converter {

namespace {

// True when the system takes `folder` followed by a slash and a name of any legal length: every
// name that is made or opened in a folder, its temporary files' included, is one of those.
bool HasRoomForAName(const std::string& folder)
{
    return folder.size() + 1 + NAME_MAX < std::size_t(PATH_MAX);
}

// The path that reaches `name` in the folder `folder` leads to. A folder whose path leaves no
// room for a name is reached through a descriptor of its own instead, which `openFolder` gives,
// and `folder` goes through it from then on. Empty, with errno set, when there is no such
// descriptor to be had.
template <class OpenFolder>
std::optional<ReachablePath> PathIn(std::optional<ReachablePath>& folder, const std::string& name,
                                    OpenFolder openFolder)
{
    if (!folder || !HasRoomForAName(folder->path)) {
        FileHandle handle = openFolder();
        if (!handle) {
            return std::nullopt;
        }
        auto held = std::make_shared<const FileHandle>(std::move(handle));
        folder = ReachablePath{ProcessPathOf(held->Get()).data(), std::move(held)};
    }
    return ReachablePath{folder->path + '/' + name, folder->folder};
}

// The most folders below the folder given that a walk goes down: far more than any camera's card
// holds (three or four), and few enough descriptors open at once, one a folder down the path.
constexpr std::size_t MostFolderDepth = 256;

// What a folder's descriptor is opened with: enough to list it and to look at what it holds.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The names in the folder open as `folder`, but "." and "..", in byte order, as far as they
// could be read. Returns the errno of a listing that failed, or 0.
int ReadNames(int folder, std::vector<std::string>& names)
{
    // The listing gets a descriptor of its own, which closedir closes.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) {
        return errno;
    }
    // fdopendir looks at the descriptor first (fstat), which a signal may interrupt.
    DIR* opened = nullptr;
    do {
        opened = ::fdopendir(listing);
    } while (opened == nullptr && errno == EINTR);
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(opened, &::closedir);
    if (!stream) {
        const int error = errno;
        ::close(listing);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr && errno == EINTR) {
            continue;  // the listing stays where it was: the next call asks for the same names
        }
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return error;
}

class Walk {
public:
    explicit Walk(const std::string& top) : top_(top) {}

    FoundFiles Run()
    {
        FileHandle handle(RetriedOnInterrupt(
            [&] { return ::open(top_.empty() ? "/" : top_.c_str(), FolderFlags); }));
        if (!handle) {
            Fail("Cannot open folder ", errno);
            return std::move(found_);
        }
        // A stack of the folders down to the one being read, rather than a call for each: a
        // tree as deep as MostFolderDepth takes no more stack than a flat one.
        std::vector<Folder> path;
        path.push_back(Open(std::move(handle), ReachablePath{top_, {}}));
        while (!path.empty()) {
            Folder& folder = path.back();
            if (folder.next == folder.names.size()) {
                const std::size_t nameLength = folder.nameLength;
                path.pop_back();
                below_.resize(below_.size() - (path.empty() ? 0 : nameLength + 1));
                continue;
            }
            if (!folder.handle && !Reopen(folder)) {
                folder.next = folder.names.size();
                continue;
            }
            const std::string& name = folder.names[folder.next++];
            const std::size_t folderEnd = below_.size();
            below_ += '/';
            below_ += name;
            if (std::optional<Folder> inner = Look(folder, name, path.size())) {
                // A folder that its path reaches lets its descriptor go while the walk is below
                // it: a folder that holds itself, however deep, keeps few open.
                if (path.size() > 1 && folder.reach && HasRoomForAName(folder.reach->path)) {
                    folder.handle = FileHandle();
                }
                path.push_back(std::move(*inner));
                continue;  // what continues the path stays, until the folder has been read
            }
            below_.resize(folderEnd);
        }
        return std::move(found_);
    }

private:
    struct Folder {
        FileHandle handle;  // none while the walk is below it, where its path reaches it
        // Which folder it is, so that a folder opened again by its path is known to be the same.
        dev_t device = 0;
        ino_t inode = 0;
        // Its names, and the next one to look at.
        std::vector<std::string> names;
        std::size_t next = 0;
        // The length of its own name, which ends the path below the top while it is read.
        std::size_t nameLength = 0;
        // Known once a path has room for it, or once the folder has been given one of its own.
        std::optional<ReachablePath> reach;
    };

    // The line "TEXT PATH. (REASON)" of the entry at the path below the top, which failed with
    // `reason`.
    void Fail(std::string_view text, const Reason& reason)
    {
        // The root folder, whose prefix is empty, is shown as "/".
        const std::string path = top_.empty() && below_.empty() ? "/" : top_ + below_;
        found_.failures.push_back(std::string(text) + ShownName(path) + ". (" + reason.Text() +
                                  ")");
    }
    void Fail(std::string_view text, int error) { Fail(text, Reason::FromErrno(error)); }

    // The folder open as `handle`, at the path below the top, with its names read.
    Folder Open(FileHandle handle, std::optional<ReachablePath> reach)
    {
        Folder folder;
        folder.handle = std::move(handle);
        folder.reach = std::move(reach);
        struct stat status {};
        if (RetriedOnInterrupt([&] { return ::fstat(folder.handle.Get(), &status); }) != 0) {
            Fail("Cannot read folder ", errno);
            return folder;
        }
        folder.device = status.st_dev;
        folder.inode = status.st_ino;
        if (const int error = ReadNames(folder.handle.Get(), folder.names); error != 0) {
            Fail("Cannot read folder ", error);
        }
        return folder;
    }

    // Opens `folder` again by its path, once the walk is back from below it. False, with its
    // line, when that fails or finds another folder there.
    bool Reopen(Folder& folder)
    {
        FileHandle handle(RetriedOnInterrupt(
            [&] { return ::open(folder.reach->path.c_str(), FolderFlags | O_NOFOLLOW); }));
        struct stat status {};
        if (!handle || RetriedOnInterrupt([&] { return ::fstat(handle.Get(), &status); }) != 0) {
            Fail("Cannot read folder ", errno);
            return false;
        }
        if (status.st_dev != folder.device || status.st_ino != folder.inode) {
            Fail("Cannot read folder ", Reason("it was replaced while it was read"));
            return false;
        }
        folder.handle = std::move(handle);
        return true;
    }

    // Looks at `name` in `folder`, `depth` folders below the top, at the path below the top:
    // an ORF file is found; a folder is opened and returned to be read, unless it lies deeper
    // than any real card's folders go, which would mean a folder that holds itself.
    std::optional<Folder> Look(Folder& folder, const std::string& name, std::size_t depth)
    {
        struct stat status {};
        if (RetriedOnInterrupt([&] {
                return ::fstatat(folder.handle.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
            }) != 0) {
            if (const int error = errno; error != ENOENT) {
                Fail("Cannot access ", error);
            }
            return std::nullopt;
        }
        if (S_ISDIR(status.st_mode)) {
            if (depth > MostFolderDepth) {
                Fail("Cannot read folder ",
                     Reason("more than " + std::to_string(MostFolderDepth) +
                            " folders deep, as a folder that holds itself would be"));
                return std::nullopt;
            }
            FileHandle handle(RetriedOnInterrupt([&] {
                return ::openat(folder.handle.Get(), name.c_str(), FolderFlags | O_NOFOLLOW);
            }));
            if (!handle) {
                Fail("Cannot open folder ", errno);
                return std::nullopt;
            }
            // A folder whose path has no room for a name gets its own when it is needed.
            std::optional<ReachablePath> reach;
            if (folder.reach && HasRoomForAName(folder.reach->path)) {
                reach = ReachablePath{folder.reach->path + '/' + name, folder.reach->folder};
            }
            Folder inner = Open(std::move(handle), std::move(reach));
            inner.nameLength = name.size();
            return inner;
        }
        if (HasOrfExtension(name) && IsMetadataCompanion(name)) {
            found_.leftOut.push_back(below_);
        } else if (HasOrfExtension(name)) {
            const auto ownDescriptor = [&] {
                return FileHandle(::fcntl(folder.handle.Get(), F_DUPFD_CLOEXEC, 0));
            };
            if (std::optional<ReachablePath> reach = PathIn(folder.reach, name, ownDescriptor)) {
                found_.files.push_back({below_, std::move(*reach)});
            } else {
                Fail("Cannot access ", errno);
            }
        }
        return std::nullopt;
    }

    const std::string top_;
    // The path below the top of the entry being looked at, kept once for the whole walk.
    std::string below_;
    FoundFiles found_;
};

// Opens the folder at `path` ("" for the root folder) for use as a starting point only.
FileHandle FolderAt(const std::string& path)
{
    return FileHandle(RetriedOnInterrupt([&] {
        return ::open(path.empty() ? "/" : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }));
}

// The path to `name` in the folder that `folder` reaches, which was made. A folder that could not
// be made cannot be opened either: the path then goes through it all the same, and using it
// fails.
ReachablePath PathInMade(std::optional<ReachablePath>& folder, const std::string& name)
{
    return PathIn(folder, name, [&] { return FolderAt(folder->path); })
        .value_or(ReachablePath{folder->path + '/' + name, folder->folder});
}

}  // namespace

bool IsMetadataCompanion(std::string_view name)
{
    return name.starts_with("._");
}

std::string FolderPrefix(std::string_view folder)
{
    while (folder.ends_with('/')) {
        folder.remove_suffix(1);
    }
    return std::string(folder);
}

FoundFiles OrfFilesUnder(const std::string& top)
{
    return Walk(top).Run();
}

namespace {

// The folder of `below` and its name in it: "/100CARD" and "P0002.bmp" for "/100CARD/P0002.bmp".
std::pair<std::string, std::string> SplitBelow(const std::string& below)
{
    const std::size_t slash = below.rfind('/');
    if (slash == std::string::npos) {
        return {{}, below};
    }
    return {below.substr(0, slash), below.substr(slash + 1)};
}

}  // namespace

MirroredFolders::MirroredFolders(const std::string& top) : top_(top)
{
    made_.emplace(std::string(), ReachablePath{top, {}});
}

std::string MirroredFolders::WhyNotMade(const std::string& below) const
{
    for (const auto& [folder, error] : notMade_) {
        if (below.starts_with(folder + '/')) {
            return "Cannot create folder " + ShownName(top_ + folder) + ". (" +
                   Reason::FromErrno(error).Text() + ")";
        }
    }
    return {};
}

ReachablePath MirroredFolders::PathTo(const std::string& below)
{
    const auto [folder, name] = SplitBelow(below);
    return PathInMade(Made(folder), name);
}

std::optional<ReachablePath>& MirroredFolders::Made(const std::string& below)
{
    if (const auto found = made_.find(below); found != made_.end()) {
        return found->second;
    }
    const auto [folder, folderName] = SplitBelow(below);
    const std::string& name = folderName;  // a name that a lambda may capture
    std::optional<ReachablePath>& outer = Made(folder);
    ReachablePath inner = PathInMade(outer, name);
    // A folder that cannot be made is told with its own reason, rather than left to fail the
    // files in it with "No such file or directory".
    if (const FileHandle at = FolderAt(outer->path)) {
        if (RetriedOnInterrupt([&] { return ::mkdirat(at.Get(), name.c_str(), 0777); }) != 0 &&
            errno != EEXIST && WhyNotMade(below + '/').empty()) {
            notMade_.emplace(below, errno);
        }
    } else if (WhyNotMade(below + '/').empty()) {
        notMade_.emplace(below, errno);
    }
    return made_.emplace(below, std::move(inner)).first->second;
}

}  // namespace converter
