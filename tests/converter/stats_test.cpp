// raw2bmp-convert --stats run as a process: every format against a model of the statistics
// worked out here from the files' bytes, names as bytes, failures in order, and records written
// as soon as they are done.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "fixtures.h"

using namespace fixtures;

namespace {

struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the converter in `folder`; gives up, failing the test, after 60 s.
Finished RunConverter(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(RAW2BMP_CONVERT), arguments);
    if (!process.waitForFinished(60'000)) {
        ADD_FAILURE() << "did not finish: " << arguments.join(' ').toStdString();
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

constexpr std::array<const char*, 4> Channels = {"R", "G1", "G2", "B"};

// The statistics of one channel, as the model works them out.
struct ChannelModel {
    std::vector<int> values;
    // The samples at each value: 256 levels or 1024 sensor values.
    std::vector<std::uint64_t> histogram;

    std::uint64_t Count() const { return values.size(); }
    int Min() const { return *std::min_element(values.begin(), values.end()); }
    int Max() const { return *std::max_element(values.begin(), values.end()); }
    std::uint64_t Sum() const
    {
        std::uint64_t sum = 0;
        for (const int value : values) {
            sum += std::uint64_t(value);
        }
        return sum;
    }
    double Mean() const { return double(Sum()) / double(Count()); }
    // The population standard deviation as its definition reads: the root of the mean squared
    // distance from the mean, in long double.
    double Stddev() const
    {
        const long double mean = (long double)Sum() / (long double)Count();
        long double squares = 0;
        for (const int value : values) {
            squares += (value - mean) * (value - mean);
        }
        return double(std::sqrt(squares / (long double)Count()));
    }
    // The smallest value with at least half of the samples at or below it.
    int Median() const
    {
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[(sorted.size() + 1) / 2 - 1];
    }
    std::uint64_t Clipped(int white) const
    {
        return std::uint64_t(std::count_if(values.begin(), values.end(),
                                           [white](int value) { return value >= white; }));
    }
    std::uint64_t Black(int black) const
    {
        return std::uint64_t(std::count_if(values.begin(), values.end(),
                                           [black](int value) { return value <= black; }));
    }
};

// The statistics of the whole raster or of one region of it.
struct FileModel {
    std::uint64_t samples = 0;
    std::array<ChannelModel, 4> channels;
};

// A region of the picture: columns [x, x + width) of rows [y, y + height).
struct Region {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    QByteArray Geometry() const
    {
        return QByteArray::number(width) + 'x' + QByteArray::number(height) + '+' +
               QByteArray::number(x) + '+' + QByteArray::number(y);
    }
    bool Holds(std::int64_t column, std::int64_t row) const
    {
        return column >= x && column < x + width && row >= y && row < y + height;
    }
};

// What one run counts.
struct Counting {
    const char* name;
    QStringList arguments;
    bool sensor = false;
    int white = 255;
    int black = 0;
    std::vector<Region> regions;

    int Values() const { return sensor ? 1024 : 256; }
    QByteArray Scale() const { return sensor ? "sensor" : "level"; }
    QStringList Arguments() const
    {
        QStringList all = arguments;
        for (const Region& region : regions) {
            all << "--region=" + region.Geometry();
        }
        return all;
    }
};

// A counting is named by its name in a failure's message.
void PrintTo(const Counting& counting, std::ostream* out)
{
    *out << counting.name;
}

// The statistics of the ORF file `orf`, of the whole raster or, with `region`, of that region
// alone: sample i of the raster, the 2-byte sample b0 b1 at 16384 + 2i for every whole 4-byte
// group, is at column i % 2256 and row i / 2256; its level is b0, its sensor value
// b0 · 4 + b1 / 64; rows beyond the raster's 1684 are not counted. The channel is R, G1, G2, B
// by the parities of row and column in the picture.
FileModel ModelOf(const Bytes& orf, bool sensor, const std::optional<Region>& region = {})
{
    FileModel model;
    for (ChannelModel& channel : model.channels) {
        channel.histogram.resize(sensor ? 1024 : 256);
    }
    const std::int64_t groups =
        orf.size() < std::size_t(HeaderSize) ? 0 : std::int64_t(orf.size() - HeaderSize) / 4;
    const std::int64_t samples = std::min(2 * groups, std::int64_t(RawWidth) * RawHeight);
    for (std::int64_t i = 0; i < samples; ++i) {
        const std::int64_t x = i % RawWidth;
        const std::int64_t y = i / RawWidth;
        if (region && !region->Holds(x, y)) {
            continue;
        }
        ChannelModel& channel = model.channels[std::size_t(2 * (y % 2) + x % 2)];
        const int b0 = orf[std::size_t(HeaderSize + 2 * i)];
        const int b1 = orf[std::size_t(HeaderSize + 2 * i + 1)];
        const int value = sensor ? b0 * 4 + b1 / 64 : b0;
        channel.values.push_back(value);
        ++channel.histogram[std::size_t(value)];
        ++model.samples;
    }
    return model;
}

// The whole raster's model, then each region's.
std::vector<FileModel> AreasOf(const Bytes& orf, const Counting& counting)
{
    std::vector<FileModel> areas = {ModelOf(orf, counting.sensor)};
    for (const Region& region : counting.regions) {
        areas.push_back(ModelOf(orf, counting.sensor, region));
    }
    return areas;
}

// The bytes of the ORF file of `body`: a zero header, then `body`.
QByteArray OrfBytes(const Bytes& body)
{
    return QByteArray(HeaderSize, '\0') +
           QByteArray(reinterpret_cast<const char*>(body.data()), qsizetype(body.size()));
}


// `body` with the level of every sample in channel `channel` set to `level`.
Bytes WithChannelAt(Bytes body, int channel, std::uint8_t level)
{
    for (std::size_t i = 0; 2 * i + 1 < body.size(); ++i) {
        const std::size_t x = i % RawWidth;
        const std::size_t y = i / RawWidth;
        if (int(2 * (y % 2) + x % 2) == channel) {
            body[2 * i] = level;
        }
    }
    return body;
}

struct Fixture {
    const char* name;
    Bytes body;
};

// The files the model and the program must agree on.
std::vector<Fixture> Fixtures()
{
    Bytes longer = VariedBody(FullRasterBytes + 2 * RowBytes);
    std::fill(longer.begin() + FullRasterBytes, longer.end(), 0xFF);  // never counted
    return {
        {"full.orf", VariedBody(FullRasterBytes)},
        {"longer.orf", longer},
        {"inside-row.orf", VariedBody(3 * RowBytes + 100)},
        // Row 1 ends after one group: its 2 × 2 group has a G2 and a B but the next has none;
        // the 2 bytes after it are no whole group.
        {"inside-group.orf", VariedBody(RowBytes + 4 + 2)},
        {"blue-clipped.orf", WithChannelAt(VariedBody(8 * RowBytes), 3, 255)},
        {"black.orf", UniformBody(4 * RowBytes, 0, 0xC0)},
        {"one-group.orf", VariedBody(4)},
        {"header-only.orf", {}},
    };
}

// What the model and the program count the fixtures with: the levels and the sensor values, at
// the default levels and at others, and regions at even and odd offsets, at the picture's four
// corners, of one 2 × 2 group, of one site, across the ends of the short files, and the whole
// picture.
const std::vector<Region> Regions = {
    {4, 3, 0, 0},    {5, 3, 3, 1},   {2, 2, 2254, 1682}, {3, 2, 2253, 0},
    {1, 1, 0, 1683}, {60, 4, 20, 1}, {2, 2, 6, 2},       {2256, 1684, 0, 0},
};

const Counting Countings[] = {
    {"Levels", {}, false, 255, 0, {}},
    {"LevelsAtOtherLevels", {"--white=200", "--black", "16"}, false, 200, 16, {}},
    {"SensorValues", {"--sensor"}, true, 1023, 0, {}},
    {"SensorValuesAtOtherLevels", {"--sensor", "--white=1021", "--black=3"}, true, 1021, 3, {}},
    {"RegionsOfLevels", {"--black=1"}, false, 255, 1, Regions},
    {"RegionsOfSensorValues", {"--sensor", "--white=1020"}, true, 1020, 0, Regions},
};

class StatsTest : public ::testing::TestWithParam<Counting> {
protected:
    void SetUp() override
    {
        for (const Fixture& fixture : Fixtures()) {
            folder.WriteOrf(fixture.name, fixture.body);
            names << fixture.name;
            models[fixture.name] = AreasOf(OrfFile(fixture.body), GetParam());
        }
    }

    // The converter's standard output for the fixtures in `format`, with --histogram; it must
    // succeed and write no file.
    QByteArray StatsOfFixtures(const QString& format)
    {
        const Finished run = RunConverter(
            folder.Root(), QStringList{"--stats", "--histogram", "--format=" + format} +
                               GetParam().Arguments() + names);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(QDir(folder.Root()).entryList(QDir::Files | QDir::Hidden).size(), names.size())
            << "nothing written";
        return run.out;
    }

    TempFolder folder;
    QStringList names;
    // Each file's whole raster, then each region.
    std::map<QString, std::vector<FileModel>> models;
};

INSTANTIATE_TEST_SUITE_P(Counting, StatsTest, ::testing::ValuesIn(Countings),
                         [](const auto& test) { return std::string(test.param.name); });

// The program's stddev is worked out from exact sums, the model's by its definition: they agree
// to the last few bits.
void ExpectStddev(double got, double want)
{
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, want));
}

// Checks the samples and channels of one area of a JSON record against its model.
void ExpectAreaOf(const QJsonObject& record, const FileModel& model, const Counting& counting)
{
    EXPECT_EQ(record.value("samples").toInteger(), qint64(model.samples));
    const QJsonObject channels = record.value("channels").toObject();
    EXPECT_EQ(channels.size(), 4);
    for (std::size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(Channels[c]);
        const ChannelModel& want = model.channels[c];
        const QJsonObject got = channels.value(Channels[c]).toObject();
        EXPECT_EQ(got.value("count").toInteger(), qint64(want.Count()));
        EXPECT_EQ(got.value("clipped").toInteger(), qint64(want.Clipped(counting.white)));
        EXPECT_EQ(got.value("black").toInteger(), qint64(want.Black(counting.black)));
        const QJsonArray histogram = got.value("histogram").toArray();
        ASSERT_EQ(histogram.size(), counting.Values());
        for (int value = 0; value < counting.Values(); ++value) {
            EXPECT_EQ(histogram[value].toInteger(), qint64(want.histogram[std::size_t(value)]))
                << "value " << value;
        }
        if (want.Count() == 0) {
            for (const char* member : {"min", "max", "mean", "stddev", "median"}) {
                EXPECT_TRUE(got.value(member).isNull()) << member;
            }
            continue;
        }
        EXPECT_EQ(got.value("min").toInteger(-1), want.Min());
        EXPECT_EQ(got.value("max").toInteger(-1), want.Max());
        EXPECT_EQ(got.value("median").toInteger(-1), want.Median());
        EXPECT_EQ(got.value("mean").toDouble(-1), want.Mean());
        ExpectStddev(got.value("stddev").toDouble(-1), want.Stddev());
    }
}

// Checks one JSON record against the models of its file's areas.
void ExpectRecordOf(const QJsonObject& record, const std::vector<FileModel>& areas,
                    const Counting& counting)
{
    EXPECT_EQ(record.value("scale").toString(), counting.Scale());
    EXPECT_EQ(record.value("white_level").toInteger(-1), counting.white);
    EXPECT_EQ(record.value("black_level").toInteger(-1), counting.black);
    ExpectAreaOf(record, areas.front(), counting);
    EXPECT_EQ(record.contains("regions"), !counting.regions.empty());
    const QJsonArray regions = record.value("regions").toArray();
    ASSERT_EQ(std::size_t(regions.size()), counting.regions.size());
    for (std::size_t r = 0; r < counting.regions.size(); ++r) {
        SCOPED_TRACE(counting.regions[r].Geometry().toStdString());
        const QJsonObject region = regions[qsizetype(r)].toObject();
        EXPECT_EQ(region.value("region").toString(), counting.regions[r].Geometry());
        EXPECT_EQ(region.size(), 3) << "region, samples, channels";
        ExpectAreaOf(region, areas[r + 1], counting);
    }
}

TEST_P(StatsTest, JsonLinesAndJsonAgreeWithTheModelAndEachOther)
{
    const QByteArray jsonl = StatsOfFixtures("jsonl");
    ASSERT_TRUE(jsonl.endsWith('\n'));
    const QList<QByteArray> lines = jsonl.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), names.size()) << jsonl.toStdString();
    QJsonArray records;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(lines[i], &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        ASSERT_TRUE(line.isObject());
        EXPECT_EQ(line.object().value("file").toString(), names[i]) << "in command-line order";
        EXPECT_FALSE(line.object().contains("file_escaped"));
        ExpectRecordOf(line.object(), models.at(names[i]), GetParam());
        records.append(line.object());
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(StatsOfFixtures("json"), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(json.array(), records);
}

// The fields of a CSV line as RFC 4180 reads them: a quoted field may hold commas, doubled
// quotes and line breaks. Gives the fields and moves `at` past the line.
std::vector<QByteArray> CsvLine(const QByteArray& text, qsizetype& at)
{
    std::vector<QByteArray> fields(1);
    bool quoted = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                fields.back() += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            ++at;
            break;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

TEST_P(StatsTest, CsvAgreesWithTheModel)
{
    const Counting& counting = GetParam();
    const std::size_t values = std::size_t(counting.Values());
    const bool regions = !counting.regions.empty();
    const QByteArray csv = StatsOfFixtures("csv");
    qsizetype at = 0;
    const std::vector<QByteArray> header = CsvLine(csv, at);
    ASSERT_EQ(header.size(), 10u + values + 3u + (regions ? 1u : 0u));
    EXPECT_EQ(QByteArrayList(header.begin(), header.begin() + 10).join(','),
              "file,channel,count,min,max,mean,stddev,median,clipped,black");
    for (std::size_t value = 0; value < values; ++value) {
        EXPECT_EQ(header[10 + value], "h" + QByteArray::number(value));
    }
    EXPECT_EQ(QByteArrayList(header.begin() + qsizetype(10 + values), header.end()).join(','),
              regions ? "scale,white_level,black_level,region" : "scale,white_level,black_level");
    for (const QString& name : names) {
        const std::vector<FileModel>& areas = models.at(name);
        for (std::size_t a = 0; a < areas.size(); ++a) {
            const QByteArray region = a == 0 ? "" : counting.regions[a - 1].Geometry();
            for (std::size_t c = 0; c < 4; ++c) {
                SCOPED_TRACE(name.toStdString() + " " + region.toStdString() + " " + Channels[c]);
                const std::vector<QByteArray> row = CsvLine(csv, at);
                ASSERT_EQ(row.size(), header.size());
                EXPECT_EQ(row[0], name.toUtf8());
                EXPECT_EQ(row[1], Channels[c]);
                const ChannelModel& want = areas[a].channels[c];
                EXPECT_EQ(row[2].toULongLong(), want.Count());
                EXPECT_EQ(row[8].toULongLong(), want.Clipped(counting.white));
                EXPECT_EQ(row[9].toULongLong(), want.Black(counting.black));
                for (std::size_t value = 0; value < values; ++value) {
                    EXPECT_EQ(row[10 + value].toULongLong(), want.histogram[value]);
                }
                EXPECT_EQ(row[10 + values], counting.Scale());
                EXPECT_EQ(row[11 + values], QByteArray::number(counting.white));
                EXPECT_EQ(row[12 + values], QByteArray::number(counting.black));
                if (regions) {
                    EXPECT_EQ(row[13 + values], region);
                }
                if (want.Count() == 0) {
                    EXPECT_EQ(QByteArrayList(row.begin() + 3, row.begin() + 8).join(','), ",,,,");
                    continue;
                }
                EXPECT_EQ(row[3].toInt(), want.Min());
                EXPECT_EQ(row[4].toInt(), want.Max());
                // strtod reads the shortest form back to the very double.
                EXPECT_EQ(std::strtod(row[5].constData(), nullptr), want.Mean());
                ExpectStddev(std::strtod(row[6].constData(), nullptr), want.Stddev());
                EXPECT_EQ(row[7].toInt(), want.Median());
            }
        }
    }
    EXPECT_EQ(at, csv.size()) << "nothing after the rows";
}

// The model's mean or stddev as text shows it.
QByteArray ThreeDecimals(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The heading of an area's block of text.
QByteArray TextHeading(const QByteArray& name, const FileModel& model, const Counting& counting)
{
    return name + ": " + QByteArray::number(model.samples) + " samples, " +
           (counting.sensor ? "sensor values 0-1023" : "levels 0-255") + ", clipped at " +
           QByteArray::number(counting.white) + " and above, black at " +
           QByteArray::number(counting.black) + " and below";
}

TEST_P(StatsTest, TextAgreesWithTheModel)
{
    const Counting& counting = GetParam();
    const QList<QByteArray> lines = StatsOfFixtures("text").split('\n');
    qsizetype at = 0;
    const auto words = [&] { return lines.value(at++).simplified().split(' '); };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const std::vector<FileModel>& areas = models.at(name);
        if (name != names.front()) {
            EXPECT_EQ(lines.value(at++), "") << "a blank line between files";
        }
        for (std::size_t a = 0; a < areas.size(); ++a) {
            const FileModel& model = areas[a];
            if (a > 0) {
                EXPECT_EQ(lines.value(at++), "") << "a blank line between areas";
            }
            EXPECT_EQ(lines.value(at++),
                      TextHeading(
                          a == 0 ? name.toUtf8()
                                 : name.toUtf8() + ", region " + counting.regions[a - 1].Geometry(),
                          model, counting));
            EXPECT_EQ(words().join(' '), "channel count min max mean stddev median clipped black");
            for (std::size_t c = 0; c < 4; ++c) {
                const ChannelModel& want = model.channels[c];
                const QList<QByteArray> expected = {
                    Channels[c],
                    QByteArray::number(want.Count()),
                    want.Count() ? QByteArray::number(want.Min()) : "-",
                    want.Count() ? QByteArray::number(want.Max()) : "-",
                    want.Count() ? ThreeDecimals(want.Mean()) : "-",
                    want.Count() ? ThreeDecimals(want.Stddev()) : "-",
                    want.Count() ? QByteArray::number(want.Median()) : "-",
                    QByteArray::number(want.Clipped(counting.white)),
                    QByteArray::number(want.Black(counting.black))};
                EXPECT_EQ(words(), expected);
            }
            EXPECT_EQ(lines.value(at++), "");
            EXPECT_EQ(words().join(' '), counting.sensor ? "value R G1 G2 B" : "level R G1 G2 B");
            for (std::size_t value = 0; value < std::size_t(counting.Values()); ++value) {
                QList<QByteArray> expected = {QByteArray::number(value)};
                for (const ChannelModel& channel : model.channels) {
                    expected << QByteArray::number(channel.histogram[value]);
                }
                EXPECT_EQ(words(), expected);
            }
        }
    }
    EXPECT_EQ(at, lines.size() - 1);
}

// An SVG document as an XML reader reads it: the root, each channel's outline and every text.
struct Outline {
    QString channel;
    QString counts;
    QString d;
};
struct SvgDocument {
    QString error;  // the reader's, where the document is not well-formed XML
    QString root;
    QString rootNamespace;
    std::vector<Outline> outlines;
    QStringList texts;
};

SvgDocument ReadSvg(const QByteArray& bytes)
{
    SvgDocument svg;
    QXmlStreamReader reader(bytes);
    while (reader.readNext() != QXmlStreamReader::EndDocument && !reader.hasError()) {
        if (!reader.isStartElement()) {
            continue;
        }
        if (svg.root.isEmpty()) {
            svg.root = reader.name().toString();
            svg.rootNamespace = reader.namespaceUri().toString();
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == u"path" && attributes.hasAttribute("data-channel")) {
            svg.outlines.push_back({attributes.value("data-channel").toString(),
                                    attributes.value("data-counts").toString(),
                                    attributes.value("d").toString()});
        } else if (reader.name() == u"text") {
            svg.texts << reader.readElementText();
        }
    }
    if (reader.hasError()) {
        svg.error = reader.errorString() + " at line " + QString::number(reader.lineNumber());
    }
    return svg;
}

// The plot's area in the picture: values from left to right, counts from bottom to top.
constexpr int PlotLeft = 90;
constexpr int PlotRight = 1070;
constexpr int PlotTop = 50;
constexpr int PlotBottom = 430;

// Checks an outline's path, "M<left> <bottom>", then "V<y>H<x>" for each value, then
// "V<bottom>": the step of a value with c samples stands log(c + 1) / log(most + 1) of the
// plot's height high, to the nearest pixel, `most` the greatest count of the area; the steps go
// left to right to the plot's right end.
void ExpectLogSteps(const QString& d, const std::vector<std::uint64_t>& counts, std::uint64_t most)
{
    const QString start = QStringLiteral("M%1 %2").arg(PlotLeft).arg(PlotBottom);
    const QString end = QStringLiteral("V%1").arg(PlotBottom);
    ASSERT_TRUE(d.startsWith(start) && d.endsWith(end)) << d.left(40).toStdString();
    const QStringList steps =
        d.mid(start.size(), d.size() - start.size() - end.size()).split('V', Qt::SkipEmptyParts);
    ASSERT_EQ(std::size_t(steps.size()), counts.size());
    int lastX = PlotLeft;
    for (std::size_t v = 0; v < counts.size(); ++v) {
        const QStringList yx = steps[qsizetype(v)].split('H');
        ASSERT_EQ(yx.size(), 2) << steps[qsizetype(v)].toStdString();
        const long double share =
            most == 0 ? 0 : std::log((long double)counts[v] + 1) / std::log((long double)most + 1);
        const long double height = share * (PlotBottom - PlotTop);
        EXPECT_LE(std::fabs(PlotBottom - yx[0].toInt() - height), 0.5L + 1e-9L)
            << "value " << v << ": " << counts[v] << " of " << most;
        EXPECT_GE(yx[1].toInt(), lastX) << "value " << v;
        lastX = yx[1].toInt();
    }
    EXPECT_EQ(lastX, PlotRight);
}

// The name of the histogram picture of `orf`, beside it.
QString PictureOf(QString orf)
{
    return orf.replace(QRegularExpression("\\.orf$", QRegularExpression::CaseInsensitiveOption),
                       ".histogram.svg");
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

TEST_P(PlotTest, PicturesHoldTheCountsAsTheirStepsOnALogScaleAndAreReproducible)
{
    const Counting& counting = GetParam();
    TempFolder folder;
    QStringList names;
    std::map<QString, FileModel> models;
    for (const Fixture& fixture : Fixtures()) {
        folder.WriteOrf(fixture.name, fixture.body);
        names << fixture.name;
        models[fixture.name] = ModelOf(OrfFile(fixture.body), counting.sensor);
    }
    const QStringList arguments =
        QStringList{"--stats", "--plot", "--histogram", "--format=jsonl"} + counting.arguments;
    const Finished run = RunConverter(folder.Root(), arguments + QStringList{"-j", "4"} + names);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");
    const QList<QByteArray> records = run.out.chopped(1).split('\n');
    ASSERT_EQ(records.size(), names.size());
    std::map<QString, QByteArray> pictures;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        SCOPED_TRACE(name.toStdString());
        const FileModel& model = models.at(name);
        const QJsonObject channels =
            QJsonDocument::fromJson(records[i]).object().value("channels").toObject();
        QFile file(folder.Path(PictureOf(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        pictures[name] = file.readAll();
        const SvgDocument svg = ReadSvg(pictures[name]);
        ASSERT_EQ(svg.error, "");
        EXPECT_EQ(svg.root, "svg");
        EXPECT_EQ(svg.rootNamespace, "http://www.w3.org/2000/svg");
        ASSERT_EQ(svg.outlines.size(), 4u);
        std::uint64_t most = 0;
        for (const ChannelModel& channel : model.channels) {
            most = std::max(most,
                            *std::max_element(channel.histogram.begin(), channel.histogram.end()));
        }
        for (std::size_t c = 0; c < 4; ++c) {
            SCOPED_TRACE(Channels[c]);
            const Outline& outline = svg.outlines[c];
            const ChannelModel& want = model.channels[c];
            EXPECT_EQ(outline.channel, Channels[c]);
            const QStringList counts = outline.counts.split(' ');
            const QJsonArray histogram =
                channels.value(Channels[c]).toObject()["histogram"].toArray();
            ASSERT_EQ(counts.size(), counting.Values());
            ASSERT_EQ(histogram.size(), counting.Values());
            for (qsizetype v = 0; v < counts.size(); ++v) {
                EXPECT_EQ(counts[v].toULongLong(), want.histogram[std::size_t(v)]) << "value " << v;
                EXPECT_EQ(counts[v].toLongLong(), histogram[v].toInteger()) << "value " << v;
            }
            ExpectLogSteps(outline.d, want.histogram, most);
            EXPECT_TRUE(svg.texts.contains(QStringLiteral("%1: %2 clipped")
                                               .arg(Channels[c])
                                               .arg(want.Clipped(counting.white))))
                << svg.texts.join('|').toStdString();
        }
        EXPECT_TRUE(svg.texts.contains(QStringLiteral("white %1").arg(counting.white)));
        EXPECT_TRUE(svg.texts.contains(QStringLiteral("black %1").arg(counting.black)));
        EXPECT_TRUE(svg.texts.contains(name + (counting.sensor ? ": sensor values" : ": levels") +
                                       " by channel"));
    }
    // Again, by one worker: the same bytes.
    const Finished again = RunConverter(folder.Root(), arguments + QStringList{"-j", "1"} + names);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, run.out);
    for (const QString& name : names) {
        QFile file(folder.Path(PictureOf(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), pictures[name]) << name.toStdString();
    }
}

// The files under `root`, their paths below it, sorted.
QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator found(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        files << QDir(root).relativeFilePath(found.next());
    }
    files.sort();
    return files;
}

struct PlotPlaceCase {
    QStringList arguments;
    QStringList pictures;  // the files written, below the scratch folder
};

TEST(Plot, PicturesGoBesideTheirInputsOrIntoTheFolderWithTheTreeMirrored)
{
    const QStringList inputs = {"a.orf", "card/P2.ORF", "card/100/P1.orf"};
    const PlotPlaceCase cases[] = {
        {{"a.orf"}, {"a.histogram.svg"}},
        {{"-d", "out", "a.orf", "card/P2.ORF"}, {"out/P2.histogram.svg", "out/a.histogram.svg"}},
        {{"-r", "card"}, {"card/100/P1.histogram.svg", "card/P2.histogram.svg"}},
        {{"-r", "-d", "out", "card", "a.orf"},
         {"out/100/P1.histogram.svg", "out/P2.histogram.svg", "out/a.histogram.svg"}},
        {{"-r", "-d", "out", "card/"}, {"out/100/P1.histogram.svg", "out/P2.histogram.svg"}},
    };
    for (const PlotPlaceCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        TempFolder folder;
        ASSERT_TRUE(QDir(folder.Root()).mkpath("card/100"));
        ASSERT_TRUE(QDir(folder.Root()).mkpath("out"));
        for (const QString& input : inputs) {
            folder.WriteOrf(input, VariedBody(RowBytes));
        }
        const Finished run = RunConverter(
            folder.Root(), QStringList{"--stats", "--plot", "--format=jsonl"} + c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.count('\n'), c.pictures.size()) << "a record for each file";
        QStringList want = c.pictures + inputs;
        want.sort();
        EXPECT_EQ(FilesUnder(folder.Root()), want);
        for (const QString& picture : c.pictures) {
            QFile file(folder.Path(picture));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << picture.toStdString();
            EXPECT_EQ(ReadSvg(file.readAll()).outlines.size(), 4u) << picture.toStdString();
        }
    }
}

// The bytes of the file `path`, or none where there is no file to read.
QByteArray ContentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Plot, NoClobberLeavesAnExistingPictureAlone)
{
    TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    folder.WriteOrf("b.orf", VariedBody(RowBytes));
    WriteFile(folder.Path("a.histogram.svg"), {'o', 'l', 'd'});
    const Finished kept = RunConverter(
        folder.Root(), {"--stats", "--plot", "-n", "--format=jsonl", "a.orf", "b.orf"});
    EXPECT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(kept.out.count('\n'), 2) << "both records";
    EXPECT_EQ(ContentsOf(folder.Path("a.histogram.svg")), "old");
    EXPECT_EQ(ReadSvg(ContentsOf(folder.Path("b.histogram.svg"))).outlines.size(), 4u);
    // Without -n it is replaced.
    const Finished replaced = RunConverter(folder.Root(), {"--stats", "--plot", "a.orf"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_EQ(ReadSvg(ContentsOf(folder.Path("a.histogram.svg"))).outlines.size(), 4u);
}

TEST(Plot, APictureThatCannotBeWrittenFailsItsFileWhoseRecordStands)
{
    // A name taken by a folder stops root too; a folder that may not be written only others.
    struct Case {
        const char* name;
        bool readOnlyFolder;
    };
    for (const Case c : {Case{"name taken by a folder", false}, Case{"read-only folder", true}}) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyFolder && ::geteuid() == 0) {
            continue;
        }
        TempFolder folder;
        ASSERT_TRUE(QDir(folder.Root()).mkdir("in"));
        folder.WriteOrf("in/a.orf", VariedBody(RowBytes));
        folder.WriteOrf("b.orf", VariedBody(RowBytes));
        if (c.readOnlyFolder) {
            ASSERT_EQ(::chmod(QFile::encodeName(folder.Path("in")).constData(), 0555), 0);
        } else {
            ASSERT_TRUE(QDir(folder.Root()).mkdir("in/a.histogram.svg"));
        }
        const Finished run = RunConverter(
            folder.Root(), {"--stats", "--plot", "--format=jsonl", "in/a.orf", "b.orf"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, QByteArray("raw2bmp-convert: in/a.orf: Cannot create file "
                                      "in/a.histogram.svg. (") +
                               (c.readOnlyFolder ? "Permission denied" : "Is a directory") + ")\n");
        const QList<QByteArray> records = run.out.chopped(1).split('\n');
        ASSERT_EQ(records.size(), 2);
        const QJsonObject first = QJsonDocument::fromJson(records[0]).object();
        EXPECT_EQ(first.value("file").toString(), "in/a.orf");
        EXPECT_EQ(first.value("samples").toInteger(), RawWidth);
        EXPECT_FALSE(first.contains("error"));
        EXPECT_EQ(ReadSvg(ContentsOf(folder.Path("b.histogram.svg"))).outlines.size(), 4u)
            << "the other files' pictures are written";
        if (c.readOnlyFolder) {
            EXPECT_EQ(QDir(folder.Path("in")).entryList(QDir::Files | QDir::Hidden),
                      QStringList{"a.orf"});
        }
    }
}

TEST(Plot, UsageErrorsOfTheNewOptionsWriteNoFile)
{
    const std::pair<QStringList, QByteArray> cases[] = {
        {{"--plot", "a.orf"}, "--plot needs --stats."},
        {{"--stats", "--plot", "--region=0x2+0+0", "a.orf"}, "The region '0x2+0+0' is empty."},
        {{"--stats", "--plot", "--sensor", "--white=1024", "a.orf"},
         "Invalid level '1024' for --white (0 to 1023)."},
        {{"--stats", "--plot", "a.orf", "-"}, "--plot cannot name the picture of standard input."},
        {{"--clip-map", "--stats", "a.orf"}, "--clip-map cannot be used with --stats."},
        {{"--clip-map", "-t", "tiff", "a.orf"}, "--clip-map needs --to=bmp or --to=png."},
        {{"--white=3", "a.orf"}, "--white needs --stats or --clip-map."},
    };
    TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Finished run = RunConverter(folder.Root(), arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "raw2bmp-convert: " + message +
                               "\nUsage: raw2bmp-convert [OPTION]... FILE...\n"
                               "Try 'raw2bmp-convert --help' for more information.\n");
        EXPECT_EQ(FilesUnder(folder.Root()), QStringList{"a.orf"});
    }
}

TEST(Stats, ColumnsOfTheTextLineUp)
{
    TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(3 * RowBytes + 100));
    folder.WriteOrf("b.orf", {});
    const Finished run = RunConverter(folder.Root(), {"--stats", "a.orf", "b.orf"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.split('\n');
    // Each block: its name, the headings, four channels, then a blank line.
    ASSERT_EQ(lines.size(), 2 * 7);
    for (const qsizetype headings : {1, 8}) {
        const QByteArray& top = lines[headings];
        for (qsizetype row = headings; row < headings + 5; ++row) {
            const QByteArray& line = lines[row];
            EXPECT_EQ(line.size(), top.size()) << line.toStdString();
            // Each number ends where its heading does.
            for (const char* heading : {"count", "max", "stddev", "black"}) {
                const qsizetype end = top.indexOf(heading) + qsizetype(std::strlen(heading));
                EXPECT_NE(line[end - 1], ' ') << heading << " in " << line.toStdString();
                EXPECT_TRUE(end == line.size() || line[end] == ' ') << line.toStdString();
            }
        }
    }
}

TEST(Stats, FailuresKeepTheirPlaceInEveryFormatWithSeveralWorkers)
{
    TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(FullRasterBytes));
    folder.WriteOrf("c.orf", VariedBody(RowBytes));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("card/100/sub"));
    folder.WriteOrf("card/100/P2.ORF", VariedBody(8));
    folder.WriteOrf("card/100/sub/P1.orf", VariedBody(4));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.Path("pipe.orf")).constData(), 0600), 0);
    const QStringList files = {"a.orf", "missing.orf", "card", "pipe.orf", "c.orf"};
    const QStringList records = {
        "a.orf", "missing.orf", "card/100/P2.ORF", "card/100/sub/P1.orf", "pipe.orf", "c.orf"};
    const QByteArray failures =
        "raw2bmp-convert: Cannot open file missing.orf. (No such file or "
        "directory)\n"
        "raw2bmp-convert: Cannot open file pipe.orf. (Not a regular file)\n";

    const Finished jsonl = RunConverter(
        folder.Root(), QStringList{"--stats", "-r", "-j", "2", "--format=jsonl"} + files);
    EXPECT_EQ(jsonl.exitCode, 1);
    EXPECT_EQ(jsonl.err, failures);
    const QList<QByteArray> lines = jsonl.out.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), records.size()) << jsonl.out.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject record = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(record.value("file").toString(), records[i]);
        EXPECT_EQ(record.contains("error"),
                  records[i] == "missing.orf" || records[i] == "pipe.orf");
    }
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object(),
              QJsonObject({{"file", "missing.orf"},
                           {"error",
                            "Cannot open file missing.orf. (No such file or "
                            "directory)"}}));

    const Finished json = RunConverter(
        folder.Root(), QStringList{"--stats", "-r", "-j", "2", "--format=json"} + files);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.err, failures);
    QJsonArray fromLines;
    for (const QByteArray& line : lines) {
        fromLines.append(QJsonDocument::fromJson(line).object());
    }
    EXPECT_EQ(QJsonDocument::fromJson(json.out).array(), fromLines);

    // Where a failure has no record of its own, it is on standard error alone.
    const Finished csv = RunConverter(
        folder.Root(), QStringList{"--stats", "-r", "-j", "2", "--format=csv"} + files);
    EXPECT_EQ(csv.exitCode, 1);
    EXPECT_EQ(csv.err, failures);
    EXPECT_EQ(csv.out.count('\n'), 1 + 4 * 4);
    const Finished text =
        RunConverter(folder.Root(), QStringList{"--stats", "-r", "-j", "2"} + files);
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_EQ(text.err, failures);
    EXPECT_TRUE(text.out.startsWith(
        "a.orf: 3799104 samples, levels 0-255, clipped at 255 and above, black at 0 and below\n"));
    EXPECT_EQ(text.out.count(" samples, levels "), 4);
    EXPECT_EQ(text.out.count("\n\n"), 3);
}

