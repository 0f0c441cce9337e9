#include "core/output_target.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/file_handle.h"

namespace {

// The most symbolic links followed from a name to its file, as the kernel allows.
constexpr int MostLinks = 40;

// The folder and the name of `path`.
std::pair<std::string, std::string> Split(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// What a look at a name found: its status, or the reason there is none.
struct Look {
    bool found = false;
    struct stat status {};
    int error = 0;
};

Look LookAt(const std::string& path, bool followLinks)
{
    Look look;
    look.found =
        (followLinks
             ? RetriedOnInterrupt([&] { return ::stat(path.c_str(), &look.status); })
             : RetriedOnInterrupt([&] { return ::lstat(path.c_str(), &look.status); })) == 0;
    look.error = look.found ? 0 : errno;
    return look;
}

// Where `path` leads once symbolic links are followed: to an existing file, with its status,
// or to a name that does not exist (yet), with the reason.
struct Destination {
    std::string path;
    bool exists = false;
    struct stat status {};
    int error = 0;
};

// Follows the links from `path`, whose own lstat() found `first`.
Destination FollowLinks(std::string path, Look look)
{
    for (int links = 0; links <= MostLinks; ++links) {
        if (links > 0) {
            look = LookAt(path, /*followLinks=*/false);
        }
        Destination destination{path, look.found, look.status, look.error};
        if (!look.found || !S_ISLNK(look.status.st_mode)) {
            return destination;
        }
        destination.exists = false;
        std::string target(std::size_t(look.status.st_size) + 1, '\0');
        const ssize_t length = RetriedOnInterrupt(
            [&] { return ::readlink(path.c_str(), target.data(), target.size()); });
        if (length < 0 || std::size_t(length) >= target.size()) {
            destination.error = length < 0 ? errno : EAGAIN;  // the link changed meanwhile
            return destination;
        }
        target.resize(std::size_t(length));
        path = target.starts_with('/') ? target : Split(path).first + '/' + target;
    }
    return {path, false, {}, ELOOP};
}

std::optional<FileKey> KeyOfFolder(const std::string& folder)
{
    const Look look = LookAt(folder, /*followLinks=*/true);
    return look.found ? std::optional(KeyOf(look.status)) : std::nullopt;
}

// The key of a name that does not exist, by its folder's: none unless only the name is missing.
std::optional<FileKey> KeyOfMissing(const Destination& destination)
{
    if (destination.exists || destination.error != ENOENT) {
        return std::nullopt;
    }
    const auto [folder, name] = Split(destination.path);
    std::optional<FileKey> key = KeyOfFolder(folder);
    if (key) {
        key->name = name;
    }
    return key;
}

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

}  // namespace

std::optional<FileKey> KeyOf(const std::string& path)
{
    const Look given = LookAt(path, /*followLinks=*/true);
    if (given.found) {
        return KeyOf(given.status);
    }
    return KeyOfMissing(FollowLinks(path, LookAt(path, /*followLinks=*/false)));
}

OutputTarget ResolveOutput(const std::string& path)
{
    using Kind = OutputTarget::Kind;
    OutputTarget target;
    target.path = path;
    // The name itself first: only a symbolic link needs a second look to find its file.
    const Look first = LookAt(path, /*followLinks=*/false);
    target.nameTaken = first.found;
    const Look given =
        first.found && S_ISLNK(first.status.st_mode) ? LookAt(path, /*followLinks=*/true) : first;
    if (given.found) {
        target.key = KeyOf(given.status);
    }
    const std::optional<int> descriptor = DescriptorNamed(path);
    // A FIFO or a device is opened by the name as given, which the kernel follows also where it
    // leads nowhere a folder could hold.
    if (descriptor ||
        (given.found && (S_ISFIFO(given.status.st_mode) || S_ISCHR(given.status.st_mode)))) {
        target.kind = descriptor ? Kind::Descriptor : Kind::InPlace;
        target.descriptor = descriptor.value_or(-1);
        target.status = given.status;
        std::tie(target.folder, target.name) = Split(path);
        if (!given.found) {
            target.key = KeyOfMissing(FollowLinks(path, first));
        }
        target.folderKey = KeyOfFolder(target.folder);
        return target;
    }
    const Destination destination = FollowLinks(path, first);
    target.followed = destination.path;
    std::tie(target.folder, target.name) = Split(destination.path);
    const Look folder = LookAt(target.folder, /*followLinks=*/true);
    if (folder.found) {
        target.folderKey = KeyOf(folder.status);
    }
    if (!given.found && !destination.exists && destination.error == ENOENT && target.folderKey) {
        target.key = FileKey{target.folderKey->device, target.folderKey->inode, target.name};
    }
    const mode_t kind = destination.status.st_mode & S_IFMT;
    if (!folder.found && folder.error != ENOENT) {
        // A folder that cannot be looked at is no place to write: the checks go by what it is.
        target.error = folder.error;
    } else if (target.name.empty() || (destination.exists && kind == S_IFDIR)) {
        target.error = EISDIR;
    } else if (!destination.exists) {
        target.error = destination.error == ENOENT ? 0 : destination.error;
        target.kind = destination.error == ENOENT ? Kind::Missing : Kind::Refused;
    } else if (kind == S_IFREG) {
        target.kind = Kind::Regular;
        target.status = destination.status;
    }
    return target;
}
