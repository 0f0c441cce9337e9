#include "converter/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "converter/errors.h"
#include "converter/names.h"
#include "core/channel_stats.h"
#include "core/orf_raster.h"

namespace converter {

namespace {

// The most files converted at the same time.
constexpr int MostWorkers = 64;

// getopt_long's codes of the options that have no short form, after every byte's.
enum LongOnlyCode : int {
    VersionCode = 256,
    StatsCode,
    FormatCode,
    HistogramCode,
    PlanesCode,
    SensorCode,
    WhiteCode,
    BlackCode,
    RegionCode,
    PlotCode,
    ClipMapCode,
};

const option LongOptions[] = {
    {"directory", required_argument, nullptr, 'd'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionCode},
    {"stats", no_argument, nullptr, StatsCode},
    {"format", required_argument, nullptr, FormatCode},
    {"histogram", no_argument, nullptr, HistogramCode},
    {"to", required_argument, nullptr, 't'},
    {"planes", no_argument, nullptr, PlanesCode},
    {"sensor", no_argument, nullptr, SensorCode},
    {"white", required_argument, nullptr, WhiteCode},
    {"black", required_argument, nullptr, BlackCode},
    {"region", required_argument, nullptr, RegionCode},
    {"plot", no_argument, nullptr, PlotCode},
    {"clip-map", no_argument, nullptr, ClipMapCode},
    {nullptr, 0, nullptr, 0},
};
// A dash first: every name is handed over where it comes (code 1), so that options and names
// mix in any order, also where POSIXLY_CORRECT would have getopt stop at the first name. Then a
// colon: a missing value is told apart from an unknown option.
constexpr char ShortOptions[] = "-:d:o:j:t:rnvh";
constexpr int NameCode = 1;

// `value` between single quotes as messages show it: a value that ShownName quotes already
// (the empty one, say) is not quoted twice.
std::string Quoted(std::string_view value)
{
    const std::string shown = ShownName(value);
    return shown.starts_with('\'') ? shown : '\'' + shown + '\'';
}

// The long options whose names start with `start`.
std::vector<std::string_view> LongOptionsStartingWith(std::string_view start)
{
    std::vector<std::string_view> found;
    for (const option* o = LongOptions; o->name != nullptr; ++o) {
        if (std::string_view(o->name).starts_with(start)) {
            found.push_back(o->name);
        }
    }
    return found;
}

// The long name of the option whose code is `code`, or null for a code of none.
const char* LongNameOf(int code)
{
    for (const option* o = LongOptions; o->name != nullptr; ++o) {
        if (o->val == code) {
            return o->name;
        }
    }
    return nullptr;
}

// The usage error of an option that getopt_long refused, from what it returned (`code`), the
// option it set (`refused`: the short option's letter, a long option's code, or 0 for a long
// option it did not know) and the word it last went past, which holds any long option.
EUsage RefusedOption(int code, int refused, std::string_view lastWord)
{
    if (code == ':') {  // only the last word can lack the value that would follow it
        return EUsage("Missing value after '" +
                      (lastWord.starts_with("--") ? "--" + std::string(LongNameOf(refused))
                                                  : "-" + std::string(1, char(refused))) +
                      "'.");
    }
    if (refused != 0 && LongNameOf(refused) != nullptr) {
        // A known option refused: only a long one given a value it does not take.
        return EUsage("Unexpected value after '--" + std::string(LongNameOf(refused)) + "'.");
    }
    if (refused != 0) {
        return EUsage("Unknown option " + Quoted("-" + std::string(1, char(refused))) + ".");
    }
    std::string_view typed = lastWord.substr(std::min<std::size_t>(2, lastWord.size()));
    typed = typed.substr(0, typed.find('='));
    // Named as typed, dashes and all: "--h" is no "-h".
    const std::string name = Quoted("--" + std::string(typed));
    const std::vector<std::string_view> candidates = LongOptionsStartingWith(typed);
    if (candidates.size() > 1) {
        std::string names;
        for (const std::string_view candidate : candidates) {
            names += (names.empty() ? "--" : ", --") + std::string(candidate);
        }
        return EUsage("Ambiguous option " + name + " (" + names + ").");
    }
    return EUsage("Unknown option " + name + ".");
}

// The whole number `text` holds, with spaces around it and a plus sign allowed; none when it
// holds anything else or a number beyond int.
std::optional<int> WholeNumberIn(std::string_view digits)
{
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!digits.empty() && isSpace(digits.front())) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && isSpace(digits.back())) {
        digits.remove_suffix(1);
    }
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

// The number of workers that the value of -j asks for: a whole number from 1, with spaces around
// it and a plus sign allowed. Throws EUsage.
int WorkersFrom(const std::string& text)
{
    const std::optional<int> workers = WholeNumberIn(text);
    if (!workers || *workers < 1 || *workers > MostWorkers) {
        throw EUsage("Invalid number of jobs " + Quoted(text) + " (1 to " +
                     std::to_string(MostWorkers) + ").");
    }
    return *workers;
}

}  // namespace