TEST(Stats, NoFileFoundStillGivesAnEmptyReportThatParses)
{
    TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkdir("card"));
    const std::pair<QString, QByteArray> cases[] = {
        {"json", "[]\n"},
        {"csv",
         "file,channel,count,min,max,mean,stddev,median,clipped,black,scale,white_level,"
         "black_level\n"},
        {"jsonl", ""},
        {"text", ""},
    };
    for (const auto& [format, out] : cases) {
        SCOPED_TRACE(format.toStdString());
        const Finished run =
            RunConverter(folder.Root(), {"--stats", "-r", "--format=" + format, "card"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, "raw2bmp-convert: No ORF file found.\n");
    }
}

TEST(Stats, AReaderThatHasGoneEndsTheRunAsAFilterQuietly)
{
    TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    // The shell tells how the converter ended: 128 + 13 for SIGPIPE. A shell that ignores
    // SIGPIPE asks for the failed write instead.
    const std::pair<QString, QByteArray> cases[] = {
        {"", "141\n"},
        {"trap '' PIPE; ", "raw2bmp-convert: Cannot write to standard output. (Broken pipe)\n1\n"},
    };
    for (const auto& [trap, err] : cases) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);  // the reader has gone before anything is written
        QProcess process;
        process.setWorkingDirectory(folder.Root());
        const int writeEnd = ends[1];
        process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), trap + "\"$0\" --stats a.orf a.orf; echo $? >&2",
                       QStringLiteral(RAW2BMP_CONVERT)});
        const bool finished = process.waitForFinished(60'000);
        ::close(writeEnd);
        ASSERT_TRUE(finished);
        EXPECT_EQ(process.readAllStandardError(), err) << trap.toStdString();
    }
}

