// The bitmap's life cycle, the canvas's byte layout and bounds, its row writer as the painting
// loop uses it, and the BMP writer on small bitmaps whose rows need padding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/bmp_file.h"
#include "core/canvas_checks.h"
#include "core/orf_raster.h"
#include "core/posix_files.h"
#include "core/streams.h"

using namespace canvas_checks;
using namespace posix_files;

namespace {

TEST(TBitmap, ComesIntoBeingWhiteOnceBothSizesAreSetAndKeepsItsPixelsForTheSameSize)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetHeight(3);
    EXPECT_TRUE(bitmap.Empty()) << "a bitmap without width holds no pixels";
    bitmap.SetWidth(5);
    ASSERT_FALSE(bitmap.Empty());
    EXPECT_EQ(FirstMismatch(bitmap.Canvas(), 5, 0, 3, [](int, int) { return clWhite; }), "");

    bitmap.Canvas().SetPixel(4, 2, 0x00123456);
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetHeight(3);
    bitmap.SetWidth(5);
    EXPECT_EQ(bitmap.Canvas().Pixel(4, 2), 0x00123456u) << "the same size cleared the pixels";

    bitmap.SetWidth(6);
    EXPECT_EQ(bitmap.Canvas().Pixel(4, 2), clWhite) << "a new size starts over in white";
}

TEST(TBitmap, RowsArePaddedToFourBytes)
{
    const std::pair<int, int> cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {2256, 6768}};
    for (const auto& [width, stride] : cases) {
        EXPECT_EQ(TBitmap::StrideFor(width), stride) << "width " << width;
    }
}

TEST(TCanvas, StoresBlueGreenRedWithTheBottomRowFirst)
{
    TBitmap bitmap;
    bitmap.SetHeight(2);
    bitmap.SetWidth(2);
    bitmap.Canvas().SetPixel(1, 0, 0x00112233);  // top row, right pixel
    const std::uint8_t* topRow = bitmap.Bits() + bitmap.Stride();
    EXPECT_EQ(Bytes(topRow + 3, topRow + 6), (Bytes{0x11, 0x22, 0x33}));
    EXPECT_EQ(Bytes(bitmap.Bits(), bitmap.Bits() + 6), Bytes(6, 0xFF));
}

struct CountingListener : TBitmap::ChangeListener {
    void BitmapChanged() override { ++changes; }
    int changes = 0;
};

TEST(TCanvas, DropsWritesOutsideTheBitmapAndNotifiesTheOthers)
{
    TBitmap bitmap;
    bitmap.SetHeight(2);
    bitmap.SetWidth(3);
    CountingListener listener;
    bitmap.SetChangeListener(&listener);
    const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {1 << 30, 1}};
    for (const auto& [x, y] : outside) {
        bitmap.Canvas().SetPixel(x, y, 0);
        EXPECT_EQ(bitmap.Canvas().Pixel(x, y), 0u);
    }
    EXPECT_EQ(listener.changes, 0);
    EXPECT_EQ(FirstMismatch(bitmap.Canvas(), 3, 0, 2, [](int, int) { return clWhite; }), "");

    bitmap.Canvas().SetPixel(2, 1, 0);
    EXPECT_EQ(listener.changes, 1);
}

