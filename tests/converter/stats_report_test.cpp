// The records of --stats: every format against a model of the statistics worked out here from
// the files' bytes, the text's columns, an empty report, and names as bytes (those that a
// terminal, a spreadsheet or a line reader would act on escaped, from a table of names). The
// converter runs in the test's own process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/stats_fixtures.h"
#include "converter/stats_report.h"

using namespace stats_fixtures;

namespace {

// One file name with the exact text that CSV and JSON are each expected to write for it; the
// expected strings include any quotes the format adds around the name.
struct NameCase {
    const char* what;
    std::string name;
    std::string csvCell;     // the first cell of each CSV row, as written
    std::string jsonString;  // the "file" member of the JSON record, as written
};

// Lets a failure name the parameter by its `what` instead of dumping its bytes, which for these
// names would print control characters.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.what;
}

// Parameterised over NameCase alone. It needs no folder, because each record is built in memory
// and handed straight to the record writer.
class RecordNameTest : public ::testing::TestWithParam<NameCase> {};

// The record of one file of no samples named `name`, in `format`.
std::string RecordOf(converter::StatsFormat format, const std::string& name)
{
    // Builds the record directly through StatsRecord rather than by running the converter, so a
    // name may hold bytes (a carriage return, an escape) that a real file name could not easily
    // carry.
    converter::StatsOptions options;
    options.format = format;
    // `name` fills both of the first two members, and the area list holds one default-built area.
    // The loop below then gives each of its channels 256 zero counts, so the record describes a
    // file with no samples.
    converter::FileStats file{name, name, {orf::TScaleHistograms{}}};
    for (auto& channel : file.areas.front().counts) {
        channel.assign(256, 0);
    }
    return converter::StatsRecord(options, file);
}

// The CSV cell is everything before ",R,", the start of the first channel's columns. None of the
// table's names contains ",R,", so the first match always lies after the name.
TEST_P(RecordNameTest, NamesThatWouldActOnTheReaderAreEscaped)
{
    const NameCase& c = GetParam();
    const std::string csv = RecordOf(converter::StatsFormat::Csv, c.name);
    // If ",R," were missing, find would give npos and substr would return the whole record, so the
    // mismatch would show all of it.
    EXPECT_EQ(csv.substr(0, csv.find(",R,")), c.csvCell);
    const std::string json = RecordOf(converter::StatsFormat::Json, c.name);
    const std::string start = "{\"file\":";
    ASSERT_TRUE(json.starts_with(start)) << json;
    // The name is what lies between `{"file":` and `,"scale"`, so the record must put scale right
    // after file. For Plain, the 8-character start is followed by `"a b.orf"` (9 characters) at
    // offsets 8 to 16, with `,"scale"` at 17, so the length is 17 − 8 = 9.
    EXPECT_EQ(json.substr(start.size(), json.find(",\"scale\"") - start.size()), c.jsonString);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RecordNameTest,
    ::testing::Values(NameCase{"Plain", "a b.orf", "a b.orf", "\"a b.orf\""},
                      NameCase{"Comma", "a,b.orf", "\"a,b.orf\"", "\"a,b.orf\""},
                      NameCase{"Quote", "a\"b.orf", "\"a\"\"b.orf\"", "\"a\\\"b.orf\""},
                      NameCase{"UnitSeparator", "a\x1f.orf", "a\\037.orf", "\"a\\u001f.orf\""},
                      NameCase{"CarriageReturn", "cr\r.orf", "cr\\r.orf", "\"cr\\r.orf\""},
                      NameCase{"Escape", "a\x1b]0;t\x07.orf", "a\\033]0;t\\007.orf",
                               "\"a\\u001b]0;t\\u0007.orf\""},
                      NameCase{"NextLine", "a\xc2\x85.orf", "a\\302\\205.orf", "\"a\\u0085.orf\""},
                      NameCase{"LineSeparator", "a\xe2\x80\xa8.orf", "a\\342\\200\\250.orf",
                               "\"a\\u2028.orf\""},
                      NameCase{"ParagraphSeparator", "a\xe2\x80\xa9.orf", "a\\342\\200\\251.orf",
                               "\"a\\u2029.orf\""},
                      NameCase{"RightToLeftOverride", "a\xe2\x80\xae.orf", "a\\342\\200\\256.orf",
                               "\"a\\u202e.orf\""},
                      NameCase{"FormatBeyondTheBasicPlane", "a\xf3\xa0\x80\x81.orf",
                               "a\\363\\240\\200\\201.orf", "\"a\\udb40\\udc01.orf\""},
                      NameCase{"Emoji", "\xf0\x9f\x98\x80.orf", "\xf0\x9f\x98\x80.orf",
                               "\"\xf0\x9f\x98\x80.orf\""},
                      NameCase{"Formula", "=HYPERLINK(\"x\").orf", "\"'=HYPERLINK(\"\"x\"\").orf\"",
                               "\"=HYPERLINK(\\\"x\\\").orf\""},
                      NameCase{"Plus", "+1.orf", "\"'+1.orf\"", "\"+1.orf\""},
                      NameCase{"Minus", "-1.orf", "\"'-1.orf\"", "\"-1.orf\""},
                      NameCase{"At", "@x.orf", "\"'@x.orf\"", "\"@x.orf\""},
                      NameCase{"FormulaInside", "a=1.orf", "a=1.orf", "\"a=1.orf\""}),
    [](const auto& test) { return std::string(test.param.what); });

