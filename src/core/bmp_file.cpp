/*
 * Writes a bitmap as a BMP file. The file and info headers are built as little-endian fields in
 * one fixed-size array, then written, followed by the bitmap's rows exactly as held. HeaderWriter
 * appends fields in file order, and Done asserts that they fill the array exactly. SaveBmpFile
 * writes through an OutputFile and commits it once every write is done.
 */
#include "core/bmp_file.h"

#include <cassert>
#include <cstring>

#include "core/file_handle.h"

namespace {

// Little-endian fields, appended in file order.
class HeaderWriter {
public:
    void U16(std::uint32_t value) { Put(value, 2); }
    void U32(std::uint32_t value) { Put(value, 4); }
    void Bytes(const char* text, std::size_t count)
    {
        std::memcpy(bytes_.data() + used_, text, count);
        used_ += count;
    }

    const BmpHeaders& Done() const
    {
        assert(used_ == bytes_.size());
        return bytes_;
    }

private:
    void Put(std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            // Low byte first: U32(0x01020304) stores the bytes 04 03 02 01.
            bytes_[used_++] = std::uint8_t(value >> (8 * i));
        }
    }

    BmpHeaders bytes_{};
    std::size_t used_ = 0;
};

}  // namespace

BmpHeaders EncodeBmpHeaders(const TBitmap& bitmap)
{
    return EncodeBmpHeaders(bitmap.Width(), bitmap.Height());
}

BmpHeaders EncodeBmpHeaders(const int width, const int height)
{
    // Each row is padded to a multiple of 4 bytes: width 5 gives a stride of (15 + 3) / 4 * 4 =
    // 16, so a 5×2 image takes 32 bytes. The product is formed in 64 bits and then narrowed to the
    // 32-bit header field.
    const auto imageSize = std::uint32_t(std::int64_t(TBitmap::StrideFor(width)) * height);

    HeaderWriter headers;
    // The file header.
    headers.Bytes("BM", 2);
    headers.U32(BmpHeadersSize + imageSize);  // file size
    headers.U16(0);                           // reserved
    headers.U16(0);                           // reserved
    headers.U32(BmpHeadersSize);              // offset of the pixel array
    // The info header.
    headers.U32(BmpInfoHeaderSize);
    headers.U32(std::uint32_t(width));
    headers.U32(std::uint32_t(height));  // positive: bottom row first, as held
    headers.U16(1);                      // planes
    headers.U16(24);                     // bits per pixel
    headers.U32(0);                      // compression: none
    headers.U32(imageSize);
    headers.U32(0);  // horizontal resolution
    headers.U32(0);  // vertical resolution
    headers.U32(0);  // colours used
    headers.U32(0);  // important colours
    return headers.Done();
}

void WriteBmp(const TBitmap& bitmap, int fd)
{
    const BmpHeaders headers = EncodeBmpHeaders(bitmap);
    WriteAll(fd, headers.data(), BmpFileHeaderSize);
    WriteAll(fd, headers.data() + BmpFileHeaderSize, BmpInfoHeaderSize);
    // The pixel array needs no conversion. TBitmap already holds its rows bottom first in padded
    // strides, as the file stores them, so ImageSize() bytes go out unchanged.
    WriteAll(fd, bitmap.Bits(), bitmap.ImageSize());
}

void WriteBmp(const TBitmap& bitmap, OutputFile& file)
{
    WriteBmp(bitmap, file.Descriptor());
}

void SaveBmpFile(const TBitmap& bitmap, const std::string& path, std::string_view shownName,
                 SyncToDisk sync)
{
    OutputFile file(ResolveOutput(path), shownName, sync);
    WriteBmp(bitmap, file);
    file.Commit();
}
