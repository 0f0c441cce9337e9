// The histogram pictures of --stats --plot: each read back by expat, an XML parser of its own,
// its steps checked against a model of the counts worked out here from the files' bytes; where
// the pictures go, what -n keeps, what a picture that cannot be written fails, and the command
// lines refused. The converter runs in the test's own process but where its privileges are the
// point.

#include <gtest/gtest.h>

#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/stats_fixtures.h"

using namespace stats_fixtures;

namespace {

// An SVG document as an XML reader reads it: the root, each channel's outline and every text.
struct Outline {
    std::string channel;
    std::string counts;
    std::string d;
};
struct SvgDocument {
    std::string error;  // the reader's, where the document is not well-formed XML
    std::string root;
    std::string rootNamespace;
    std::vector<std::string> foreign;  // the elements outside SVG's namespace
    std::vector<Outline> outlines;
    std::vector<std::string> texts;
};

constexpr std::string_view SvgNamespace = "http://www.w3.org/2000/svg";

// The document `bytes`, read with namespaces: expat gives each element's name as its namespace,
// a space and its local name.
SvgDocument ReadSvg(std::string_view bytes)
{
    struct Reading {
        SvgDocument svg;
        int inText = 0;  // how many <text> elements are open
        std::string text;
    } reading;
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
        XML_ParserCreateNS("UTF-8", ' '), &XML_ParserFree);
    XML_SetUserData(parser.get(), &reading);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* qualified, const XML_Char** attributes) {
            Reading& r = *static_cast<Reading*>(data);
            const std::string_view name = qualified;
            const std::size_t space = name.find(' ');
            const std::string_view uri =
                space == std::string_view::npos ? "" : name.substr(0, space);
            const std::string_view local =
                space == std::string_view::npos ? name : name.substr(space + 1);
            if (r.svg.root.empty()) {
                r.svg.root = local;
                r.svg.rootNamespace = uri;
            }
            if (uri != SvgNamespace) {
                r.svg.foreign.emplace_back(name);
            }
            std::map<std::string_view, std::string_view> given;
            for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
                given[attribute[0]] = attribute[1];
            }
            if (local == "path" && given.contains("data-channel")) {
                r.svg.outlines.push_back({std::string(given["data-channel"]),
                                          std::string(given["data-counts"]),
                                          std::string(given["d"])});
            } else if (local == "text" && r.inText++ == 0) {
                r.text.clear();
            }
        },
        [](void* data, const XML_Char* qualified) {
            Reading& r = *static_cast<Reading*>(data);
            const std::string_view name = qualified;
            if (name.substr(name.find(' ') + 1) == "text" && --r.inText == 0) {
                r.svg.texts.push_back(r.text);
            }
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        Reading& r = *static_cast<Reading*>(data);
        if (r.inText > 0) {
            r.text.append(text, std::size_t(length));
        }
    });
    if (XML_Parse(parser.get(), bytes.data(), int(bytes.size()), XML_TRUE) != XML_STATUS_OK) {
        reading.svg.error = std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                            " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
    }
    return reading.svg;
}

// The picture `path`, which must be an SVG document of four outlines.
void ExpectPicture(const std::string& path)
{
    const SvgDocument svg = ReadSvg(TextOf(path));
    EXPECT_EQ(svg.error, "") << path;
    EXPECT_EQ(svg.outlines.size(), 4u) << path;
}

// The plot's area in the picture: values from left to right, counts from bottom to top.
constexpr int PlotLeft = 90;
constexpr int PlotRight = 1070;
constexpr int PlotTop = 50;
constexpr int PlotBottom = 430;

// The whole number `text` is; a failure and -1 where it is not one.
int WholeNumber(std::string_view text)
{
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) {
        ADD_FAILURE() << "not a number: " << text;
        return -1;
    }
    return number;
}

// `text` split at each `separator`, empty pieces left out.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t end = std::min(text.find(separator, begin), text.size());
        if (end > begin) {
            pieces.push_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return pieces;
}

