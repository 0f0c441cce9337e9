#include "raw2bmp_main.h"

#include <QScopeGuard>

#include "core/orf_raster.h"
#include "widgets/application.h"
#include "core/streams.h"

Tw_main* w_main = nullptr;

namespace {

const QString StartCaption = QStringLiteral("Varnholt - ORF file converter");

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

    TMemoryStream stream;
    stream.LoadFromFile(FileName);
    stream.SetPosition(orf::HeaderSize);

    {
        // Hidden while painting, so that no pixel write asks for a repaint; shown again
        // however the loop ends.
        Image1->setVisible(false);
        const auto showImage = qScopeGuard([this] { Image1->setVisible(true); });
        orf::PaintRaster(stream, LevelTable, Image1->Canvas(), RawWidth, [this](int rows) {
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
