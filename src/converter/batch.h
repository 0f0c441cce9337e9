#pragma once

// Converting a list of ORF files to BMP files, several at a time, reporting on standard error.

#include <vector>

#include "converter/job_runner.h"

namespace converter {

struct BatchSettings {
    int workers = 1;            // files converted at the same time
    bool verbose = false;       // name every file written
    bool showProgress = false;  // keep a progress line on standard error
    bool noClobber = false;     // leave existing outputs alone, and count them as done
};

// Converts every job, each on a white picture of its own, exactly as the window paints and
// saves it after a fresh start. A failing job gets one line on standard error and the others
// still run; lines come in the order of the jobs. Outputs are told apart by the files they are,
// not by their spelling: of two jobs with one output the first wins, and an input that another
// job writes is not read. Returns the number of jobs that failed.
int ConvertAll(const std::vector<Job>& jobs, const BatchSettings& settings);

}  // namespace converter
