#pragma once

// What each colour channel of the sensor recorded in an ORF file: how many of its samples have
// each level, counted straight from the samples as they are read, with no picture painted; and
// the numbers a person or a script asks of those counts.
//
// A level is the one a picture of the file shows: a sample's first stored byte. The channels are
// the four sites of each 2 × 2 group of the mosaic, rows and columns counted from 0 at the top
// left of the picture: R (even row, even column), G1 (even row, odd column), G2 (odd row, even
// column) and B (odd row, odd column).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/raster_reader.h"
#include "core/streams.h"

namespace orf {

enum class Channel { R, G1, G2, B };
inline constexpr int ChannelCount = 4;
// By the channel's number.
inline constexpr std::array<std::string_view, ChannelCount> ChannelNames = {"R", "G1", "G2", "B"};

// How many samples of one channel have each level, 0 to 255.
using THistogram = std::array<std::uint64_t, 256>;
// By the channel's number.
using TChannelHistograms = std::array<THistogram, ChannelCount>;

// Counts the levels of a raster's samples, channel by channel, as its groups come.
class TLevelCounter final : public orf::TRasterSink {
public:
    // Counts a block of the raster reader's, as CountRaster counts the groups of a stream.
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;

    // Counts the whole groups of `stream` from its position on (up to 3 trailing bytes are never
    // read) as the samples of the rows from the left end of row `firstRow` on, `rawWidth` (even)
    // samples a row; returns the row at whose left end the next group would lie. Moves the
    // stream past what it counted.
    int CountRaster(TMemoryStream& stream, int rawWidth, int firstRow);

    // The counts so far.
    TChannelHistograms Histograms() const;

private:
    // Counts one row's groups, whose left samples are in channel `left` and right ones in
    // channel `left` + 1.
    void CountRow(std::span<const std::uint8_t> groups, int left);

    // Two tables for each channel, taking the samples of even and odd groups by turns: a row
    // of one level (a dark frame) then makes no count wait on the store of the one before.
    // A raster has far fewer than 2^32 samples.
    std::array<std::array<std::uint32_t, 256>, 2 * ChannelCount> counts_{};
};

// Counts the levels of the ORF file that `file` reads, after its header, up to its end or the
// end of the raster, whichever comes first; `block` holds a block of it at a time (and may be
// kept from file to file). Throws EOutOfMemory or EReadError.
TChannelHistograms CountFileLevels(TFileReader& file, TMemoryStream& block);

// The scale a count is made on: the 8-bit levels a picture shows (a sample's first byte), or the
// sensor's own 10-bit values (SensorValue).
enum class TScale { Level, Sensor };
// The values of a scale: 256 levels, or 1024 sensor values.
inline constexpr int ValuesOf(TScale scale)
{
    return scale == TScale::Level ? 256 : 1024;
}

// How many samples of each channel have each value of a scale: by the channel's number,
// ValuesOf(scale) counts each.
struct TScaleHistograms {
    TScale scale = TScale::Level;
    std::array<std::vector<std::uint64_t>, ChannelCount> counts;
    bool operator==(const TScaleHistograms&) const = default;
};

// A rectangle of the picture: the columns [x, x + width) of the rows [y, y + height).
struct TRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TRegion&) const = default;
};

// Counts a raster's samples on one scale, for the whole raster and for each of some regions of
// the picture, as its blocks come. Each site is counted in the channel of its own row and column
// in the picture, wherever a region starts.
class TSiteCounter final : public orf::TRasterSink {
public:
    TSiteCounter(TScale scale, std::vector<TRegion> regions);
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;

    // The counts of the whole raster, then those of each region, in order.
    std::vector<TScaleHistograms> Histograms() const;

private:
    void CountSensorRow(std::span<const std::uint8_t> groups, int left);
    void CountRegions(int y, std::span<const std::uint8_t> groups);

    TScale scale_;
    std::vector<TRegion> regions_;
    // The whole raster's levels.
    TLevelCounter levels_;
    // The whole raster's sensor values: two tables a channel, as TLevelCounter keeps them.
    std::vector<std::uint32_t> values_;
    // Each region's counts, by channel.
    std::vector<std::array<std::vector<std::uint64_t>, ChannelCount>> regionCounts_;
};

// Counts the ORF file that `file` reads, as CountFileLevels does, on `scale`, for the whole
// raster and each region of `regions`: the counts of CountFile's TSiteCounter.
std::vector<TScaleHistograms> CountFile(TFileReader& file, TMemoryStream& block, TScale scale,
                                        const std::vector<TRegion>& regions);

// The numbers of one channel's histogram. The levels' sum S and sum of squares Q are whole
// numbers, taken exactly: with N samples, the mean is S / N and the population standard
// deviation sqrt(N·Q - S²) / N, in doubles from those exact numbers, so that they never drift
// with the order of the samples. Min, max, mean, stddev and median mean nothing where N is 0.
struct TChannelStats {
    std::uint64_t count = 0;    // samples present
    std::uint64_t clipped = 0;  // samples at or above the white level
    std::uint64_t black = 0;    // samples at or below the black level
    int min = 0;
    int max = 0;
    double mean = 0;
    double stddev = 0;
    // The smallest level with at least half of the samples at or below it.
    int median = 0;
};

// The statistics of the counts of a histogram of any scale, `histogram[v]` samples at value v;
// clipped counts the samples at or above `white`, black those at or below `black`.
TChannelStats StatsOf(std::span<const std::uint64_t> histogram, int white, int black);
// Of a histogram of levels, clipped at 255 and black at 0.
TChannelStats StatsOf(const THistogram& histogram);

}  // namespace orf
