#pragma once

// Where the converter puts a finished picture: a BMP file that replaces its target only once it
// is complete, or standard output.

#include <QString>

#include "core/bitmap.h"

namespace converter {

// Writes `bitmap` as a BMP file at `path`. A regular file (or a symbolic link to one) is
// written beside the target and renamed over it once every byte is written, so a failed or
// interrupted conversion leaves any earlier file as it was and no partial file; the new file
// keeps the permissions of the one it replaces. A FIFO or a device is written in place, and a
// FIFO with no reader is refused at once. The file is not synced to disk.
// `input` is the file the picture came from: a target that is that very file is refused.
// Throws EFCreateError, EWriteError or EOutputIsInput.
void WriteBmpFile(const TBitmap& bitmap, const QString& path, const QString& input);

// Writes `bitmap` as a BMP to the open file descriptor `fd`. Throws EWriteError.
void WriteBmp(const TBitmap& bitmap, int fd);

// From now on, a process ended by SIGINT, SIGTERM or SIGHUP first removes the temporary files
// of the BMP files being written. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or a
// file-size limit fails the write of one file with "Stream write error" instead of ending the
// process. Call it before starting any thread.
void InstallSignalHandlers();

}  // namespace converter