TEST(TCanvas, WritesRowsItHasAndNotifiesOncePerRow)
{
    TBitmap bitmap;
    bitmap.SetHeight(3);
    bitmap.SetWidth(3);
    CountingListener listener;
    bitmap.SetChangeListener(&listener);
    int calls = 0;
    for (const int y : {-1, 3, 1 << 30}) {
        bitmap.Canvas().WriteRow(y, [&](TPixelRow) { ++calls; });
    }
    EXPECT_EQ(calls, 0) << "a row the bitmap does not have was handed out";
    EXPECT_EQ(listener.changes, 0);

    bitmap.Canvas().WriteRow(1, [&](const TPixelRow row) {
        ++calls;
        EXPECT_EQ(row.Width(), 3);
        for (int x = 0; x < row.Width(); ++x) {
            row.SetPixel(x, 0x00102030 + TColor(x));
        }
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(listener.changes, 1) << "one notification for the whole row";
    const auto expected = [](int x, int y) { return y == 1 ? 0x00102030 + TColor(x) : clWhite; };
    EXPECT_EQ(FirstMismatch(bitmap.Canvas(), 3, 0, 3, expected), "");
}

struct PaintCase {
    int rasterWidth;
    int bitmapWidth;
    std::int64_t bodyBytes;
};

// Paints the body of `c` with `levels` and checks every pixel, the rows counted and the
// notifications.
void ExpectPainted(const PaintCase& c, TempFolder& folder)
{
    constexpr int BitmapHeight = 2;
    SCOPED_TRACE(testing::Message() << "raster width " << c.rasterWidth << ", bitmap width "
                                    << c.bitmapWidth << ", " << c.bodyBytes << " bytes");
    Bytes body(std::size_t(c.bodyBytes));
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = std::uint8_t(i % 2 == 0 ? 0x11 * (i / 2 + 1) : 0xC0 | i);
    }
    const std::string path = folder.Path("body.bin");
    WriteWhole(path, body);
    TMemoryStream stream;
    stream.LoadFromFile(path, path);

    TBitmap bitmap;
    bitmap.SetHeight(BitmapHeight);
    bitmap.SetWidth(c.bitmapWidth);
    CountingListener listener;
    bitmap.SetChangeListener(&listener);
    std::vector<int> rowsDone;
    const orf::TRasterPosition end = orf::PaintRaster(stream, bitmap.Canvas(), c.rasterWidth,
                                                      [&](int rows) { rowsDone.push_back(rows); });

    const std::int64_t pixels = c.bodyBytes / 4 * 2;
    const int rows = int(pixels / c.rasterWidth);
    EXPECT_EQ(end.y, rows);
    EXPECT_EQ(end.x, int(pixels % c.rasterWidth));
    EXPECT_EQ(stream.Position(), c.bodyBytes / 4 * 4) << "a partial group was read";
    std::vector<int> expectedRowsDone;
    for (int row = 1; row <= rows; ++row) {
        expectedRowsDone.push_back(row);
    }
    EXPECT_EQ(rowsDone, expectedRowsDone) << "every row is counted, painted or not";
    const int rowsReached = int((pixels + c.rasterWidth - 1) / c.rasterWidth);
    EXPECT_EQ(listener.changes, std::min(rowsReached, BitmapHeight));

    // Pixel i of the raster order has the first byte of sample i, in its site's channel.
    const auto expected = [&](int x, int y) {
        const std::int64_t i = std::int64_t(y) * c.rasterWidth + x;
        return x < c.rasterWidth && i < pixels ? MosaicColor(x, y, body[std::size_t(2 * i)])
                                               : clWhite;
    };
    EXPECT_EQ(FirstMismatch(bitmap.Canvas(), c.bitmapWidth, 0, BitmapHeight, expected), "");
}

// PaintRaster on bitmaps two rows high,
// narrower than, as wide as and wider than rasters four and twenty pixels wide, from bodies that
// end inside a group, inside a row (also inside and just after a run of eight pixels painted at
// once), after the bitmap's last row and beyond it.
TEST(PaintRaster, PaintsTheRowsTheBitmapHasAndNotifiesOncePerRowPainted)
{
    const PaintCase cases[] = {
        {4, 4, 3},     {4, 4, 4},    {4, 4, 12},    {4, 4, 16},    {4, 4, 28},   {4, 3, 4},
        {4, 3, 12},    {4, 3, 20},   {4, 6, 12},    {4, 6, 36},    {20, 20, 20}, {20, 20, 28},
        {20, 20, 36},  {20, 20, 40}, {20, 20, 108}, {20, 20, 164}, {20, 17, 40}, {20, 19, 80},
        {20, 21, 120}, {20, 7, 80},  {20, 24, 36},
    };
    TempFolder folder;
    for (const PaintCase& c : cases) {
        ExpectPainted(c, folder);
    }
}

TEST(DecodeFourSamples, LooksUpEverySampleInEveryLaneAsDecodeSampleDoes)
{
    // A table whose every entry differs from its neighbours', so that an index one off shows.
    orf::TLevelTable table;
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k] = std::uint8_t(k * 37 + k / 256);
    }
    for (int lane = 0; lane < 4; ++lane) {
        for (std::uint64_t word = 0; word < 65536; ++word) {
            // The other lanes hold every bit set, which must not reach this one.
            const std::uint64_t words =
                ~(std::uint64_t(0xFFFF) << (16 * lane)) | word << (16 * lane);
            std::uint8_t levels[4] = {};
            orf::DecodeFourSamples(table, words, levels);
            ASSERT_EQ(levels[lane], orf::DecodeSample(table, std::uint16_t(word)))
                << "lane " << lane << ", word " << word;
        }
    }
}

