// The picture of an image control: it saves nothing before it holds a graphic.

#include <gtest/gtest.h>

#include <QFile>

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

}  // namespace
