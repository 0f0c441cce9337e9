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
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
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

// The sensor's own 10-bit value of a stored sample whose bytes are b0 b1 in file order: b0 gives
// the eight high bits, the two top bits of b1 the two low ones; the six low bits of b1 are never
// part of it. 0 to 1023.
inline std::uint16_t SensorValue(std::uint8_t b0, std::uint8_t b1)
{
    return std::uint16_t(b0 << 2 | b1 >> 6);
}

// The greatest sensor value.
inline constexpr int MaxSensorValue = 1023;

// DecodeSample for four stored samples at once, handed over as the little-endian word of their
// eight bytes, first sample lowest: their levels go to levels[0] to levels[3]. Each sample's
// table index, b0 * 4 plus the two top bits of b1, is made in its own 16-bit lane of one word,
// where it fits (it never exceeds 1023); then each is looked up.
inline void DecodeFourSamples(const TLevelTable& LevelTable, std::uint64_t words,
                              std::uint8_t* levels)
{
    const std::uint64_t index =
        (words & 0x00FF00FF00FF00FF) << 2 | (words >> 14 & 0x0003000300030003);
    for (int lane = 0; lane < 4; ++lane) {
        levels[lane] = LevelTable[index >> (16 * lane) & 0x3FF];
    }
}

// Where painting stopped: the column and row of the next pixel.
struct TRasterPosition {
    int x = 0;
    int y = 0;
};

namespace detail {

// Stores the pixels x to x + 7 of a row whose left pixel of each pair is in the channel of
// `LeftFactor` and the right one in that of `RightFactor`, from their levels: those of pixels
// x to x + 3 in the bytes 0, 2, 4 and 6 of `first` (as the first bytes of two groups' samples
// lie in them, read as a little-endian word), those of x + 4 to x + 7 likewise in `second`; the
// other bytes are not looked at.
//
// In a row's bytes (blue, green, red per pixel) the levels of a pixel pair lie two bytes apart,
// as the first bytes of a group's two samples do: a pair's six bytes are its group's four with
// every second byte cleared, shifted to the left pixel's channel.
template <TColor LeftFactor, TColor RightFactor>
void PaintEightPixels(const TPixelRow row, const int x, const std::uint64_t first,
                      const std::uint64_t second)
{
    // The byte of a pixel that holds the channel of `factor`: blue 0, green 1, red 2.
    constexpr auto ChannelByte = [](TColor factor) {
        return factor == BlueFactor ? 0 : factor == GreenFactor ? 1 : 2;
    };
    constexpr int Shift = 8 * ChannelByte(LeftFactor);
    static_assert(3 + ChannelByte(RightFactor) - ChannelByte(LeftFactor) == 2,
                  "the right pixel's level lies two bytes after the left one's");
    constexpr std::uint64_t Levels = 0x00FF00FF;
    // Each the six bytes of a pixel pair.
    const std::uint64_t a = (first & Levels) << Shift;
    const std::uint64_t b = (first >> 32 & Levels) << Shift;
    const std::uint64_t c = (second & Levels) << Shift;
    const std::uint64_t d = (second >> 32 & Levels) << Shift;
    row.SetBytes(x, a | b << 48, b >> 16 | c << 32, c >> 32 | d << 16);
}

// The first `pixels` pixels of one row, left one of each pair in the channel of `LeftFactor`
// and right one in that of `RightFactor`, eight pixels at a time, from the levels `levels` gives:
// levels.Four(x), the levels of pixels x to x + 3 where PaintEightPixels takes them, and
// levels.One(x), that of pixel x alone. The factors are compile-time constants, so each kind of
// row gets its own copy of the loop. `levels` is taken by value: byte stores may alias any object,
// so a pointer read through a reference would be reloaded after every store.
template <TColor LeftFactor, TColor RightFactor, class Levels>
void PaintLevels(const TPixelRow row, const int pixels, const Levels levels)
{
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= pixels; x += 8) {
            PaintEightPixels<LeftFactor, RightFactor>(row, x, levels.Four(x), levels.Four(x + 4));
        }
    }
    for (; x + 1 < pixels; x += 2) {
        row.SetPixelPair(x, levels.One(x) * LeftFactor, levels.One(x + 1) * RightFactor);
    }
    if (x < pixels) {  // a bitmap of odd width ends on the left pixel of a pair
        row.SetPixel(x, levels.One(x) * LeftFactor);
    }
}

// The levels of a row's samples as its groups hold them: the first byte of each sample, which is
// what DecodeSample gives every sample. The first bytes of two groups, read as a little-endian
// word, lie where PaintEightPixels takes four levels.
struct TFirstBytes {
    const std::uint8_t* groups;
    std::uint64_t Four(int x) const
    {
        std::uint64_t word;
        std::memcpy(&word, groups + 2 * x, 8);
        return word;
    }
    TColor One(int x) const { return groups[2 * x]; }
};

}  // namespace detail

// Paints the first `pixels` pixels of row y of `canvas`, counted from the top, from the levels
// `levels` gives (see detail::PaintLevels), each in the channel of its sensor site: red and
// green on even rows, green and blue on odd ones. The pixels right of the bitmap's width are
// dropped; a row the bitmap does not have is not painted.
template <class Levels>
void PaintMosaicRow(TCanvas& canvas, const int y, const int pixels, const Levels levels)
{
    canvas.WriteRow(y, [&](const TPixelRow row) {
        const int painted = std::min(pixels, row.Width());
        if (y % 2 == 1) {
            detail::PaintLevels<GreenFactor, BlueFactor>(row, painted, levels);
        } else {
            detail::PaintLevels<RedFactor, GreenFactor>(row, painted, levels);
        }
    });
}

// Paints the groups of `stream`, from its position to its last whole group (up to 3 trailing
// bytes are never read), into `canvas` row by row, starting at the left end of row `firstRow`
// (by default the top-left corner); `rawWidth` (even) pixels make a row. `rowDone(rows)` runs
// after each completed row with the number of rows completed so far, counted from the top. A
// row the bitmap does not have is read and counted but not painted, so a file longer than the
// raster goes on counting rows; a narrower bitmap drops the pixels right of its width. The
// stream is read a row of groups at a time: one bounds check per row.
template <class RowDone>
TRasterPosition PaintRaster(TMemoryStream& stream, TCanvas canvas, const int rawWidth,
                            RowDone&& rowDone, const int firstRow = 0)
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
        // Only the pixels of the bytes handed out are painted.
        PaintMosaicRow(canvas, end.y, int(bytes.size() / 2), detail::TFirstBytes{bytes.data()});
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
