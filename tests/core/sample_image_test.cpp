// The writers of the sensor's 16-bit values: each format's header field by field for a small
// image, the samples' byte order, the rows never given, the FITS padding, the file sizes, and
// the failed writes. The files as independent readers see them: tests/formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/posix_files.h"
#include "core/sample_image.h"

using namespace posix_files;

namespace {

// Two images the tests share: a 5 by 3 mosaic that names its pattern and no channel, and a 3 by 2
// plane that names only its channel. The expected TIFF description and FITS cards below follow
// from these fields.
const TSampleImage Mosaic{5, 3, 1023, "RGGB", "", "raw2bmp-convert 1.2"};
const TSampleImage Plane{3, 2, 1023, "", "G2", "raw2bmp-convert 1.2"};

// Gives `count` bytes from `offset` as a string, so headers that mix text and NUL bytes can be
// compared whole; the caller keeps `offset + count` within the bytes.
std::string Text(const Bytes& bytes, std::size_t offset, std::size_t count)
{
    return std::string(bytes.begin() + std::ptrdiff_t(offset),
                       bytes.begin() + std::ptrdiff_t(offset + count));
}

// Reads `width` bytes (at most 4) as a little-endian number, starting from the highest byte and
// shifting it up; for example, 08 00 00 00 gives 8. `at` throws out_of_range for bytes past the
// end, which fails the test.
std::uint32_t Le(const Bytes& bytes, std::size_t offset, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | bytes.at(offset + std::size_t(i));
    }
    return value;
}

// Writes `image` in `format`, `rows` of it given (all by default), each value from `value`.
template <typename Value>
Bytes WriteImage(const TempFolder& folder, TSampleFormat format, const TSampleImage& image,
                 Value value, int rows = -1)
{
    // A negative `rows` means every row of the image.
    rows = rows < 0 ? image.height : rows;
    const std::string path = folder.Path("image");
    {
        WriteFd file(path);
        TSampleImageWriter writer(file.Get(), format, image);
        std::vector<std::uint16_t> values;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < image.width; ++x) {
                // The values go row by row, so `rows * width` of them reach the writer in a single
                // WriteRows call. Finish then has to write whatever rows were not given.
                values.push_back(value(x, y));
            }
        }
        writer.WriteRows(values);
        writer.Finish();
    }
    return ReadWhole(path);
}

std::uint16_t Counting(int x, int y)
{
    // Gives each site a distinct value, 0x0101 + 0x10 * y + x; for example, (4, 2) gives 0x0125.
    return std::uint16_t(0x0101 + 0x10 * y + x);
}

TEST(SampleImageHeader, PgmSaysSizeAndFullSixteenBitMaxval)
{
    const Bytes header = EncodeSampleImageHeader(TSampleFormat::Pgm, Mosaic);
    // The maxval is 65535 even though the image's largest value is 1023.
    EXPECT_EQ(Text(header, 0, header.size()), "P5\n5 3\n65535\n");
    const TSampleImage full{2256, 1684, 1023, "RGGB", "", "x"};
    // The size is the header plus two bytes per sample: "P5\n2256 1684\n65535\n" is 19 bytes, and
    // 2256 * 1684 * 2 = 7598208, so the total is 7598227.
    EXPECT_EQ(TSampleImageWriter::FileSize(TSampleFormat::Pgm, full), 7598227);
}

// One expected 12-byte IFD entry.
struct TiffField {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    // The value in the entry, or -1 for an offset to values checked apart.
    std::int64_t value;
};

