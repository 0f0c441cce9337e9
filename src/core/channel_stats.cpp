/*
 * Counts the samples of an ORF raster by mosaic channel, each 4-byte group holding the 2-byte
 * samples of two neighbouring columns. ReadRaster hands blocks of rows to a sink's Rows. Row
 * parity picks the channel pair: R and G1 on even rows, G2 and B on odd ones. Each channel keeps
 * two 32-bit tables, filled by alternate groups, which Histograms adds into 64-bit counts.
 * TSiteCounter counts levels through a TLevelCounter of its own, and counts sensor values and
 * regions itself. StatsOf turns one histogram into its numbers.
 */
#include "core/channel_stats.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/orf_format.h"
#include "core/orf_raster.h"

namespace orf {

namespace {

// Wide enough for N·Q and S² (and 64 bits for S) while a channel has fewer than 2^56 samples;
// a raster has some 2^20 a channel.
__extension__ typedef unsigned __int128 TWide;

}  // namespace

// A position past the stream's size counts as no bytes. A short last row stops the loop without
// advancing y. With rawWidth 4 and 5 groups left, rows firstRow and firstRow + 1 take 2 groups
// each, and firstRow + 2 takes the last one and is returned.
int TLevelCounter::CountRaster(TMemoryStream& stream, const int rawWidth, const int firstRow)
{
    assert(rawWidth > 0 && rawWidth % 2 == 0);
    const int groupsPerRow = rawWidth / 2;
    std::int64_t groupsLeft = std::max<std::int64_t>(0, stream.Size() - stream.Position()) / 4;
    TMemoryStream::TReader reader = stream.Reader();
    int y = firstRow;
    while (groupsLeft > 0) {
        const int groups = int(std::min<std::int64_t>(groupsPerRow, groupsLeft));
        groupsLeft -= groups;
        CountRow(reader.Take(std::int64_t(groups) * 4),
                 y % 2 == 0 ? int(Channel::R) : int(Channel::G2));
        if (groups < groupsPerRow) {
            break;  // the last groups end inside this row
        }
        ++y;
    }
    stream.SetPosition(reader.Position());
    return y;
}

void TLevelCounter::Rows(const int firstRow, const std::span<const std::uint8_t> groups)
{
    constexpr auto Row = std::size_t(RowBytes);
    // Each RowBytes of `groups` is one row, the last possibly shorter, so `firstRow` must be the
    // row at the block's start.
    for (std::size_t first = 0; first < groups.size(); first += Row) {
        const int y = firstRow + int(first / Row);
        CountRow(groups.subspan(first, std::min(Row, groups.size() - first)),
                 y % 2 == 0 ? int(Channel::R) : int(Channel::G2));
    }
}

void TLevelCounter::CountRow(const std::span<const std::uint8_t> groups, const int left)
{
    // Tables 2·left and 2·left + 1 belong to channel `left`, the next two to channel `left` + 1.
    // With left R these are tables 0–1 for R and 2–3 for G1.
    std::uint32_t* const leftEven = counts_[std::size_t(2 * left)].data();
    std::uint32_t* const leftOdd = counts_[std::size_t(2 * left + 1)].data();
    std::uint32_t* const rightEven = counts_[std::size_t(2 * left + 2)].data();
    std::uint32_t* const rightOdd = counts_[std::size_t(2 * left + 3)].data();
    const std::uint8_t* group = groups.data();
    // A partial group of up to 3 bytes at the end is not counted.
    const std::uint8_t* const end = group + groups.size() / 4 * 4;
    // Two groups at a time, their bytes read before any count is stored: a count's store could
    // otherwise be taken to change the bytes still to be read.
    for (; end - group >= 8; group += 8) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, group, 8);
        // Bytes 0 and 2 are the first bytes of a group's left and right samples. The first group
        // of each pair goes to the even tables, the second to the odd ones.
        ++leftEven[bytes[0]];
        ++rightEven[bytes[2]];
        ++leftOdd[bytes[4]];
        ++rightOdd[bytes[6]];
    }
    // A single group left over goes to the even tables.
    if (group != end) {
        ++leftEven[group[0]];
        ++rightEven[group[2]];
    }
}