// A 24-bit BMP file read as its format describes it, sharing nothing with the writer: the
// width and height of its info header and the colour of every pixel, or an error that says what
// is not as the format has it.
struct BmpPicture {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;  // rows top first, as 0x00BBGGRR
    std::string error;
};

BmpPicture ReadBmp(const Bytes& file)
{
    BmpPicture picture;
    const auto field = [&](std::size_t offset, int width) {
        std::int64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | file[offset + std::size_t(i)];
        }
        // The signed fields (width and height) are four bytes wide.
        return width == 4 && value >= (std::int64_t(1) << 31) ? value - (std::int64_t(1) << 32)
                                                              : value;
    };
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        picture.error = "no BMP file";
        return picture;
    }
    const std::int64_t pixelsAt = field(10, 4);
    if (field(2, 4) != std::int64_t(file.size()) || field(14, 4) != 40 || field(26, 2) != 1 ||
        field(28, 2) != 24 || field(30, 4) != 0) {
        picture.error = "not the size, info header, plane, depth or compression of its file";
        return picture;
    }
    picture.width = int(field(18, 4));
    picture.height = int(field(22, 4));
    // A positive height stores the bottom row first; rows are padded to whole words.
    const std::int64_t stride = (std::int64_t(picture.width) * 3 + 3) / 4 * 4;
    if (picture.width <= 0 || picture.height <= 0 ||
        pixelsAt + stride * picture.height > std::int64_t(file.size())) {
        picture.error = "its pixels are not all in the file";
        return picture;
    }
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row =
            file.data() + pixelsAt + (std::int64_t(picture.height) - 1 - y) * stride;
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* pixel = row + 3 * x;
            picture.pixels.push_back(TColor(pixel[2]) | TColor(pixel[1]) << 8 |
                                     TColor(pixel[0]) << 16);
        }
    }
    return picture;
}

TEST(TBitmap, SavesSmallPaddedBitmapsThatReadBackPixelForPixel)
{
    TempFolder folder;
    for (const int width : {1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        TBitmap bitmap;
        bitmap.SetHeight(3);
        bitmap.SetWidth(width);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                bitmap.Canvas().SetPixel(x, y,
                                         TColor(x * 40 + 1) | TColor(y * 70 + 2) << 8 | 0x7F0000);
            }
        }
        const std::string path = folder.Path("small.bmp");
        SaveBmpFile(bitmap, path, path, SyncToDisk::Yes);

        const std::int64_t stride = TBitmap::StrideFor(width);
        const Bytes file = ReadWhole(path);
        EXPECT_EQ(std::int64_t(file.size()), 54 + 3 * stride);
        const BmpPicture picture = ReadBmp(file);
        ASSERT_EQ(picture.error, "");
        ASSERT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(width, 3));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(picture.pixels[std::size_t(y * width + x)], bitmap.Canvas().Pixel(x, y))
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

}  // namespace
