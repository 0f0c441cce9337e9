#pragma once

// The layout of an ORF file as the programs read it: a header that is never read, then the
// raster's samples, two bytes each, row by row from the top, each row left to right. Every part
// that reads, writes or measures such a file takes its geometry from here.

#include <cstdint>

namespace orf {

inline constexpr int RawWidth = 2256;
inline constexpr int RawHeight = 1684;
inline constexpr std::int64_t HeaderSize = 0x4000;
// The bytes a row of samples takes in the file.
inline constexpr std::int64_t RowBytes = std::int64_t(RawWidth) * 2;
// The bytes of a file that a picture can show: the header and the samples of every row of the
// raster. A longer file's further rows are counted but never painted.
inline constexpr std::int64_t PaintedFileSize = HeaderSize + RowBytes * RawHeight;
// The rows of samples that the converter reads from a file and works on at a time: 144 KiB, well
// inside the second-level cache of the core that works on them. Whole rows, so that every block
// but a file's last ends on a row's end.
inline constexpr int BlockRows = 32;
inline constexpr std::int64_t BlockBytes = BlockRows * RowBytes;

}  // namespace orf
