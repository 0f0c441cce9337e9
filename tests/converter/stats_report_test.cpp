// The records of --stats for names that a terminal, a spreadsheet or a line reader would act on:
// each name's cell in CSV and its string in JSON, for a table of names.

#include <gtest/gtest.h>

#include <string>

#include "converter/stats_report.h"

namespace {

struct NameCase {
    const char* what;
    std::string name;
    std::string csvCell;     // the first cell of each CSV row, as written
    std::string jsonString;  // the "file" member of the JSON record, as written
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.what;
}

class RecordNameTest : public ::testing::TestWithParam<NameCase> {};

// The record of one file of no samples named `name`, in `format`.
std::string RecordOf(converter::StatsFormat format, const std::string& name)
{
    converter::StatsOptions options;
    options.format = format;
    converter::FileStats file{name, name, {orf::TScaleHistograms{}}};
    for (auto& channel : file.areas.front().counts) {
        channel.assign(256, 0);
    }
    return converter::StatsRecord(options, file);
}

TEST_P(RecordNameTest, NamesThatWouldActOnTheReaderAreEscaped)
{
    const NameCase& c = GetParam();
    const std::string csv = RecordOf(converter::StatsFormat::Csv, c.name);
    EXPECT_EQ(csv.substr(0, csv.find(",R,")), c.csvCell);
    const std::string json = RecordOf(converter::StatsFormat::Json, c.name);
    const std::string start = "{\"file\":";
    ASSERT_TRUE(json.starts_with(start)) << json;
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

}  // namespace
