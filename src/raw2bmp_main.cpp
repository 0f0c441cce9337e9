#include "raw2bmp_main.h"

#include <QScopeGuard>

#include <array>
#include <cstdint>
#include <type_traits>

#include "platform/application.h"
#include "platform/streams.h"

Tw_main* w_main = nullptr;

namespace {

const QString StartCaption = QStringLiteral("Varnholt - ORF file converter");

template <TColor Value>
using Factor = std::integral_constant<TColor, Value>;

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
    // A 10-bit sensor value maps to an 8-bit level: entry k holds k / 4.
    std::array<std::uint8_t, 1024> LevelTable;
    for (int i = 0; i <= 255; ++i) {
        for (int k = 0; k < 4; ++k) {
            LevelTable[4 * i + k] = std::uint8_t(i);
        }
    }
    // The stored sample is two bytes b0 b1, handed over as a little-endian word. The sensor
    // value sits in its top ten bits read big-endian: b0 gives the eight high bits, the two
    // top bits of b1 the two low ones.
    const auto DecodeSample = [&LevelTable](std::uint16_t word) -> std::uint8_t {
        const unsigned lo = word & 0xFFu;
        const unsigned hi = word >> 8;
        return LevelTable[lo * 4 + (hi >> 6)];
    };

    // The raster is fixed; no header field is read.
    int RawWidth = 2256;
    constexpr int RawHeight = 1684;
    constexpr std::int64_t HeaderSize = 0x4000;
    constexpr TColor RedFactor = 1;
    constexpr TColor GreenFactor = 0x100;
    constexpr TColor BlueFactor = 0x10000;

    // The bitmap is created white on the first open; later opens ask for the same format and
    // size, which leaves the earlier picture in place wherever the new file does not reach.
    TBitmap& bitmap = Image1->Picture().Bitmap();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetHeight(RawHeight);
    bitmap.SetWidth(RawWidth);
    Image1->SetHeight(bitmap.Height());
    Image1->SetWidth(bitmap.Width());
    // From here on there is a picture to save, even if the file then fails to open.
    UpdateActions();

    SetCaption(QStringLiteral("Loading File:") + FileName);

    TMemoryStream stream;
    stream.LoadFromFile(FileName);
    stream.SetPosition(HeaderSize);

    int x = 0;
    int y = 0;

    {
        // Hidden while painting, so that no pixel write asks for a repaint; shown again
        // however the loop ends.
        Image1->setVisible(false);
        const auto showImage = qScopeGuard([this] { Image1->setVisible(true); });

        // Whole 4-byte groups only: up to 3 trailing bytes are never read.
        std::int64_t groupsLeft = (stream.Size() - HeaderSize) / 4;
        TCanvas canvas = Image1->Canvas();
        std::uint8_t buffer[4];
        // The groups of one row, left to right, each painted as two pixels in the channels of
        // the row's sites: red and green on even rows, green and blue on odd rows. The factors
        // are compile-time constants, so each kind of row gets its own copy of the loop.
        const auto paintRow = [&](auto leftFactor, auto rightFactor) {
            for (; x < RawWidth && groupsLeft > 0; --groupsLeft) {
                stream.ReadBuffer(buffer, sizeof buffer);
                const auto A = std::uint16_t(buffer[0] | buffer[1] << 8);
                const auto B = std::uint16_t(buffer[2] | buffer[3] << 8);
                canvas.SetPixel(x, y, DecodeSample(A) * leftFactor());
                ++x;
                canvas.SetPixel(x, y, DecodeSample(B) * rightFactor());
                ++x;
            }
        };
        while (groupsLeft > 0) {
            if (y % 2 == 1) {
                paintRow(Factor<GreenFactor>(), Factor<BlueFactor>());
            } else {
                paintRow(Factor<RedFactor>(), Factor<GreenFactor>());
            }
            if (x >= RawWidth) {
                x = 0;
                ++y;
                SetCaption(QStringLiteral("Read Line:") + QString::number(y));
            }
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
