#pragma once

// How the raw samples of an ORF file become the pixels of a picture. Shared by the window and
// the command-line converter; needs neither a widget nor a display.
//
// The file is a 16384-byte header, never read, then 4-byte groups: two stored samples of two
// bytes each, for two horizontally adjacent pixels, left one first. Groups run left to right,
// rows top to bottom, with no padding and no markers. Each pixel gets the level of its own
// sample in the channel of its own sensor site: red and green on even rows, green and blue on
// odd rows. No header field is read; the raster's geometry is fixed.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <span>

#include "core/bitmap.h"
#include "core/orf_format.h"
#include "core/streams.h"

namespace orf {

// A level times its factor is the colour value of that level in one channel.
inline constexpr TColor RedFactor = 1;
inline constexpr TColor GreenFactor = 0x100;
inline constexpr TColor BlueFactor = 0x10000;

// Entry k holds k / 4: an index made of a byte times four plus two more bits gives that byte.
using TLevelTable = std::array<std::uint8_t, 1024>;

inline TLevelTable BuildLevelTable()
{
    TLevelTable LevelTable;
    for (std::size_t i = 0; i <= 255; ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
            LevelTable[4 * i + k] = std::uint8_t(i);
        }
    }
    return LevelTable;
}

// The level of a stored sample, whose two bytes b0 b1 are handed over as the little-endian word
// b0 | b1 << 8. The level is always the first stored byte, b0: the table is looked up at
// b0 * 4 plus the two top bits of b1, and the four entries from b0 * 4 on all hold b0. That
// index never exceeds 1023, so it always lies inside the table.
inline std::uint8_t DecodeSample(const TLevelTable& LevelTable, std::uint16_t word)
{
    const unsigned lo = word & 0xFFu;
    const unsigned hi = word >> 8;
    return LevelTable[lo * 4 + (hi >> 6)];
}

// Where painting stopped: the column and row of the next pixel.
struct TRasterPosition {
    int x = 0;
    int y = 0;
};

namespace detail {

// One row, or its first part, from the whole groups of `groups`: each group two pixels, left
// one first, in the channels of the row's two kinds of site. The pixels right of the row's width
// are dropped. Only the bytes handed over are read. The factors are compile-time constants, so
// each kind of row gets its own copy of the loop.
template <TColor LeftFactor, TColor RightFactor>
void PaintRow(const std::span<const std::uint8_t> groups, const TPixelRow row,
              const TLevelTable& LevelTable)
{
    const int pixels = int(std::min<std::size_t>(groups.size() / 4 * 2, std::size_t(row.Width())));
    const std::uint8_t* group = groups.data();
    int x = 0;
    for (; x + 1 < pixels; x += 2, group += 4) {
        // The group's four bytes, read at once as a little-endian word.
        const std::uint32_t bytes =
            std::uint32_t(group[0]) | std::uint32_t(group[1]) << 8 |
            std::uint32_t(group[2]) << 16 | std::uint32_t(group[3]) << 24;
        const auto A = std::uint16_t(bytes);
        const auto B = std::uint16_t(bytes >> 16);
        row.SetPixelPair(x, DecodeSample(LevelTable, A) * LeftFactor,
                         DecodeSample(LevelTable, B) * RightFactor);
    }
    if (x < pixels) {  // a bitmap of odd width ends on the left pixel of a group
        const auto A = std::uint16_t(group[0] | group[1] << 8);
        row.SetPixel(x, DecodeSample(LevelTable, A) * LeftFactor);
    }
}

}  // namespace detail

// Paints the groups of `stream`, from its position to its last whole group (up to 3 trailing
// bytes are never read), into `canvas` row by row, starting at the left end of row `firstRow`
// (by default the top-left corner); `rawWidth` (even) pixels make a row. `rowDone(rows)` runs
// after each completed row with the number of rows completed so far, counted from the top. A
// row the bitmap does not have is read and counted but not painted, so a file longer than the
// raster goes on counting rows; a narrower bitmap drops the pixels right of its width. The
// stream is read a row of groups at a time: one bounds check per row.
template <class RowDone>
TRasterPosition PaintRaster(TMemoryStream& stream, const TLevelTable& LevelTable, TCanvas canvas,
                            const int rawWidth, RowDone&& rowDone, const int firstRow = 0)
{
    assert(rawWidth > 0 && rawWidth % 2 == 0);
    const int groupsPerRow = rawWidth / 2;
    std::int64_t groupsLeft = std::max<std::int64_t>(0, stream.Size() - stream.Position()) / 4;
    TMemoryStream::TReader reader = stream.Reader();
    TRasterPosition end{0, firstRow};
    while (groupsLeft > 0) {
        const int groups = int(std::min<std::int64_t>(groupsPerRow, groupsLeft));
        const std::span<const std::uint8_t> bytes = reader.Take(std::int64_t(groups) * 4);
        groupsLeft -= groups;
        const bool oddRow = end.y % 2 == 1;
        canvas.WriteRow(end.y, [&](const TPixelRow row) {
            if (oddRow) {
                detail::PaintRow<GreenFactor, BlueFactor>(bytes, row, LevelTable);
            } else {
                detail::PaintRow<RedFactor, GreenFactor>(bytes, row, LevelTable);
            }
        });
        if (groups < groupsPerRow) {
            end.x = 2 * groups;  // the last groups end inside this row
            break;
        }
        ++end.y;
        rowDone(end.y);
    }
    stream.SetPosition(reader.Position());
    return end;
}

}  // namespace orf
