#pragma once

// What the tests of --stats share: a model of the statistics worked out here from the files'
// bytes, the files it is checked on, and the converter's output read back strictly (JSON by
// report_readers.h, lines, files under a folder). Plain C++ and POSIX.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "converter/posix_fixtures.h"
#include "converter/report_readers.h"

namespace stats_fixtures {

using namespace posix_fixtures;
using report_readers::JsonValue;

inline constexpr std::array<const char*, 4> Channels = {"R", "G1", "G2", "B"};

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
    std::string Geometry() const
    {
        return std::to_string(width) + 'x' + std::to_string(height) + '+' + std::to_string(x) +
               '+' + std::to_string(y);
    }
    bool Holds(std::int64_t column, std::int64_t row) const
    {
        return column >= x && column < x + width && row >= y && row < y + height;
    }
};

// What one run counts.
struct Counting {
    const char* name;
    std::vector<std::string> arguments;
    bool sensor = false;
    int white = 255;
    int black = 0;
    std::vector<Region> regions;

    int Values() const { return sensor ? 1024 : 256; }
    std::string Scale() const { return sensor ? "sensor" : "level"; }
    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> all = arguments;
        for (const Region& region : regions) {
            all.push_back("--region=" + region.Geometry());
        }
        return all;
    }
};

// A counting is named by its name in a failure's message.
inline void PrintTo(const Counting& counting, std::ostream* out)
{
    *out << counting.name;
}

// The statistics of the ORF file `orf`, of the whole raster or, with `region`, of that region
// alone: sample i of the raster, the 2-byte sample b0 b1 at 16384 + 2i for every whole 4-byte
// group, is at column i % 2256 and row i / 2256; its level is b0, its sensor value
// b0 · 4 + b1 / 64; rows beyond the raster's 1684 are not counted. The channel is R, G1, G2, B
// by the parities of row and column in the picture.
inline FileModel ModelOf(const Bytes& orf, bool sensor, const std::optional<Region>& region = {})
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
inline std::vector<FileModel> AreasOf(const Bytes& orf, const Counting& counting)
{
    std::vector<FileModel> areas = {ModelOf(orf, counting.sensor)};
    for (const Region& region : counting.regions) {
        areas.push_back(ModelOf(orf, counting.sensor, region));
    }
    return areas;
}

// `body` with the level of every sample in channel `channel` set to `level`.
inline Bytes WithChannelAt(Bytes body, int channel, std::uint8_t level)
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
inline std::vector<Fixture> Fixtures()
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

// The value that is the whole of `text`; none, with a failure that says why, where it is no
// JSON.
inline std::optional<JsonValue> ReadJson(std::string_view text)
{
    report_readers::JsonReader reader;
    std::optional<JsonValue> value = reader.Read(text);
    if (!value) {
        ADD_FAILURE() << "no JSON (" << reader.Error() << "): " << text.substr(0, 200);
    }
    return value;
}

// The whole number `value` holds, written as JSON writes one; none for anything else.
inline std::optional<std::int64_t> IntegerOf(const JsonValue* value)
{
    if (value == nullptr || value->kind != JsonValue::Kind::Number ||
        value->text.find_first_not_of("-0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoll(value->text.c_str(), nullptr, 10);
}

// The number `value` holds, read back to the nearest double; none for anything else.
inline std::optional<double> NumberOf(const JsonValue* value)
{
    if (value == nullptr || value->kind != JsonValue::Kind::Number) {
        return std::nullopt;
    }
    return std::strtod(value->text.c_str(), nullptr);
}

// The string `value` holds; none for anything else.
inline std::optional<std::string> StringOf(const JsonValue* value)
{
    if (value == nullptr || value->kind != JsonValue::Kind::String) {
        return std::nullopt;
    }
    return value->text;
}

inline bool IsNull(const JsonValue* value)
{
    return value != nullptr && value->kind == JsonValue::Kind::Null;
}

// The lines of `text`, each ended by a line feed (not kept); a failure where the last is not.
inline std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    for (std::size_t end; !text.empty(); text.remove_prefix(end + 1)) {
        end = text.find('\n');
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "the last line is not ended: " << text.substr(0, 200);
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, end));
    }
    return lines;
}

// The JSON object of each line of `text`, a failure for each line that is none.
inline std::vector<JsonValue> RecordsOf(std::string_view text)
{
    std::vector<JsonValue> records;
    for (const std::string& line : Lines(text)) {
        std::optional<JsonValue> record = ReadJson(line);
        EXPECT_TRUE(record && record->kind == JsonValue::Kind::Object) << line.substr(0, 200);
        records.push_back(record ? std::move(*record) : JsonValue{});
    }
    return records;
}

// The files under `root` (of every kind but folders), their paths below it, sorted.
inline std::vector<std::string> FilesUnder(const std::string& root, const std::string& below = "")
{
    std::vector<std::string> files;
    DIR* listing = ::opendir((below.empty() ? root : root + '/' + below).c_str());
    if (listing == nullptr) {
        ADD_FAILURE() << "cannot list " << root << '/' << below;
        return files;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = below.empty() ? name : below + '/' + name;
        struct stat status {};
        if (::lstat((root + '/' + path).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            const std::vector<std::string> inner = FilesUnder(root, path);
            files.insert(files.end(), inner.begin(), inner.end());
        } else {
            files.push_back(path);
        }
    }
    ::closedir(listing);
    std::sort(files.begin(), files.end());
    return files;
}

// The bytes of the file `path` as text; a failure where it cannot be read.
inline std::string TextOf(const std::string& path)
{
    const Bytes bytes = ReadWhole(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace stats_fixtures
