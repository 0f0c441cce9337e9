// raw2bmp-convert --clip-map run as a process: each map read back by a BMP reader written here
// from the file format alone, and compared pixel for pixel with a model worked out here from the
// files' bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "converter/posix_fixtures.h"

using namespace posix_fixtures;

namespace {

constexpr int MapWidth = RawWidth / 2;
constexpr int MapHeight = RawHeight / 2;

using Rgb = std::uint32_t;

// 0xFFRRGGBB, an opaque colour.
constexpr Rgb OpaqueRgb(int red, int green, int blue)
{
    return 0xFF000000u | Rgb(red) << 16 | Rgb(green) << 8 | Rgb(blue);
}

// A BMP file as the format lays it out: a 14-byte file header ("BM", the file's size, the offset
// of the pixels), a 40-byte info header (width, height, planes, bits a pixel, compression), then
// the rows, each padded to a multiple of 4 bytes, the bottom one first (a negative height, which
// would store the top one first, is not read here); a pixel of 24 bits is its blue, green and red
// bytes.
struct BmpFile {
    Bytes bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t pixelsAt = 0;

    std::size_t Stride() const
    {
        return (std::size_t(width) * std::size_t(bitsPerPixel) + 31) / 32 * 4;
    }

    // Pixel (x, y) of a picture of 24 bits a pixel, row 0 at the top.
    Rgb Pixel(int x, int y) const
    {
        const std::size_t row = std::size_t(height - 1 - y);
        const std::uint8_t* pixel = bytes.data() + pixelsAt + row * Stride() + 3 * std::size_t(x);
        return OpaqueRgb(pixel[2], pixel[1], pixel[0]);
    }
};

std::uint32_t LittleEndian(const Bytes& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + std::size_t(i)];
    }
    return value;
}

// The BMP file at `path` with its headers read, or why it is not one: too short for its headers
// or its rows, or headers that do not add up.
std::optional<BmpFile> ReadBmp(const std::string& path, std::string& why)
{
    constexpr std::size_t FileHeaderSize = 14;
    constexpr std::size_t InfoHeaderSize = 40;
    BmpFile bmp;
    bmp.bytes = ReadWhole(path);
    const Bytes& bytes = bmp.bytes;
    if (bytes.size() < FileHeaderSize + InfoHeaderSize || bytes[0] != 'B' || bytes[1] != 'M') {
        why = "no BMP headers";
        return std::nullopt;
    }
    if (LittleEndian(bytes, 2, 4) != bytes.size()) {
        why = "the file header says " + std::to_string(LittleEndian(bytes, 2, 4)) +
              " bytes, the file holds " + std::to_string(bytes.size());
        return std::nullopt;
    }
    if (LittleEndian(bytes, 14, 4) != InfoHeaderSize) {
        why = "an info header of " + std::to_string(LittleEndian(bytes, 14, 4)) + " bytes";
        return std::nullopt;
    }
    bmp.pixelsAt = LittleEndian(bytes, 10, 4);
    bmp.width = std::int32_t(LittleEndian(bytes, 18, 4));
    bmp.height = std::int32_t(LittleEndian(bytes, 22, 4));
    bmp.bitsPerPixel = int(LittleEndian(bytes, 28, 2));
    bmp.compression = LittleEndian(bytes, 30, 4);
    if (LittleEndian(bytes, 26, 2) != 1 || bmp.width <= 0 || bmp.height <= 0) {
        why = "no picture: planes, width or height";
        return std::nullopt;
    }
    if (bmp.pixelsAt < FileHeaderSize + InfoHeaderSize ||
        bytes.size() < bmp.pixelsAt + std::size_t(bmp.height) * bmp.Stride()) {
        why = "the rows do not fit in the file";
        return std::nullopt;
    }
    return bmp;
}

// The map of the ORF file `orf`: pixel (X, Y) stands for the sites R (2X, 2Y), G1 (2X + 1, 2Y),
// G2 (2X, 2Y + 1) and B (2X + 1, 2Y + 1), sample i of the raster at column i % 2256 and row
// i / 2256 for every whole 4-byte group. Where the file holds all four, each of red, green and
// blue is 255 where its site's sensor value b0 · 4 + b1 / 64 (green: either green site's) is at
// least `white`, else the four levels' (b0) sum divided by 8, rounded down; white otherwise.
Rgb ModelPixel(const Bytes& orf, int white, int X, int Y)
{
    const std::int64_t samples =
        orf.size() < std::size_t(HeaderSize) ? 0 : std::int64_t(orf.size() - HeaderSize) / 4 * 2;
    int levels = 0;
    bool clipped[4] = {};
    for (int site = 0; site < 4; ++site) {
        const std::int64_t i = std::int64_t(2 * Y + site / 2) * RawWidth + 2 * X + site % 2;
        if (i >= samples) {
            return OpaqueRgb(255, 255, 255);
        }
        const int b0 = orf[std::size_t(HeaderSize + 2 * i)];
        const int b1 = orf[std::size_t(HeaderSize + 2 * i + 1)];
        levels += b0;
        clipped[site] = b0 * 4 + b1 / 64 >= white;
    }
    const int grey = levels / 8;
    return OpaqueRgb(clipped[0] ? 255 : grey, clipped[1] || clipped[2] ? 255 : grey,
                     clipped[3] ? 255 : grey);
}