TEST(Stats, ASlowReaderOfANonBlockingStandardOutputGetsEveryRecordInOrder)
{
    // Many more files than the workers may have ready, with records large enough to fill the
    // pipe long before the last, and a standard output that its writer was handed non-blocking.
    TempFolder folder;
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        names << QStringLiteral("P%1.orf").arg(i, 2, 10, QLatin1Char('0'));
        folder.WriteOrf(names.back(), VariedBody(RowBytes * (1 + i % 3)));
    }
    QProcess process;
    process.setWorkingDirectory(folder.Root());
    process.setChildProcessModifier(
        [] { ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK); });
    process.start(QStringLiteral(RAW2BMP_CONVERT),
                  QStringList{"--stats", "--histogram", "--format=jsonl", "-j", "2"} + names);
    ASSERT_TRUE(process.waitForStarted(30'000));
    // Nothing is read meanwhile: the pipe fills, and the workers wait for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(process.waitForFinished(60'000)) << "hung";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QList<QByteArray> lines = process.readAllStandardOutput().chopped(1).split('\n');
    ASSERT_EQ(lines.size(), names.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QJsonObject record = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(record.value("file").toString(), names[i]);
        EXPECT_EQ(record.value("samples").toInteger(), RawWidth * (1 + i % 3));
    }
}

// The bytes that the process `pid` has read so far, by read(2) and its kin.
qint64 BytesReadBy(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar: ")) {
            return line.mid(7).toLongLong();
        }
    }
    return -1;
}

