// The bitmap's life cycle, the canvas's byte layout and bounds, and the BMP writer on small
// bitmaps whose rows need padding.

#include <gtest/gtest.h>

#include <QImage>

#include "fixtures.h"
#include "core/bitmap.h"

using namespace fixtures;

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

TEST(TBitmap, SavesSmallPaddedBitmapsThatQtReadsBack)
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
        const QString path = folder.Path(QStringLiteral("small.bmp"));
        bitmap.SaveToFile(path);

        const std::int64_t stride = TBitmap::StrideFor(width);
        EXPECT_EQ(std::int64_t(ReadFile(path).size()), 54 + 3 * stride);
        const QImage image(path, "BMP");
        ASSERT_EQ(image.size(), QSize(width, 3));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                const TColor c = bitmap.Canvas().Pixel(x, y);
                EXPECT_EQ(image.pixel(x, y), qRgb(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16)))
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

}  // namespace