TChannelHistograms TLevelCounter::Histograms() const
{
    TChannelHistograms histograms{};
    for (std::size_t channel = 0; channel < ChannelCount; ++channel) {
        for (std::size_t level = 0; level < 256; ++level) {
            // The sum is taken in 64 bits, so two full 32-bit tables cannot wrap.
            histograms[channel][level] =
                std::uint64_t(counts_[2 * channel][level]) + counts_[2 * channel + 1][level];
        }
    }
    return histograms;
}

TChannelHistograms CountFileLevels(TFileReader& file, TMemoryStream& block)
{
    TLevelCounter counter;
    ReadRaster(file, block, counter);
    return counter.Histograms();
}

TSiteCounter::TSiteCounter(const TScale scale, std::vector<TRegion> regions)
    : scale_(scale), regions_(std::move(regions)), regionCounts_(regions_.size())
{
    // Only the sensor scale uses values_, as 8 tables of 1024 laid out like counts_; whole-raster
    // levels stay in levels_.
    if (scale_ == TScale::Sensor) {
        values_.resize(std::size_t(2 * ChannelCount * ValuesOf(scale_)));
    }
    for (auto& region : regionCounts_) {
        for (std::vector<std::uint64_t>& channel : region) {
            channel.resize(std::size_t(ValuesOf(scale_)));
        }
    }
}

void TSiteCounter::Rows(const int firstRow, const std::span<const std::uint8_t> groups)
{
    // On the level scale the whole block goes to levels_ at once, and the loop below serves only
    // the regions.
    if (scale_ == TScale::Level) {
        levels_.Rows(firstRow, groups);
    }
    constexpr auto Row = std::size_t(RowBytes);
    for (std::size_t first = 0; first < groups.size(); first += Row) {
        const int y = firstRow + int(first / Row);
        const std::span<const std::uint8_t> row =
            groups.subspan(first, std::min(Row, groups.size() - first));
        if (scale_ == TScale::Sensor) {
            CountSensorRow(row, y % 2 == 0 ? int(Channel::R) : int(Channel::G2));
        }
        if (!regions_.empty()) {
            CountRegions(y, row);
        }
    }
}

void TSiteCounter::CountSensorRow(const std::span<const std::uint8_t> groups, const int left)
{
    constexpr std::size_t Values = 1024;
    std::uint32_t* const leftEven = values_.data() + std::size_t(2 * left) * Values;
    std::uint32_t* const leftOdd = leftEven + Values;
    std::uint32_t* const rightEven = leftOdd + Values;
    std::uint32_t* const rightOdd = rightEven + Values;
    const std::uint8_t* group = groups.data();
    const std::uint8_t* const end = group + groups.size() / 4 * 4;
    // Two groups at a time, their bytes read before any count is stored, as TLevelCounter does;
    // the four values made in the 16-bit lanes of one word, as DecodeFourSamples makes them.
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - group >= 8; group += 8) {
            std::uint64_t words;
            std::memcpy(&words, group, 8);
            const std::uint64_t values =
                (words & 0x00FF00FF00FF00FF) << 2 | (words >> 14 & 0x0003000300030003);
            ++leftEven[values & 0x3FF];
            ++rightEven[values >> 16 & 0x3FF];
            ++leftOdd[values >> 32 & 0x3FF];
            ++rightOdd[values >> 48 & 0x3FF];
        }
    }
    for (; end - group >= 8; group += 8) {
        ++leftEven[SensorValue(group[0], group[1])];
        ++rightEven[SensorValue(group[2], group[3])];
        ++leftOdd[SensorValue(group[4], group[5])];
        ++rightOdd[SensorValue(group[6], group[7])];
    }
    if (group != end) {
        ++leftEven[SensorValue(group[0], group[1])];
        ++rightEven[SensorValue(group[2], group[3])];
    }
}