namespace {

// The options that set a flag of the command line, and those whose values it keeps, in order.
struct FlagOption {
    int code;
    bool CommandLine::*field;
};
constexpr FlagOption Flags[] = {
    {'r', &CommandLine::recursive},
    {'n', &CommandLine::noClobber},
    {'v', &CommandLine::verbose},
    {StatsCode, &CommandLine::stats},
    {HistogramCode, &CommandLine::histogram},
    {PlanesCode, &CommandLine::planes},
    {SensorCode, &CommandLine::sensor},
    {PlotCode, &CommandLine::plot},
    {ClipMapCode, &CommandLine::clipMap},
};
struct ValueOption {
    int code;
    std::vector<std::string> CommandLine::*field;
};
constexpr ValueOption Values[] = {
    {NameCode, &CommandLine::inputs},   {'d', &CommandLine::folders},
    {'o', &CommandLine::outputs},       {FormatCode, &CommandLine::formats},
    {'t', &CommandLine::outputFormats}, {WhiteCode, &CommandLine::whites},
    {BlackCode, &CommandLine::blacks},  {RegionCode, &CommandLine::regions},
};

}  // namespace

CommandLine ParseCommandLine(int argc, char* argv[])
{
    CommandLine line;
    opterr = 0;  // the messages are ours
    optind = 0;  // from the start, in full, for every command line read
    for (;;) {
        const int code = ::getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
        if (code == -1) {
            break;
        }
        // An option that sets a flag, or one whose every value is kept, has its field.
        if (const auto flag = std::ranges::find(Flags, code, &FlagOption::code);
            flag != std::end(Flags)) {
            line.*flag->field = true;
            continue;
        }
        if (const auto value = std::ranges::find(Values, code, &ValueOption::code);
            value != std::end(Values)) {
            (line.*value->field).emplace_back(optarg);
            continue;
        }
        switch (code) {
        case 'j':
            line.jobs = optarg;
            break;
        case 'h':
            line.action = CommandLine::Action::ShowHelp;
            break;
        case VersionCode:
            if (line.action != CommandLine::Action::ShowHelp) {
                line.action = CommandLine::Action::ShowVersion;
            }
            break;
        default:
            throw RefusedOption(code, optopt, argv[std::clamp(optind - 1, 0, argc - 1)]);
        }
    }
    // The names after "--".
    line.inputs.insert(line.inputs.end(), argv + std::min(optind, argc), argv + argc);
    return line;
}

namespace {

// The statistics that --stats, --format and --histogram ask for, or none without --stats.
// Throws EUsage.
// The one value of an option that may be given once, or none. Throws EUsage.
std::optional<std::string> OnceGiven(const std::vector<std::string>& values,
                                     std::string_view option)
{
    if (values.size() > 1) {
        throw EUsage(std::string(option) + " may be given only once.");
    }
    return values.empty() ? std::nullopt : std::optional(values.front());
}

// The level that --white or --black (`option`) gives, from 0 to `most`. Throws EUsage.
std::optional<int> LevelOf(const std::vector<std::string>& values, std::string_view option,
                           int most)
{
    const std::optional<std::string> text = OnceGiven(values, option);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<int> level = WholeNumberIn(*text);
    if (!level || *level < 0 || *level > most) {
        throw EUsage("Invalid level " + Quoted(*text) + " for " + std::string(option) + " (0 to " +
                     std::to_string(most) + ").");
    }
    return level;
}

// The region that `text` gives as ImageMagick's geometry "WxH+X+Y", wholly inside the picture.
// Throws EUsage.
orf::TRegion RegionOf(const std::string& text)
{
    const EUsage invalid("Invalid region " + Quoted(text) + " (WxH+X+Y, in pixels).");
    // The four numbers, each after its separator; the first has none.
    std::array<int, 4> numbers{};
    std::string_view rest = text;
    constexpr std::array<char, 4> Separators = {'\0', 'x', '+', '+'};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (rest.empty() || rest.front() != Separators[i]) {
                throw invalid;
            }
            rest.remove_prefix(1);
        }
        const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, numbers[i]);
        if (digits == 0 || error != std::errc()) {
            throw invalid;
        }
        rest.remove_prefix(digits);
    }
    if (!rest.empty()) {
        throw invalid;
    }
    const orf::TRegion region{numbers[2], numbers[3], numbers[0], numbers[1]};
    if (region.width == 0 || region.height == 0) {
        throw EUsage("The region " + Quoted(text) + " is empty.");
    }
    if (region.width > orf::RawWidth - region.x || region.height > orf::RawHeight - region.y) {
        throw EUsage("The region " + Quoted(text) + " is not inside the picture of " +
                     std::to_string(orf::RawWidth) + " x " + std::to_string(orf::RawHeight) +
                     " pixels.");
    }
    return region;
}

