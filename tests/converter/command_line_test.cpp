// The command line: how getopt_long's conventions read, what each refusal says, and how the
// checked request and its jobs come out of it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "converter/command_line.h"
#include "converter/errors.h"
#include "converter/inputs.h"
#include "converter/posix_fixtures.h"
#include "core/channel_stats.h"

using namespace posix_fixtures;

namespace {

using Words = std::vector<std::string>;

// Reads `words` as the words after the program's name.
converter::CommandLine Parse(const Words& words)
{
    // Puts the program's name first, as getopt_long expects at argv[0], so the words under test
    // begin at index 1.
    std::vector<std::string> argv{"raw2bmp-convert"};
    argv.insert(argv.end(), words.begin(), words.end());
    // The pointers point into the strings of `argv`, so `argv` must not grow or be reassigned
    // after this loop. `data()` gives the writable char* that a char** argument needs.
    std::vector<char*> pointers;
    for (std::string& word : argv) {
        pointers.push_back(word.data());
    }
    // Ends the list with a null pointer, as argv[argc] is in a real program's argv.
    pointers.push_back(nullptr);
    // argc counts the program's name but not the null pointer. For {"a"} it is 2.
    return converter::ParseCommandLine(int(argv.size()), pointers.data());
}

// The usage error of `words`, or "none".
std::string RefusalOf(const Words& words)
{
    // Only EUsage is caught. Any other exception reaches the test and fails it.
    try {
        Parse(words);
    } catch (const converter::EUsage& error) {
        return error.Message();
    }
    // Reached when parsing threw nothing. The tables use "none" for words that must be accepted.
    return "none";
}

// One row of the parse table: the words, then the inputs, outputs and folders the parse must keep,
// each in the order given.
struct ParseCase {
    Words words;
    Words inputs;
    Words outputs;
    Words folders;
    // Holds only the letters in FlagsOf's order, so that one string compares all four fields at
    // once.
    std::string flags;  // r, n and v for those set, h or V for the action
};

// Builds the string as r, n, v in that order, then h or V. It is empty when nothing is set and the
// action is neither help nor version.
std::string FlagsOf(const converter::CommandLine& line)
{
    std::string flags;
    flags += line.recursive ? "r" : "";
    flags += line.noClobber ? "n" : "";
    flags += line.verbose ? "v" : "";
    flags += line.action == converter::CommandLine::Action::ShowHelp      ? "h"
             : line.action == converter::CommandLine::Action::ShowVersion ? "V"
                                                                          : "";
    return flags;
}

TEST(ParseCommandLine, ReadsOptionsAndNamesInAnyOrderAsUnixCommandsDo)
{
    // The rows check several rules. Words after "--" are names even when they begin with a dash. A
    // lone "-" is a name. A long option may be cut to any prefix that names only it. A value may
    // be joined ("-ox.bmp", "--output=x.bmp") or be the next word, even one starting with "--".
    // Each -d is kept in order. Help is the action whichever of --help and --version comes first.
    const ParseCase cases[] = {
        {{"a.orf", "-v", "b.orf"}, {"a.orf", "b.orf"}, {}, {}, "v"},
        {{"-rnv", "card"}, {"card"}, {}, {}, "rnv"},
        {{"--", "-v", "--help"}, {"-v", "--help"}, {}, {}, ""},
        {{"-", "-o", "-"}, {"-"}, {"-"}, {}, ""},
        {{"--output=x.bmp", "a.orf"}, {"a.orf"}, {"x.bmp"}, {}, ""},
        {{"a.orf", "--output", "x.bmp"}, {"a.orf"}, {"x.bmp"}, {}, ""},
        {{"-ox.bmp", "a.orf"}, {"a.orf"}, {"x.bmp"}, {}, ""},
        {{"--out", "--x.bmp", "a.orf"}, {"a.orf"}, {"--x.bmp"}, {}, ""},
        {{"--dir=out", "--recur", "--no", "t"}, {"t"}, {}, {"out"}, "rn"},
        {{"-d", "one", "--directory=two", "a"}, {"a"}, {}, {"one", "two"}, ""},
        {{"\xE9t\xE9.orf", "-d", "\xFF"}, {"\xE9t\xE9.orf"}, {}, {"\xFF"}, ""},
        {{"--versio"}, {}, {}, {}, "V"},
        {{"--version", "-h"}, {}, {}, {}, "h"},
        {{"--help", "--version"}, {}, {}, {}, "h"},
    };
    for (const ParseCase& c : cases) {
        // Prints the words of the row when an expectation in it fails.
        SCOPED_TRACE(testing::PrintToString(c.words));
        const converter::CommandLine line = Parse(c.words);
        EXPECT_EQ(line.inputs, c.inputs);
        EXPECT_EQ(line.outputs, c.outputs);
        EXPECT_EQ(line.folders, c.folders);
        EXPECT_EQ(FlagsOf(line), c.flags);
    }
    // Parsing keeps the text of the last -j unchecked. Its number is read only by
    // CheckCommandLine.
    EXPECT_EQ(Parse({"-j", "3", "a", "--jobs=5"}).jobs, "5") << "the last -j counts";
    // Also where the environment asks getopt to stop at the first name.
    ::setenv("POSIXLY_CORRECT", "1", 1);
    const converter::CommandLine strict = Parse({"a.orf", "-o", "b.bmp", "--", "-c.orf"});
    ::unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(strict.inputs, (Words{"a.orf", "-c.orf"}));
    EXPECT_EQ(strict.outputs, Words{"b.bmp"});
    // A short option's value may be joined to it, as "-j7".
    EXPECT_EQ(Parse({"a", "-j7"}).jobs, "7");
}

TEST(ParseCommandLine, NamesWhatItRefusesAsTheUserTypedIt)
{
    // Each refusal names the option as it was typed. It names only the bad letter of a cluster
    // ("-rx" gives '-x'), drops a long option's "=value", and spells an accepted prefix in full
    // ("--dir" gives '--directory'). An ambiguous prefix lists every long option it could be.
    // Control characters are shown as backslash escapes, so "-\n" is reported as '-\n' written
    // with a literal backslash.
    const std::pair<Words, std::string> cases[] = {
        {{"--colour", "a.orf"}, "Unknown option '--colour'."},
        {{"a.orf", "--colour=red"}, "Unknown option '--colour'."},
        {{"-x", "a.orf"}, "Unknown option '-x'."},
        {{"--verbose", "-rx", "a.orf"}, "Unknown option '-x'."},
        {{"a.orf", "-d"}, "Missing value after '-d'."},
        {{"a.orf", "-rj"}, "Missing value after '-j'."},
        {{"a.orf", "--dir"}, "Missing value after '--directory'."},
        {{"--ver", "a.orf"}, "Ambiguous option '--ver' (--verbose, --version)."},
        {{"--verbose=yes", "a.orf"}, "Unexpected value after '--verbose'."},
        {{"--\033[2J", "a.orf"}, "Unknown option '--\\033[2J'."},
        {{"-\n", "a.orf"}, "Unknown option '-\\n'."},
        {{"---", "a.orf"}, "Unknown option '---'."},
        {{"----x", "a.orf"}, "Unknown option '----x'."},
        {{"a.orf"}, "none"},
    };
    // Each refusal is compared whole, full stop included.
    for (const auto& [words, refusal] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_EQ(RefusalOf(words), refusal);
    }
}

// The usage error of checking `words`, or "none".
std::string CheckRefusalOf(const Words& words)
{
    try {
        // Passes 4 as the count of cores. The later checks show this count only sets the number of
        // workers when -j is absent.
        converter::CheckCommandLine(Parse(words), 4);
    } catch (const converter::EUsage& error) {
        return error.Message();
    }
    return "none";
}

TEST(CheckCommandLine, TakesAWholeNumberOfJobsUpToItsMost)
{
    // A leading plus sign and surrounding blanks are accepted: "+3" gives 3 and " 4\t" gives 4.
    const std::pair<std::string, int> accepted[] = {
        {"1", 1}, {"12", 12}, {"64", 64}, {"+3", 3}, {" 4\t", 4}};
    for (const auto& [jobs, workers] : accepted) {
        EXPECT_EQ(converter::CheckCommandLine(Parse({"-j", jobs, "a"}), 4).settings.workers,
                  workers)
            << jobs;
    }
    // More than 64 is refused rather than quietly cut to 64.
    for (const char* jobs :
         {"0", "-1", "4x", "0x10", "65", "2147483647", "2147483648", "+", "++3", "+-3", "4 4"}) {
        // The range in the message is always 1 to 64, whatever the core count.
        EXPECT_EQ(CheckRefusalOf({"-j", jobs, "a"}),
                  std::string("Invalid number of jobs '") + jobs + "' (1 to 64).")
            << jobs;
    }
    // A value that a message would not show plainly is shown as names are, quoted once.
    EXPECT_EQ(CheckRefusalOf({"-j", "", "a"}), "Invalid number of jobs '' (1 to 64).");
    EXPECT_EQ(CheckRefusalOf({"-j", " ", "a"}), "Invalid number of jobs ' ' (1 to 64).");
    // Without -j, workers is the core count kept within 1 to 64: 100 gives 64, 6 gives 6, and 0
    // gives 1.
    EXPECT_EQ(converter::CheckCommandLine(Parse({"a"}), 100).settings.workers, 64)
        << "at most 64, however many cores";
    EXPECT_EQ(converter::CheckCommandLine(Parse({"a"}), 6).settings.workers, 6)
        << "one worker a core";
    EXPECT_EQ(converter::CheckCommandLine(Parse({"a"}), 0).settings.workers, 1)
        << "a system that does not say how many cores it has";
}

TEST(CheckCommandLine, GivesTheOutputAndTheFolderOfTheRequest)
{
    const converter::Conversion toOutput = converter::CheckCommandLine(Parse({"-o", "-", "-"}), 1);
    EXPECT_EQ(toOutput.output, std::string()) << "- for standard output";
    EXPECT_EQ(toOutput.inputs, Words{"-"});
    const converter::Conversion named =
        converter::CheckCommandLine(Parse({"-o", "x.pic", "a.orf"}), 1);
    EXPECT_EQ(named.output, "x.pic");
    const converter::Conversion intoFolder =
        converter::CheckCommandLine(Parse({"-rnv", "-d", "out", "a", "b"}), 1);
    EXPECT_FALSE(intoFolder.output);
    EXPECT_EQ(intoFolder.folder, "out");
    EXPECT_TRUE(intoFolder.recursive);
    EXPECT_TRUE(intoFolder.settings.noClobber);
    EXPECT_TRUE(intoFolder.settings.verbose);
}

TEST(CheckCommandLine, StatsWriteNoFileAndTakeTheirFormat)
{
    using converter::StatsFormat;
    // Each row gives the words, the format expected and whether a histogram is asked for. The
    // format is Text unless given. "--stat" and "--form" are accepted prefixes, and the format may
    // be the next word.
    const std::tuple<Words, StatsFormat, bool> accepted[] = {
        {{"--stats", "a"}, StatsFormat::Text, false},
        {{"a", "--format=csv", "--stats", "--histogram"}, StatsFormat::Csv, true},
        {{"--stat", "--form", "json", "-"}, StatsFormat::Json, false},
        {{"--stats", "-r", "-j", "2", "--format=jsonl", "card"}, StatsFormat::Jsonl, false},
    };
    for (const auto& [words, format, histogram] : accepted) {
        SCOPED_TRACE(testing::PrintToString(words));
        const converter::Conversion conversion = converter::CheckCommandLine(Parse(words), 1);
        // ASSERT rather than EXPECT, so `stats` is not dereferenced when it is absent.
        ASSERT_TRUE(conversion.stats);
        EXPECT_EQ(conversion.stats->format, format);
        EXPECT_EQ(conversion.stats->histogram, histogram);
    }
    // Without --stats the request has no stats at all.
    EXPECT_FALSE(converter::CheckCommandLine(Parse({"a"}), 1).stats);

    // The refusals cover several rules. -o is never accepted with --stats. -d and -n are accepted
    // with --stats only alongside --plot. --format and --histogram need --stats. Format names
    // match exactly and in lower case. A second --format is refused even when it differs from the
    // first. "-" may appear once. At least one input is needed.
    const std::pair<Words, std::string> refused[] = {
        {{"--stats", "-o", "x.bmp", "a"}, "-o cannot be used with --stats."},
        {{"--stats", "-d", "out", "a"}, "-d cannot be used with --stats but for --plot."},
        {{"--stats", "-n", "a"}, "-n cannot be used with --stats but for --plot."},
        {{"--format=csv", "a"}, "--format needs --stats."},
        {{"--histogram", "a"}, "--histogram needs --stats."},
        {{"--stats", "--format=xml", "a"}, "Unknown format 'xml' (text, csv, json, jsonl)."},
        {{"--stats", "--format=", "a"}, "Unknown format '' (text, csv, json, jsonl)."},
        {{"--stats", "--format=jsonl", "--format=text", "a"}, "--format may be given only once."},
        {{"--stats", "--format=JSON", "a"}, "Unknown format 'JSON' (text, csv, json, jsonl)."},
        {{"--stats", "-", "a", "-"}, "- may be given only once."},
        {{"--stats"}, "No input file."},
    };
    for (const auto& [words, refusal] : refused) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_EQ(CheckRefusalOf(words), refusal);
    }
    // Refused by parsing rather than by checking: "--h" is a prefix of two long options.
    EXPECT_EQ(RefusalOf({"--h", "a"}), "Ambiguous option '--h' (--help, --histogram).");
}

