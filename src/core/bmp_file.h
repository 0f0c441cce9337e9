#pragma once

// A bitmap as an uncompressed 24-bit BMP file: its headers, written to an open file or standard
// output, or saved under a name through the one writer of files.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bitmap.h"
#include "core/output_file.h"

// The file header and the info header of `bitmap` as an uncompressed 24-bit BMP file; the pixel
// array, TBitmap::Bits(), follows them unchanged, since the bitmap holds its rows as a BMP file
// stores them.
inline constexpr int BmpFileHeaderSize = 14;
inline constexpr int BmpInfoHeaderSize = 40;
inline constexpr int BmpHeadersSize = BmpFileHeaderSize + BmpInfoHeaderSize;
using BmpHeaders = std::array<std::uint8_t, BmpHeadersSize>;
BmpHeaders EncodeBmpHeaders(const TBitmap& bitmap);
// The same for a picture of `width` × `height` pixels.
BmpHeaders EncodeBmpHeaders(int width, int height);

// Writes the file header, the info header and the pixel array, in three writes. Throws
// EWriteError with the system's reason.
void WriteBmp(const TBitmap& bitmap, OutputFile& file);
// The same to the open descriptor `fd`, such as standard output.
void WriteBmp(const TBitmap& bitmap, int fd);

// Saves the bitmap as the BMP file whose name is the bytes `path`, named `shownName` in
// messages, replacing what is there only once the new file is complete: on failure any earlier
// file of that name stays as it was (see OutputFile). Throws EFCreateError or EWriteError.
void SaveBmpFile(const TBitmap& bitmap, const std::string& path, std::string_view shownName,
                 SyncToDisk sync);
