#pragma once

// Which file an output is: the file system asked once about a name given for an output, its
// answer a value that every later step uses (the checks of the converter, the commit of
// OutputFile) instead of asking again.
//
// Two names of one file, by links, ".." or a folder that ignores case, have one key. A name that
// does not exist yet is known by its folder and its own name.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A file known by what it is rather than how it is spelt.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file
    bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const
    {
        const std::size_t file =
            std::hash<std::uint64_t>()(std::uint64_t(key.device) * 31 + std::uint64_t(key.inode));
        return file ^ (std::hash<std::string>()(key.name) << 1);
    }
};

// The key of the existing file whose status is `status`.
inline FileKey KeyOf(const struct stat& status)
{
    return FileKey{status.st_dev, status.st_ino, {}};
}

// The key of the file `path` names, following symbolic links; none when neither the file nor
// its folder exists.
std::optional<FileKey> KeyOf(const std::string& path);

// What a name given for an output is, and so how it is written.
struct OutputTarget {
    enum class Kind {
        // Nothing by that name, or a symbolic link that leads to nothing: a new file, made in
        // `folder` as `name`.
        Missing,
        // A regular file, or a symbolic link to one (followed): replaced by a new file.
        Regular,
        // A FIFO or a character device: written as it is, by the name as given.
        InPlace,
        // One of the process's open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
        // /proc/self/fd/N): written through it, at its offset and in its mode.
        Descriptor,
        // A folder, a block device, a socket, or a name that cannot be followed: see `error`.
        Refused,
    };

    std::string path;      // as given
    std::string followed;  // where symbolic links lead, for Missing and Regular
    Kind kind = Kind::Refused;
    // The file's folder and its name there: for Missing and Regular, where symbolic links lead;
    // for the others, of the name as given.
    std::string folder;
    std::string name;
    // Of the file that the name leads to: the one replaced, or the one written in place.
    // Zeroed where there is none.
    struct stat status {};
    // For Descriptor, the descriptor.
    int descriptor = -1;
    // For Refused, the system's reason, or 0 for "not a regular file, FIFO or character device".
    int error = 0;
    // Whether anything has the name as given, a symbolic link that leads nowhere too.
    bool nameTaken = false;
    // The key of the file, as KeyOf(path) gives it.
    std::optional<FileKey> key;
    // The key of `folder`, none where it cannot be looked at.
    std::optional<FileKey> folderKey;
};

// Looks up the name `path` once, following symbolic links, and tells what it is.
OutputTarget ResolveOutput(const std::string& path);