// What --stats counts, as the checked request says it.
struct CountingCase {
    Words words;
    orf::TScale scale;
    int white;
    int black;
    std::vector<orf::TRegion> regions;  // {x, y, width, height}
};

TEST(CheckCommandLine, StatsTakeTheScaleTheLevelsAndTheRegionsInTheirOrder)
{
    using orf::TScale;
    // By default the scale is Level, white is 255 and black is 0. --sensor raises the default
    // white to 1023. White may be below black (0 and 255). Levels take blanks and a plus sign as
    // -j does. Regions keep their order. Leading zeros are read as decimal: "010x02+007+0" gives
    // {7, 0, 10, 2}. The last row shows -n, -d and -r accepted once --plot is given.
    const CountingCase cases[] = {
        {{"--stats", "a"}, TScale::Level, 255, 0, {}},
        {{"--stats", "--sensor", "a"}, TScale::Sensor, 1023, 0, {}},
        {{"--stats", "--white=200", "--black", "17", "a"}, TScale::Level, 200, 17, {}},
        {{"--stats", "--white=0", "--black=255", "a"}, TScale::Level, 0, 255, {}},
        {{"--stats", "--sensor", "--white", " +1000 ", "--black=1023", "a"},
         TScale::Sensor,
         1000,
         1023,
         {}},
        {{"--stats", "--region=2256x1684+0+0", "--region", "1x1+2255+1683", "--reg=3x2+1+5", "a"},
         TScale::Level,
         255,
         0,
         {{0, 0, 2256, 1684}, {2255, 1683, 1, 1}, {1, 5, 3, 2}}},
        {{"--stats", "--region=010x02+007+0", "a"}, TScale::Level, 255, 0, {{7, 0, 10, 2}}},
        {{"--stats", "--plot", "-n", "-d", "out", "-r", "a"}, TScale::Level, 255, 0, {}},
    };
    for (const CountingCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const converter::Conversion conversion = converter::CheckCommandLine(Parse(c.words), 1);
        ASSERT_TRUE(conversion.stats);
        EXPECT_EQ(conversion.stats->scale, c.scale);
        EXPECT_EQ(conversion.stats->white, c.white);
        EXPECT_EQ(conversion.stats->black, c.black);
        EXPECT_EQ(conversion.stats->regions, c.regions);
    }
    // With --plot, -n sets noClobber and -d sets the folder the plot goes to.
    const converter::Conversion plot =
        converter::CheckCommandLine(Parse({"--stats", "--plot", "-n", "-d", "out", "a"}), 1);
    EXPECT_TRUE(plot.plot);
    EXPECT_TRUE(plot.settings.noClobber);
    EXPECT_EQ(plot.folder, "out");
    // `plot` stays false unless --plot is given.
    EXPECT_FALSE(converter::CheckCommandLine(Parse({"--stats", "a"}), 1).plot);
}

