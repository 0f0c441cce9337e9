// Opening ORF files: the decoded levels, the mosaic, the file sizes that matter, the captions
// along the way, and what an open that fails leaves behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cstring>
#include <utility>

#include "core/exceptions.h"
#include "fixtures.h"
#include "raw2bmp_main.h"

using namespace fixtures;

namespace {

// Records every caption the window takes, with whether the picture was hidden at that moment.
struct CaptionLog {
    explicit CaptionLog(Tw_main& window)
    {
        QObject::connect(&window, &QWidget::windowTitleChanged, &window, [this, &window] {
            entries.emplace_back(window.Caption(), window.Image1->isHidden());
        });
    }
    std::vector<std::pair<QString, bool>> entries;
};

class OpenORFFileTest : public ::testing::Test {
protected:
    TCanvas Canvas() { return window.Image1->Canvas(); }

    TempFolder folder;
    Tw_main window;
};

TEST_F(OpenORFFileTest, EveryBytePairGivesItsFirstByteInItsOwnChannel)
{
    // Sample s holds the bytes s >> 8, s & 0xFF and lands on pixel s of the raster order.
    Bytes body;
    for (int s = 0; s < 65536; ++s) {
        body.push_back(std::uint8_t(s >> 8));
        body.push_back(std::uint8_t(s));
    }
    window.OpenORFFile(folder.WriteOrf("pairs.orf", body));

    const int rows = 65536 / RawWidth;
    const auto expected = [](int x, int y) {
        return MosaicColor(x, y, std::uint8_t((y * RawWidth + x) >> 8));
    };
    // The four sites of the colour filter, as the expected picture has them: sample 256 is the
    // first of level 1, in red, 257 in green; row 1 begins at sample 2256, of level 8, in green,
    // then blue.
    EXPECT_EQ(Canvas().Pixel(256, 0), 0x00000001u);
    EXPECT_EQ(Canvas().Pixel(257, 0), 0x00000100u);
    EXPECT_EQ(Canvas().Pixel(0, 1), 0x00000800u);
    EXPECT_EQ(Canvas().Pixel(1, 1), 0x00080000u);
    EXPECT_EQ(FirstMismatch(Canvas(), RawWidth, 0, rows, expected), "");
    for (int x = 0; x < 65536 % RawWidth; ++x) {
        ASSERT_EQ(Canvas().Pixel(x, rows), expected(x, rows)) << "x " << x;
    }
    EXPECT_EQ(Canvas().Pixel(65536 % RawWidth, rows), clWhite);
}

struct SizeCase {
    const char* name;
    std::int64_t fileBytes;
    int rowsCompleted;  // "Read Line:" captions
    std::int64_t pixelsPainted;
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FileSizeTest : public OpenORFFileTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizeTest, PaintsWhatTheWholeGroupsReachAndCountsTheRows)
{
    const SizeCase& c = GetParam();
    const QString path = folder.WriteOrf(
        "size.orf", UniformBody(std::max<std::int64_t>(0, c.fileBytes - HeaderSize), 0x10, 0));
    ASSERT_TRUE(QFile::resize(path, c.fileBytes));  // cuts into the header for the short files
    CaptionLog log(window);
    window.OpenORFFile(path);

    // A row a caption each, up to the picture's last; the rows of a longer file that the
    // picture does not show in one caption of the whole file's count.
    std::vector<QString> expectedCaptions{QStringLiteral("Loading File:") + path};
    for (int row = 1; row <= std::min(c.rowsCompleted, RawHeight); ++row) {
        expectedCaptions.push_back(QStringLiteral("Read Line:") + QString::number(row));
    }
    if (c.rowsCompleted > RawHeight) {
        expectedCaptions.push_back(QStringLiteral("Read Line:") +
                                   QString::number(c.rowsCompleted));
    }
    expectedCaptions.push_back(QStringLiteral("Done"));
    std::vector<QString> captions;
    for (const auto& entry : log.entries) {
        captions.push_back(entry.first);
    }
    EXPECT_EQ(captions, expectedCaptions);

    // The first pixelsPainted pixels of the raster carry level 0x10, every other one is white.
    const auto expected = [&c](int x, int y) {
        return std::int64_t(y) * RawWidth + x < c.pixelsPainted ? MosaicColor(x, y, 0x10) : clWhite;
    };
    EXPECT_EQ(FirstMismatch(Canvas(), RawWidth, 0, RawHeight, expected), "");
}

constexpr std::int64_t FullPixels = std::int64_t(RawWidth) * RawHeight;

INSTANTIATE_TEST_SUITE_P(
    Sizes, FileSizeTest,
    ::testing::Values(SizeCase{"Empty", 0, 0, 0}, SizeCase{"ShorterThanTheHeader", 100, 0, 0},
                      SizeCase{"HeaderOnly", HeaderSize, 0, 0},
                      SizeCase{"ThreeBytes", HeaderSize + 3, 0, 0},
                      SizeCase{"OneGroup", HeaderSize + 4, 0, 2},
                      SizeCase{"OneGroupAndThree", HeaderSize + 7, 0, 2},
                      SizeCase{"TwoRows", HeaderSize + 2 * RowBytes, 2, 2 * RawWidth},
                      SizeCase{"FullRaster", HeaderSize + FullRasterBytes, RawHeight, FullPixels},
                      SizeCase{"FullRasterAndThree", HeaderSize + FullRasterBytes + 3, RawHeight,
                               FullPixels},
                      SizeCase{"TwoRowsTooLong", HeaderSize + FullRasterBytes + 2 * RowBytes + 4,
                               RawHeight + 2, FullPixels}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(OpenORFFileTest, PictureIsHiddenOnlyWhileTheRowsArePainted)
{
    const QString path = folder.WriteOrf("two.orf", UniformBody(2 * RowBytes, 1, 0));
    CaptionLog log(window);
    window.OpenORFFile(path);

    const std::vector<std::pair<QString, bool>> expected{
        {QStringLiteral("Loading File:") + path, false},
        {QStringLiteral("Read Line:1"), true},
        {QStringLiteral("Read Line:2"), true},
        {QStringLiteral("Done"), false},
    };
    EXPECT_EQ(log.entries, expected);
    EXPECT_EQ(window.Image1->width(), RawWidth);
    EXPECT_EQ(window.Image1->height(), RawHeight);
}

TEST_F(OpenORFFileTest, LaterOpensKeepThePixelsTheNewFileDoesNotReach)
{
    const QString full = folder.WriteOrf("full.orf", UniformBody(FullRasterBytes, 0x30, 0));
    window.OpenORFFile(full);
    const TBitmap& bitmap = *window.Image1->Picture().Graphic();
    const Bytes first(bitmap.Bits(), bitmap.Bits() + std::int64_t(bitmap.Stride()) * RawHeight);

    window.OpenORFFile(full);
    EXPECT_EQ(std::memcmp(first.data(), bitmap.Bits(), first.size()), 0)
        << "opening the same file twice gave a different picture";

    window.OpenORFFile(folder.WriteOrf("short.orf", UniformBody(2 * RowBytes, 0x50, 0)));
    const auto expected = [](int x, int y) { return MosaicColor(x, y, y < 2 ? 0x50 : 0x30); };
    EXPECT_EQ(FirstMismatch(Canvas(), RawWidth, 0, RawHeight, expected), "");
}

TEST_F(OpenORFFileTest, MissingFileFailsAfterTheWhitePictureIsMade)
{
    const QString path = folder.Path("missing.orf");
    try {
        window.OpenORFFile(path);
        FAIL() << "no error for a missing file";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(QString::fromStdString(error.Message()),
                  QStringLiteral("Cannot open file ") + path);
    }
    EXPECT_EQ(window.Caption(), QStringLiteral("Loading File:") + path);
    EXPECT_FALSE(window.Image1->isHidden());
    ASSERT_TRUE(window.Image1->Picture().HasGraphic());
    EXPECT_EQ(FirstMismatch(Canvas(), RawWidth, 0, RawHeight, [](int, int) { return clWhite; }),
              "");
}

TEST_F(OpenORFFileTest, AFifoIsRefusedAtOnceLikeAFileThatCannotBeOpened)
{
    const QString path = folder.Path("pipe.orf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    ::alarm(10);  // ends the test process if the open waits for a writer
    EXPECT_THROW(window.OpenORFFile(path), EFOpenError);
    ::alarm(0);
    EXPECT_EQ(window.Caption(), QStringLiteral("Loading File:") + path);
    EXPECT_FALSE(window.Image1->isHidden());
}

// Lets the address space of this process grow by `headroom` bytes at most: a limit that binds
// root too, whatever the machine's memory and however its kernel grants memory.
void LimitAddressSpace(rlim_t headroom)
{
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    const rlim_t allowed = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit limit{allowed, allowed};
    setrlimit(RLIMIT_AS, &limit);
}

TEST_F(OpenORFFileTest, AnOpenWithoutMemoryForThePaintedPartFailsWithTheOutOfMemoryText)
{
#ifdef RAW2BMP_SANITIZE
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit below allows";
#endif
    // Opened in a child process whose address space may grow by only 1 MiB once the picture
    // is made: the painted part of a full raster cannot be held. The child runs this test afresh
    // in a folder of its own and reports the outcome.
    const QString first = folder.WriteOrf("first.orf", UniformBody(2 * RowBytes, 0x40, 0));
    const QString path = folder.WriteOrf("full.orf", UniformBody(FullRasterBytes, 0x80, 0));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto openUnderLimit = [&] {
        window.OpenORFFile(first);
        LimitAddressSpace(rlim_t(1) << 20);
        QString error;
        try {
            window.OpenORFFile(path);
        } catch (const EOutOfMemory& e) {
            error = QString::fromStdString(e.Message());
        }
        const auto firstPicture = [](int x, int y) {
            return y < 2 ? MosaicColor(x, y, 0x40) : clWhite;
        };
        ReportFromChild(
            folder,
            QStringLiteral("error: %1; caption ok: %2; picture shown: %3; picture kept: %4")
                .arg(error,
                     window.Caption() == QStringLiteral("Loading File:") + path ? "yes" : "no",
                     window.Image1->isHidden() ? "no" : "yes",
                     FirstMismatch(Canvas(), RawWidth, 0, RawHeight, firstPicture).empty() ? "yes"
                                                                                           : "no"));
    };
    EXPECT_EXIT(openUnderLimit(), ::testing::ExitedWithCode(0),
                "error: Out of memory while expanding memory stream; caption ok: yes; "
                "picture shown: yes; picture kept: yes");
}

TEST_F(OpenORFFileTest, AFileFarLongerThanThePictureIsReadOnlyAsFarAsThePictureReaches)
{
#ifdef RAW2BMP_SANITIZE
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit below allows";
#endif
    // A full raster whose first bytes vary from pixel to pixel and row to row, at the start of
    // a sparse 4 GiB file, opened in a child whose address space may grow by 64 MiB: the file
    // can be opened only by reading no more than the picture shows. It must paint exactly as
    // the full raster alone does, and go on counting the rows of the whole file.
    Bytes body(static_cast<std::size_t>(FullRasterBytes));
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = std::uint8_t(i % 2 == 0 ? i * 7 / 2 + i / 9000 : i);
    }
    const std::int64_t fileBytes = std::int64_t(4) << 30;
    const QString path = folder.WriteOrf("long.orf", body);
    const Bytes raster = ReadFile(path);
    ASSERT_TRUE(QFile::resize(path, fileBytes));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto openUnderLimit = [&] {
        const Bytes expected = ExpectedBmp(raster);
        LimitAddressSpace(rlim_t(64) << 20);
        QString lastRow;
        QObject::connect(&window, &QWidget::windowTitleChanged, &window, [&](const QString& title) {
            if (title.startsWith(QStringLiteral("Read Line:"))) {
                lastRow = title;
            }
        });
        QString error;
        try {
            window.OpenORFFile(path);
        } catch (const Exception& e) {
            error = QString::fromStdString(e.Message());
        }
        std::string picture = "none";
        if (const TBitmap* bitmap = window.Image1->Picture().Graphic()) {
            Bytes shown = ExpectedHeaders;
            shown.insert(shown.end(), bitmap->Bits(), bitmap->Bits() + bitmap->ImageSize());
            picture = FirstDifference(shown, expected);
        }
        ReportFromChild(folder, QStringLiteral("error: %1; last row: %2; caption: %3; picture: %4")
                                    .arg(error, lastRow, window.Caption(),
                                         picture.empty() ? QStringLiteral("as the raster alone")
                                                         : QString::fromStdString(picture)));
    };
    const std::int64_t rows = (fileBytes - HeaderSize) / RowBytes;
    EXPECT_EXIT(openUnderLimit(), ::testing::ExitedWithCode(0),
                "error: ; last row: Read Line:" + std::to_string(rows) +
                    "; caption: Done; picture: as the raster alone");
}

TEST_F(OpenORFFileTest, AFileOfTerabytesOpensAsFastAsAnyOther)
{
    // A sparse file of 8 TiB (the most ext4 and most file systems hold is 16 TiB): some
    // 2 * 10^9 rows beyond the picture, which a caption each would take hours to count through.
    const QString path = folder.WriteOrf("huge.orf", UniformBody(2 * RowBytes, 0x20, 0));
    const std::int64_t fileBytes = std::int64_t(8) << 40;
    if (!QFile::resize(path, fileBytes)) {
        GTEST_SKIP() << "the scratch folder's file system holds no file of 8 TiB";
    }
    CaptionLog log(window);
    window.OpenORFFile(path);
    ASSERT_GE(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[log.entries.size() - 2].first,
              QStringLiteral("Read Line:") +
                  QString::number((fileBytes - HeaderSize) / RowBytes));
    EXPECT_EQ(window.Caption(), QStringLiteral("Done"));
    // "Loading File:", a caption for each row of the picture and one for the rest, "Done".
    EXPECT_EQ(log.entries.size(), std::size_t(1 + RawHeight + 1 + 1));
}

}  // namespace