// Checks an outline's path, "M<left> <bottom>", then "V<y>H<x>" for each value, then
// "V<bottom>": the step of a value with c samples stands log(c + 1) / log(most + 1) of the
// plot's height high, to the nearest pixel, `most` the greatest count of the area; the steps go
// left to right to the plot's right end.
void ExpectLogSteps(std::string_view d, const std::vector<std::uint64_t>& counts,
                    std::uint64_t most)
{
    const std::string start = "M" + std::to_string(PlotLeft) + " " + std::to_string(PlotBottom);
    const std::string end = "V" + std::to_string(PlotBottom);
    ASSERT_TRUE(d.starts_with(start) && d.ends_with(end)) << d.substr(0, 40);
    const std::vector<std::string_view> steps =
        Split(d.substr(start.size(), d.size() - start.size() - end.size()), 'V');
    ASSERT_EQ(steps.size(), counts.size());
    int lastX = PlotLeft;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        const std::vector<std::string_view> yx = Split(steps[v], 'H');
        ASSERT_EQ(yx.size(), 2u) << steps[v];
        const long double share =
            most == 0 ? 0 : std::log((long double)counts[v] + 1) / std::log((long double)most + 1);
        const long double height = share * (PlotBottom - PlotTop);
        EXPECT_LE(std::fabs(PlotBottom - WholeNumber(yx[0]) - height), 0.5L + 1e-9L)
            << "value " << v << ": " << counts[v] << " of " << most;
        EXPECT_GE(WholeNumber(yx[1]), lastX) << "value " << v;
        lastX = WholeNumber(yx[1]);
    }
    EXPECT_EQ(lastX, PlotRight);
}

// The name of the histogram picture of `orf`, beside it.
std::string PictureOf(std::string orf)
{
    std::string end = orf.substr(orf.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](char c) { return char(std::tolower(c)); });
    EXPECT_EQ(end, ".orf") << orf;
    return orf.replace(orf.size() - 4, 4, ".histogram.svg");
}

class PlotTest : public ::testing::TestWithParam<Counting> {};

INSTANTIATE_TEST_SUITE_P(Counting, PlotTest,
                         ::testing::Values(Counting{"Levels", {}, false, 255, 0, {}},
                                           Counting{"SensorValuesAtOtherLevels",
                                                    {"--sensor", "--white=1000", "--black=5"},
                                                    true,
                                                    1000,
                                                    5,
                                                    {}}),
                         [](const auto& test) { return std::string(test.param.name); });

// `arguments`, then each of `more`.
std::vector<std::string> Joined(std::vector<std::string> arguments,
                                const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

TEST_P(PlotTest, PicturesHoldTheCountsAsTheirStepsOnALogScaleAndAreReproducible)
{
    const Counting& counting = GetParam();
    const TempFolder folder;
    std::vector<std::string> names;
    std::map<std::string, FileModel> models;
    for (const Fixture& fixture : Fixtures()) {
        folder.WriteOrf(fixture.name, fixture.body);
        names.push_back(fixture.name);
        models[fixture.name] = ModelOf(OrfFile(fixture.body), counting.sensor);
    }
    const std::vector<std::string> arguments =
        Joined({"--stats", "--plot", "--histogram", "--format=jsonl"}, counting.arguments);
    const InProcess run =
        RunInProcess(folder.Root(), Joined(Joined(arguments, {"-j", "4"}), names));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<JsonValue> records = RecordsOf(run.out);
    ASSERT_EQ(records.size(), names.size());
    std::map<std::string, std::string> pictures;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        const FileModel& model = models.at(name);
        const JsonValue* channels = records[i].Member("channels");
        ASSERT_NE(channels, nullptr);
        pictures[name] = TextOf(folder.Path(PictureOf(name)));
        const SvgDocument svg = ReadSvg(pictures[name]);
        ASSERT_EQ(svg.error, "");
        EXPECT_EQ(svg.root, "svg");
        EXPECT_EQ(svg.rootNamespace, SvgNamespace);
        EXPECT_EQ(svg.foreign, std::vector<std::string>{}) << "elements that are no SVG";
        ASSERT_EQ(svg.outlines.size(), 4u);
        std::uint64_t most = 0;
        for (const ChannelModel& channel : model.channels) {
            most = std::max(most,
                            *std::max_element(channel.histogram.begin(), channel.histogram.end()));
        }
        const auto hasText = [&svg](const std::string& text) {
            return std::find(svg.texts.begin(), svg.texts.end(), text) != svg.texts.end();
        };
        for (std::size_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(Channels[c]);
            const Outline& outline = svg.outlines[c];
            const ChannelModel& want = model.channels[c];
            EXPECT_EQ(outline.channel, Channels[c]);
            const std::vector<std::string_view> counts = Split(outline.counts, ' ');
            const JsonValue* channel = channels->Member(Channels[c]);
            const JsonValue* histogram =
                channel == nullptr ? nullptr : channel->Member("histogram");
            ASSERT_NE(histogram, nullptr);
            ASSERT_EQ(counts.size(), std::size_t(counting.Values()));
            ASSERT_EQ(histogram->items.size(), std::size_t(counting.Values()));
            for (std::size_t v = 0; v < counts.size(); ++v) {
                EXPECT_EQ(counts[v], std::to_string(want.histogram[v])) << "value " << v;
                EXPECT_EQ(counts[v], histogram->items[v].text) << "value " << v;
            }
            ExpectLogSteps(outline.d, want.histogram, most);
            const std::string clipped = std::string(Channels[c]) + ": " +
                                        std::to_string(want.Clipped(counting.white)) + " clipped";
            EXPECT_TRUE(hasText(clipped)) << clipped;
        }
        EXPECT_TRUE(hasText("white " + std::to_string(counting.white)));
        EXPECT_TRUE(hasText("black " + std::to_string(counting.black)));
        EXPECT_TRUE(
            hasText(name + (counting.sensor ? ": sensor values" : ": levels") + " by channel"));
    }
    // Again, by one worker: the same bytes.
    const InProcess again =
        RunInProcess(folder.Root(), Joined(Joined(arguments, {"-j", "1"}), names));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, run.out);
    for (const std::string& name : names) {
        EXPECT_EQ(TextOf(folder.Path(PictureOf(name))), pictures[name]) << name;
    }
}

