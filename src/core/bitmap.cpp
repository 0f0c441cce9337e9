#include "core/bitmap.h"

#include <QFile>

#include <cstring>
#include <new>

#include "core/bmp_file.h"

namespace {

// BMP header sizes: the file header, then the BITMAPINFOHEADER.
constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;
static_assert(FileHeaderSize + InfoHeaderSize == TBitmap::BmpHeadersSize);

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

}  // namespace

void TBitmap::Resize(int width, int height, Fill fill)
{
    if (width == width_ && height == height_) {
        return;
    }
    ByteBlock bits;
    if (width > 0 && height > 0) {
        const std::size_t size = std::size_t(StrideFor(width)) * std::size_t(height);
        try {
            bits = ByteBlock(size);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
        if (fill == Fill::White) {
            std::memset(bits.Data(), 0xFF, size);
        }
    }
    bits_ = std::move(bits);
    width_ = width;
    height_ = height;
}

TBitmap::BmpHeaders TBitmap::EncodeBmpHeaders() const
{
    const auto imageSize = std::uint32_t(ImageSize());

    HeaderWriter<BmpHeadersSize> headers;
    // The file header.
    headers.Bytes("BM", 2);
    headers.U32(FileHeaderSize + InfoHeaderSize + imageSize);  // file size
    headers.U16(0);                                            // reserved
    headers.U16(0);                                            // reserved
    headers.U32(FileHeaderSize + InfoHeaderSize);              // offset of the pixel array
    // The info header.
    headers.U32(InfoHeaderSize);
    headers.U32(std::uint32_t(width_));
    headers.U32(std::uint32_t(height_));  // positive: bottom row first, as held
    headers.U16(1);                       // planes
    headers.U16(24);                      // bits per pixel
    headers.U32(0);                       // compression: none
    headers.U32(imageSize);
    headers.U32(0);  // horizontal resolution
    headers.U32(0);  // vertical resolution
    headers.U32(0);  // colours used
    headers.U32(0);  // important colours
    return headers.Done();
}

void TBitmap::SaveToFile(const QString& fileName) const
{
    // The window's Save: the data reach the disk before they replace an earlier file.
    SaveBmpFile(*this, QFile::encodeName(fileName), fileName, SyncToDisk::Yes);
}
