#include "raw2bmp_main.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "core/byte_block.h"
#include "core/orf_raster.h"
#include "core/raster_reader.h"
#include "core/streams.h"
#include "widgets/application.h"

Tw_main* w_main = nullptr;

namespace {

const QString StartCaption = QStringLiteral("Varnholt - ORF file converter");

// The part of an ORF file that the picture shows, read whole before any pixel is painted and held
// as the level of each sample its whole groups store, in raster order (left to right, top to
// bottom): half the bytes of the samples themselves. The file is read and decoded a block of rows
// at a time, so that neither the file nor its painted part is ever held in memory as it is
// stored; a file of any length costs the memory and time of its painted part.
struct TRasterLevels {
    ByteBlock levels;
    std::int64_t count = 0;
    // The rows that the groups of the whole file complete, painted or not.
    std::int64_t rows = 0;
};

// The four levels in the low four bytes of `levels`, first lowest, in the bytes 0,
// 2, 4 and 6 of a word, as PaintEightPixels takes them.
std::uint64_t SpreadLevels(std::uint64_t levels)
{
    levels &= 0xFFFFFFFF;
    levels = (levels | levels << 16) & 0x0000FFFF0000FFFF;
    return (levels | levels << 8) & 0x00FF00FF00FF00FF;
}

// Stores the levels of the samples of `groups` from `level` on, four at a time.
void DecodeGroups(const orf::TLevelTable& LevelTable, const std::span<const std::uint8_t> groups,
                  std::uint8_t* level)
{
    std::size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + 8 <= groups.size(); at += 8, level += 4) {
            std::uint64_t words;
            std::memcpy(&words, groups.data() + at, 8);
            orf::DecodeFourSamples(LevelTable, words, level);
        }
    }
    for (; at + 4 <= groups.size(); at += 4, level += 2) {
        level[0] = orf::DecodeSample(LevelTable, std::uint16_t(groups[at] | groups[at + 1] << 8));
        level[1] =
            orf::DecodeSample(LevelTable, std::uint16_t(groups[at + 2] | groups[at + 3] << 8));
    }
}

// Decodes the raster reader's blocks into the level of each sample, in raster order.
class TLevelDecoder final : public orf::TRasterSink {
public:
    TLevelDecoder(const orf::TLevelTable& LevelTable, std::uint8_t* levels)
        : LevelTable_(LevelTable), levels_(levels)
    {}
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override
    {
        DecodeGroups(LevelTable_, groups, levels_ + std::int64_t(firstRow) * orf::RawWidth);
    }

private:
    const orf::TLevelTable& LevelTable_;
    std::uint8_t* levels_;
};

// Reads the painted part of the file FileName. Throws EFOpenError, EOutOfMemory or EReadError.
TRasterLevels ReadRasterLevels(const QString& FileName, const orf::TLevelTable& LevelTable)
{
    // The core takes names as the bytes the system takes, and messages as UTF-8.
    TFileReader file(QFile::encodeName(FileName).toStdString(), FileName.toStdString(),
                     /*most=*/orf::PaintedFileSize);
    TRasterLevels raster;
    const std::int64_t fileGroups =
        std::max<std::int64_t>(0, file.FileSize() - orf::HeaderSize) / 4;
    raster.rows = fileGroups / (orf::RawWidth / 2);

    // Room for the level of every sample the file can hold: a file that tells no length (as
    // those of /proc) may hold the whole raster.
    const std::int64_t samples =
        file.FileSize() > 0 ? std::max<std::int64_t>(0, file.Left() - orf::HeaderSize) / 4 * 2
                            : orf::TRasterExtent::RawSamples;
    try {
        raster.levels = ByteBlock(std::size_t(samples));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    TMemoryStream block;
    TLevelDecoder decoder(LevelTable, raster.levels.Data());
    raster.count = orf::ReadRaster(file, block, decoder).samples;
    raster.rows = std::max(raster.rows, raster.count / orf::RawWidth);
    return raster;
}

// The levels of a row as the window holds them, one byte a pixel.
struct TLevelBytes {
    const std::uint8_t* levels;
    std::uint64_t Four(int x) const
    {
        std::uint32_t four;
        std::memcpy(&four, levels + x, 4);
        return SpreadLevels(four);
    }
    TColor One(int x) const { return levels[x]; }
};

// Paints the levels into `canvas` row by row from the top-left corner, `rawWidth` pixels a row,
// red and green on even rows, green and blue on odd ones; a narrower bitmap drops the pixels right
// of its width. `rowDone(rows)` runs after each completed row with the number of rows completed so
// far, and then once more with the rows that the whole file completes, where the picture does not
// show them all.
template <class RowDone>
void PaintRasterLevels(const TRasterLevels& raster, TCanvas canvas, const int rawWidth,
                       RowDone&& rowDone)
{
    std::int64_t rows = 0;
    for (std::int64_t first = 0; first < raster.count; first += rawWidth) {
        const std::uint8_t* levels = raster.levels.Data() + first;
        const int pixels = int(std::min<std::int64_t>(rawWidth, raster.count - first));
        orf::PaintMosaicRow(canvas, int(rows), pixels, TLevelBytes{levels});
        if (pixels < rawWidth) {
            return;  // the last groups end inside this row
        }
        rowDone(++rows);
    }
    // The rows of a longer file that the picture does not show are never read, and the window
    // does not repaint until the open is done, so no caption between them would ever be seen:
    // the caption goes to the last row's count at once, whatever the file's length.
    if (rows < raster.rows) {
        rowDone(raster.rows);
    }
}

}  // namespace