struct PlotPlaceCase {
    std::vector<std::string> arguments;
    std::vector<std::string> pictures;  // the files written, below the scratch folder
};

TEST(Plot, PicturesGoBesideTheirInputsOrIntoTheFolderWithTheTreeMirrored)
{
    const std::vector<std::string> inputs = {"a.orf", "card/P2.ORF", "card/100/P1.orf"};
    const PlotPlaceCase cases[] = {
        {{"a.orf"}, {"a.histogram.svg"}},
        {{"-d", "out", "a.orf", "card/P2.ORF"}, {"out/P2.histogram.svg", "out/a.histogram.svg"}},
        {{"-r", "card"}, {"card/100/P1.histogram.svg", "card/P2.histogram.svg"}},
        {{"-r", "-d", "out", "card", "a.orf"},
         {"out/100/P1.histogram.svg", "out/P2.histogram.svg", "out/a.histogram.svg"}},
        {{"-r", "-d", "out", "card/"}, {"out/100/P1.histogram.svg", "out/P2.histogram.svg"}},
    };
    for (const PlotPlaceCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const TempFolder folder;
        ASSERT_TRUE(MakeFolders(folder.Path("card/100")));
        ASSERT_TRUE(MakeFolders(folder.Path("out")));
        for (const std::string& input : inputs) {
            folder.WriteOrf(input, VariedBody(RowBytes));
        }
        const InProcess run = RunInProcess(
            folder.Root(), Joined({"--stats", "--plot", "--format=jsonl"}, c.arguments));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(RecordsOf(run.out).size(), c.pictures.size()) << "a record for each file";
        std::vector<std::string> want = Joined(c.pictures, inputs);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(FilesUnder(folder.Root()), want);
        for (const std::string& picture : c.pictures) {
            ExpectPicture(folder.Path(picture));
        }
    }
}