// What the model and the program count the fixtures with: the levels and the sensor values, at
// the default levels and at others, and regions at even and odd offsets, at the picture's four
// corners, of one 2 × 2 group, of one site, across the ends of the short files, and the whole
// picture.
const std::vector<Region> Regions = {
    {4, 3, 0, 0},    {5, 3, 3, 1},   {2, 2, 2254, 1682}, {3, 2, 2253, 0},
    {1, 1, 0, 1683}, {60, 4, 20, 1}, {2, 2, 6, 2},       {2256, 1684, 0, 0},
};

// The model uses the white, black and sensor fields, not the arguments, so each row's fields must
// agree with what its arguments set. The defaults are 255 and 0 for levels and 1023 and 0 for
// sensor values. "--black", "16" checks the value given as a separate word, and the regions reach
// the program as --region= arguments through Counting::Arguments.
const Counting Countings[] = {
    {"Levels", {}, false, 255, 0, {}},
    {"LevelsAtOtherLevels", {"--white=200", "--black", "16"}, false, 200, 16, {}},
    {"SensorValues", {"--sensor"}, true, 1023, 0, {}},
    {"SensorValuesAtOtherLevels", {"--sensor", "--white=1021", "--black=3"}, true, 1021, 3, {}},
    {"RegionsOfLevels", {"--black=1"}, false, 255, 1, Regions},
    {"RegionsOfSensorValues", {"--sensor", "--white=1020"}, true, 1020, 0, Regions},
};

// Runs each counting over every fixture. The files sit in one temporary folder, and their models
// are worked out once in SetUp.
class StatsTest : public ::testing::TestWithParam<Counting> {
protected:
    void SetUp() override
    {
        // `names` keeps the order of Fixtures(). The same order is passed on the command line and
        // expected in every output.
        for (const Fixture& fixture : Fixtures()) {
            folder.WriteOrf(fixture.name, fixture.body);
            names.push_back(fixture.name);
            // ModelOf reads samples from offset HeaderSize, so it is given OrfFile(fixture.body)
            // rather than the bare body.
            models[fixture.name] = AreasOf(OrfFile(fixture.body), GetParam());
        }
    }

