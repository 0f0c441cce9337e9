#pragma once

// The converter's command line: read with getopt_long, as Unix commands read theirs (options and
// files in any order, "--" ending the options, "--opt=value" and "--opt value", long options
// shortened to any start that names one of them), then checked as a whole. Names stay the bytes
// they were given as.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/batch.h"
#include "converter/output_formats.h"
#include "converter/stats_report.h"

namespace converter {

// What the command line says, as it says it.
struct CommandLine {
    enum class Action { Convert, ShowHelp, ShowVersion };
    Action action = Action::Convert;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;  // each -o, in order
    std::vector<std::string> folders;  // each -d, in order
    std::optional<std::string> jobs;   // the last -j
    bool recursive = false;
    bool noClobber = false;
    bool verbose = false;
    bool stats = false;
    std::vector<std::string> formats;  // each --format
    bool histogram = false;
    std::vector<std::string> outputFormats;  // each -t
    bool planes = false;
    bool sensor = false;
    std::vector<std::string> whites;   // each --white
    std::vector<std::string> blacks;   // each --black
    std::vector<std::string> regions;  // each --region, in order
    bool plot = false;
    bool clipMap = false;
};

// Reads the options and names of argv[1]..argv[argc - 1]. Throws EUsage for an option that is
// unknown, ambiguous, lacks its value or has one it does not take.
CommandLine ParseCommandLine(int argc, char* argv[]);

// A conversion the command line asks for, checked.
struct Conversion {
    std::vector<std::string> inputs;
    // -o: the single input's output, empty for standard output ("-o -").
    std::optional<std::string> output;
    std::string folder;  // -d, or empty
    bool recursive = false;
    BatchSettings settings;
    // --stats: statistics on standard output in place of the BMP files.
    std::optional<StatsOptions> stats;
    // -t: what each input becomes; --planes: as its four planes; --clip-map: as the map of
    // where each channel clipped, in place of its mosaic.
    OutputFormat format = OutputFormat::Bmp;
    bool planes = false;
    bool clipMap = false;
    // The sensor value from which --clip-map counts a site clipped.
    int white = 1023;
    // --plot: with --stats, a histogram picture of each file too.
    bool plot = false;
};

// Checks what the command line asks for as a whole; `cores` is the default number of workers.
// Throws EUsage.
Conversion CheckCommandLine(const CommandLine& commandLine, int cores);

// The text of --help, lines at most 80 columns wide.
std::string_view HelpText();

// The lines after a usage error's message.
inline constexpr std::string_view UsageLines =
    "Usage: raw2bmp-convert [OPTION]... FILE...\n"
    "Try 'raw2bmp-convert --help' for more information.\n";

}  // namespace converter