TEST(SampleImageHeader, TiffHasItsTagsInAscendingOrderAndTheirValuesBeforeTheStrip)
{
    const Bytes header = EncodeSampleImageHeader(TSampleFormat::Tiff, Mosaic);
    ASSERT_GE(header.size(), 8u);
    // "II" marks little-endian order, and 42 follows it; the first IFD offset comes at byte 4.
    EXPECT_EQ(Text(header, 0, 4), std::string("II*\0", 4));
    EXPECT_EQ(Le(header, 4, 4), 8u) << "the IFD right after the header";

    const std::string description =
        "Raw sensor values 0-1023, unscaled; CFA pattern RGGB from the top-left site, row by row";
    const std::string software = "raw2bmp-convert 1.2";
    // These are the TIFF type codes. The value in an entry takes 2 bytes for a SHORT and 4 bytes
    // otherwise.
    constexpr int Short = 3, Long = 4, Ascii = 2, Rational = 5;
    // The fields must appear in this order, which is ascending by tag. The strip holds 5 * 3
    // samples of 2 bytes, so 30 bytes.
    const TiffField fields[] = {
        {256, Long, 1, 5},      {257, Long, 1, 3},
        {258, Short, 1, 16},    {259, Short, 1, 1},
        {262, Short, 1, 1},     {270, Ascii, std::uint32_t(description.size() + 1), -1},
        {273, Long, 1, -1},     {277, Short, 1, 1},
        {278, Long, 1, 3},      {279, Long, 1, 5 * 3 * 2},
        {281, Short, 1, 1023},  {282, Rational, 1, -1},
        {283, Rational, 1, -1}, {284, Short, 1, 1},
        {296, Short, 1, 1},     {305, Ascii, std::uint32_t(software.size() + 1), -1},
        {339, Short, 1, 1},
    };
    constexpr std::size_t Fields = std::size(fields);
    ASSERT_EQ(Le(header, 8, 2), Fields);
    // The values stored apart start after the 8-byte header, the 2-byte count, 12 bytes per entry
    // and the 4-byte next-IFD offset: with 17 fields, 8 + 2 + 204 + 4 = 218.
    const std::size_t valuesStart = 8 + 2 + Fields * 12 + 4;
    ASSERT_GT(header.size(), valuesStart);
    // A next-IFD offset of zero means the file has no second IFD.
    EXPECT_EQ(Le(header, 8 + 2 + Fields * 12, 4), 0u) << "one IFD";
    for (std::size_t i = 0; i < Fields; ++i) {
        // The entries start right after the count, so entry i sits at 10 + 12 * i.
        const std::size_t entry = 10 + 12 * i;
        const TiffField& want = fields[i];
        SCOPED_TRACE(testing::Message() << "tag " << want.tag << " at offset " << entry);
        EXPECT_EQ(Le(header, entry, 2), want.tag);
        EXPECT_EQ(Le(header, entry + 2, 2), want.type);
        EXPECT_EQ(Le(header, entry + 4, 4), want.count);
        const std::uint32_t value = Le(header, entry + 8, want.type == Short ? 2 : 4);
        if (want.value >= 0) {
            EXPECT_EQ(value, std::uint32_t(want.value));
            if (want.type == Short) {
                // A SHORT's value takes the low two bytes of the value field, and the two bytes
                // after it must be zero.
                EXPECT_EQ(Le(header, entry + 10, 2), 0u) << "a SHORT is left-justified";
            }
        } else if (want.tag == 273) {
            // The strip offset must equal the header's length, so the samples follow the header
            // directly.
            EXPECT_EQ(value, header.size()) << "the strip right after the header";
        } else {
            // An offset value must point past the IFD, inside the header, and at an even byte.
            ASSERT_GE(value, valuesStart) << "a value inside the IFD";
            ASSERT_LT(value, header.size());
            EXPECT_EQ(value % 2, 0u) << "a value at an odd offset";
            if (want.type == Rational) {
                // Both resolutions are the rational 1/1.
                EXPECT_EQ(Le(header, value, 4), 1u);
                EXPECT_EQ(Le(header, value + 4, 4), 1u);
            } else {
                // An ASCII value ends in a NUL, which its count includes.
                const std::string& text = want.tag == 270 ? description : software;
                EXPECT_EQ(Text(header, value, text.size() + 1), text + '\0');
            }
        }
    }
    // The header's length is even, so the strip that follows it starts on an even offset.
    EXPECT_EQ(header.size() % 2, 0u);
}