// Sensor values near the top, 1016 to 1023, each site's own: sites of one group clip at
// different white levels, and some groups have one green site clipped but not the other.
Bytes NearWhiteBody(std::int64_t bytes)
{
    Bytes body(static_cast<std::size_t>(bytes));
    for (std::size_t s = 0; 2 * s < body.size(); ++s) {
        const std::size_t value = 1016 + (s * 5 + s / RawWidth * 3) % 8;
        body[2 * s] = std::uint8_t(value / 4);
        if (2 * s + 1 < body.size()) {
            body[2 * s + 1] = std::uint8_t(value % 4 * 64 + s % 64);
        }
    }
    return body;
}

// Every sample FF C0: the sensor's top value, 1023, at every site.
Bytes AllClippedBody(std::int64_t bytes)
{
    Bytes body(static_cast<std::size_t>(bytes), 0xFF);
    for (std::size_t i = 1; i < body.size(); i += 2) {
        body[i] = 0xC0;
    }
    return body;
}

// The body is made by the test that takes it, not for every test of the binary as it starts.
struct ClipMapCase {
    const char* name;
    Bytes (*body)(std::int64_t bytes);
    std::int64_t bytes;
    std::vector<std::string> arguments;
    int white;
};

const ClipMapCase ClipMapCases[] = {
    {"Varied", VariedBody, FullRasterBytes, {}, 1023},
    {"VariedAtALowerWhite", VariedBody, FullRasterBytes, {"--white=900"}, 900},
    {"NearWhite", NearWhiteBody, FullRasterBytes, {}, 1023},
    {"NearWhiteAt1022", NearWhiteBody, FullRasterBytes, {"--white", "1022"}, 1022},
    {"NearWhiteAt1019", NearWhiteBody, FullRasterBytes, {"--white=1019"}, 1019},
    {"EverySiteAtZero", VariedBody, FullRasterBytes, {"--white=0"}, 0},
    {"AllClipped", AllClippedBody, FullRasterBytes, {}, 1023},
    {"Longer", VariedBody, FullRasterBytes + 3 * RowBytes, {}, 1023},
    // Short files: ending inside an even row (its groups have no odd row), inside an odd
    // row and so inside a block's rows, on an odd byte, and with no raster at all.
    {"EndsInsideAnEvenRow", NearWhiteBody, 40 * RowBytes + 400, {"--white=1020"}, 1020},
    {"EndsInsideAnOddRow", VariedBody, 33 * RowBytes + 404, {}, 1023},
    {"EndsOnAnOddByte", NearWhiteBody, 5 * RowBytes + 13, {"--white=1021"}, 1021},
    {"EndsAfterTheFirstGroup", VariedBody, RowBytes + 4, {}, 1023},
    {"HeaderOnly", VariedBody, 0, {}, 1023},
};

void PrintTo(const ClipMapCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClipMapTest : public ::testing::TestWithParam<ClipMapCase> {};

INSTANTIATE_TEST_SUITE_P(Files, ClipMapTest, ::testing::ValuesIn(ClipMapCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(ClipMapTest, EachGroupIsItsGreyOrItsClippedChannelsAt255)
{
    const ClipMapCase& c = GetParam();
    const Bytes body = c.body(c.bytes);
    TempFolder folder;
    folder.WriteOrf("a.orf", body);
    std::vector<std::string> arguments{"--clip-map"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back("a.orf");
    const Finished run = RunProgram(RAW2BMP_CONVERT, arguments, folder.Root());
    ASSERT_TRUE(run.ended);
    const bool complete = body.size() >= std::size_t(FullRasterBytes);
    EXPECT_EQ(run.exitCode, complete ? 0 : 1) << run.err;
    std::string why;
    const std::optional<BmpFile> map = ReadBmp(folder.Path("a.clip.bmp"), why);
    ASSERT_TRUE(map) << why;
    ASSERT_EQ(map->width, MapWidth);
    ASSERT_EQ(map->height, MapHeight);
    ASSERT_EQ(map->bitsPerPixel, 24);
    ASSERT_EQ(map->compression, 0u) << "rows stored as they are";
    const Bytes orf = OrfFile(body);
    int mismatches = 0;
    for (int y = 0; y < MapHeight && mismatches < 5; ++y) {
        for (int x = 0; x < MapWidth && mismatches < 5; ++x) {
            const Rgb want = ModelPixel(orf, c.white, x, y);
            const Rgb got = map->Pixel(x, y);
            if (got != want) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", expected " << want;
                ++mismatches;
            }
        }
    }
}

}  // namespace
