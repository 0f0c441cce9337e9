// The picture of an image control: it saves nothing before it holds a graphic, and the control
// draws it unscaled, pixel for pixel, wherever it is asked to draw.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPixmap>

#include "fixtures.h"
#include "widgets/graphics.h"

using namespace fixtures;

namespace {

TEST(TPicture, SavesNothingBeforeItHoldsAGraphic)
{
    TempFolder folder;
    TPicture picture;
    picture.Bitmap().SetHeight(10);  // a bitmap, but still without pixels
    EXPECT_FALSE(picture.HasGraphic());
    picture.SaveToFile(folder.Path("none.bmp"));
    EXPECT_FALSE(QFile::exists(folder.Path("none.bmp")));
}

TEST(TImage, DrawsEveryPixelOfItsPictureWhereItLiesWhateverPartIsDrawn)
{
    // A picture of 7 x 5 pixels, each of its own colour, in a larger control; odd sizes, so that
    // rows have padding at their end.
    TImage image(nullptr);
    TBitmap& bitmap = image.Picture().Bitmap();
    bitmap.SetHeight(5);
    bitmap.SetWidth(7);
    TCanvas canvas = image.Canvas();
    const auto colour = [](int x, int y) { return TColor(0x102030 + x * 0x010305 + y * 0x070B0D); };
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            canvas.SetPixel(x, y, colour(x, y));
        }
    }
    image.resize(10, 8);

    // The whole picture, and parts of it that start inside it, reach past its edge, or lie in
    // one row.
    for (const QRect part :
         {QRect(0, 0, 7, 5), QRect(2, 1, 3, 3), QRect(4, 3, 6, 5), QRect(1, 4, 5, 1)}) {
        SCOPED_TRACE(testing::Message() << "drawn " << part.width() << " x " << part.height()
                                        << " at " << part.x() << ", " << part.y());
        const QImage drawn = image.grab(part).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), part.size());
        for (int y = part.top(); y <= std::min(part.bottom(), 4); ++y) {
            for (int x = part.left(); x <= std::min(part.right(), 6); ++x) {
                const TColor want = colour(x, y);
                const QRgb got = drawn.pixel(x - part.left(), y - part.top());
                ASSERT_EQ(TColor(qRed(got) | qGreen(got) << 8 | qBlue(got) << 16), want)
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

}  // namespace
