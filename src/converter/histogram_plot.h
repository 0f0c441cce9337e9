#pragma once

// The picture of a file's histograms that --stats --plot writes: the four channels overlaid in
// their colours, counts on a log scale, as an SVG document. Integers only and no date, so that
// two runs give the same bytes.

#include <string>
#include <string_view>

#include "converter/stats_report.h"
#include "core/channel_stats.h"

namespace converter {

// The SVG document of the histograms `area` of the file shown as `shownName` (UTF-8), with the
// white and black levels of `options` marked and each channel's clipped count in the legend.
// Each channel's outline is a path whose data-counts attribute lists its counts, value by value.
std::string HistogramSvg(const StatsOptions& options, std::string_view shownName,
                         const orf::TScaleHistograms& area);

}  // namespace converter
