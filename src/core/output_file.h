#pragma once

// OutputFile: the one way either program writes a file, the commit of an output that
// ResolveOutput (core/output_target.h) has told the kind of. A regular file is replaced only
// once the new one is complete, FIFOs and character devices are written in place, and nothing
// the user did not name is left behind.
//
// - A missing name, a regular file, or a symbolic link to one (followed to the file it names,
//   which is created when the link dangles) gets a new file that is written unnamed in the
//   target's folder (O_TMPFILE) and given its name only once it is complete: linked under a
//   short temporary name, then renamed over the target. Killed at any moment, the process leaves
//   either the old file or the new one, and no temporary, on every file system that has unnamed
//   files (a temporary name exists only for the instant between linking and renaming over an
//   existing file); on one that has not (a FAT memory card), the data go to a named temporary
//   of fixed length (core/temporaries.h), which a signal handler can remove.
// - The new file keeps the owner, the permission bits and the access ACL of the file it
//   replaces as far as the process may (core/file_access.h). A file whose permissions cannot
//   be given so fails, and the old one stays.
// - A FIFO or a character device is opened and written as it is, never replaced; a FIFO that
//   nobody reads is refused at once instead of waited on. A name that stands for an open
//   descriptor of the process is written through that descriptor, at its offset and in its
//   mode, as standard output is.
// - A folder, a block device or a socket is refused, and so is an existing file that the user
//   may not write.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/output_target.h"
#include "core/temporaries.h"

// Whether the new file's data reach the disk before it replaces the old one: the window's Save
// waits for that, so that a crash just after cannot leave an empty file under the old name; the
// converter, writing many files, leaves it to the system.
enum class SyncToDisk : bool { No, Yes };

class OutputFile {
public:
    // Prepares to write `target`, named `shownName` in messages. Throws EFCreateError with the
    // system's reason when the file cannot be written.
    OutputFile(const OutputTarget& target, std::string_view shownName, SyncToDisk sync);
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

    // Told the key of the file that a commit is about to replace, or of the one written in
    // place, just before it does; what it throws leaves that file as it is, and the commit
    // fails with it. Not told of a name that nothing has.
    using BeforeReplacing = std::function<void(const FileKey& replaced)>;

    // Puts the written file in place and returns its key. Every error on the data (a write, the
    // flush to disk, the close) is known before the file has the target's name, so a file that
    // failed never takes its place. Throws EWriteError when the last bytes could not be stored,
    // EFCreateError when the file cannot be given its name.
    FileKey Commit(const BeforeReplacing& beforeReplacing = {});
    // The same, but a file that is there by the target's name, or that appears while the new
    // one is written, is left alone: none is returned then, and the new file goes. A file
    // written in place is committed all the same.
    std::optional<FileKey> CommitUnlessTaken(const BeforeReplacing& beforeReplacing = {});

private:
    std::optional<FileKey> CommitAs(bool replace, const BeforeReplacing& beforeReplacing);
    // The error of this file that failed with `error`, in the system's words.
    EFCreateError Failure(int error) const;
    void OpenInPlace(const std::string& path, const struct stat& existing);
    void OpenDescriptor(int fd);
    void OpenReplacement(const struct stat* existing, const std::string& existingPath);
    // Creates the data's file under a fresh temporary name, where no unnamed file can be had.
    void OpenNamedTemporary();
    // Tells `beforeReplacing` of the file that the target's name has now, if any.
    void TellOfReplaced(const BeforeReplacing& beforeReplacing) const;
    // Gives the unnamed file the name `name` in its folder; false, with errno, when it cannot.
    bool LinkAs(const std::string& name) const;
    // Links it under a fresh temporary name and registers that name, under `hold`.
    void LinkUnderTemporaryName(TemporaryRegistry::Hold& hold);
    // Closes the data's file, throwing EWriteError when the last bytes were not stored.
    void CloseChecked();
    // Renames the temporary over the target, or, unless `replace`, to a target name that is
    // free; false when that name is taken.
    bool RenameTemporary(bool replace);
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