Tw_main::Tw_main(QWidget* parent) : TForm(parent)
{
    SetBounds(/*left=*/197, /*top=*/212, /*width=*/753, /*height=*/436);
    SetCaption(StartCaption);

    Image1->setGeometry(/*x=*/0, /*y=*/0, /*w=*/493, /*h=*/229);

    OpenDialog1.Title = QStringLiteral("Open File...");
    OpenDialog1.Filter = QStringLiteral("Raw Files (*.orf)|*.orf");
    OpenDialog1.DefaultExt = QStringLiteral("orf");

    SaveDialog1.Title = QStringLiteral("Save As...");
    SaveDialog1.Filter = QStringLiteral("Windows Bitmap (*.bmp)|*.bmp");
    SaveDialog1.DefaultExt = QStringLiteral("bmp");
    SaveDialog1.SetFileName(QStringLiteral("rgb.bmp"));

    OnClick(OpenORFfile1, &Tw_main::OpenORFfile1Click);
    OnClick(SaveBMPfile1, &Tw_main::SaveBMPfile1Click);
    OnClick(Exit1, &Tw_main::Exit1Click);
    OnClick(About1, &Tw_main::About1Click);

    UpdateActions();
}

void Tw_main::OpenORFFile(const QString& FileName)
{
    const orf::TLevelTable LevelTable = orf::BuildLevelTable();
    int RawWidth = orf::RawWidth;

    // The bitmap is created white on the first open; later opens ask for the same format and
    // size, which leaves the earlier picture in place wherever the new file does not reach.
    TBitmap& bitmap = Image1->Picture().Bitmap();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetHeight(orf::RawHeight);
    bitmap.SetWidth(RawWidth);
    Image1->SetHeight(bitmap.Height());
    Image1->SetWidth(bitmap.Width());
    // From here on there is a picture to save, even if the file then fails to open.
    UpdateActions();

    SetCaption(QStringLiteral("Loading File:") + FileName);

    {
        // Read whole before any pixel is painted: an open that fails while reading leaves the
        // picture as it was.
        const TRasterLevels raster = ReadRasterLevels(FileName, LevelTable);
        // Hidden while painting, so that no pixel write asks for a repaint; shown again
        // however the loop ends.
        Image1->setVisible(false);
        const auto showImage = qScopeGuard([this] { Image1->setVisible(true); });
        PaintRasterLevels(raster, Image1->Canvas(), RawWidth, [this](std::int64_t rows) {
            SetCaption(QStringLiteral("Read Line:") + QString::number(rows));
        });
    }
    SetCaption(QStringLiteral("Done"));
}

void Tw_main::SaveBMPFile(const QString& FileName)
{
    Image1->Picture().SaveToFile(FileName);
}

void Tw_main::OpenORFfile1Click(QObject* /*Sender*/)
{
    if (!OpenDialog1.Execute()) {
        return;
    }
    OpenORFFile(OpenDialog1.FileName());
}

void Tw_main::Exit1Click(QObject* /*Sender*/)
{
    Application().Terminate();
}

void Tw_main::SaveBMPfile1Click(QObject* /*Sender*/)
{
    if (!SaveDialog1.Execute()) {
        return;
    }
    SetCaption(QStringLiteral("Saving..."));
    SaveBMPFile(SaveDialog1.FileName());
    SetCaption(QStringLiteral("Done"));
}

void Tw_main::About1Click(QObject* /*Sender*/)
{
    ShowMessage(
        QStringLiteral("Varnholt ORF file converter\r\n"
                       "Written by the raw2bmp developers\r\n" RAW2BMP_HOMEPAGE));
}

void Tw_main::UpdateActions()
{
    SaveBMPfile1->setEnabled(Image1->Picture().HasGraphic());
}
