#pragma once

// --stats: the statistics of each input's colour channels on standard output, in place of a
// BMP file, several inputs at a time, each input read as a conversion reads it.

#include <vector>

#include "converter/job_runner.h"
#include "converter/stats_report.h"

namespace converter {

struct StatsSettings {
    StatsOptions options;
    int workers = 1;            // files read at the same time
    bool showProgress = false;  // keep a progress line on standard error
    bool plot = false;          // write each file's histogram picture, its job's output
    bool noClobber = false;     // leave existing pictures alone
};

// Writes the statistics of the inputs of `jobs` (their outputs are not looked at) to standard
// output, each file's record in the order of the jobs as soon as it and those before it are
// done. A failing input gets its line on standard error and, in json and jsonl, an error record
// in its place; the others still run. A standard output that cannot be written ends the run
// with a line that says so. Returns the number of failures.
int PrintStatsOfAll(const std::vector<Job>& jobs, const StatsSettings& settings);

}  // namespace converter
