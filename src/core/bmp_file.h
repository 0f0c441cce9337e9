#pragma once

// A bitmap as an uncompressed 24-bit BMP file: written to an open file or standard output, or
// saved under a name through the one writer of files.

#include <QByteArray>
#include <QString>

#include "core/bitmap.h"
#include "core/output_file.h"

// Writes the file header, the info header and the pixel array, in three writes. Throws
// EWriteError with the system's reason.
void WriteBmp(const TBitmap& bitmap, OutputFile& file);
// The same to the open descriptor `fd`, such as standard output.
void WriteBmp(const TBitmap& bitmap, int fd);

// Saves the bitmap as the BMP file `path`, named `shownName` in messages, replacing what is
// there only once the new file is complete (see OutputFile). Throws EFCreateError or EWriteError.
void SaveBmpFile(const TBitmap& bitmap, const QByteArray& path, const QString& shownName,
                 SyncToDisk sync);
