// File names as messages show them, and the text of the progress line.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "converter/names.h"
#include "converter/report.h"
#include "converter/unicode.h"

namespace {

// A text, the columns it must fit in, and the start of it that does.
struct CutCase {
    const char* text;
    int columns;
    const char* cut;
};

TEST(ProgressLine, IsCutToTheColumnsOfTheTerminalNotToItsCharacters)
{
    const CutCase cases[] = {
        {"[1/2] abcdef", 80, "[1/2] abcdef"},
        {"[1/2] abcdef", 8, "[1/2] a"},
        {"\xe5\x86\x99\xe7\x9c\x9f.orf", 5, "\xe5\x86\x99\xe7\x9c\x9f"},  // two wide characters
        {"\xe5\x86\x99\xe7\x9c\x9f.orf", 4, "\xe5\x86\x99"},
        {"e\xcc\x81t\xc3\xa9", 3, "e\xcc\x81t"},  // a combining accent takes no column
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(converter::Report::CutToWidth(c.text, c.columns), std::string(c.cut))
            << c.text << " in " << c.columns << " columns";
    }
}

TEST(ProgressLine, NeverSplitsACharacterAndCountsAStrayByteAsOneColumn)
{
    const CutCase cases[] = {
        {"a\xf0\x9f\x98\x80z", 3, "a"},  // an emoji takes two columns, in four bytes
        {"a\xf0\x9f\x98\x80z", 4, "a\xf0\x9f\x98\x80"},
        {"ab\xff-d", 4, "ab\xff"},
        {"a\xe5\x86", 3, "a\xe5"},  // a character cut short is two stray bytes
        {"abc", 0, ""},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(converter::Report::CutToWidth(c.text, c.columns), std::string(c.cut))
            << c.text << " in " << c.columns << " columns";
    }
}

TEST(ShownName, EscapesWhatWouldBreakALineOrReachTheTerminal)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain.orf", "plain.orf"},
        {"caf\xc3\xa9.orf", "caf\xc3\xa9.orf"},
        {"caf\xe9.orf", "caf\\351.orf"},
        {"a\nb\tc\\d", "a\\nb\\tc\\\\d"},
        {"\x1b[2J", "\\033[2J"},
        {"line\xe2\x80\xa8sep", "line\\342\\200\\250sep"},
        {"\xc0\xaf", "\\300\\257"},  // an overlong form of "/"
        {"", "''"},
        {" a.orf ", "' a.orf '"},  // would vanish or mislead
        {"''", "''''"},            // would read as the empty name
        {"'a", "''a'"},
        {"a'", "a'"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(converter::ShownName(name), shown) << name;
    }
}

TEST(ShownName, EscapesEveryByteOfWhatIsNoPrintableUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\xf0\x9f\x98\x80.orf", "\xf0\x9f\x98\x80.orf"},       // four bytes, printable
        {"\xed\xa0\x80", "\\355\\240\\200"},                    // a surrogate
        {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},           // beyond Unicode
        {"\xe0\x83\xa9", "\\340\\203\\251"},                    // an overlong e acute
        {"a\xe5\x86", "a\\345\\206"},                           // cut short at the end
        {"\xe5\x86z", "\\345\\206z"},                           // cut short by a byte of its own
        {"zero\xe2\x80\x8bwidth", "zero\\342\\200\\213width"},  // a format character
        {"\xee\x80\x80", "\\356\\200\\200"},                    // private use
        {"\xcd\xb8", "\\315\\270"},                             // unassigned
        {std::string("a\0b", 3), "a\\000b"},
        {"\x7f\xc2\x85", "\\177\\302\\205"},  // controls of one byte and of two
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(converter::ShownName(name), shown) << name;
    }
    // A name that ends inside a character is read no further than its end.
    const std::string_view buffer = "a\xe5\x86\x99";
    EXPECT_EQ(converter::ShownName(buffer.substr(0, 3)), "a\\345\\206");
}

