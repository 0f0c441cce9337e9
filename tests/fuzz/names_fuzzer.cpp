// Fuzz target: file names, which are any bytes, as the converter shows them and writes them in
// its reports. A name shown in a message (converter::ShownName) is one line of UTF-8 with no
// control character, and reads back to the very bytes of the name; a JSON string and a CSV field
// read back to their text; and the statistics of --stats in every format, with the name and any
// histogram, are what a strict reader takes: each json and jsonl output parses, with the name
// and every number in it as they should be, and each CSV row has its columns.
//
// The input: a byte of options, a byte for each channel that says how its counts are made, the
// name's length and the name, then the bytes the counts are made of.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/names.h"
#include "converter/report_readers.h"
#include "converter/stats_report.h"
#include "core/channel_stats.h"
#include "fuzz_support.h"
#include "json_check.h"
#include "stats_model.h"

namespace {

using converter::StatsFormat;
using converter::StatsOptions;
using fuzz::Fail;
using fuzz::Printable;
using report_readers::JsonValue;

// The name that ShownName shows as `shown`, read back by the rules it states: printable UTF-8
// as it is; \n, \t, \r, \\ and three octal digits for one byte; between single quotes when the
// name is empty, starts or ends with a space, or starts with a single quote: a shown name that
// starts with one is quoted. None when `shown` is no such text.
std::optional<std::string> NameShownAs(std::string_view shown)
{
    if (shown.starts_with('\'')) {
        if (shown.size() < 2 || !shown.ends_with('\'')) {
            return std::nullopt;
        }
        shown = shown.substr(1, shown.size() - 2);
        if (!shown.empty() && !shown.starts_with(' ') && !shown.ends_with(' ') &&
            !shown.starts_with('\'')) {
            return std::nullopt;  // a name that is shown without quotes
        }
    }
    std::string name;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            name += shown[i];
            continue;
        }
        if (++i >= shown.size()) {
            return std::nullopt;
        }
        switch (shown[i]) {
        case 'n':
            name += '\n';
            break;
        case 't':
            name += '\t';
            break;
        case 'r':
            name += '\r';
            break;
        case '\\':
            name += '\\';
            break;
        default: {
            if (shown.size() - i < 3) {
                return std::nullopt;
            }
            int byte = 0;
            for (std::size_t k = i; k < i + 3; ++k) {
                if (shown[k] < '0' || shown[k] > '7') {
                    return std::nullopt;
                }
                byte = byte * 8 + (shown[k] - '0');
            }
            if (byte > 0xFF) {
                return std::nullopt;
            }
            name += char(byte);
            i += 2;
        }
        }
    }
    return name;
}

// A finding where `text`, named `what`, is no UTF-8 or holds a character that would break a
// line or reach a terminal as a command (a line feed where `lines` allows none).
void CheckOneLineText(std::string_view text, const char* what, bool lines = false)
{
    for (std::size_t i = 0; i < text.size();) {
        const fuzz::Utf8Sequence character = fuzz::FirstUtf8(text.substr(i));
        if (character.length == 0) {
            Fail("%s is no UTF-8 at byte %zu: %s", what, i, Printable(text).c_str());
        }
        if (fuzz::IsUnsafeForALine(character.code) && !(lines && character.code == '\n')) {
            Fail("%s holds U+%04X at byte %zu: %s", what, unsigned(character.code), i,
                 Printable(text).c_str());
        }
        i += character.length;
    }
}

void CheckShownName(const std::string& name)
{
    const std::string shown = converter::ShownName(name);
    CheckOneLineText(shown, "a shown name");
    const std::optional<std::string> back = NameShownAs(shown);
    if (back != name) {
        Fail("the name %s is shown as %s, which reads back as %s", Printable(name).c_str(),
             Printable(shown).c_str(), back ? Printable(*back).c_str() : "nothing");
    }
}

