#pragma once

// OutputFile: the one way either program writes a file. A regular file is replaced only once
// the new one is complete, FIFOs and character devices are written in place, and nothing the
// user did not name is left behind.
//
// - A missing name, a regular file, or a symbolic link to one (followed to the file it names,
//   which is created when the link dangles) gets a new file that is written unnamed in the
//   target's folder (O_TMPFILE) and given its name only once it is complete: linked under a
//   short temporary name, then renamed over the target. Killed at any moment, the process leaves
//   either the old file or the new one, and no temporary, on every file system that has unnamed
//   files (a temporary name exists only for the instant between linking and renaming over an
//   existing file); on one that has not (a FAT memory card), the data go to a named temporary
//   of fixed length, so that every legal target name can be written, which a signal handler
//   can remove.
// - The new file keeps the permission bits and the access ACL of the file it replaces, never its
//   setuid, setgid or sticky bit, and, where the process may (as root), its owner and group;
//   where it cannot keep the group, the group gets no more than others have. A file whose
//   permissions cannot be given so fails, and the old one stays.
// - A FIFO or a character device is opened and written as it is, never replaced; a FIFO that
//   nobody reads is refused at once instead of waited on. A name that stands for an open
//   descriptor of the process (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is
//   written through that descriptor, at its offset and in its mode, as standard output is.
// - A folder, a block device or a socket is refused, and so is an existing file that the user
//   may not write.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "core/file_handle.h"

// Whether Commit() may replace a file that is there: with NoClobber, a file that is there, or
// that appears while the new one is written, is left alone (EOutputExists).
enum class Replacing : bool { Allowed, NoClobber };

// Whether the new file's data reach the disk before it replaces the old one: the window's Save
// waits for that, so that a crash just after cannot leave an empty file under the old name; the
// converter, writing many files, leaves it to the system.
enum class SyncToDisk : bool { No, Yes };

// A file known by what it is rather than how it is spelt: two names of one file, by links,
// ".." or a folder that ignores case, have one key. A name that does not exist yet is known by
// its folder and its own name.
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

// The key of the file `path` names, following symbolic links; none when neither the file nor
// its folder exists.
std::optional<FileKey> KeyOf(const std::string& path);

class OutputFile {
public:
    // Prepares to write the file whose name is the bytes `path`, named `shownName` in messages.
    // Throws EFCreateError with the system's reason when the file cannot be written.
    OutputFile(const std::string& path, std::string_view shownName, SyncToDisk sync);
    // An output that was not committed leaves no trace: the old file stays as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where the data go, with WriteAll().
    int Descriptor() const { return file_.Get(); }
    // True for a FIFO, a device or an open descriptor, which the data go to as they are
    // written: there is no old file to keep and no new one to put in its place.
    bool InPlace() const { return inPlace_; }
    // True while the data go to an unnamed file (O_TMPFILE): its file system takes writes at any
    // offset, beyond the end too. A named temporary is written front to back only, since the file
    // systems that need one (FAT, and FUSE's FAT among them) may refuse a write past the end.
    bool WritesAnywhere() const { return !inPlace_ && temporaryName_.empty(); }

    // The key of the file that Commit() would replace, or none when there is none.
    std::optional<FileKey> Replaced() const;

    // Puts the written file in place and returns its key. Every error on the data (a write, the
    // flush to disk, the close) is known before the file has the target's name, so a file that
    // failed never takes its place. Throws EWriteError when the last bytes could not be stored,
    // EFCreateError when the file cannot be given its name, EOutputExists when `replacing` is
    // NoClobber and a file is there.
    FileKey Commit(Replacing replacing = Replacing::Allowed);

private:
    // The error of this file that failed with `error`, in the system's words.
    EFCreateError Failure(int error) const;
    void OpenInPlace(const std::string& path, const struct stat& existing);
    void OpenDescriptor(int fd);
    void OpenReplacement(const struct stat* existing, const std::string& existingPath);
    // Creates the data's file under a fresh temporary name, where no unnamed file can be had.
    void OpenNamedTemporary();
    // Gives the new file the permission bits `mode`, as far as its file system keeps them.
    void SetMode(mode_t mode);
    // Gives the new file what `existing` grants: owner, group, permission bits, access ACL.
    void GiveAccessOf(const struct stat& existing, const std::string& existingPath);
    // Gives the unnamed file the name `name` in its folder; false, with errno, when it cannot.
    bool LinkAs(const std::string& name) const;
    // Links it under a fresh temporary name and registers that name.
    void LinkUnderTemporaryName();
    // Closes the data's file, throwing EWriteError when the last bytes were not stored.
    void CloseChecked();
    // Renames the temporary over the target, or, with NoClobber, to a target name that is free.
    void RenameTemporary(Replacing replacing);
    // Removes the target's name again, if it is still that of `file`: a file that failed.
    void RemoveNameOf(const struct stat& file) const;
    // Removes the temporary name, if the file still has one.
    void RemoveTemporary();

    std::string shownName_;
    SyncToDisk sync_;
    std::string folder_;  // of the file finally written, symbolic links followed
    std::string name_;    // its name in that folder
    FileHandle folderHandle_;
    FileHandle file_;
    bool inPlace_ = false;
    // The name the data have until they are renamed over the target: empty while they have
    // none (an unnamed file), and after the rename.
    std::string temporaryName_;
};

// True when the folder `folder` finds a name in another case, as a FAT card does: two names
// that differ in case only are one file there. Found out by what it does, with a file of a
// short temporary name that is gone again before this returns.
bool FolderIgnoresCase(const std::string& folder);

// Removes every named temporary file being written now, and lets no new one be made: for a
// process that is about to end by a signal. Every thread that then makes, puts in place or
// gives up a file waits until the process has ended. Safe to call from any thread, once.
void RemoveTemporariesForGood();