TEST(Plot, NoClobberLeavesAnExistingPictureAlone)
{
    const TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    folder.WriteOrf("b.orf", VariedBody(RowBytes));
    WriteFile(folder.Path("a.histogram.svg"), {'o', 'l', 'd'});
    const InProcess kept = RunInProcess(
        folder.Root(), {"--stats", "--plot", "-n", "--format=jsonl", "a.orf", "b.orf"});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(RecordsOf(kept.out).size(), 2u) << "both records";
    EXPECT_EQ(TextOf(folder.Path("a.histogram.svg")), "old");
    ExpectPicture(folder.Path("b.histogram.svg"));
    // Without -n it is replaced.
    const InProcess replaced = RunInProcess(folder.Root(), {"--stats", "--plot", "a.orf"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    ExpectPicture(folder.Path("a.histogram.svg"));
}

TEST(Plot, ThePictureIsTitledWithItsFilesNameWhateverTheNameHolds)
{
    // Names whose bytes XML would take for markup, or that are no UTF-8 at all (shown escaped,
    // as in every message).
    const TempFolder folder;
    const std::pair<std::string, std::string> cases[] = {
        {"a&<b>\"c\"'.orf", "a&<b>\"c\"'.orf"},
        {"\xFF\xE9.orf", "\\377\\351.orf"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        folder.WriteOrf(name, VariedBody(RowBytes));
        const InProcess run = RunInProcess(folder.Root(), {"--stats", "--plot", name});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const SvgDocument svg = ReadSvg(TextOf(folder.Path(PictureOf(name))));
        EXPECT_EQ(svg.error, "");
        ASSERT_FALSE(svg.texts.empty());
        EXPECT_EQ(svg.texts.front(), shown + ": levels by channel");
    }
}

// What a run of --stats --plot --format=jsonl must leave when the picture of its first file,
// `input`, cannot be written, and that of the second, b.orf, can: the failure's one line, the
// first file's record standing and the second's, the second's picture `written`, and no other
// file made (no temporary) where there were `before`.
struct Unwritable {
    std::string input;
    std::string failure;  // the line of the failure, after the program's name and the input's
    std::string written;
    std::vector<std::string> before;
};

void ExpectOnlyThePictureFailed(const TempFolder& folder, const Unwritable& u, int exitCode,
                                const std::string& out, const std::string& err)
{
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(err, "raw2bmp-convert: " + u.input + ": " + u.failure + "\n");
    const std::vector<JsonValue> records = RecordsOf(out);
    ASSERT_EQ(records.size(), 2u) << out;
    EXPECT_EQ(StringOf(records[0].Member("file")), u.input);
    EXPECT_EQ(IntegerOf(records[0].Member("samples")), RawWidth);
    EXPECT_EQ(records[0].Member("error"), nullptr);
    EXPECT_EQ(StringOf(records[1].Member("file")), "b.orf");
    ExpectPicture(folder.Path(u.written));
    std::vector<std::string> want = Joined(u.before, {u.written});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FilesUnder(folder.Root()), want);
}

TEST(Plot, APictureThatCannotBeWrittenFailsItsFileWhoseRecordStands)
{
    // Each stops root too: a folder where the picture's name is, a name too long for the folder,
    // a file where the folder of -d's mirror is, a device that takes no byte. A folder that may
    // not be written stops others alone: the test after this one.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // after --stats --plot --format=jsonl
        std::string input;
        std::string failure;
        std::string written;
        void (*prepare)(const TempFolder& folder);
    };
    const std::string longest(255 - 4, 'x');  // with ".orf", a name of NAME_MAX bytes
    const Case cases[] = {
        {"name taken by a folder",
         {"in/a.orf", "b.orf"},
         "in/a.orf",
         "Cannot create file in/a.histogram.svg. (Is a directory)",
         "b.histogram.svg",
         [](const TempFolder& folder) {
             ASSERT_TRUE(MakeFolders(folder.Path("in/a.histogram.svg")));
         }},
        {"name too long",
         {"in/" + longest + ".orf", "b.orf"},
         "in/" + longest + ".orf",
         "Cannot create file in/" + longest + ".histogram.svg. (File name too long)",
         "b.histogram.svg",
         [](const TempFolder&) {}},
        {"mirrored folder taken by a file",
         {"-r", "-d", "out", "in", "b.orf"},
         "in/100/a.orf",
         "Cannot create file out/100/a.histogram.svg. (Not a directory)",
         "out/b.histogram.svg",
         [](const TempFolder& folder) {
             ASSERT_TRUE(MakeFolders(folder.Path("out")));
             WriteFile(folder.Path("out/100"), {});
         }},
        {"device that takes no byte",
         {"in/a.orf", "b.orf"},
         "in/a.orf",
         "Stream write error. (No space left on device)",
         "b.histogram.svg",
         [](const TempFolder& folder) {
             struct stat full {};
             ASSERT_TRUE(::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode));
             ASSERT_EQ(::symlink("/dev/full", folder.Path("in/a.histogram.svg").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder;
        ASSERT_TRUE(MakeFolders(folder.Path(c.input.substr(0, c.input.rfind('/')))));
        folder.WriteOrf(c.input, VariedBody(RowBytes));
        folder.WriteOrf("b.orf", VariedBody(RowBytes));
        c.prepare(folder);
        const Unwritable unwritable{c.input, c.failure, c.written, FilesUnder(folder.Root())};
        const InProcess run = RunInProcess(
            folder.Root(), Joined({"--stats", "--plot", "--format=jsonl"}, c.arguments));
        ExpectOnlyThePictureFailed(folder, unwritable, run.exitCode, run.out, run.err);
    }
}

TEST(Plot, APictureInAFolderThatMayNotBeWrittenFailsItsFileWhoseRecordStands)
{
    // A process, since its privileges are the point: root may write into any folder, and so runs
    // the converter with the capabilities that let it left out (by setpriv), where it may.
    std::vector<std::string> command = {RAW2BMP_CONVERT};
    if (::geteuid() == 0) {
        constexpr const char* Setpriv = "/usr/bin/setpriv";
        const std::vector<std::string> unprivileged = {
            "--bounding-set=-dac_override,-dac_read_search", "--"};
        if (::access(Setpriv, X_OK) != 0 ||
            RunProgram(Setpriv, Joined(unprivileged, {"/bin/true"}), "/").exitCode != 0) {
            GTEST_SKIP() << "root may write into a read-only folder, and cannot give up the "
                            "capabilities that let it here (setpriv --bounding-set)";
        }
        command = Joined(Joined({Setpriv}, unprivileged), command);
    }
    const TempFolder folder;
    ASSERT_TRUE(MakeFolders(folder.Path("in")));
    folder.WriteOrf("in/a.orf", VariedBody(RowBytes));
    folder.WriteOrf("b.orf", VariedBody(RowBytes));
    const Unwritable unwritable{"in/a.orf",
                                "Cannot create file in/a.histogram.svg. (Permission denied)",
                                "b.histogram.svg", FilesUnder(folder.Root())};
    ASSERT_EQ(::chmod(folder.Path("in").c_str(), 0555), 0);
    const Finished run =
        RunProgram(command.front(),
                   Joined(std::vector<std::string>(command.begin() + 1, command.end()),
                          {"--stats", "--plot", "--format=jsonl", "in/a.orf", "b.orf"}),
                   folder.Root());
    // Writable again, for the folder's removal by a user who is not root.
    EXPECT_EQ(::chmod(folder.Path("in").c_str(), 0755), 0);
    ASSERT_TRUE(run.ended);
    ExpectOnlyThePictureFailed(folder, unwritable, run.exitCode, run.out, run.err);
}

TEST(Plot, UsageErrorsOfTheNewOptionsWriteNoFile)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--plot", "a.orf"}, "--plot needs --stats."},
        {{"--stats", "--plot", "--region=0x2+0+0", "a.orf"}, "The region '0x2+0+0' is empty."},
        {{"--stats", "--plot", "--sensor", "--white=1024", "a.orf"},
         "Invalid level '1024' for --white (0 to 1023)."},
        {{"--stats", "--plot", "a.orf", "-"}, "--plot cannot name the picture of standard input."},
        {{"--clip-map", "--stats", "a.orf"}, "--clip-map cannot be used with --stats."},
        {{"--clip-map", "-t", "tiff", "a.orf"}, "--clip-map needs --to=bmp or --to=png."},
        {{"--white=3", "a.orf"}, "--white needs --stats or --clip-map."},
    };
    const TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const InProcess run = RunInProcess(folder.Root(), arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "raw2bmp-convert: " + message +
                               "\nUsage: raw2bmp-convert [OPTION]... FILE...\n"
                               "Try 'raw2bmp-convert --help' for more information.\n");
        EXPECT_EQ(FilesUnder(folder.Root()), std::vector<std::string>{"a.orf"});
    }
}

}  // namespace
