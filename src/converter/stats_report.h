#pragma once

// The statistics of ORF files as --stats writes them on standard output: a table a person reads,
// CSV, a JSON array, or JSON Lines. Each file's record is made on its own (by the worker that
// counted it); the pieces around and between records are the run's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel_stats.h"

namespace converter {

enum class StatsFormat { Text, Csv, Json, Jsonl };

// The format named `name` on the command line ("text", "csv", "json", "jsonl").
std::optional<StatsFormat> StatsFormatNamed(std::string_view name);

// The names of the formats, for messages: "text, csv, json, jsonl".
inline constexpr std::string_view StatsFormatNames = "text, csv, json, jsonl";

struct StatsOptions {
    StatsFormat format = StatsFormat::Text;
    bool histogram = false;  // each channel's counts of every value too
    // What is counted: the 8-bit levels a picture shows, or the sensor's own values.
    orf::TScale scale = orf::TScale::Level;
    // The samples at or above `white` are clipped, those at or below `black` black.
    int white = 255;
    int black = 0;
    // The regions counted apart, besides the whole raster, in the order given.
    std::vector<orf::TRegion> regions;
};

// The statistics of one file.
struct FileStats {
    // The file's name as the command line gave it or -r found it, bytes; "-" for standard input.
    std::string name;
    // As messages show it (ShownName): "standard input" for standard input.
    std::string shownName;
    // The counts of the whole raster, then those of each region of the options, in order.
    std::vector<orf::TScaleHistograms> areas;
};

// A region as ImageMagick's geometry writes it: "WxH+X+Y".
std::string GeometryOf(const orf::TRegion& region);

// What starts the output, before any record: CSV's header line.
std::string StatsStart(const StatsOptions& options);

// The record of one file.
std::string StatsRecord(const StatsOptions& options, const FileStats& stats);

// What stands for a file that failed, with its failure's line `message`: a JSON object with
// "file" and "error" in json and jsonl, nothing in the other formats, whose failures are only
// on standard error.
std::string StatsFailureRecord(const StatsOptions& options, std::string_view name,
                               std::string_view message);

// What comes before a record: the opening bracket of JSON's array before the first, a comma
// between records; a blank line between text's blocks.
std::string_view StatsSeparator(const StatsOptions& options, bool first);

// What ends the output, after `records` records: JSON's closing bracket.
std::string StatsEnd(const StatsOptions& options, std::size_t records);

// `text` as a JSON string, quotes included; `text` is UTF-8.
std::string JsonString(std::string_view text);

// `field` as a CSV field: as it is, or between double quotes with each of its double quotes
// doubled where it holds a comma, a double quote, a carriage return or a line feed.
std::string CsvField(std::string_view field);

// The shortest decimal form that reads back to the same double.
std::string ShortestDecimal(double value);

}  // namespace converter