TEST(SampleImageHeader, TiffDescriptionNamesThePlanesChannel)
{
    const Bytes header = EncodeSampleImageHeader(TSampleFormat::Tiff, Plane);
    const std::string text(header.begin(), header.end());
    EXPECT_NE(text.find("Raw sensor values 0-1023, unscaled; the G2 sites of the mosaic"),
              std::string::npos);
    // A plane's description names its channel and leaves out the mosaic's pattern.
    EXPECT_EQ(text.find("RGGB"), std::string::npos);
}

// Each card to the END card, without its comment and trailing spaces.
std::vector<std::string> CardStarts(const Bytes& header)
{
    // Cuts the header into 80-byte cards and stops after END. If no END card is found, every whole
    // card is returned and the caller's list comparison reports the difference.
    std::vector<std::string> cards;
    for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
        std::string card = Text(header, at, 80);
        // Where a card has no " / ", find gives npos and the whole card is kept.
        const std::string value = card.substr(0, card.find(" / "));
        // For a card of only spaces, find_last_not_of gives npos, and npos + 1 wraps to 0, which
        // yields an empty string.
        cards.push_back(value.substr(0, value.find_last_not_of(' ') + 1));
        if (card.starts_with("END ")) {
            EXPECT_EQ(card, "END" + std::string(77, ' '));
            break;
        }
    }
    return cards;
}

struct FitsCase {
    const char* what;
    TSampleImage image;
    std::vector<std::string> cards;
};

// gtest uses this to name a case in its output instead of printing its bytes.
void PrintTo(const FitsCase& c, std::ostream* out)
{
    *out << c.what;
}

class FitsHeader : public testing::TestWithParam<FitsCase> {};

TEST_P(FitsHeader, HasItsCardsInFixedFormatPaddedWithSpacesToOneBlock)
{
    const FitsCase& c = GetParam();
    const Bytes header = EncodeSampleImageHeader(TSampleFormat::Fits, c.image);
    // The FITS header is exactly one 2880-byte block, whatever its number of cards.
    ASSERT_EQ(header.size(), 2880u);
    EXPECT_EQ(CardStarts(header), c.cards);
    const std::size_t end = c.cards.size() * 80;
    // Everything after the END card up to the block's end must be spaces.
    EXPECT_EQ(Text(header, end, header.size() - end), std::string(header.size() - end, ' '));
    for (std::size_t at = 0; at < end; at += 80) {
        const std::string card = Text(header, at, 80);
        if (card.find(" / ") != std::string::npos) {
            // A comment's " / " must start at offset 30, right after the fixed-format value field
            // in columns 11 to 30.
            EXPECT_EQ(card.find(" / "), 30u) << "comment out of line in: " << card;
        }
    }
}