TEST(CheckCommandLine, AClipMapTakesItsWhiteAsASensorValue)
{
    // A clip map's white is 1023 by default, though no --sensor is given. Any level up to 1023 is
    // accepted, and --white may come before --clip-map.
    const std::pair<Words, int> cases[] = {
        {{"--clip-map", "a"}, 1023},
        {{"--clip-map", "--white=1000", "a"}, 1000},
        {{"--white", "0", "--clip-map", "-t", "png", "a"}, 0},
        {{"--clip-map", "--white=1023", "a"}, 1023},
    };
    for (const auto& [words, white] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        const converter::Conversion conversion = converter::CheckCommandLine(Parse(words), 1);
        EXPECT_TRUE(conversion.clipMap);
        // A clip map is a conversion, so it never carries stats.
        EXPECT_FALSE(conversion.stats);
        EXPECT_EQ(conversion.white, white);
    }
    EXPECT_FALSE(converter::CheckCommandLine(Parse({"a"}), 1).clipMap);
}

TEST(CheckCommandLine, RefusesEachOptionOfTheNewCountsWhereItMeansNothing)
{
    // The refusals imply an order of checks. "--clip-map --black=3" is refused for lacking
    // --stats, not for the clip map. Levels are checked against the counted scale: 0 to 255, or 0
    // to 1023 with --sensor or --clip-map. A region needs W and H, a lower-case x, and exactly two
    // offsets, each with a plus sign. A width past 32 bits is a syntax error. A zero side is
    // empty. A region must end inside the picture: "2x1+2255+0" ends at 2257 and is refused, while
    // "1x1+2255+1683" is accepted earlier. Offsets near INT_MAX are refused as outside the
    // picture.
    const std::pair<Words, std::string> refused[] = {
        // Options of --stats alone.
        {{"--plot", "a"}, "--plot needs --stats."},
        {{"--sensor", "a"}, "--sensor needs --stats."},
        {{"--region=2x2+0+0", "a"}, "--region needs --stats."},
        {{"--black=3", "a"}, "--black needs --stats."},
        {{"--clip-map", "--black=3", "a"}, "--black needs --stats."},
        {{"--clip-map", "--sensor", "a"}, "--sensor needs --stats."},
        {{"--white=3", "a"}, "--white needs --stats or --clip-map."},
        {{"--white=3", "-t", "png", "a"}, "--white needs --stats or --clip-map."},
        // A clip map is a conversion's, of 8 bits.
        {{"--stats", "--clip-map", "a"}, "--clip-map cannot be used with --stats."},
        {{"--clip-map", "-t", "pgm", "a"}, "--clip-map needs --to=bmp or --to=png."},
        {{"--clip-map", "--to=tiff", "a"}, "--clip-map needs --to=bmp or --to=png."},
        {{"--clip-map", "-t", "fits", "a"}, "--clip-map needs --to=bmp or --to=png."},
        // The picture of standard input has no name.
        {{"--stats", "--plot", "-"}, "--plot cannot name the picture of standard input."},
        {{"--stats", "--plot", "a", "-"}, "--plot cannot name the picture of standard input."},
        {{"--stats", "--plot", "-o", "x.svg", "a"}, "-o cannot be used with --stats."},
        // The levels, on the scale counted.
        {{"--stats", "--white=256", "a"}, "Invalid level '256' for --white (0 to 255)."},
        {{"--stats", "--black=256", "a"}, "Invalid level '256' for --black (0 to 255)."},
        {{"--stats", "--sensor", "--white=1024", "a"},
         "Invalid level '1024' for --white (0 to 1023)."},
        {{"--stats", "--sensor", "--black=1024", "a"},
         "Invalid level '1024' for --black (0 to 1023)."},
        {{"--stats", "--white=-1", "a"}, "Invalid level '-1' for --white (0 to 255)."},
        {{"--stats", "--black=x", "a"}, "Invalid level 'x' for --black (0 to 255)."},
        {{"--stats", "--white=", "a"}, "Invalid level '' for --white (0 to 255)."},
        {{"--stats", "--white=1e2", "a"}, "Invalid level '1e2' for --white (0 to 255)."},
        {{"--clip-map", "--white=1024", "a"}, "Invalid level '1024' for --white (0 to 1023)."},
        {{"--stats", "--white=9", "--white=9", "a"}, "--white may be given only once."},
        {{"--stats", "--black=9", "--black=9", "a"}, "--black may be given only once."},
        {{"--clip-map", "--white=9", "--white=9", "a"}, "--white may be given only once."},
        // Regions: ImageMagick's geometry, not empty, wholly inside the picture.
        {{"--stats", "--region=2x2", "a"}, "Invalid region '2x2' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=2x2+0", "a"}, "Invalid region '2x2+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=2x2+0+0+0", "a"},
         "Invalid region '2x2+0+0+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=2X2+0+0", "a"}, "Invalid region '2X2+0+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=2x2-1+0", "a"}, "Invalid region '2x2-1+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=-2x2+0+0", "a"}, "Invalid region '-2x2+0+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=x2+0+0", "a"}, "Invalid region 'x2+0+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region= 2x2+0+0", "a"}, "Invalid region ' 2x2+0+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=", "a"}, "Invalid region '' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=4294967298x1+0+0", "a"},
         "Invalid region '4294967298x1+0+0' (WxH+X+Y, in pixels)."},
        {{"--stats", "--region=0x2+0+0", "a"}, "The region '0x2+0+0' is empty."},
        {{"--stats", "--region=2x0+4+4", "a"}, "The region '2x0+4+4' is empty."},
        {{"--stats", "--region=2257x1+0+0", "a"},
         "The region '2257x1+0+0' is not inside the picture of 2256 x 1684 pixels."},
        {{"--stats", "--region=1x1685+0+0", "a"},
         "The region '1x1685+0+0' is not inside the picture of 2256 x 1684 pixels."},
        {{"--stats", "--region=2x1+2255+0", "a"},
         "The region '2x1+2255+0' is not inside the picture of 2256 x 1684 pixels."},
        {{"--stats", "--region=1x1+2256+0", "a"},
         "The region '1x1+2256+0' is not inside the picture of 2256 x 1684 pixels."},
        {{"--stats", "--region=1x2+0+1683", "a"},
         "The region '1x2+0+1683' is not inside the picture of 2256 x 1684 pixels."},
        {{"--stats", "--region=1x1+2147483647+0", "a"},
         "The region '1x1+2147483647+0' is not inside the picture of 2256 x 1684 pixels."},
        {{"--stats", "--region=2147483647x2147483647+2147483647+2147483647", "a"},
         "The region '2147483647x2147483647+2147483647+2147483647' is not inside the picture "
         "of 2256 x 1684 pixels."},
        // Every region is checked, not only the first.
        {{"--stats", "--region=2x2+0+0", "--region=\n", "a"},
         "Invalid region '\\n' (WxH+X+Y, in pixels)."},
    };
    // Each table row runs parsing and checking afresh, with 4 as the core count.
    for (const auto& [words, refusal] : refused) {
        SCOPED_TRACE(testing::PrintToString(words));
        EXPECT_EQ(CheckRefusalOf(words), refusal);
    }
}

