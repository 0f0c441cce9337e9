// The counts under --stats: each site's value in the channel of its place in the picture, on
// both scales, for the whole raster and for regions; and where clipped and black begin.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "core/channel_stats.h"

namespace {

constexpr int RawWidth = 2256;

using Counts = std::array<std::vector<std::uint64_t>, 4>;

// A raster of one sample for each of the 65,536 byte pairs, in an order that spreads the pairs
// over the four channels: sample k holds the pair 40503 · k mod 65536, high byte first.
std::vector<std::uint8_t> EveryBytePair()
{
    std::vector<std::uint8_t> raster(2 * 65536);
    for (std::uint32_t k = 0; k < 65536; ++k) {
        const std::uint32_t pair = k * 40503u % 65536u;
        raster[2 * k] = std::uint8_t(pair / 256);
        raster[2 * k + 1] = std::uint8_t(pair % 256);
    }
    return raster;
}

// The counts of `raster` worked out from its bytes: sample k at column k % 2256 and row
// k / 2256, in R, G1, G2 or B by their parities, its value b0 · 4 + b1 / 64 or b0; inside
// `region` alone where one is given.
Counts ModelOf(const std::vector<std::uint8_t>& raster, orf::TScale scale,
               const orf::TRegion* region = nullptr)
{
    const bool sensor = scale == orf::TScale::Sensor;
    Counts counts;
    for (auto& channel : counts) {
        channel.resize(sensor ? 1024 : 256);
    }
    for (std::size_t k = 0; 2 * k + 1 < raster.size(); ++k) {
        const int x = int(k % RawWidth);
        const int y = int(k / RawWidth);
        if (region != nullptr && (x < region->x || x >= region->x + region->width ||
                                  y < region->y || y >= region->y + region->height)) {
            continue;
        }
        const int b0 = raster[2 * k];
        const int b1 = raster[2 * k + 1];
        ++counts[std::size_t(2 * (y % 2) + x % 2)][std::size_t(sensor ? b0 * 4 + b1 / 64 : b0)];
    }
    return counts;
}

TEST(TSiteCounter, CountsEveryBytePairInTheChannelOfItsSiteOnBothScales)
{
    const std::vector<std::uint8_t> raster = EveryBytePair();
    // 29 whole rows and 112 samples of row 29: regions at even and odd offsets, across the end
    // of the samples, and of one site.
    const std::vector<orf::TRegion> regions = {
        {0, 0, 2256, 1684}, {1, 1, 5, 27}, {2250, 28, 6, 1},
        {0, 29, 200, 3},    {7, 3, 1, 1},  {2254, 26, 2, 2},
    };
    for (const orf::TScale scale : {orf::TScale::Level, orf::TScale::Sensor}) {
        SCOPED_TRACE(scale == orf::TScale::Level ? "levels" : "sensor values");
        orf::TSiteCounter counter(scale, regions);
        counter.Rows(0, raster);
        const std::vector<orf::TScaleHistograms> areas = counter.Histograms();
        ASSERT_EQ(areas.size(), 1 + regions.size());
        EXPECT_EQ(areas[0].scale, scale);
        EXPECT_EQ(areas[0].counts, ModelOf(raster, scale));
        for (std::size_t r = 0; r < regions.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(areas[r + 1].scale, scale);
            EXPECT_EQ(areas[r + 1].counts, ModelOf(raster, scale, &regions[r]));
        }
        // Each sensor value has 64 byte pairs (b1's six low bits are not part of it), each
        // level 256.
        const std::uint64_t pairs = scale == orf::TScale::Sensor ? 64 : 256;
        for (std::size_t v = 0; v < areas[0].counts[0].size(); ++v) {
            std::uint64_t all = 0;
            for (const auto& channel : areas[0].counts) {
                all += channel[v];
            }
            EXPECT_EQ(all, pairs) << "value " << v;
        }
    }
}

TEST(StatsOf, CountsClippedFromTheWhiteLevelOnAndBlackUpToTheBlackLevel)
{
    for (const std::size_t values : {std::size_t(256), std::size_t(1024)}) {
        SCOPED_TRACE(values);
        // A count at every value, no two neighbours alike.
        std::vector<std::uint64_t> histogram(values);
        for (std::size_t v = 0; v < values; ++v) {
            histogram[v] = v % 7 + 1;
        }
        const std::uint64_t all = std::accumulate(histogram.begin(), histogram.end(), 0ull);
        std::uint64_t below = 0;  // the samples under the threshold
        for (int level = 0; level < int(values); ++level) {
            const orf::TChannelStats stats = orf::StatsOf(histogram, level, level);
            ASSERT_EQ(stats.clipped, all - below) << "white " << level;
            below += histogram[std::size_t(level)];
            ASSERT_EQ(stats.black, below) << "black " << level;
            ASSERT_EQ(stats.count, all);
        }
    }
    // Of levels, clipped at 255 and black at 0 unless told.
    orf::THistogram levels{};
    levels[0] = 3;
    levels[254] = 5;
    levels[255] = 7;
    const orf::TChannelStats stats = orf::StatsOf(levels);
    EXPECT_EQ(stats.clipped, 7u);
    EXPECT_EQ(stats.black, 3u);
}

}  // namespace