// Only the mosaic gets BAYERPAT and the offsets, and only a plane gets FILTER. In the odd creator
// case, "CREATOR = '" takes 11 bytes, the quoted text takes 68 bytes (the 6 of "it''s ", two '?'
// for the two non-ASCII bytes, and 60 'x') and the closing quote takes 1 byte, which fills the
// 80-byte card.
INSTANTIATE_TEST_SUITE_P(
    SampleImageHeader, FitsHeader,
    testing::Values(
        FitsCase{"mosaic",
                 Mosaic,
                 {"SIMPLE  =                    T", "BITPIX  =                   16",
                  "NAXIS   =                    2", "NAXIS1  =                    5",
                  "NAXIS2  =                    3", "BZERO   =                32768",
                  "BSCALE  =                    1", "BAYERPAT= 'RGGB    '",
                  "XBAYROFF=                    0", "YBAYROFF=                    0",
                  "ROWORDER= 'TOP-DOWN'", "DATAMIN =                    0",
                  "DATAMAX =                 1023", "CREATOR = 'raw2bmp-convert 1.2'", "END"}},
        FitsCase{"plane",
                 Plane,
                 {"SIMPLE  =                    T", "BITPIX  =                   16",
                  "NAXIS   =                    2", "NAXIS1  =                    3",
                  "NAXIS2  =                    2", "BZERO   =                32768",
                  "BSCALE  =                    1", "FILTER  = 'G2      '", "ROWORDER= 'TOP-DOWN'",
                  "DATAMIN =                    0", "DATAMAX =                 1023",
                  "CREATOR = 'raw2bmp-convert 1.2'", "END"}},
        // A quote is doubled, a byte beyond printable ASCII replaced, a long name cut to fit.
        FitsCase{"odd creator",
                 {3, 2, 255, "", "R", "it's \xC3\xA9" + std::string(80, 'x')},
                 {"SIMPLE  =                    T", "BITPIX  =                   16",
                  "NAXIS   =                    2", "NAXIS1  =                    3",
                  "NAXIS2  =                    2", "BZERO   =                32768",
                  "BSCALE  =                    1", "FILTER  = 'R       '", "ROWORDER= 'TOP-DOWN'",
                  "DATAMIN =                    0", "DATAMAX =                  255",
                  "CREATOR = 'it''s ??" + std::string(60, 'x') + "'", "END"}}),
    [](const testing::TestParamInfo<FitsCase>& param) {
        std::string name = param.param.what;
        // gtest test names accept only letters, digits and underscores, so spaces become
        // underscores.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

struct SampleBytesCase {
    TSampleFormat format;
    const char* name;
    // The bytes of 0x0123, 0, 1023 and 0x0280 as stored.
    Bytes stored;
};

void PrintTo(const SampleBytesCase& c, std::ostream* out)
{
    *out << c.name;
}

class SampleBytes : public testing::TestWithParam<SampleBytesCase> {};

TEST_P(SampleBytes, AreInTheFormatsByteOrderAndRowsNeverGivenAreZeros)
{
    const SampleBytesCase& c = GetParam();
    TempFolder folder;
    // A 4 by 3 image, of which only row 0 is given.
    const TSampleImage image{4, 3, 1023, "RGGB", "", "t"};
    const std::uint16_t given[] = {0x0123, 0, 1023, 0x0280};
    const Bytes file = WriteImage(
        folder, c.format, image, [&](int x, int) { return given[x]; }, 1);
    const std::size_t start = EncodeSampleImageHeader(c.format, image).size();
    // The file has its full size even though only one row of three was given.
    ASSERT_EQ(std::int64_t(file.size()), TSampleImageWriter::FileSize(c.format, image));
    // The four samples as stored: PGM is big-endian, so 0x0123 becomes 01 23; TIFF is
    // little-endian, so 23 01; FITS stores the value minus BZERO big-endian, so 0x0123 - 32768
    // becomes 81 23 and 1023 becomes 83 FF.
    EXPECT_EQ(Bytes(file.begin() + std::ptrdiff_t(start), file.begin() + std::ptrdiff_t(start + 8)),
              c.stored);
    // Rows 1 and 2 never given: the format's zero, which for FITS is -BZERO.
    const Bytes zero = Bytes(c.stored.begin() + 2, c.stored.begin() + 4);
    // The 8 samples of rows 1 and 2 run from `start + 8` up to `start + 24`.
    for (std::size_t at = start + 8; at < start + 4 * 3 * 2; at += 2) {
        EXPECT_EQ(Bytes(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 2)),
                  zero)
            << "at offset " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SampleImageWriter, SampleBytes,
    testing::Values(
        SampleBytesCase{TSampleFormat::Pgm, "pgm", {0x01, 0x23, 0, 0, 0x03, 0xFF, 0x02, 0x80}},
        SampleBytesCase{TSampleFormat::Tiff, "tiff", {0x23, 0x01, 0, 0, 0xFF, 0x03, 0x80, 0x02}},
        SampleBytesCase{
            TSampleFormat::Fits, "fits", {0x81, 0x23, 0x80, 0, 0x83, 0xFF, 0x82, 0x80}}),
    [](const testing::TestParamInfo<SampleBytesCase>& param) { return param.param.name; });

struct SizeCase {
    TSampleFormat format;
    const char* name;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class WholeFile : public testing::TestWithParam<SizeCase> {};

TEST_P(WholeFile, HasItsSizeAndTheSameBytesEveryTime)
{
    const SizeCase& c = GetParam();
    TempFolder folder;
    // Odd widths, one row, and a FITS data part of exactly one block (2880 = 2 * 1440).
    const std::pair<int, int> sizes[] = {{1, 1}, {5, 3}, {33, 35}, {1440, 1}, {1128, 842}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const TSampleImage image{width, height, 1023, "RGGB", "", "t"};
        // Every value stays within 0 to 1023, the image's maximum.
        const auto value = [](int x, int y) { return std::uint16_t((x * 7 + y * 3) % 1024); };
        const Bytes first = WriteImage(folder, c.format, image, value);
        EXPECT_EQ(std::int64_t(first.size()), TSampleImageWriter::FileSize(c.format, image));
        // A second write to the same path must give the same bytes as the first.
        EXPECT_EQ(WriteImage(folder, c.format, image, value), first) << "two runs differ";
    }
}

INSTANTIATE_TEST_SUITE_P(SampleImageWriter, WholeFile,
                         testing::Values(SizeCase{TSampleFormat::Pgm, "pgm"},
                                         SizeCase{TSampleFormat::Tiff, "tiff"},
                                         SizeCase{TSampleFormat::Fits, "fits"}),
                         [](const testing::TestParamInfo<SizeCase>& param) {
                             return param.param.name;
                         });

TEST(SampleImageWriter, FitsPadsItsDataWithZeroBytesToWholeBlocks)
{
    TempFolder folder;
    const TSampleImage image{5, 3, 1023, "RGGB", "", "t"};
    // The file is one header block plus the 30 data bytes padded to a whole block.
    const Bytes file = WriteImage(folder, TSampleFormat::Fits, image, Counting);
    ASSERT_EQ(file.size(), 2u * 2880);
    // Counting gives (0, 0) = 0x0101 and (1, 0) = 0x0102; less BZERO, these are stored as 81 01
    // and 81 02.
    EXPECT_EQ(Bytes(file.begin() + 2880, file.begin() + 2884), (Bytes{0x81, 0x01, 0x81, 0x02}));
    // The 15th and last sample starts at byte 28 of the data: 0x0125 is stored as 81 25.
    EXPECT_EQ(Bytes(file.begin() + 2880 + 28, file.begin() + 2880 + 30), (Bytes{0x81, 0x25}))
        << "the last sample, (4, 2)";
    // The padding is zero bytes, unlike a never-given sample, which is stored as 80 00.
    EXPECT_EQ(Bytes(file.begin() + 2880 + 30, file.end()), Bytes(2880 - 30, 0));
}

TEST(SampleImageWriter, GoesOnWithTheRowsAfterEachBlockAndWritesEachBlockAtOnce)
{
    TempFolder folder;
    const TSampleImage image{3, 4, 1023, "RGGB", "", "t"};
    const std::string path = folder.Path("blocks.pgm");
    {
        WriteFd file(path);
        TSampleImageWriter writer(file.Get(), TSampleFormat::Pgm, image);
        // The rows arrive in two calls, one row and then two rows. Finish must add the fourth row,
        // which was never given, as zeros.
        writer.WriteRows(std::vector<std::uint16_t>{1, 2, 3});
        writer.WriteRows(std::vector<std::uint16_t>{4, 5, 6, 7, 8, 9});
        writer.Finish();
    }
    const Bytes file = ReadWhole(path);
    // The 13-byte header is followed by 12 big-endian samples, the last three of them zero.
    const Bytes want = {'P', '5', '\n', '3', ' ', '4', '\n', '6', '5', '5', '3', '5', '\n',
                        0,   1,   0,    2,   0,   3,   0,    4,   0,   5,   0,   6,   0,
                        7,   0,   8,    0,   9,   0,   0,    0,   0,   0,   0};
    EXPECT_EQ(file, want);
}

struct FailureCase {
    const char* name;
    // Where the writes go: /dev/full, or a pipe whose reader has closed.
    bool pipe;
    // The errno the write must report.
    int error;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedWrite : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedWrite, ThrowsEWriteErrorWithTheSystemsReason)
{
    const FailureCase& c = GetParam();
    // Both descriptors are made in every case. The reader closes before any write, so writes to
    // the pipe fail with EPIPE; Pipe ignores SIGPIPE, so the failure does not end the process.
    // Writes to /dev/full fail with ENOSPC.
    Pipe pipe;
    pipe.CloseReader();
    WriteFd full("/dev/full");
    const int fd = c.pipe ? pipe.Writer() : full.Get();
    const TSampleImage image{5, 3, 1023, "RGGB", "", "t"};
    for (const TSampleFormat format :
         {TSampleFormat::Pgm, TSampleFormat::Tiff, TSampleFormat::Fits}) {
        try {
            // The constructor writes the header, so the failure must come from here.
            TSampleImageWriter writer(fd, format, image);
            ADD_FAILURE() << "the header's write did not fail";
        } catch (const EWriteError& error) {
            // The message is the same for every cause; the errno and its text are carried apart
            // from it.
            EXPECT_STREQ(error.what(), "Stream write error");
            EXPECT_EQ(error.SystemErrno(), c.error);
            EXPECT_EQ(error.SystemReason(), Reason::FromErrno(c.error).Text());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SampleImageWriter, FailedWrite,
                         testing::Values(FailureCase{"device_full", false, ENOSPC},
                                         FailureCase{"pipe_closed", true, EPIPE}),
                         [](const testing::TestParamInfo<FailureCase>& param) {
                             return param.param.name;
                         });

TEST(SampleImageWriter, ThrowsEWriteErrorWhenRowsOrTheEndCannotBeWritten)
{
    const TSampleImage image{5, 3, 1023, "RGGB", "", "t"};
    // A single row of five 7s.
    const std::vector<std::uint16_t> row(5, 7);
    for (const bool atFinish : {false, true}) {
        SCOPED_TRACE(atFinish ? "at Finish" : "rows");
        Pipe pipe;
        TSampleImageWriter writer(pipe.Writer(), TSampleFormat::Fits, image);
        // Reading all 2880 bytes out of the pipe shows the constructor wrote the FITS header in
        // full.
        EXPECT_EQ(pipe.Read(2880).size(), 2880u) << "the header was not written at once";
        if (atFinish) {
            writer.WriteRows(row);
            // 7 - 32768 is stored big-endian as 80 07.
            EXPECT_EQ(pipe.Read(10), (Bytes{0x80, 7, 0x80, 7, 0x80, 7, 0x80, 7, 0x80, 7}));
        }
        // With the reader closed, the next write fails with EPIPE.
        pipe.CloseReader();
        try {
            if (atFinish) {
                // The failure here comes from Finish, which still has two rows and the padding to
                // write.
                writer.Finish();
            } else {
                writer.WriteRows(row);
            }
            ADD_FAILURE() << "the write did not fail";
        } catch (const EWriteError& error) {
            EXPECT_EQ(error.SystemErrno(), EPIPE);
        }
    }
}

}  // namespace
