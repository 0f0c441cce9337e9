/*
 * Turns the channel counts of one file into a record in the chosen format, and makes the pieces
 * that frame the records. StatsRecord dispatches to TextRecord, CsvRecord or JsonRecord. Each of
 * these derives per-channel statistics from every area's histograms through StatsOfChannels and
 * renders them through StatsCells, so the three formats share one cell order. StatsStart,
 * StatsSeparator and StatsEnd are written by the caller before, between and after the records;
 * StatsEnd is given the record count so that an empty JSON array still comes out whole. File names
 * are made fit for each format: CsvNameCell for CSV, and JsonFileMember with JsonString for JSON.
 */
#include "converter/stats_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "converter/names.h"
#include "converter/unicode.h"

namespace converter {

namespace {

using orf::ChannelCount;
using orf::ChannelNames;
using orf::TChannelStats;

// The order must match CsvRecord's rows: file, channel, then the eight cells of StatsCells in
// order; StatsStart appends the histogram, scale and region columns after these, in the order
// CsvRecord writes them.
constexpr std::string_view CsvColumns =
    "file,channel,count,min,max,mean,stddev,median,clipped,black";

// True for empty input; JsonFileMember uses the result to decide whether a name must go through
// ShownName.
bool IsUtf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t length = DecodeUtf8(bytes).length;
        // The loop treats a length of 0 as bytes that do not decode; returning here also keeps
        // remove_prefix(0) from looping forever.
        if (length == 0) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return true;
}

// `field` between double quotes, each of its double quotes doubled.
std::string CsvQuoted(std::string_view field)
{
    // Example: the field a"b becomes "a""b", with the outer quotes included.
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

// True when every character of `text` (UTF-8) is one a terminal shows plainly on one line: no
// control, format or line separator character.
bool IsPlainText(std::string_view text)
{
    // Empty text counts as plain; bytes that do not decode make the text not plain.
    while (!text.empty()) {
        const Utf8Character character = DecodeUtf8(text);
        if (character.length == 0 || !IsPrintable(character.code) ||
            IsLineSeparator(character.code)) {
            return false;
        }
        text.remove_prefix(character.length);
    }
    return true;
}

// The file's name as CSV's first cell: its own where it is plain text, else as messages show
// it, since a spreadsheet or a terminal would act on a control character; and a name that
// starts as a formula does ("=", "+", "-", "@") with a single quote before it, between double
// quotes, so that no spreadsheet evaluates it (OWASP's rule for CSV injection).
std::string CsvNameCell(std::string_view name)
{
    // The empty check must come first, since front() on an empty string is undefined. Example:
    // "=SUM.orf" becomes "'=SUM.orf" wrapped in double quotes, while "100CARD.orf" passes through
    // CsvField unchanged.
    const std::string readable = IsPlainText(name) ? std::string(name) : ShownName(name);
    if (readable.empty() ||
        std::string_view("=+-@\t\r").find(readable.front()) == std::string_view::npos) {
        return CsvField(readable);
    }
    return CsvQuoted("'" + readable);
}

std::string Fixed(double value, int decimals)
{
    // to_chars does not null-terminate, so the string is built from the range up to result.ptr.
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

using ChannelStats = std::array<TChannelStats, ChannelCount>;

ChannelStats StatsOfChannels(const StatsOptions& options, const orf::TScaleHistograms& area)
{
    // One TChannelStats per channel, each from that area's counts with the white and black
    // thresholds of the options.
    ChannelStats stats;
    for (std::size_t c = 0; c < ChannelCount; ++c) {
        stats[c] = orf::StatsOf(area.counts[c], options.white, options.black);
    }
    return stats;
}

std::uint64_t SamplesOf(const ChannelStats& stats)
{
    // The "samples" figure of text and JSON is the sum of every channel's count.
    std::uint64_t samples = 0;
    for (const TChannelStats& channel : stats) {
        samples += channel.count;
    }
    return samples;
}

// The name of the scale in CSV and JSON.
std::string_view ScaleName(orf::TScale scale)
{
    // Every scale other than Level is named "sensor".
    return scale == orf::TScale::Level ? "level" : "sensor";
}

// The counts of every value of a scale, one column (or member) each: "h0" to "h255", or to
// "h1023".
std::size_t ValuesOf(const StatsOptions& options)
{
    // Both the CSV header columns and the text histogram rows take their count from here, whereas
    // CSV and JSON records iterate over the counts themselves; the two agree only when each
    // channel's counts hold this many entries.
    return std::size_t(orf::ValuesOf(options.scale));
}

// With a count of zero, min, max, mean, stddev and median become `none` ("-" in text, "" in CSV,
// "null" in JSON), while count, clipped and black stay numbers. A negative `decimals` selects the
// shortest round-trip form. Example: a mean of 12.5 with decimals 3 gives "12.500".
std::vector<std::string> StatsCells(const TChannelStats& stats, std::string_view none, int decimals)
{
    const bool any = stats.count > 0;
    const auto number = [&](double value) {
        return !any           ? std::string(none)
               : decimals < 0 ? ShortestDecimal(value)
                              : Fixed(value, decimals);
    };
    const auto level = [&](int value) { return any ? std::to_string(value) : std::string(none); };
    return {std::to_string(stats.count),
            level(stats.min),
            level(stats.max),
            number(stats.mean),
            number(stats.stddev),
            level(stats.median),
            std::to_string(stats.clipped),
            std::to_string(stats.black)};
}

// Rows of cells as lines, each column as wide as its widest cell: the first column to the left,
// the others to the right.
std::string AlignedTable(const std::vector<std::vector<std::string>>& rows)
{
    // Rows may differ in length, so widths grows to match the longest row seen.
    std::vector<std::size_t> widths;
    for (const std::vector<std::string>& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string text;
    for (const std::vector<std::string>& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Example: a cell "42" in a column of width 5, not the first, is written as two spaces
            // of separation, three of padding, then "42".
            const std::string padding(widths[c] - row[c].size(), ' ');
            line += c == 0 ? row[c] + padding : "  " + padding + row[c];
        }
        text += line + '\n';
    }
    return text;
}

// One area's block of text: its heading, the table of its channels, and with --histogram the
// counts of each value.
std::string TextArea(const StatsOptions& options, const std::string& heading,
                     const orf::TScaleHistograms& area)
{
    const ChannelStats stats = StatsOfChannels(options, area);
    const bool levels = options.scale == orf::TScale::Level;
    // Example heading: "x.orf: 3000 samples, levels 0-255, clipped at 255 and above, black at 0
    // and below".
    std::string text = heading + ": " + std::to_string(SamplesOf(stats)) + " samples, " +
                       (levels ? "levels 0-255" : "sensor values 0-1023") + ", clipped at " +
                       std::to_string(options.white) + " and above, black at " +
                       std::to_string(options.black) + " and below\n";
    std::vector<std::vector<std::string>> rows = {
        {"channel", "count", "min", "max", "mean", "stddev", "median", "clipped", "black"}};
    for (std::size_t c = 0; c < ChannelCount; ++c) {
        std::vector<std::string> row = {std::string(ChannelNames[c])};
        for (std::string& cell : StatsCells(stats[c], "-", 3)) {
            row.push_back(std::move(cell));
        }
        rows.push_back(std::move(row));
    }
    text += AlignedTable(rows);
    if (options.histogram) {
        // A header row of "level" or "value" followed by the channel names, then one row per value
        // with each channel's count.
        std::vector<std::vector<std::string>> values = {{levels ? "level" : "value"}};
        for (const std::string_view channel : ChannelNames) {
            values.front().emplace_back(channel);
        }
        for (std::size_t value = 0; value < ValuesOf(options); ++value) {
            std::vector<std::string> row = {std::to_string(value)};
            for (std::size_t c = 0; c < ChannelCount; ++c) {
                row.push_back(std::to_string(area.counts[c][value]));
            }
            values.push_back(std::move(row));
        }
        text += '\n' + AlignedTable(values);
    }
    return text;
}

std::string TextRecord(const StatsOptions& options, const FileStats& file)
{
    // areas.front() is the whole raster and areas[r + 1] belongs to regions[r], so areas must hold
    // one more entry than there are regions.
    std::string text = TextArea(options, file.shownName, file.areas.front());
    for (std::size_t r = 0; r < options.regions.size(); ++r) {
        text +=
            '\n' + TextArea(options, file.shownName + ", region " + GeometryOf(options.regions[r]),
                            file.areas[r + 1]);
    }
    return text;
}

std::string CsvRecord(const StatsOptions& options, const FileStats& file)
{
    // Computed once per file and repeated at the start of every row.
    const std::string name = CsvNameCell(file.name);
    const std::string scale = ',' + std::string(ScaleName(options.scale)) + ',' +
                              std::to_string(options.white) + ',' + std::to_string(options.black);
    std::string text;
    // Each area writes one row per channel.
    for (std::size_t a = 0; a < file.areas.size(); ++a) {
        const orf::TScaleHistograms& area = file.areas[a];
        const ChannelStats stats = StatsOfChannels(options, area);
        for (std::size_t c = 0; c < ChannelCount; ++c) {
            text += name + ',' + std::string(ChannelNames[c]);
            for (const std::string& cell : StatsCells(stats[c], "", -1)) {
                text += ',' + cell;
            }
            if (options.histogram) {
                for (const std::uint64_t count : area.counts[c]) {
                    text += ',' + std::to_string(count);
                }
            }
            text += scale;
            if (!options.regions.empty()) {
                // The region column exists only when regions were given; it is empty on the
                // whole-raster rows, where a is 0.
                text += ',' + (a == 0 ? std::string() : GeometryOf(options.regions[a - 1]));
            }
            text += '\n';
        }
    }
    return text;
}

// "{"file":NAME," with "file_escaped":true after it where the name had to be escaped.
std::string JsonFileMember(std::string_view name)
{
    // A name that is not valid UTF-8 is written through ShownName and flagged, so a reader knows
    // that "file" is not the raw bytes.
    const bool escaped = !IsUtf8(name);
    return "{\"file\":" + JsonString(escaped ? ShownName(name) : std::string(name)) + ',' +
           (escaped ? "\"file_escaped\":true," : "");
}

// "\"samples\":N,\"channels\":{...}" of one area.
std::string JsonArea(const StatsOptions& options, const orf::TScaleHistograms& area)
{
    constexpr std::array<std::string_view, 8> Members = {"count",  "min",    "max",     "mean",
                                                         "stddev", "median", "clipped", "black"};
    const ChannelStats stats = StatsOfChannels(options, area);
    std::string text = "\"samples\":" + std::to_string(SamplesOf(stats)) + ",\"channels\":{";
    for (std::size_t c = 0; c < ChannelCount; ++c) {
        text += c == 0 ? "\"" : ",\"";
        text.append(ChannelNames[c]) += "\":{";
        const std::vector<std::string> cells = StatsCells(stats[c], "null", -1);
        for (std::size_t m = 0; m < Members.size(); ++m) {
            text += m == 0 ? "\"" : ",\"";
            text.append(Members[m]).append("\":").append(cells[m]);
        }
        if (options.histogram) {
            text += ",\"histogram\":[";
            // The histogram array takes its length from the counts themselves.
            for (std::size_t value = 0; value < area.counts[c].size(); ++value) {
                text += value == 0 ? "" : ",";
                text += std::to_string(area.counts[c][value]);
            }
            text += ']';
        }
        text += '}';
    }
    return text + '}';
}

std::string JsonRecord(const StatsOptions& options, const FileStats& file)
{
    std::string text = JsonFileMember(file.name);
    text += "\"scale\":\"" + std::string(ScaleName(options.scale)) +
            "\",\"white_level\":" + std::to_string(options.white) +
            ",\"black_level\":" + std::to_string(options.black) + ',';
    text += JsonArea(options, file.areas.front());
    if (!options.regions.empty()) {
        text += ",\"regions\":[";
        for (std::size_t r = 0; r < options.regions.size(); ++r) {
            // Each region becomes an object holding its geometry string followed by the same
            // members as the whole-raster area.
            text += (r == 0 ? "{\"region\":\"" : ",{\"region\":\"") +
                    GeometryOf(options.regions[r]) + "\"," + JsonArea(options, file.areas[r + 1]) +
                    '}';
        }
        text += ']';
    }
    return text + '}';
}

}  // namespace

std::optional<StatsFormat> StatsFormatNamed(std::string_view name)
{
    if (name == "text") {
        return StatsFormat::Text;
    }
    if (name == "csv") {
        return StatsFormat::Csv;
    }
    if (name == "json") {
        return StatsFormat::Json;
    }
    if (name == "jsonl") {
        return StatsFormat::Jsonl;
    }
    return std::nullopt;
}

std::string StatsStart(const StatsOptions& options)
{
    // Only CSV has a header; the other formats start with nothing.
    if (options.format != StatsFormat::Csv) {
        return {};
    }
    std::string header(CsvColumns);
    if (options.histogram) {
        for (std::size_t value = 0; value < ValuesOf(options); ++value) {
            header += ",h" + std::to_string(value);
        }
    }
    header += ",scale,white_level,black_level";
    if (!options.regions.empty()) {
        header += ",region";
    }
    return header + '\n';
}

std::string GeometryOf(const orf::TRegion& region)
{
    return std::to_string(region.width) + 'x' + std::to_string(region.height) + '+' +
           std::to_string(region.x) + '+' + std::to_string(region.y);
}

std::string StatsRecord(const StatsOptions& options, const FileStats& stats)
{
    switch (options.format) {
    case StatsFormat::Text:
        return TextRecord(options, stats);
    case StatsFormat::Csv:
        return CsvRecord(options, stats);
    case StatsFormat::Json:
        return JsonRecord(options, stats);
    case StatsFormat::Jsonl:
        // JSON Lines ends each object with its own line feed; plain JSON records are joined by
        // StatsSeparator instead.
        return JsonRecord(options, stats) + '\n';
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::string StatsFailureRecord(const StatsOptions& options, std::string_view name,
                               std::string_view message)
{
    // Text and CSV give an empty record, which the caller takes to mean there is nothing to print
    // for the failure.
    if (options.format != StatsFormat::Json && options.format != StatsFormat::Jsonl) {
        return {};
    }
    const std::string object = JsonFileMember(name) + "\"error\":" + JsonString(message) + '}';
    return options.format == StatsFormat::Json ? object : object + '\n';
}

std::string_view StatsSeparator(const StatsOptions& options, bool first)
{
    switch (options.format) {
    case StatsFormat::Text:
        return first ? "" : "\n";
    case StatsFormat::Json:
        // Example with three records: "[\n" rec ",\n" rec ",\n" rec, and then StatsEnd adds
        // "\n]\n".
        return first ? "[\n" : ",\n";
    case StatsFormat::Csv:
    case StatsFormat::Jsonl:
        break;
    }
    return {};
}

std::string StatsEnd(const StatsOptions& options, std::size_t records)
{
    if (options.format != StatsFormat::Json) {
        return {};
    }
    // With zero records no separator was written, so the whole array is "[]\n".
    return records == 0 ? "[]\n" : "\n]\n";
}

std::string JsonString(std::string_view text)
{
    constexpr char Hex[] = "0123456789abcdef";
    const auto escape = [&](std::string& json, unsigned unit) {
        json += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            json += Hex[unit >> shift & 0xF];
        }
    };
    std::string json = "\"";
    while (!text.empty()) {
        const char c = text.front();
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default: {
            // Every other control and format character, and the line and paragraph
            // separators, escaped: valid JSON either way, but a reader that splits lines, or a
            // terminal that shows the text, would act on them.
            const Utf8Character character = DecodeUtf8(text);
            const bool plain = character.length > 0 && IsPrintable(character.code) &&
                               !IsLineSeparator(character.code);
            // A byte that does not decode is passed on alone; taking at least one byte keeps the
            // loop advancing.
            if (character.length == 0 || plain) {
                json += text.substr(0, std::max<std::size_t>(character.length, 1));
                text.remove_prefix(std::max<std::size_t>(character.length, 1));
                continue;
            }
            if (character.code >= 0x10000) {  // as a pair of UTF-16 surrogates
                const char32_t above = character.code - 0x10000;
                escape(json, unsigned(0xD800 + (above >> 10)));
                escape(json, unsigned(0xDC00 + (above & 0x3FF)));
            } else {
                escape(json, unsigned(character.code));
            }
            text.remove_prefix(character.length);
            continue;
        }
        }
        // The five named cases are each a single byte, so one byte is consumed.
        text.remove_prefix(1);
    }
    return json + '"';
}

std::string CsvField(std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(field);
    }
    return CsvQuoted(field);
}

std::string ShortestDecimal(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace converter