    // The converter's standard output for the fixtures in `format`, with --histogram; it must
    // succeed and write no file.
    std::string StatsOfFixtures(const std::string& format)
    {
        // Fixed flags come first, then the counting's own arguments with its regions, then the
        // file names last.
        std::vector<std::string> arguments = {"--stats", "--histogram", "--format=" + format};
        for (const std::vector<std::string>& more : {GetParam().Arguments(), names}) {
            arguments.insert(arguments.end(), more.begin(), more.end());
        }
        // Runs in the folder's root, so the plain fixture names resolve as relative paths.
        const InProcess run = RunInProcess(folder.Root(), arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // FilesUnder counts files recursively, so any file the run wrote anywhere under the root
        // would raise the count above the number of fixtures.
        EXPECT_EQ(FilesUnder(folder.Root()).size(), names.size()) << "nothing written";
        return run.out;
    }

    // Each test case gets its own folder, file list and models.
    TempFolder folder;
    std::vector<std::string> names;
    // Each file's whole raster, then each region.
    std::map<std::string, std::vector<FileModel>> models;
};

// Names each instance by Counting::name, which also names it in failure messages.
INSTANTIATE_TEST_SUITE_P(Counting, StatsTest, ::testing::ValuesIn(Countings),
                         [](const auto& test) { return std::string(test.param.name); });

// The program's stddev is worked out from exact sums, the model's by its definition: they agree
// to the last few bits.
void ExpectStddev(std::optional<double> got, double want)
{
    // ASSERT only leaves this helper; the caller goes on checking the other members.
    ASSERT_TRUE(got);
    // The tolerance is relative above 1 and absolute below it. For want 73.5 it is 7.35e-11, and
    // for want 0 (all values equal) the result must lie within 1e-12.
    EXPECT_NEAR(*got, want, 1e-12 * std::max(1.0, want));
}

// Checks the samples and channels of one area of a JSON record against its model.
void ExpectAreaOf(const JsonValue& record, const FileModel& model, const Counting& counting)
{
    // Serves both the top-level record and each region object, which share the samples and
    // channels members.
    EXPECT_EQ(IntegerOf(record.Member("samples")), std::int64_t(model.samples));
    const JsonValue* channels = record.Member("channels");
    ASSERT_TRUE(channels != nullptr && channels->kind == JsonValue::Kind::Object);
    // Exactly four members, so an extra or misnamed channel fails even though Member would still
    // find the right ones.
    EXPECT_EQ(channels->members.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(Channels[c]);
        const ChannelModel& want = model.channels[c];
        const JsonValue* got = channels->Member(Channels[c]);
        ASSERT_NE(got, nullptr);
        // Clipped counts values at or above white and Black values at or below black. With
        // --white=200, a level of exactly 200 is counted as clipped.
        EXPECT_EQ(IntegerOf(got->Member("count")), std::int64_t(want.Count()));
        EXPECT_EQ(IntegerOf(got->Member("clipped")), std::int64_t(want.Clipped(counting.white)));
        EXPECT_EQ(IntegerOf(got->Member("black")), std::int64_t(want.Black(counting.black)));
        const JsonValue* histogram = got->Member("histogram");
        ASSERT_TRUE(histogram != nullptr && histogram->kind == JsonValue::Kind::Array);
        // 256 entries for levels and 1024 for sensor values, as Counting::Values gives, before any
        // entry is indexed.
        ASSERT_EQ(histogram->items.size(), std::size_t(counting.Values()));
        for (std::size_t value = 0; value < histogram->items.size(); ++value) {
            EXPECT_EQ(IntegerOf(&histogram->items[value]), std::int64_t(want.histogram[value]))
                << "value " << value;
        }
        // An empty channel, such as G2 and B of one-group.orf (whose 2 samples are R and G1 of row
        // 0), must have null min, max, mean, stddev and median.
        if (want.Count() == 0) {
            for (const char* member : {"min", "max", "mean", "stddev", "median"}) {
                EXPECT_TRUE(IsNull(got->Member(member))) << member;
            }
            continue;
        }
        // The median is the lower one: for two samples sorted [a, b], the index is (2 + 1) / 2 − 1
        // = 0, giving a.
        EXPECT_EQ(IntegerOf(got->Member("min")), want.Min());
        EXPECT_EQ(IntegerOf(got->Member("max")), want.Max());
        EXPECT_EQ(IntegerOf(got->Member("median")), want.Median());
        // Compared exactly, so the JSON number must read back to the same double as Sum / Count.
        EXPECT_EQ(NumberOf(got->Member("mean")), want.Mean());
        ExpectStddev(NumberOf(got->Member("stddev")), want.Stddev());
    }
}

// Checks one JSON record against the models of its file's areas.
void ExpectRecordOf(const JsonValue& record, const std::vector<FileModel>& areas,
                    const Counting& counting)
{
    // The scale and both levels repeat in each record, whether or not they were set on the command
    // line.
    EXPECT_EQ(StringOf(record.Member("scale")), counting.Scale());
    EXPECT_EQ(IntegerOf(record.Member("white_level")), counting.white);
    EXPECT_EQ(IntegerOf(record.Member("black_level")), counting.black);
    ExpectAreaOf(record, areas.front(), counting);
    const JsonValue* regions = record.Member("regions");
    // A regions member appears exactly when the counting has regions.
    EXPECT_EQ(regions != nullptr, !counting.regions.empty());
    if (regions == nullptr) {
        return;
    }
    ASSERT_EQ(regions->kind, JsonValue::Kind::Array);
    ASSERT_EQ(regions->items.size(), counting.regions.size());
    for (std::size_t r = 0; r < counting.regions.size(); ++r) {
        SCOPED_TRACE(counting.regions[r].Geometry());
        const JsonValue& region = regions->items[r];
        EXPECT_EQ(StringOf(region.Member("region")), counting.regions[r].Geometry());
        // Exactly three members, so a region object carries no levels or scale of its own.
        EXPECT_EQ(region.members.size(), 3u) << "region, samples, channels";
        // areas[0] is the whole raster, as AreasOf builds the list, so region r is compared with
        // areas[r + 1].
        ExpectAreaOf(region, areas[r + 1], counting);
    }
}

TEST_P(StatsTest, JsonLinesAndJsonAgreeWithTheModelAndEachOther)
{
    const std::vector<JsonValue> records = RecordsOf(StatsOfFixtures("jsonl"));
    ASSERT_EQ(records.size(), names.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // Records come in command-line order, and each file member is the name itself, since every
        // fixture name is plain text.
        EXPECT_EQ(StringOf(records[i].Member("file")), names[i]) << "in command-line order";
        // file_escaped is absent for names that need no escaping; the names test below checks the
        // escaped case.
        EXPECT_EQ(records[i].Member("file_escaped"), nullptr);
        ExpectRecordOf(records[i], models.at(names[i]), GetParam());
    }
    const std::optional<JsonValue> json = ReadJson(StatsOfFixtures("json"));
    ASSERT_TRUE(json);
    ASSERT_EQ(json->kind, JsonValue::Kind::Array);
    // The JSON run is a separate run, so this also checks that two runs give equal records.
    EXPECT_TRUE(json->items == records) << "the array holds the records of the lines";
}

TEST_P(StatsTest, CsvAgreesWithTheModel)
{
    const Counting& counting = GetParam();
    const std::size_t values = std::size_t(counting.Values());
    const bool regions = !counting.regions.empty();
    const std::string out = StatsOfFixtures("csv");
    // Checked on the raw text, since ReadCsv alone might accept CR LF endings.
    EXPECT_TRUE(report_readers::CsvRowsEndInLineFeedsAlone(out)) << "a row ends in CR LF";
    const std::optional<std::vector<std::vector<std::string>>> csv = report_readers::ReadCsv(out);
    ASSERT_TRUE(csv) << "no CSV";
    std::size_t areas = 0;
    for (const std::string& name : names) {
        areas += models.at(name).size();
    }
    // With Levels, 8 fixtures of one area each give 1 + 32 = 33 rows. With the regions, 8 × 9
    // areas give 289 rows.
    ASSERT_EQ(csv->size(), 1 + 4 * areas) << "the header and a row for each channel of each area";
    const std::vector<std::string>& header = csv->front();
    // The header has ten statistics, one hN per histogram value, three trailing columns and an
    // optional region column: 10 + 256 + 3 = 269 for levels without regions, and 1038 for sensor
    // values with regions.
    ASSERT_EQ(header.size(), 10u + values + 3u + (regions ? 1u : 0u));
    // Rejoins fields with commas without quoting, which suffices for these header texts and for
    // checking that cells are empty.
    const auto joined = [](auto begin, auto end) {
        std::string text;
        for (auto field = begin; field != end; ++field) {
            text += (field == begin ? "" : ",") + *field;
        }
        return text;
    };
    EXPECT_EQ(joined(header.begin(), header.begin() + 10),
              "file,channel,count,min,max,mean,stddev,median,clipped,black");
    for (std::size_t value = 0; value < values; ++value) {
        // 'h' + string concatenates, giving h0 through h255 or h1023.
        EXPECT_EQ(header[10 + value], 'h' + std::to_string(value));
    }
    EXPECT_EQ(joined(header.begin() + std::ptrdiff_t(10 + values), header.end()),
              regions ? "scale,white_level,black_level,region" : "scale,white_level,black_level");
    // Rows start after the header and run file by file, the whole raster then each region in
    // order, with R, G1, G2, B for each area.
    std::size_t at = 1;
    for (const std::string& name : names) {
        for (std::size_t a = 0; a < models.at(name).size(); ++a) {
            // The region column is empty for the whole raster's rows.
            const std::string region = a == 0 ? "" : counting.regions[a - 1].Geometry();
            for (std::size_t c = 0; c < 4; ++c) {
                SCOPED_TRACE(name + " " + region + " " + Channels[c]);
                const std::vector<std::string>& row = (*csv)[at++];
                ASSERT_EQ(row.size(), header.size());
                EXPECT_EQ(row[0], name);
                EXPECT_EQ(row[1], Channels[c]);
                const ChannelModel& want = models.at(name)[a].channels[c];
                EXPECT_EQ(row[2], std::to_string(want.Count()));
                EXPECT_EQ(row[8], std::to_string(want.Clipped(counting.white)));
                EXPECT_EQ(row[9], std::to_string(want.Black(counting.black)));
                for (std::size_t value = 0; value < values; ++value) {
                    EXPECT_EQ(row[10 + value], std::to_string(want.histogram[value]));
                }
                EXPECT_EQ(row[10 + values], counting.Scale());
                EXPECT_EQ(row[11 + values], std::to_string(counting.white));
                EXPECT_EQ(row[12 + values], std::to_string(counting.black));
                if (regions) {
                    EXPECT_EQ(row[13 + values], region);
                }
                if (want.Count() == 0) {
                    // Min through median are five empty cells, which joined gives back as four
                    // commas.
                    EXPECT_EQ(joined(row.begin() + 3, row.begin() + 8), ",,,,");
                    continue;
                }
                EXPECT_EQ(row[3], std::to_string(want.Min()));
                EXPECT_EQ(row[4], std::to_string(want.Max()));
                // strtod reads the shortest form back to the very double.
                EXPECT_EQ(std::strtod(row[5].c_str(), nullptr), want.Mean());
                // Read back with strtod, since the text may round the last bits differently from
                // the model.
                ExpectStddev(std::strtod(row[6].c_str(), nullptr), want.Stddev());
                EXPECT_EQ(row[7], std::to_string(want.Median()));
            }
        }
    }
}

// The model's mean or stddev as text shows it.
std::string ThreeDecimals(double value)
{
    // %.3f rounds to the nearest thousandth, matching the text's own rounding of the model's exact
    // double.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The heading of an area's block of text.
std::string TextHeading(const std::string& name, const FileModel& model, const Counting& counting)
{
    // For example "a.orf: 2 samples, levels 0-255, clipped at 255 and above, black at 0 and
    // below". A region's heading adds ", region" and its geometry after the name.
    return name + ": " + std::to_string(model.samples) + " samples, " +
           (counting.sensor ? "sensor values 0-1023" : "levels 0-255") + ", clipped at " +
           std::to_string(counting.white) + " and above, black at " +
           std::to_string(counting.black) + " and below";
}

// The words of `line`, between runs of spaces.
std::vector<std::string> Words(std::string_view line)
{
    // Splits on spaces only, so column padding is ignored. An empty line gives no words, and "  R
    // 12" gives {"R", "12"}.
    std::vector<std::string> words;
    for (std::size_t begin = line.find_first_not_of(' '); begin != std::string_view::npos;) {
        // find gives npos for the last word, and min clamps it to the line's end.
        const std::size_t end = std::min(line.find(' ', begin), line.size());
        words.emplace_back(line.substr(begin, end - begin));
        begin = line.find_first_not_of(' ', end);
    }
    return words;
}

// Walks the text with one cursor through every block in order. With --histogram, each area adds a
// level table after its channels.
TEST_P(StatsTest, TextAgreesWithTheModel)
{
    const Counting& counting = GetParam();
    const std::vector<std::string> lines = Lines(StatsOfFixtures("text"));
    std::size_t at = 0;
    // Past the end it still advances `at` while returning an empty line, so output shorter than
    // expected fails the final check on `at`.
    const auto line = [&] { return at < lines.size() ? lines[at++] : (++at, std::string()); };
    const auto words = [&] { return Words(line()); };
    using WordList = std::vector<std::string>;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<FileModel>& areas = models.at(name);
        // Blank lines separate files, with none before the first.
        if (name != names.front()) {
            EXPECT_EQ(line(), "") << "a blank line between files";
        }
        for (std::size_t a = 0; a < areas.size(); ++a) {
            const FileModel& model = areas[a];
            if (a > 0) {
                EXPECT_EQ(line(), "") << "a blank line between areas";
            }
            EXPECT_EQ(
                line(),
                TextHeading(a == 0 ? name : name + ", region " + counting.regions[a - 1].Geometry(),
                            model, counting));
            EXPECT_EQ(words(), (WordList{"channel", "count", "min", "max", "mean", "stddev",
                                         "median", "clipped", "black"}));
            for (std::size_t c = 0; c < 4; ++c) {
                const ChannelModel& want = model.channels[c];
                // An empty channel shows "-" for min through median, but still gives its count,
                // clipped and black.
                const bool any = want.Count() > 0;
                const WordList expected = {Channels[c],
                                           std::to_string(want.Count()),
                                           any ? std::to_string(want.Min()) : "-",
                                           any ? std::to_string(want.Max()) : "-",
                                           any ? ThreeDecimals(want.Mean()) : "-",
                                           any ? ThreeDecimals(want.Stddev()) : "-",
                                           any ? std::to_string(want.Median()) : "-",
                                           std::to_string(want.Clipped(counting.white)),
                                           std::to_string(want.Black(counting.black))};
                EXPECT_EQ(words(), expected);
            }
            // A blank line precedes the histogram table, whose first heading names the scale.
            EXPECT_EQ(line(), "");
            EXPECT_EQ(words(),
                      (WordList{counting.sensor ? "value" : "level", "R", "G1", "G2", "B"}));
            // One row per value: the value, then the four channels' counts at it.
            for (std::size_t value = 0; value < std::size_t(counting.Values()); ++value) {
                WordList expected = {std::to_string(value)};
                for (const ChannelModel& channel : model.channels) {
                    expected.push_back(std::to_string(channel.histogram[value]));
                }
                EXPECT_EQ(words(), expected);
            }
        }
    }
    // Extra lines after the last expected block would leave `at` short of the line count.
    EXPECT_EQ(at, lines.size()) << "nothing after the last block";
}

// Without --histogram each block has six lines (the name, the headings, four channels), so two
// blocks and one blank line make 13 lines.
TEST(Stats, ColumnsOfTheTextLineUp)
{
    const TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(3 * RowBytes + 100));
    folder.WriteOrf("b.orf", {});
    const InProcess run = RunInProcess(folder.Root(), {"--stats", "a.orf", "b.orf"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Each block: its name, the headings, four channels; a blank line between them.
    ASSERT_EQ(lines.size(), 2u * 6 + 1) << run.out;
    for (const std::size_t headings : {std::size_t(1), std::size_t(8)}) {
        const std::string& top = lines[headings];
        // The heading row and its four channel rows, all expected to be the same width.
        for (std::size_t row = headings; row < headings + 5; ++row) {
            const std::string& columns = lines[row];
            EXPECT_EQ(columns.size(), top.size()) << columns;
            // Each number ends where its heading does.
            for (const char* heading : {"count", "max", "stddev", "black"}) {
                // A number is right-aligned to its heading: its last character sits at end − 1 and
                // is followed by a space or the line's end. Only the count, max, stddev and black
                // columns are checked.
                const std::size_t end = top.find(heading) + std::strlen(heading);
                ASSERT_LE(end, columns.size()) << heading << " in " << columns;
                EXPECT_NE(columns[end - 1], ' ') << heading << " in " << columns;
                EXPECT_TRUE(end == columns.size() || columns[end] == ' ') << columns;
            }
        }
    }
}

// The empty folder "card", scanned with -r, gives exit code 1 and the error on stderr, yet stdout
// still holds a report of no rows. That is an empty array for JSON, the header alone for CSV (with
// no histogram or region columns), and nothing for JSON lines or text.
TEST(Stats, NoFileFoundStillGivesAnEmptyReportThatParses)
{
    const TempFolder folder;
    ASSERT_TRUE(MakeFolders(folder.Path("card")));
    const std::pair<std::string, std::string> cases[] = {
        {"json", "[]\n"},
        {"csv",
         "file,channel,count,min,max,mean,stddev,median,clipped,black,scale,white_level,"
         "black_level\n"},
        {"jsonl", ""},
        {"text", ""},
    };
    for (const auto& [format, out] : cases) {
        SCOPED_TRACE(format);
        const InProcess run =
            RunInProcess(folder.Root(), {"--stats", "-r", "--format=" + format, "card"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, "raw2bmp-convert: No ORF file found.\n");
    }
}

TEST(Stats, NamesAreTheFilesOwnBytesWhereTheyAreTextAndEscapedWhereNot)
{
    const TempFolder folder;
    const std::string odd = "\xFF\xE9.orf";
    const std::string quoted = "a,\"b\"\n\xC3\xA9.orf";
    for (const std::string& name : {odd, quoted}) {
        // VariedBody(4) is one whole group, so each file has 2 samples, as the headings below
        // state.
        folder.WriteOrf(name, VariedBody(4));
    }
    const InProcess jsonl = RunInProcess(folder.Root(), {"--stats", "--format=jsonl", odd, quoted});
    ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err;
    const std::vector<JsonValue> records = RecordsOf(jsonl.out);
    ASSERT_EQ(records.size(), 2u) << jsonl.out;
    // The bytes 0xFF 0xE9 are not valid UTF-8, so the name appears in octal escapes, and
    // file_escaped marks it as such.
    EXPECT_EQ(StringOf(records[0].Member("file")), "\\377\\351.orf");
    const JsonValue* escaped = records[0].Member("file_escaped");
    EXPECT_TRUE(escaped != nullptr && escaped->kind == JsonValue::Kind::Boolean &&
                escaped->boolean);
    // The quoted name is valid UTF-8, so after JSON decoding the string equals its own bytes,
    // comma, quotes and line feed included, with no file_escaped member.
    EXPECT_EQ(StringOf(records[1].Member("file")), quoted);
    EXPECT_EQ(records[1].Member("file_escaped"), nullptr);

    const InProcess csv = RunInProcess(folder.Root(), {"--stats", "--format=csv", odd, quoted});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto rows = report_readers::ReadCsv(csv.out);
    // The header plus four channel rows for each of the two files.
    ASSERT_TRUE(rows && rows->size() == 1 + 2 * 4) << csv.out;
    EXPECT_EQ((*rows)[1].front(), "\\377\\351.orf");
    // Row 5 is the second file's first row: one header row and four rows of the first file come
    // before it.
    const std::vector<std::string>& row = (*rows)[5];
    // A line feed in a name is shown escaped in CSV, where a spreadsheet would break the row.
    EXPECT_EQ(row.front(), "a,\"b\"\\n\xc3\xa9.orf");
    // Without --histogram, the trailing columns follow the ten statistics directly, here with the
    // default level scale, 255 and 0.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 10, row.end()),
              (std::vector<std::string>{"level", "255", "0"}));

    const InProcess text = RunInProcess(folder.Root(), {"--stats", odd, quoted});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(
        text.out.starts_with("\\377\\351.orf: 2 samples, levels 0-255, clipped at 255 and above, "
                             "black at 0 and below\n"))
        << text.out;
    // The line feed in the name is escaped in the heading too, so the heading stays on one line
    // after the blank line between blocks.
    EXPECT_NE(text.out.find("\na,\"b\"\\n\xC3\xA9.orf: 2 samples, levels 0-255, clipped at 255 and "
                            "above, black at 0 and below\n"),
              std::string::npos)
        << text.out;
}

}  // namespace