// The statistics that --stats and the options that shape them ask for, or none without --stats.
// Throws EUsage.
std::optional<StatsOptions> StatsOptionsOf(const CommandLine& line)
{
    if (!line.stats) {
        for (const auto& [given, option] : {std::pair{!line.formats.empty(), "--format"},
                                            {line.histogram, "--histogram"},
                                            {line.sensor, "--sensor"},
                                            {!line.regions.empty(), "--region"},
                                            {line.plot, "--plot"},
                                            {!line.blacks.empty(), "--black"}}) {
            if (given) {
                throw EUsage(std::string(option) + " needs --stats.");
            }
        }
        if (!line.whites.empty() && !line.clipMap) {
            throw EUsage("--white needs --stats or --clip-map.");
        }
        return std::nullopt;
    }
    // The statistics go to standard output; no file is written but --plot's pictures.
    if (!line.outputFormats.empty()) {
        throw EUsage("--to cannot be used with --stats.");
    }
    if (line.planes) {
        throw EUsage("--planes cannot be used with --stats.");
    }
    if (line.clipMap) {
        throw EUsage("--clip-map cannot be used with --stats.");
    }
    if (!line.outputs.empty()) {
        throw EUsage("-o cannot be used with --stats.");
    }
    if (!line.folders.empty() && !line.plot) {
        throw EUsage("-d cannot be used with --stats but for --plot.");
    }
    if (line.noClobber && !line.plot) {
        throw EUsage("-n cannot be used with --stats but for --plot.");
    }
    if (line.plot && std::ranges::count(line.inputs, StandardInput) > 0) {
        throw EUsage("--plot cannot name the picture of standard input.");
    }
    StatsOptions options;
    options.histogram = line.histogram;
    if (const std::optional<std::string> name = OnceGiven(line.formats, "--format")) {
        const std::optional<StatsFormat> format = StatsFormatNamed(*name);
        if (!format) {
            throw EUsage("Unknown format " + Quoted(*name) + " (" + std::string(StatsFormatNames) +
                         ").");
        }
        options.format = *format;
    }
    options.scale = line.sensor ? orf::TScale::Sensor : orf::TScale::Level;
    const int most = orf::ValuesOf(options.scale) - 1;
    options.white = LevelOf(line.whites, "--white", most).value_or(most);
    options.black = LevelOf(line.blacks, "--black", most).value_or(0);
    for (const std::string& region : line.regions) {
        options.regions.push_back(RegionOf(region));
    }
    return options;
}

// What -t asks each input to become, as files of one format or its four planes. Throws EUsage.
OutputFormat OutputFormatOf(const CommandLine& line)
{
    if (line.outputFormats.size() > 1) {
        throw EUsage("-t may be given only once.");
    }
    OutputFormat format = OutputFormat::Bmp;
    if (!line.outputFormats.empty()) {
        const std::optional<OutputFormat> named = OutputFormatNamed(line.outputFormats.front());
        if (!named) {
            throw EUsage("Unknown output format " + Quoted(line.outputFormats.front()) + " (" +
                         std::string(OutputFormatNames) + ").");
        }
        format = *named;
    }
    if (line.planes && !HoldsSensorValues(format)) {
        throw EUsage("--planes needs a 16-bit format (" + std::string(SensorFormatNames) + ").");
    }
    if (line.planes && !line.outputs.empty()) {
        throw EUsage("-o cannot be used with --planes.");
    }
    if (line.clipMap && HoldsSensorValues(format)) {
        throw EUsage("--clip-map needs --to=bmp or --to=png.");
    }
    return format;
}

}  // namespace

