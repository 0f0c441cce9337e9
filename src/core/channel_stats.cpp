#include "core/channel_stats.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "core/orf_format.h"

namespace orf {

namespace {

// Wide enough for N·Q and S² (and 64 bits for S) while a channel has fewer than 2^56 samples;
// a raster has some 2^20 a channel.
__extension__ typedef unsigned __int128 TWide;

}  // namespace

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
    for (std::size_t first = 0; first < groups.size(); first += Row) {
        const int y = firstRow + int(first / Row);
        CountRow(groups.subspan(first, std::min(Row, groups.size() - first)),
                 y % 2 == 0 ? int(Channel::R) : int(Channel::G2));
    }
}

void TLevelCounter::CountRow(const std::span<const std::uint8_t> groups, const int left)
{
    std::uint32_t* const leftEven = counts_[std::size_t(2 * left)].data();
    std::uint32_t* const leftOdd = counts_[std::size_t(2 * left + 1)].data();
    std::uint32_t* const rightEven = counts_[std::size_t(2 * left + 2)].data();
    std::uint32_t* const rightOdd = counts_[std::size_t(2 * left + 3)].data();
    const std::uint8_t* group = groups.data();
    const std::uint8_t* const end = group + groups.size() / 4 * 4;
    // Two groups at a time, their bytes read before any count is stored: a count's store could
    // otherwise be taken to change the bytes still to be read.
    for (; end - group >= 8; group += 8) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, group, 8);
        ++leftEven[bytes[0]];
        ++rightEven[bytes[2]];
        ++leftOdd[bytes[4]];
        ++rightOdd[bytes[6]];
    }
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

TChannelStats StatsOf(const THistogram& histogram)
{
    TChannelStats stats;
    std::uint64_t sum = 0;
    TWide squares = 0;
    for (int level = 0; level < 256; ++level) {
        const std::uint64_t count = histogram[std::size_t(level)];
        if (count == 0) {
            continue;
        }
        if (stats.count == 0) {
            stats.min = level;
        }
        stats.max = level;
        stats.count += count;
        sum += count * std::uint64_t(level);
        squares += TWide(count) * std::uint64_t(level * level);
    }
    stats.black = histogram[0];
    stats.clipped = histogram[255];
    if (stats.count == 0) {
        return stats;
    }
    const TWide n = stats.count;
    stats.mean = double(sum) / double(stats.count);
    // N·Q - S² is N² times the variance, and never negative.
    stats.stddev = std::sqrt(double(n * squares - TWide(sum) * sum)) / double(stats.count);
    std::uint64_t atOrBelow = 0;
    for (int level = 0; level < 256; ++level) {
        atOrBelow += histogram[std::size_t(level)];
        if (2 * TWide(atOrBelow) >= n) {
            stats.median = level;
            break;
        }
    }
    return stats;
}

}  // namespace orf