TEST(ExpandInputs, NamesAHistogramPictureAndAClipMapAfterTheirInput)
{
    // An output takes the input's folder and its name before the extension; ".ORF" is dropped like
    // ".orf". A name without an extension ("x/raw") is kept whole. With -d, only the input's base
    // name goes into the folder. A clip map is BMP unless -t says png.
    const std::pair<Words, std::string> cases[] = {
        {{"--stats", "--plot", "x/a.ORF"}, "x/a.histogram.svg"},
        {{"--stats", "--plot", "-d", "out", "x/a.orf"}, "out/a.histogram.svg"},
        {{"--stats", "--plot", "x/raw"}, "x/raw.histogram.svg"},
        {{"--clip-map", "x/a.orf"}, "x/a.clip.bmp"},
        {{"--clip-map", "-t", "png", "x/a.orf"}, "x/a.clip.png"},
        {{"--clip-map", "-d", "out", "x/a.orf"}, "out/a.clip.bmp"},
    };
    for (const auto& [words, output] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        const converter::Inputs inputs =
            converter::ExpandInputs(converter::CheckCommandLine(Parse(words), 1));
        // ASSERT, so jobs[0] is never read when expansion gave no job.
        ASSERT_EQ(inputs.jobs.size(), 1u);
        EXPECT_EQ(inputs.jobs[0].output, output);
    }
}