void CheckJsonString(const std::string& text)
{
    const std::string json = converter::JsonString(text);
    // Valid JSON either way, but a reader that splits lines, or a terminal, acts on them.
    CheckOneLineText(json, "a JSON string");
    const JsonValue value = fuzz::ParseJsonOrFail(json, "a JSON string");
    if (value.kind != JsonValue::Kind::String || value.text != text) {
        Fail("the JSON string %s does not read back as %s", Printable(json).c_str(),
             Printable(text).c_str());
    }
}

void CheckCsvField(const std::string& field)
{
    const std::string csv = converter::CsvField(field) + '\n';
    const auto rows = report_readers::ReadCsv(csv);
    if (!rows || rows->size() != 1 || rows->front().size() != 1 || rows->front()[0] != field) {
        Fail("the CSV field %s does not read back as %s", Printable(csv).c_str(),
             Printable(field).c_str());
    }
}

// The counts of each channel from `bytes`: none for a mode of 0; else a count from each level's
// byte, shifted left by up to 40 bits, so that a channel holds up to 2^54 samples (a raster has
// about 2^22), and with the top bit of the mode only every other level counted.
orf::TChannelHistograms HistogramsOf(const std::array<std::uint8_t, 4>& modes,
                                     std::span<const std::uint8_t> bytes)
{
    orf::TChannelHistograms histograms{};
    for (std::size_t c = 0; c < 4; ++c) {
        if (modes[c] == 0) {
            continue;
        }
        for (std::size_t level = 0; level < 256; ++level) {
            const std::uint8_t byte =
                bytes.empty() ? std::uint8_t(level) : bytes[(c * 256 + level) % bytes.size()];
            if ((modes[c] & 0x80) != 0 && (byte & 1) != 0) {
                continue;
            }
            histograms[c][level] = std::uint64_t(byte >> 1) << (modes[c] % 41);
        }
    }
    return histograms;
}

std::string ReadableName(const std::string& name)
{
    return fuzz::IsUtf8(name) ? name : converter::ShownName(name);
}

bool DoubleReadsBack(const std::string& text, double value)
{
    double read = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
    return error == std::errc() && end == text.data() + text.size() && read == value;
}

// A finding where `cell`, the statistic `what` of a channel, is not `stats` says: `none` where
// the channel has no sample.
void CheckNumberCell(const std::string& cell, const orf::TChannelStats& stats, std::size_t what,
                     const std::string& none, const std::string& context)
{
    const bool any = stats.count > 0;
    std::string want;
    switch (what) {
    case 0:
        want = std::to_string(stats.count);
        break;
    case 1:
        want = any ? std::to_string(stats.min) : none;
        break;
    case 2:
        want = any ? std::to_string(stats.max) : none;
        break;
    case 3:
    case 4:
        if (any ? DoubleReadsBack(cell, what == 3 ? stats.mean : stats.stddev) : cell == none) {
            return;
        }
        Fail("%s: %s is %s, expected %.17g", context.c_str(), what == 3 ? "mean" : "stddev",
             Printable(cell).c_str(), what == 3 ? stats.mean : stats.stddev);
    case 5:
        want = any ? std::to_string(stats.median) : none;
        break;
    case 6:
        want = std::to_string(stats.clipped);
        break;
    case 7:
        want = std::to_string(stats.black);
        break;
    }
    if (cell != want) {
        Fail("%s: statistic %zu is %s, expected %s", context.c_str(), what, Printable(cell).c_str(),
             want.c_str());
    }
}

constexpr std::array<const char*, 8> StatNames = {"count",  "min",    "max",     "mean",
                                                  "stddev", "median", "clipped", "black"};

// The file members of a record: "file", with "file_escaped" where the name is no UTF-8.
void CheckFileMembers(const JsonValue& record, const std::string& name)
{
    const JsonValue* file = record.Member("file");
    const JsonValue* escaped = record.Member("file_escaped");
    const bool utf8 = fuzz::IsUtf8(name);
    if (file == nullptr || file->kind != JsonValue::Kind::String ||
        file->text != ReadableName(name)) {
        Fail("a record's file is not %s", Printable(name).c_str());
    }
    if (utf8 ? escaped != nullptr
             : escaped == nullptr || escaped->kind != JsonValue::Kind::Boolean ||
                   !escaped->boolean) {
        Fail("a record of %s has file_escaped wrong", Printable(name).c_str());
    }
}

