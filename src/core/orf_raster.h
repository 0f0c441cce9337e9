#pragma once

// How the raw samples of an ORF file become the pixels of a picture. Shared by the window and
// the command-line converter; needs neither a widget nor a display.
//
// The file is a 16384-byte header, never read, then 4-byte groups: two stored samples of two
// bytes each, for two horizontally adjacent pixels, left one first. Groups run left to right,
// rows top to bottom, with no padding and no markers. Each pixel gets the level of its own
// sample in the channel of its own sensor site: red and green on even rows, green and blue on
// odd rows. No header field is read; the raster's geometry is fixed.

#include <array>
#include <cstdint>
#include <type_traits>

#include "core/bitmap.h"
#include "core/streams.h"

namespace orf {

inline constexpr int RawWidth = 2256;
inline constexpr int RawHeight = 1684;
inline constexpr std::int64_t HeaderSize = 0x4000;

// A level times its factor is the colour value of that level in one channel.
inline constexpr TColor RedFactor = 1;
inline constexpr TColor GreenFactor = 0x100;
inline constexpr TColor BlueFactor = 0x10000;

// Maps a 10-bit sensor value to an 8-bit level: entry k holds k / 4.
using TLevelTable = std::array<std::uint8_t, 1024>;

inline TLevelTable BuildLevelTable()
{
    TLevelTable LevelTable;
    for (int i = 0; i <= 255; ++i) {
        for (int k = 0; k < 4; ++k) {
            LevelTable[4 * i + k] = std::uint8_t(i);
        }
    }
    return LevelTable;
}

// The stored sample is two bytes b0 b1, handed over as a little-endian word. The sensor value
// sits in its top ten bits read big-endian: b0 gives the eight high bits, the two top bits of
// b1 the two low ones. It never exceeds 1023, so it always indexes inside the table.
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

template <TColor Value>
using Factor = std::integral_constant<TColor, Value>;

// PaintRaster's loop, for a canvas that may or may not be observed.
template <bool MayBeObserved, class RowDone>
TRasterPosition PaintGroups(TMemoryStream& stream, const TLevelTable& LevelTable, TCanvas canvas,
                            const int rawWidth, RowDone& rowDone)
{
    int x = 0;
    int y = 0;
    std::int64_t groupsLeft = (stream.Size() - stream.Position()) / 4;
    TMemoryStream::TReader reader = stream.Reader();
    std::uint8_t buffer[4];
    // The groups of one row, left to right, each painted as two pixels in the channels of the
    // row's sites. The factors are compile-time constants, so each kind of row gets its own
    // copy of the loop.
    const auto paintRow = [&](auto leftFactor, auto rightFactor) {
        for (; x < rawWidth && groupsLeft > 0; --groupsLeft) {
            reader.ReadBuffer(buffer, sizeof buffer);
            const auto A = std::uint16_t(buffer[0] | buffer[1] << 8);
            const auto B = std::uint16_t(buffer[2] | buffer[3] << 8);
            canvas.SetPixel<MayBeObserved>(x, y, DecodeSample(LevelTable, A) * leftFactor());
            ++x;
            canvas.SetPixel<MayBeObserved>(x, y, DecodeSample(LevelTable, B) * rightFactor());
            ++x;
        }
    };
    while (groupsLeft > 0) {
        if (y % 2 == 1) {
            paintRow(Factor<GreenFactor>(), Factor<BlueFactor>());
        } else {
            paintRow(Factor<RedFactor>(), Factor<GreenFactor>());
        }
        if (x >= rawWidth) {
            x = 0;
            ++y;
            rowDone(y);
        }
    }
    stream.SetPosition(reader.Position());
    return {x, y};
}

}  // namespace detail

// Paints the groups of `stream`, from its position to its last whole group (up to 3 trailing
// bytes are never read), into `canvas` pixel by pixel, starting at the top-left corner.
// `rowDone(rows)` runs after each completed row with the number of rows completed so far.
// Pixels beyond the bitmap are dropped by the canvas, so a file longer than the raster goes on
// counting rows without painting them.
template <class RowDone>
TRasterPosition PaintRaster(TMemoryStream& stream, const TLevelTable& LevelTable, TCanvas canvas,
                            const int rawWidth, RowDone&& rowDone)
{
    // Nobody listens to a hidden picture, or to one that no window shows: the loop for that case
    // has no notification to raise.
    if (!canvas.Observed()) {
        return detail::PaintGroups<TCanvas::Unobserved>(stream, LevelTable, canvas, rawWidth,
                                                        rowDone);
    }
    return detail::PaintGroups<true>(stream, LevelTable, canvas, rawWidth, rowDone);
}

}  // namespace orf
