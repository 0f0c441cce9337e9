#pragma once

// Converting a list of ORF files to BMP files, several at a time, reporting on standard error.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_handle.h"

namespace converter {

// The input name that stands for standard input.
inline constexpr std::string_view StandardInput = "-";

struct Job {
    std::string input;   // a path, or StandardInput
    std::string output;  // empty for standard output
    // As messages show them (ShownName), UTF-8.
    std::string shownInput;
    std::string shownOutput;
    // The folders that input or output go through as "/proc/self/fd/N/NAME", where the whole
    // path would be longer than the system takes: held open for as long as the job lives.
    std::vector<std::shared_ptr<const FileHandle>> folders = {};
    bool ToStandardOutput() const { return output.empty(); }
    bool FromStandardInput() const { return input == StandardInput; }
};

// The job that converts the file `input` into the file `output`, or to standard output when
// `output` is empty.
Job JobFor(const std::string& input, const std::string& output);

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