void CheckJsonRecord(const JsonValue& record, const converter::FileStats& file, bool histogram)
{
    if (record.kind != JsonValue::Kind::Object) {
        Fail("a JSON record is no object");
    }
    CheckFileMembers(record, file.name);
    std::uint64_t samples = 0;
    const JsonValue* channels = record.Member("channels");
    if (channels == nullptr || channels->members.size() != 4 ||
        record.members.size() != (fuzz::IsUtf8(file.name) ? 6u : 7u)) {
        Fail(
            "a JSON record has other members than file, scale, white_level, black_level, "
            "samples and channels");
    }
    for (std::size_t c = 0; c < 4; ++c) {
        const std::string channelName(orf::ChannelNames[c]);
        const JsonValue* channel = channels->Member(channelName);
        if (channel == nullptr ||
            channel->members.size() != StatNames.size() + (histogram ? 1 : 0)) {
            Fail("channel %s of a JSON record is missing or has other members",
                 channelName.c_str());
        }
        const orf::TChannelStats stats = orf::StatsOf(file.areas[0].counts[c], 255, 0);
        samples += stats.count;
        for (std::size_t s = 0; s < StatNames.size(); ++s) {
            const JsonValue* value = channel->Member(StatNames[s]);
            if (value == nullptr) {
                Fail("channel %s of a JSON record has no %s", channelName.c_str(), StatNames[s]);
            }
            const bool isNull = value->kind == JsonValue::Kind::Null;
            if (!isNull && value->kind != JsonValue::Kind::Number) {
                Fail("%s of channel %s is neither a number nor null", StatNames[s],
                     channelName.c_str());
            }
            CheckNumberCell(isNull ? "null" : value->text, stats, s, "null",
                            "JSON channel " + channelName);
        }
        if (histogram) {
            const JsonValue* levels = channel->Member("histogram");
            if (levels == nullptr || levels->items.size() != 256) {
                Fail("channel %s of a JSON record has no histogram of 256 levels",
                     channelName.c_str());
            }
            for (std::size_t level = 0; level < 256; ++level) {
                if (levels->items[level].text != std::to_string(file.areas[0].counts[c][level])) {
                    Fail("level %zu of channel %s is %s in JSON", level, channelName.c_str(),
                         levels->items[level].text.c_str());
                }
            }
        }
    }
    const JsonValue* total = record.Member("samples");
    if (total == nullptr || total->text != std::to_string(samples)) {
        Fail("a JSON record's samples are not %llu", (unsigned long long)samples);
    }
}

void CheckFailureRecord(const JsonValue& record, const std::string& name,
                        const std::string& message)
{
    CheckFileMembers(record, name);
    const JsonValue* error = record.Member("error");
    if (error == nullptr || error->kind != JsonValue::Kind::String || error->text != message ||
        record.members.size() != (fuzz::IsUtf8(name) ? 2u : 3u)) {
        Fail("the failure record of %s is not {file, error}", Printable(name).c_str());
    }
}

// True when `name` is UTF-8 text with nothing a terminal or a line reader would act on.
bool IsSafeText(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        const fuzz::Utf8Sequence character = fuzz::FirstUtf8(name.substr(i));
        if (character.length == 0 || fuzz::IsUnsafeForALine(character.code)) {
            return false;
        }
        i += character.length;
    }
    return true;
}