TEST(ExpandInputs, GivesEachInputItsOutputAndMirrorsAFoldersTreeOnlyOnceItIsMade)
{
    // Builds card/100/b.orf, card/a.ORF, card/notes.txt and the empty folder card/100/empty. Only
    // names matter here.
    const TempFolder folder;
    ASSERT_TRUE(MakeFolders(folder.Path("card/100/empty")));
    for (const char* name : {"card/100/b.orf", "card/a.ORF", "card/notes.txt"}) {
        // The files are left empty: expansion is tested on names alone.
        WriteFile(folder.Path(name), {});
    }
    const std::string& root = folder.Root();
    const std::string card = root + "/card/";
    const std::string out = root + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);

    // Without -d each output sits beside its input. notes.txt and the empty folder give no job.
    // The named file x.orf, which was never written, still gives a job after the card's two.
    const converter::Inputs beside = converter::ExpandInputs(
        converter::CheckCommandLine(Parse({"-r", card, root + "/x.orf"}), 1));
    ASSERT_EQ(beside.jobs.size(), 3u);
    const std::pair<std::string, std::string> besideJobs[] = {
        {"/card/100/b.orf", "/card/100/b.bmp"},
        {"/card/a.ORF", "/card/a.bmp"},
        {"/x.orf", "/x.bmp"},
    };
    // Indexing is bounded by the ASSERT on three jobs above.
    for (std::size_t i = 0; i < beside.jobs.size(); ++i) {
        EXPECT_EQ(beside.jobs[i].input, root + besideJobs[i].first);
        EXPECT_EQ(beside.jobs[i].output, root + besideJobs[i].second);
    }
    // Without -d no folder is to be mirrored and no input is reported unreadable.
    EXPECT_TRUE(beside.mirrored.empty());
    EXPECT_TRUE(beside.unreadable.empty());

    // With -r and -d the card's tree is mirrored under `out`, relative to the card. Two folders
    // are recorded to be made.
    converter::Inputs mirrored =
        converter::ExpandInputs(converter::CheckCommandLine(Parse({"-r", "-d", out, card}), 1));
    ASSERT_EQ(mirrored.jobs.size(), 2u);
    ASSERT_EQ(mirrored.mirrored.size(), 2u);
    // The shown names are final at expansion, while `output` is read only after
    // MakeMirroredFolders has run.
    EXPECT_EQ(mirrored.jobs[0].shownInput, root + "/card/100/b.orf");
    EXPECT_EQ(mirrored.jobs[0].shownOutput, out + "/100/b.bmp");
    struct stat status {};
    // stat fails because out/100 does not exist yet.
    EXPECT_NE(::stat((out + "/100").c_str(), &status), 0) << "nothing is made while expanding";
    // Makes the recorded folders under `out`. It must run before any output is written into them.
    converter::MakeMirroredFolders(mirrored, out);
    EXPECT_EQ(::stat((out + "/100").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The empty folder held no output, so it is not mirrored.
    EXPECT_NE(::stat((out + "/100/empty").c_str(), &status), 0) << "only folders with outputs";
    // The outputs are read once their folders exist: out/100/b.bmp and out/a.bmp.
    EXPECT_EQ(mirrored.jobs[0].output, out + "/100/b.bmp");
    EXPECT_EQ(mirrored.jobs[1].output, out + "/a.bmp");
}

}  // namespace
