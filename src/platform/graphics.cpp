#include "platform/graphics.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QSaveFile>

#include <array>
#include <cstring>
#include <new>

namespace {

// BMP header sizes: the file header, then the BITMAPINFOHEADER.
constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;

// Little-endian fields, appended in file order.
template <std::size_t Size>
class HeaderWriter {
public:
    void U16(std::uint32_t value) { Put(value, 2); }
    void U32(std::uint32_t value) { Put(value, 4); }
    void Bytes(const char* text, int count)
    {
        std::memcpy(bytes_.data() + used_, text, std::size_t(count));
        used_ += std::size_t(count);
    }

    const std::array<std::uint8_t, Size>& Done() const
    {
        Q_ASSERT(used_ == Size);
        return bytes_;
    }

private:
    void Put(std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            bytes_[used_++] = std::uint8_t(value >> (8 * i));
        }
    }

    std::array<std::uint8_t, Size> bytes_{};
    std::size_t used_ = 0;
};

void WriteAll(QSaveFile& file, const void* data, std::int64_t count)
{
    if (file.write(static_cast<const char*>(data), count) != count) {
        throw EWriteError();
    }
}

}  // namespace

void TBitmap::Resize(int width, int height)
{
    if (width == width_ && height == height_) {
        return;
    }
    std::unique_ptr<std::uint8_t[]> bits;
    if (width > 0 && height > 0) {
        const std::size_t size = std::size_t(StrideFor(width)) * std::size_t(height);
        try {
            bits = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
        std::memset(bits.get(), 0xFF, size);  // a new bitmap starts white
    }
    bits_ = std::move(bits);
    width_ = width;
    height_ = height;
}

void TBitmap::SaveToFile(const QString& fileName) const
{
    const std::uint32_t imageSize = std::uint32_t(Stride()) * std::uint32_t(height_);

    HeaderWriter<FileHeaderSize> fileHeader;
    fileHeader.Bytes("BM", 2);
    fileHeader.U32(FileHeaderSize + InfoHeaderSize + imageSize);  // file size
    fileHeader.U16(0);                                            // reserved
    fileHeader.U16(0);                                            // reserved
    fileHeader.U32(FileHeaderSize + InfoHeaderSize);              // offset of the pixel array

    HeaderWriter<InfoHeaderSize> infoHeader;
    infoHeader.U32(InfoHeaderSize);
    infoHeader.U32(std::uint32_t(width_));
    infoHeader.U32(std::uint32_t(height_));  // positive: bottom row first, as held
    infoHeader.U16(1);                       // planes
    infoHeader.U16(24);                      // bits per pixel
    infoHeader.U32(0);                       // compression: none
    infoHeader.U32(imageSize);
    infoHeader.U32(0);  // horizontal resolution
    infoHeader.U32(0);  // vertical resolution
    infoHeader.U32(0);  // colours used
    infoHeader.U32(0);  // important colours

    // Written beside the target and renamed over it only once complete, so a failed save
    // leaves any earlier file of that name untouched and no partial file behind.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw EFCreateError(fileName);
    }
    WriteAll(file, fileHeader.Done().data(), FileHeaderSize);
    WriteAll(file, infoHeader.Done().data(), InfoHeaderSize);
    WriteAll(file, bits_.get(), imageSize);
    if (!file.commit()) {
        if (file.error() == QFileDevice::WriteError) {
            throw EWriteError();
        }
        throw EFCreateError(fileName);
    }
}

TBitmap& TPicture::Bitmap()
{
    if (!bitmap_) {
        bitmap_.emplace();
        bitmap_->SetChangeListener(listener_);
    }
    return *bitmap_;
}

void TPicture::SaveToFile(const QString& fileName) const
{
    if (const TBitmap* bitmap = Graphic()) {
        bitmap->SaveToFile(fileName);
    }
}

void TPicture::SetChangeListener(TBitmap::ChangeListener* listener)
{
    listener_ = listener;
    if (bitmap_) {
        bitmap_->SetChangeListener(listener);
    }
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    picture_.SetChangeListener(this);
}

void TImage::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    picture_.SetChangeListener(visible ? this : nullptr);
}

void TImage::paintEvent(QPaintEvent* event)
{
    const TBitmap* bitmap = picture_.Graphic();
    if (bitmap == nullptr) {
        return;
    }
    const QRect rows = event->rect() & QRect(0, 0, bitmap->Width(), bitmap->Height());
    if (rows.isEmpty()) {
        return;
    }
    // The bitmap holds its rows bottom first, so the rows to paint are one block that starts at
    // the lowest of them; read as an image it is upside down, and mirroring copies just that band.
    const QImage upsideDown(bitmap->ScanLine(rows.bottom()), bitmap->Width(), rows.height(),
                            bitmap->Stride(), QImage::Format_BGR888);
    QPainter painter(this);
    painter.drawImage(QPoint(0, rows.top()), upsideDown.mirrored(/*horizontally=*/false,
                                                                 /*vertically=*/true));
}