TEST(Stats, WorkersReadOnlyAFewFilesAheadOfAReaderThatStopped)
{
    // Far more files than the workers may have ready: with a standard output that nobody reads,
    // the run stops once the pipe is full and each worker holds its few records; it does not go
    // on reading every file into memory.
    TempFolder folder;
    QStringList names;
    constexpr int Files = 400;
    for (int i = 0; i < Files; ++i) {
        names << QStringLiteral("P%1.orf").arg(i, 3, 10, QLatin1Char('0'));
        folder.WriteOrf(names.back(), VariedBody(RowBytes));
    }
    QProcess process;
    process.setWorkingDirectory(folder.Root());
    process.start(QStringLiteral(RAW2BMP_CONVERT),
                  QStringList{"--stats", "--histogram", "--format=jsonl", "-j", "2"} + names);
    ASSERT_TRUE(process.waitForStarted(30'000));
    // Until what it has read stays the same for half a second: it waits for room.
    qint64 read = -1;
    for (int unchanged = 0, polls = 0; unchanged < 5 && polls < 300; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const qint64 now = BytesReadBy(process.processId());
        unchanged = now == read ? unchanged + 1 : 0;
        read = now;
    }
    ASSERT_GE(read, 0) << "it ended without its standard output read";
    // The pipe holds some records, each worker a few more; the libraries read at the start
    // count too. Every file's row would be 400 times RowBytes.
    EXPECT_LT(read, 100 * RowBytes + 256 * 1024) << "read as if nothing waited for the reader";
    ASSERT_TRUE(process.waitForFinished(60'000)) << "hung";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput().count('\n'), Files);
}

// Runs the converter with `arguments` in a shell in `folder`, which may give it names of any
// bytes: "$(printf '\\377.orf')".
Finished RunInShell(const QString& folder, const QString& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), "\"$0\" " + arguments, QStringLiteral(RAW2BMP_CONVERT)});
    if (!process.waitForFinished(60'000)) {
        ADD_FAILURE() << "did not finish: " << arguments.toStdString();
        process.kill();
        process.waitForFinished();
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(Stats, NamesAreTheFilesOwnBytesWhereTheyAreTextAndEscapedWhereNot)
{
    TempFolder folder;
    const QByteArray odd = "\xFF\xE9.orf";
    const QByteArray quoted = "a,\"b\"\n\xC3\xA9.orf";
    const QByteArray orf = OrfBytes(VariedBody(4));
    for (const QByteArray& name : {odd, quoted}) {
        // Written through the system with the very bytes: Qt's names are text.
        const int out = ::open((QFile::encodeName(folder.Root()) + '/' + name).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, orf.data(), orf.size()), ssize_t(orf.size()));
        ::close(out);
    }
    const QString names = QStringLiteral(
        "\"$(printf '\\377\\351.orf')\" "
        "\"$(printf 'a,\\042b\\042\\n\\303\\251.orf')\"");
    const Finished jsonl = RunInShell(folder.Root(), "--stats --format=jsonl " + names);
    ASSERT_EQ(jsonl.exitCode, 0) << jsonl.err.toStdString();
    const QList<QByteArray> lines = jsonl.out.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 2) << jsonl.out.toStdString();
    const QJsonObject escaped = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(escaped.value("file").toString(), QStringLiteral("\\377\\351.orf"));
    EXPECT_EQ(escaped.value("file_escaped"), QJsonValue(true));
    const QJsonObject plain = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(plain.value("file").toString().toUtf8(), quoted);
    EXPECT_FALSE(plain.contains("file_escaped"));

    const Finished csv = RunInShell(folder.Root(), "--stats --format=csv " + names);
    qsizetype at = csv.out.indexOf('\n') + 1;
    EXPECT_EQ(CsvLine(csv.out, at).front(), "\\377\\351.orf");
    for (int skipped = 0; skipped < 3; ++skipped) {
        CsvLine(csv.out, at);
    }
    const std::vector<QByteArray> row = CsvLine(csv.out, at);
    // A line feed in a name is shown escaped in CSV, where a spreadsheet would break the row.
    EXPECT_EQ(row.front(), QByteArray("a,\"b\"\\n\xc3\xa9.orf"));
    EXPECT_EQ(QByteArrayList(row.begin() + 10, row.end()).join(','), "level,255,0");

    const Finished text = RunInShell(folder.Root(), "--stats " + names);
    EXPECT_TRUE(
        text.out.startsWith("\\377\\351.orf: 2 samples, levels 0-255, clipped at 255 and above, "
                            "black at 0 and below\n"))
        << text.out.toStdString();
    EXPECT_TRUE(
        text.out.contains("\na,\"b\"\\n\xC3\xA9.orf: 2 samples, levels 0-255, clipped at 255 and "
                          "above, black at 0 and below\n"))
        << text.out.toStdString();
}

TEST(Stats, EachRecordIsWrittenOnceItAndThoseBeforeItAreDone)
{
    TempFolder folder;
    folder.WriteOrf("a.orf", VariedBody(RowBytes));
    QProcess process;
    process.setWorkingDirectory(folder.Root());
    process.start(QStringLiteral(RAW2BMP_CONVERT), {"--stats", "--format=jsonl", "a.orf", "-"});
    ASSERT_TRUE(process.waitForStarted(30'000));
    // Standard input stays open: the record of a.orf comes before it ends.
    QByteArray out;
    for (QDeadlineTimer deadline(30'000); !out.contains('\n') && !deadline.hasExpired();) {
        process.waitForReadyRead(int(deadline.remainingTime()));
        out += process.readAllStandardOutput();
    }
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value("file").toString(), "a.orf");
    process.write(OrfBytes(VariedBody(8)));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonObject piped = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    EXPECT_EQ(piped.value("file").toString(), "-");
    EXPECT_EQ(piped.value("samples").toInteger(), 4);
}

}  // namespace