TEST(OutputPathFor, ReplacesTheExtensionOfTheNameAloneAndGoesIntoTheFolder)
{
    struct Case {
        const char* input;
        const char* folder;
        const char* output;
    };
    const Case cases[] = {
        {"a.orf", "", "a.bmp"},
        {"in/b.oRf", "", "in/b.bmp"},
        {"/c.ORF", "", "/c.bmp"},
        {"d.orf/e.raw", "", "d.orf/e.raw.bmp"},  // the folder's extension is not the name's
        {"in/.orf", "", "in/.orf.bmp"},          // an extension with no name of its own
        {"f.orf.orf", "", "f.orf.bmp"},
        {"g.orfx", "", "g.orfx.bmp"},
        {"in/h.orf", "out", "out/h.bmp"},
        {"in/i.orf", "out/", "out/i.bmp"},
        {"j.orf", "/", "/j.bmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(converter::OutputPathFor(c.input, c.folder, ".bmp"), c.output)
            << c.input << " into '" << c.folder << "'";
    }
}

TEST(Utf8, DecodesEachFormAtItsEdgesAndNothingElse)
{
    struct Case {
        std::string_view bytes;
        char32_t code;
        std::size_t length;
    };
    const Case cases[] = {
        {"A!", 'A', 1},
        {"\xc2\x80", 0x80, 2},
        {"\xdf\xbf", 0x7FF, 2},
        {"\xe0\xa0\x80", 0x800, 3},
        {"\xed\x9f\xbf", 0xD7FF, 3},
        {"\xee\x80\x80", 0xE000, 3},
        {"\xef\xbf\xbf", 0xFFFF, 3},
        {"\xf0\x90\x80\x80", 0x10000, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"", 0, 0},
        {"\x80", 0, 0},              // a continuation byte first
        {"\xc1\xbf", 0, 0},          // overlong, in two bytes
        {"\xe0\x9f\xbf", 0, 0},      // in three
        {"\xf0\x8f\xbf\xbf", 0, 0},  // in four
        {"\xed\xa0\x80", 0, 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // beyond Unicode
        {"\xf5\x80\x80\x80", 0, 0},
        {"\xe5\x86", 0, 0},  // cut short
        {"\xe5\x86(", 0, 0},
    };
    for (const Case& c : cases) {
        const converter::Utf8Character character = converter::DecodeUtf8(c.bytes);
        EXPECT_EQ(character.length, c.length) << c.bytes;
        if (c.length > 0) {
            EXPECT_EQ(static_cast<std::uint32_t>(character.code),
                      static_cast<std::uint32_t>(c.code))
                << c.bytes;
        }
    }
}

// The generated table at the edges of its ranges and of the Unicode version it follows.
TEST(UnicodeTable, SaysWhatATerminalShowsAndHowWideItIs)
{
    struct Case {
        char32_t code;
        bool printable;
        int columns;
    };
    const Case cases[] = {
        {0x41, true, 1},     {0x7F, false, 1},   {0xA0, true, 1},      {0xAD, false, 0},
        {0x2FF, true, 1},    {0x300, true, 0},   {0x36F, true, 0},     {0x370, true, 1},
        {0x378, false, 1},   {0x870, true, 1},   {0x200B, false, 0},   {0x20DD, true, 0},
        {0x2028, true, 1},   {0x302A, true, 0},  {0x4E00, true, 2},    {0xD800, false, 1},
        {0xE000, false, 1},  {0xFFFD, true, 1},  {0xFFFE, false, 1},   {0x1F600, true, 2},
        {0x1FAE8, false, 1}, {0x20000, true, 2}, {0x2FFFE, false, 1},  {0x31350, false, 2},
        {0xE0001, false, 0}, {0xE0100, true, 0}, {0x10FFFF, false, 1}, {0x110000, false, 1},
    };
    for (const Case& c : cases) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c.code));
        EXPECT_EQ(converter::IsPrintable(c.code), c.printable) << hex;
        EXPECT_EQ(converter::ColumnsOf(c.code), c.columns) << hex;
    }
    EXPECT_TRUE(converter::IsLineSeparator(0x2028));
    EXPECT_TRUE(converter::IsLineSeparator(0x2029));
    EXPECT_FALSE(converter::IsLineSeparator(0x2027));
    EXPECT_FALSE(converter::IsLineSeparator('\n'));
}

}  // namespace
