#pragma once

// The numbers of one channel's histogram worked out the plain way, for the fuzz targets to
// compare orf::StatsOf with: counts summed, the median by walking up the levels, the mean and
// the standard deviation in long double, the deviation from the mean in a second pass.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/channel_stats.h"
#include "fuzz_support.h"

namespace fuzz {

struct StatsModel {
    std::uint64_t count = 0;
    int min = -1;
    int max = -1;
    int median = -1;
    long double mean = 0;
    long double stddev = 0;
};

inline StatsModel StatsModelOf(const std::array<std::uint64_t, 256>& histogram)
{
    StatsModel model;
    long double sum = 0;
    for (int level = 0; level < 256; ++level) {
        const std::uint64_t count = histogram[std::size_t(level)];
        model.count += count;
        sum += static_cast<long double>(count) * level;
        if (count > 0) {
            model.min = model.min < 0 ? level : model.min;
            model.max = level;
        }
    }
    if (model.count == 0) {
        return model;
    }
    model.mean = sum / static_cast<long double>(model.count);
    long double squares = 0;
    std::uint64_t atOrBelow = 0;
    for (int level = 0; level < 256; ++level) {
        const std::uint64_t count = histogram[std::size_t(level)];
        const long double deviation = level - model.mean;
        squares += static_cast<long double>(count) * deviation * deviation;
        atOrBelow += count;
        // At or below this level lie at least half of the samples.
        if (model.median < 0 &&
            static_cast<long double>(atOrBelow) * 2 >= static_cast<long double>(model.count)) {
            model.median = level;
        }
    }
    model.stddev = std::sqrt(squares / static_cast<long double>(model.count));
    return model;
}

inline bool Near(double got, long double want, long double relative)
{
    return std::fabs(static_cast<long double>(got) - want) <=
           relative * std::fmax(1.0L, std::fabs(want));
}

// A finding, named `what`, where `got` is not what `histogram` says.
inline void CheckStats(const orf::TChannelStats& got,
                       const std::array<std::uint64_t, 256>& histogram, const std::string& what)
{
    const StatsModel want = StatsModelOf(histogram);
    if (got.count != want.count || got.black != histogram[0] || got.clipped != histogram[255]) {
        Fail("%s: count %llu black %llu clipped %llu, expected %llu, %llu, %llu", what.c_str(),
             (unsigned long long)got.count, (unsigned long long)got.black,
             (unsigned long long)got.clipped, (unsigned long long)want.count,
             (unsigned long long)histogram[0], (unsigned long long)histogram[255]);
    }
    if (want.count == 0) {
        return;
    }
    if (got.min != want.min || got.max != want.max || got.median != want.median) {
        Fail("%s: min %d max %d median %d, expected %d, %d, %d", what.c_str(), got.min, got.max,
             got.median, want.min, want.max, want.median);
    }
    if (!Near(got.mean, want.mean, 1e-12L) || !Near(got.stddev, want.stddev, 1e-9L)) {
        Fail("%s: mean %.17g stddev %.17g, expected %.17Lg, %.17Lg", what.c_str(), got.mean,
             got.stddev, want.mean, want.stddev);
    }
}

}  // namespace fuzz