void TSiteCounter::CountRegions(const int y, const std::span<const std::uint8_t> groups)
{
    // A whole group holds two samples; a region's columns past the row's end are not counted.
    const int samples = int(groups.size() / 4 * 2);
    for (std::size_t r = 0; r < regions_.size(); ++r) {
        const TRegion& region = regions_[r];
        if (y < region.y || y >= region.y + region.height) {
            continue;
        }
        const int rowChannels = y % 2 == 0 ? int(Channel::R) : int(Channel::G2);
        const int end = std::min(region.x + region.width, samples);
        for (int x = region.x; x < end; ++x) {
            // Sample x is the 2 bytes at offset 2x. Its channel is the row's left channel, plus
            // one on odd columns.
            const std::uint8_t* sample = groups.data() + 2 * x;
            const int value =
                scale_ == TScale::Level ? sample[0] : SensorValue(sample[0], sample[1]);
            ++regionCounts_[r][std::size_t(rowChannels + x % 2)][std::size_t(value)];
        }
    }
}

std::vector<TScaleHistograms> TSiteCounter::Histograms() const
{
    std::vector<TScaleHistograms> all;
    // The whole raster comes first, so entry r + 1 holds region r.
    TScaleHistograms& whole = all.emplace_back();
    whole.scale = scale_;
    const auto values = std::size_t(ValuesOf(scale_));
    if (scale_ == TScale::Level) {
        const TChannelHistograms levels = levels_.Histograms();
        for (std::size_t c = 0; c < ChannelCount; ++c) {
            whole.counts[c].assign(levels[c].begin(), levels[c].end());
        }
    } else {
        for (std::size_t c = 0; c < ChannelCount; ++c) {
            whole.counts[c].resize(values);
            for (std::size_t v = 0; v < values; ++v) {
                // The two interleaved tables of channel c are added, as TLevelCounter::Histograms
                // does.
                whole.counts[c][v] =
                    std::uint64_t(values_[2 * c * values + v]) + values_[(2 * c + 1) * values + v];
            }
        }
    }
    for (const auto& region : regionCounts_) {
        all.push_back({scale_, region});
    }
    return all;
}

std::vector<TScaleHistograms> CountFile(TFileReader& file, TMemoryStream& block, const TScale scale,
                                        const std::vector<TRegion>& regions)
{
    TSiteCounter counter(scale, regions);
    ReadRaster(file, block, counter);
    return counter.Histograms();
}

TChannelStats StatsOf(const THistogram& histogram)
{
    return StatsOf(histogram, /*white=*/255, /*black=*/0);
}

TChannelStats StatsOf(const std::span<const std::uint64_t> histogram, const int white,
                      const int black)
{
    TChannelStats stats;
    // S fits in 64 bits; Q needs 128 (see TWide).
    std::uint64_t sum = 0;
    TWide squares = 0;
    const int values = int(histogram.size());
    for (int value = 0; value < values; ++value) {
        const std::uint64_t count = histogram[std::size_t(value)];
        if (count == 0) {
            continue;
        }
        // min is the first value with any count, max the last.
        if (stats.count == 0) {
            stats.min = value;
        }
        stats.max = value;
        stats.count += count;
        sum += count * std::uint64_t(value);
        // value·value is at most 1023², well within int.
        squares += TWide(count) * std::uint64_t(value * value);
        if (value >= white) {
            stats.clipped += count;
        }
        if (value <= black) {
            stats.black += count;
        }
    }
    // With no samples the zeroed stats are returned before any division by N.
    if (stats.count == 0) {
        return stats;
    }
    const TWide n = stats.count;
    // For one sample at 0 and one at 2: N = 2, S = 2, Q = 4, so the mean is 1, N·Q − S² = 4, and
    // stddev = sqrt(4) / 2 = 1.
    stats.mean = double(sum) / double(stats.count);
    // N·Q - S² is N² times the variance, and never negative.
    stats.stddev = std::sqrt(double(n * squares - TWide(sum) * sum)) / double(stats.count);
    std::uint64_t atOrBelow = 0;
    for (int value = 0; value < values; ++value) {
        atOrBelow += histogram[std::size_t(value)];
        // Comparing twice the running count with N needs no halving of an odd N. With one sample
        // at 0 and one at 1, 2·1 ≥ 2 holds already at 0, so the median is 0.
        if (2 * TWide(atOrBelow) >= n) {
            stats.median = value;
            break;
        }
    }
    return stats;
}

}  // namespace orf