Conversion CheckCommandLine(const CommandLine& line, int cores)
{
    const std::optional<StatsOptions> stats = StatsOptionsOf(line);
    const OutputFormat format = OutputFormatOf(line);
    const bool named = !line.outputs.empty();
    if (line.inputs.empty()) {
        throw EUsage("No input file.");
    }
    if (named && line.inputs.size() > 1) {
        throw EUsage("-o names the output of a single input.");
    }
    const auto standardInputs = std::ranges::count(line.inputs, StandardInput);
    if (!named && !stats && standardInputs > 0) {
        throw EUsage("- reads standard input and needs -o.");
    }
    if (standardInputs > 1) {
        throw EUsage("- may be given only once.");
    }
    if (line.outputs.size() > 1) {
        throw EUsage("-o may be given only once.");
    }
    if (line.folders.size() > 1) {
        throw EUsage("-d may be given only once.");
    }
    if (std::ranges::find(line.inputs, std::string()) != line.inputs.end()) {
        throw EUsage("An empty name is no input file.");
    }
    if (named && !line.folders.empty()) {
        throw EUsage("-o and -d cannot be used together.");
    }
    if ((named && line.outputs.front().empty()) ||
        (!line.folders.empty() && line.folders.front().empty())) {
        throw EUsage("An empty name is no output.");
    }

    Conversion conversion;
    conversion.settings.workers =
        line.jobs ? WorkersFrom(*line.jobs) : std::clamp(cores, 1, MostWorkers);
    conversion.settings.verbose = line.verbose;
    conversion.settings.noClobber = line.noClobber;
    conversion.inputs = line.inputs;
    if (named) {
        conversion.output = line.outputs.front() == "-" ? std::string() : line.outputs.front();
    }
    if (!line.folders.empty()) {
        conversion.folder = line.folders.front();
    }
    conversion.recursive = line.recursive;
    conversion.stats = stats;
    conversion.format = format;
    conversion.planes = line.planes;
    conversion.clipMap = line.clipMap;
    conversion.plot = line.plot;
    if (line.clipMap) {
        conversion.white =
            LevelOf(line.whites, "--white", orf::MaxSensorValue).value_or(orf::MaxSensorValue);
    }
    return conversion;
}

std::string_view HelpText()
{
    return "Usage: raw2bmp-convert [options] FILE...\n"
           "Converts ORF camera raw files to uncompressed 24-bit BMP files: the raw sensor\n"
           "mosaic, every pixel in its own red, green or blue channel, exactly as raw2bmp\n"
           "saves it; or to a PNG of the same picture, or to the sensor's own 10-bit values\n"
           "as 16-bit PGM, TIFF or FITS. Each FILE.orf becomes FILE.bmp (FILE.png, ...)\n"
           "beside it, unless -d or -o says otherwise; an existing output is replaced only\n"
           "once the new one is complete.\n"
           "\n"
           "Options:\n"
           "  -t, --to <FORMAT>      Write bmp (the default), png, or the sensor's values\n"
           "                         as pgm, tiff or fits.\n"
           "  --planes               With pgm, tiff or fits: four half-size files of the\n"
           "                         R, G1, G2 and B sites, FILE.R.pgm and so on.\n"
           "  -d, --directory <DIR>  Write the BMP files into <DIR>.\n"
           "  -o, --output <OUT>     Write the BMP of the single FILE to <OUT>; - for\n"
           "                         standard output.\n"
           "  -j, --jobs <N>         Convert <N> files at a time (default: the number of\n"
           "                         cores).\n"
           "  -r, --recursive        A folder among the FILEs stands for every ORF file\n"
           "                         under it; with -d its tree is mirrored under DIR.\n"
           "  -n, --no-clobber       Leave existing outputs alone.\n"
           "  -v, --verbose          Name every file written or left alone.\n"
           "  --stats                Print the statistics of each FILE's colour channels\n"
           "                         instead of converting it.\n"
           "  --format <FORMAT>      Print them as text (the default), csv, json or jsonl.\n"
           "  --histogram            Add the counts of every level of each channel.\n"
           "  --sensor               Count the sensor's 10-bit values (0-1023) instead of\n"
           "                         the 8-bit levels.\n"
           "  --white <N>            Count samples at or above <N> as clipped (default:\n"
           "                         1023 with --sensor, else 255; with --clip-map, a\n"
           "                         sensor value, default 1023).\n"
           "  --black <N>            Count samples at or below <N> as black (default: 0).\n"
           "  --region <WxH+X+Y>     Also count this region of the picture apart; may be\n"
           "                         given more than once.\n"
           "  --plot                 Also write the histograms of each FILE as a picture,\n"
           "                         FILE.histogram.svg.\n"
           "  --clip-map             Write FILE.clip.bmp (or .png with -t png), where each\n"
           "                         channel clipped, in place of the mosaic.\n"
           "  -h, --help             Show this help and exit.\n"
           "  --version              Show the version and exit.\n"
           "\n"
           "Arguments:\n"
           "  FILE                   The ORF files to convert; - for standard input.\n";
}

}  // namespace converter
