#include "raw2bmp_main.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cstdint>

#include "core/orf_raster.h"
#include "core/streams.h"
#include "widgets/application.h"

Tw_main* w_main = nullptr;

namespace {

const QString StartCaption = QStringLiteral("Varnholt - ORF file converter");

// The part of an ORF file that the picture shows, read whole before any pixel is painted: the
// groups of the rows the picture has, its header skipped. A file of any length costs the memory
// and time of its painted part.
struct TPaintedPart {
    TMemoryStream groups;
    // The rows that the groups of the whole file complete, painted or not.
    std::int64_t rows = 0;
};

// Reads the painted part of the file FileName. Throws EFOpenError, EOutOfMemory or EReadError.
TPaintedPart ReadPaintedPart(const QString& FileName)
{
    // The core takes names as the bytes the system takes, and messages as UTF-8.
    TFileReader file(QFile::encodeName(FileName).toStdString(), FileName.toStdString(),
                     /*most=*/orf::PaintedFileSize);
    TPaintedPart part;
    const std::int64_t fileGroups =
        std::max<std::int64_t>(0, file.FileSize() - orf::HeaderSize) / 4;
    part.rows = fileGroups / (orf::RawWidth / 2);
    file.Skip(orf::HeaderSize);
    file.ReadInto(part.groups, file.Left() / 4 * 4);  // up to 3 trailing bytes are never read
    return part;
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
        TPaintedPart part = ReadPaintedPart(FileName);
        // Hidden while painting, so that no pixel write asks for a repaint; shown again
        // however the loop ends.
        Image1->setVisible(false);
        const auto showImage = qScopeGuard([this] { Image1->setVisible(true); });
        std::int64_t rows = 0;
        const auto rowDone = [&](std::int64_t done) {
            rows = done;
            SetCaption(QStringLiteral("Read Line:") + QString::number(rows));
        };
        orf::PaintRaster(part.groups, orf::TTableLevels{LevelTable}, Image1->Canvas(), RawWidth,
                         rowDone);
        // The rows of a longer file that the picture does not show are counted all the same.
        while (rows < part.rows) {
            rowDone(rows + 1);
        }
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