// The first cell of a CSV row, read back, for the file `name`: the name itself or as messages
// show it, the latter where it holds anything unsafe; with a single quote before it exactly
// where it starts as a spreadsheet's formula does.
void CheckCsvNameCell(const std::string& cell, const std::string& name)
{
    const auto isFormula = [](std::string_view text) {
        return !text.empty() &&
               std::string_view("=+-@\t\r").find(text.front()) != std::string::npos;
    };
    const bool quoted = cell.starts_with('\'') && isFormula(std::string_view(cell).substr(1));
    const std::string readable = quoted ? cell.substr(1) : cell;
    const bool named = readable == name && IsSafeText(name);
    if ((!named && readable != converter::ShownName(name)) || quoted != isFormula(readable)) {
        Fail("the CSV cell %s does not name %s", Printable(cell).c_str(), Printable(name).c_str());
    }
    CheckOneLineText(cell, "a CSV name cell");
}

void CheckCsv(const std::string& csv, const std::vector<converter::FileStats>& files,
              bool histogram)
{
    const auto rows = report_readers::ReadCsv(csv);
    if (!rows) {
        Fail("the CSV output is no CSV: %s", Printable(csv).c_str());
    }
    // The statistics, the counts of every level, then the scale and its white and black levels.
    const std::size_t columns = 10 + (histogram ? 256 : 0) + 3;
    if (rows->size() != 1 + 4 * files.size()) {
        Fail("the CSV output has %zu rows for %zu files", rows->size(), files.size());
    }
    const std::vector<std::string>& header = rows->front();
    if (header.size() != columns || header[0] != "file" || header[1] != "channel" ||
        (histogram && (header[10] != "h0" || header[265] != "h255"))) {
        Fail("the CSV header is not that of %zu columns", columns);
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (std::size_t c = 0; c < 4; ++c) {
            const std::vector<std::string>& row = (*rows)[1 + 4 * f + c];
            const orf::TChannelStats stats = orf::StatsOf(files[f].areas[0].counts[c], 255, 0);
            if (row.size() != columns) {
                Fail("a CSV row has %zu columns, not %zu", row.size(), columns);
            }
            CheckCsvNameCell(row[0], files[f].name);
            if (row[1] != orf::ChannelNames[c]) {
                Fail("a CSV row names channel %s", Printable(row[1]).c_str());
            }
            for (std::size_t s = 0; s < StatNames.size(); ++s) {
                CheckNumberCell(row[2 + s], stats, s, "", "CSV");
            }
            for (std::size_t level = 0; histogram && level < 256; ++level) {
                if (row[10 + level] != std::to_string(files[f].areas[0].counts[c][level])) {
                    Fail("level %zu is %s in CSV", level, Printable(row[10 + level]).c_str());
                }
            }
        }
    }
}

std::vector<std::string> LinesOf(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            Fail("a text report does not end its last line: %s", Printable(text).c_str());
        }
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

void CheckText(const std::string& text, const converter::FileStats& file, bool histogram)
{
    CheckOneLineText(text, "a text report", /*lines=*/true);
    const std::vector<std::string> lines = LinesOf(text);
    std::uint64_t samples = 0;
    for (const auto& channel : file.areas[0].counts) {
        samples += orf::StatsOf(channel, 255, 0).count;
    }
    const std::size_t want = 1 + 5 + (histogram ? 1 + 257 : 0);
    if (lines.size() != want ||
        lines[0] != file.shownName + ": " + std::to_string(samples) +
                        " samples, levels 0-255, clipped at 255 and above, black at 0 and below") {
        Fail("a text report has %zu lines, not %zu, or starts %s", lines.size(), want,
             Printable(lines.empty() ? "" : lines[0]).c_str());
    }
    // Each table's columns are aligned: all of its lines are as long as each other.
    for (std::size_t i = 2; i < 6; ++i) {
        if (lines[i].size() != lines[1].size() || !lines[i].starts_with(orf::ChannelNames[i - 2])) {
            Fail("line %zu of a text report is not aligned: %s", i, Printable(lines[i]).c_str());
        }
    }
    for (std::size_t i = 8; histogram && i < lines.size(); ++i) {
        if (lines[i].size() != lines[7].size()) {
            Fail("line %zu of a histogram is not aligned: %s", i, Printable(lines[i]).c_str());
        }
    }
}

