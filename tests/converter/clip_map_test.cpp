// raw2bmp-convert --clip-map run as a process: each map read back by Qt's own BMP reader and
// compared pixel for pixel with a model worked out here from the files' bytes.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>

#include <cstdio>
#include <string>

#include "fixtures.h"

using namespace fixtures;

namespace {

constexpr int MapWidth = RawWidth / 2;
constexpr int MapHeight = RawHeight / 2;

// The map of the ORF file `orf`: pixel (X, Y) stands for the sites R (2X, 2Y), G1 (2X + 1, 2Y),
// G2 (2X, 2Y + 1) and B (2X + 1, 2Y + 1), sample i of the raster at column i % 2256 and row
// i / 2256 for every whole 4-byte group. Where the file holds all four, each of red, green and
// blue is 255 where its site's sensor value b0 · 4 + b1 / 64 (green: either green site's) is at
// least `white`, else the four levels' (b0) sum divided by 8, rounded down; white otherwise.
QRgb ModelPixel(const Bytes& orf, int white, int X, int Y)
{
    const std::int64_t samples =
        orf.size() < std::size_t(HeaderSize) ? 0 : std::int64_t(orf.size() - HeaderSize) / 4 * 2;
    int levels = 0;
    bool clipped[4] = {};
    for (int site = 0; site < 4; ++site) {
        const std::int64_t i = std::int64_t(2 * Y + site / 2) * RawWidth + 2 * X + site % 2;
        if (i >= samples) {
            return qRgb(255, 255, 255);
        }
        const int b0 = orf[std::size_t(HeaderSize + 2 * i)];
        const int b1 = orf[std::size_t(HeaderSize + 2 * i + 1)];
        levels += b0;
        clipped[site] = b0 * 4 + b1 / 64 >= white;
    }
    const int grey = levels / 8;
    return qRgb(clipped[0] ? 255 : grey, clipped[1] || clipped[2] ? 255 : grey,
                clipped[3] ? 255 : grey);
}

// Every sample's first byte varies from sample to sample and row to row, its second byte too.
Bytes VariedBody(std::int64_t bytes)
{
    Bytes body(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = std::uint8_t(i % 2 == 0 ? i * 7 / 2 + i / 9000 : i);
    }
    return body;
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

struct ClipMapCase {
    const char* name;
    Bytes body;
    QStringList arguments;
    int white;
};

std::vector<ClipMapCase> ClipMapCases()
{
    return {
        {"Varied", VariedBody(FullRasterBytes), {}, 1023},
        {"VariedAtALowerWhite", VariedBody(FullRasterBytes), {"--white=900"}, 900},
        {"NearWhite", NearWhiteBody(FullRasterBytes), {}, 1023},
        {"NearWhiteAt1022", NearWhiteBody(FullRasterBytes), {"--white", "1022"}, 1022},
        {"NearWhiteAt1019", NearWhiteBody(FullRasterBytes), {"--white=1019"}, 1019},
        {"EverySiteAtZero", VariedBody(FullRasterBytes), {"--white=0"}, 0},
        {"AllClipped", UniformBody(FullRasterBytes, 0xFF, 0xC0), {}, 1023},
        {"Longer", VariedBody(FullRasterBytes + 3 * RowBytes), {}, 1023},
        // Short files: ending inside an even row (its groups have no odd row), inside an odd
        // row and so inside a block's rows, on an odd byte, and with no raster at all.
        {"EndsInsideAnEvenRow", NearWhiteBody(40 * RowBytes + 400), {"--white=1020"}, 1020},
        {"EndsInsideAnOddRow", VariedBody(33 * RowBytes + 404), {}, 1023},
        {"EndsOnAnOddByte", NearWhiteBody(5 * RowBytes + 13), {"--white=1021"}, 1021},
        {"EndsAfterTheFirstGroup", VariedBody(RowBytes + 4), {}, 1023},
        {"HeaderOnly", {}, {}, 1023},
    };
}

void PrintTo(const ClipMapCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClipMapTest : public ::testing::TestWithParam<ClipMapCase> {};

INSTANTIATE_TEST_SUITE_P(Files, ClipMapTest, ::testing::ValuesIn(ClipMapCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_P(ClipMapTest, EachGroupIsItsGreyOrItsClippedChannelsAt255)
{
    const ClipMapCase& c = GetParam();
    TempFolder folder;
    folder.WriteOrf("a.orf", c.body);
    QProcess process;
    process.setWorkingDirectory(folder.Root());
    process.start(QStringLiteral(RAW2BMP_CONVERT),
                  QStringList{"--clip-map"} + c.arguments + QStringList{"a.orf"});
    ASSERT_TRUE(process.waitForFinished(60'000));
    const bool complete = c.body.size() >= std::size_t(FullRasterBytes);
    EXPECT_EQ(process.exitCode(), complete ? 0 : 1) << process.readAllStandardError().toStdString();
    const QImage map(folder.Path("a.clip.bmp"), "BMP");
    ASSERT_FALSE(map.isNull());
    ASSERT_EQ(map.width(), MapWidth);
    ASSERT_EQ(map.height(), MapHeight);
    EXPECT_EQ(map.depth(), 32) << "read from 24 bits a pixel";
    const Bytes orf = OrfFile(c.body);
    int mismatches = 0;
    for (int y = 0; y < MapHeight && mismatches < 5; ++y) {
        for (int x = 0; x < MapWidth && mismatches < 5; ++x) {
            const QRgb want = ModelPixel(orf, c.white, x, y);
            const QRgb got = map.pixel(x, y) | 0xFF000000u;
            if (got != want) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", expected " << want;
                ++mismatches;
            }
        }
    }
}

}  // namespace