void CheckReports(const std::vector<converter::FileStats>& files, const std::string& failedName,
                  const std::string& message, bool histogram)
{
    for (const StatsFormat format :
         {StatsFormat::Text, StatsFormat::Csv, StatsFormat::Json, StatsFormat::Jsonl}) {
        StatsOptions options;
        options.format = format;
        options.histogram = histogram;
        std::string output = converter::StatsStart(options);
        std::size_t records = 0;
        for (const converter::FileStats& file : files) {
            const std::string record = converter::StatsRecord(options, file);
            if (format == StatsFormat::Text) {
                CheckText(record, file, histogram);
            }
            output += std::string(converter::StatsSeparator(options, records == 0)) + record;
            ++records;
        }
        const std::string failure = converter::StatsFailureRecord(options, failedName, message);
        if (!failure.empty()) {
            output += std::string(converter::StatsSeparator(options, records == 0)) + failure;
            ++records;
        }
        output += converter::StatsEnd(options, records);

        if (format == StatsFormat::Csv) {
            CheckCsv(output, files, histogram);
        } else if (format == StatsFormat::Json) {
            const JsonValue array = fuzz::ParseJsonOrFail(output, "the json output");
            if (array.kind != JsonValue::Kind::Array || array.items.size() != files.size() + 1) {
                Fail("the json output is no array of %zu records", files.size() + 1);
            }
            for (std::size_t f = 0; f < files.size(); ++f) {
                CheckJsonRecord(array.items[f], files[f], histogram);
            }
            CheckFailureRecord(array.items.back(), failedName, message);
        } else if (format == StatsFormat::Jsonl) {
            const std::vector<std::string> lines = LinesOf(output);
            if (lines.size() != files.size() + 1) {
                Fail("the jsonl output has %zu lines for %zu records", lines.size(),
                     files.size() + 1);
            }
            for (std::size_t f = 0; f < files.size(); ++f) {
                CheckJsonRecord(fuzz::ParseJsonOrFail(lines[f], "a jsonl line"), files[f],
                                histogram);
            }
            CheckFailureRecord(fuzz::ParseJsonOrFail(lines.back(), "a jsonl line"), failedName,
                               message);
        } else if (!failure.empty()) {
            Fail("a text report has a failure record");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::InputReader input(data, size);
    const std::uint8_t options = input.Byte();
    // A braced list is read left to right.
    const std::array<std::uint8_t, 4> modes = {input.Byte(), input.Byte(), input.Byte(),
                                               input.Byte()};
    const std::string name(fuzz::AsText(input.Bytes(input.Byte())));
    const std::span<const std::uint8_t> counts = input.Rest();

    CheckShownName(name);
    CheckCsvField(name);
    if (fuzz::IsUtf8(name)) {
        CheckJsonString(name);
    }

    const orf::TChannelHistograms histograms = HistogramsOf(modes, counts);
    for (std::size_t c = 0; c < 4; ++c) {
        fuzz::CheckStats(orf::StatsOf(histograms[c]), histograms[c],
                         "StatsOf channel " + std::to_string(c));
    }
    // Up to three files: this name, and the name as its own shown name and as its reverse,
    // with the histograms in turn; then a failure, whose line is UTF-8 as every line is.
    std::vector<converter::FileStats> files;
    const std::string names[] = {name, converter::ShownName(name), {name.rbegin(), name.rend()}};
    for (std::size_t f = 0; f < std::size_t(options % 4); ++f) {
        orf::TChannelHistograms rotated = histograms;
        std::rotate(rotated.begin(), rotated.begin() + f, rotated.end());
        orf::TScaleHistograms area;
        for (std::size_t c = 0; c < 4; ++c) {
            area.counts[c].assign(rotated[c].begin(), rotated[c].end());
        }
        files.push_back({names[f], converter::ShownName(names[f]), {area}});
    }
    const std::string message = ReadableName(name) + ": " + converter::ShownName(name);
    CheckReports(files, names[options / 4 % 3], message, (options & 0x80) != 0);
    return 0;
}
