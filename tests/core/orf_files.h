#pragma once

// ORF files built in the tests, and the BMP file each must give, worked out here from the file
// format alone (not from the code under test). Plain C++, for every test binary.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orf_files {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int RawWidth = 2256;
inline constexpr int RawHeight = 1684;
inline constexpr int HeaderSize = 16384;
inline constexpr int RowBytes = RawWidth * 2;
inline constexpr std::int64_t FullRasterBytes = std::int64_t(RowBytes) * RawHeight;
// The length of a file that holds the whole raster; the converter reports a shorter one.
inline constexpr std::int64_t WholeFileBytes = HeaderSize + FullRasterBytes;

// A body in which every sample is `b0 b1`, `bytes` long (cut off mid-sample if odd).
inline Bytes UniformBody(std::int64_t bytes, std::uint8_t b0, std::uint8_t b1)
{
    Bytes body(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = i % 2 == 0 ? b0 : b1;
    }
    return body;
}

// A body whose every sample's first byte varies from pixel to pixel and row to row.
inline Bytes VariedBody(std::int64_t bytes)
{
    Bytes body(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = std::uint8_t(i % 2 == 0 ? i * 7 / 2 + i / 9000 : i);
    }
    return body;
}

// A whole ORF file: a zero header, then `body`.
inline Bytes OrfFile(const Bytes& body)
{
    Bytes file(HeaderSize + body.size(), 0);
    std::copy(body.begin(), body.end(), file.begin() + HeaderSize);
    return file;
}

// OrfFile(body) made whole with zero samples (black pixels) where `body` ends before the raster.
inline Bytes WholeOrfFile(const Bytes& body)
{
    Bytes file(std::max(HeaderSize + body.size(), std::size_t(WholeFileBytes)), 0);
    std::copy(body.begin(), body.end(), file.begin() + HeaderSize);
    return file;
}

// The headers of every saved picture: "BM", the file size 11,397,366, the pixel array at 54;
// a 40-byte info header of 2256 x 1684, 1 plane, 24 bits, no compression, 11,397,312 bytes of
// pixels, and zero resolution and colour counts.
inline const Bytes ExpectedHeaders = {
    0x42, 0x4D, 0xF6, 0xE8, 0xAD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,
    0x28, 0x00, 0x00, 0x00, 0xD0, 0x08, 0x00, 0x00, 0x94, 0x06, 0x00, 0x00, 0x01, 0x00,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xE8, 0xAD, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The BMP file of `orf` (a whole ORF file) painted on a white picture: sample i of the raster is
// pixel (i % 2256, i / 2256), its first byte the level, in byte 2 - x % 2 - y % 2 of the pixel's
// blue, green, red (red and green on even rows, green and blue on odd ones); the rows stored
// bottom first.
inline Bytes ExpectedBmp(const Bytes& orf)
{
    constexpr std::int64_t Stride = RawWidth * 3;
    Bytes bmp = ExpectedHeaders;
    bmp.resize(ExpectedHeaders.size() + std::size_t(Stride * RawHeight), 0xFF);
    const std::int64_t samples =
        orf.size() < std::size_t(HeaderSize) ? 0 : std::int64_t(orf.size() - HeaderSize) / 4 * 2;
    for (std::int64_t i = 0; i < std::min(samples, std::int64_t(RawWidth) * RawHeight); ++i) {
        const int x = int(i % RawWidth);
        const int y = int(i / RawWidth);
        std::uint8_t* pixel =
            bmp.data() + ExpectedHeaders.size() + (RawHeight - 1 - y) * Stride + 3 * x;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[2 - x % 2 - y % 2] = orf[std::size_t(HeaderSize + 2 * i)];
    }
    return bmp;
}

// "offset 54: got 42, expected 4D" for the first difference of `got` from `want` at `offset`,
// or empty.
inline std::string FirstDifference(const Bytes& got, const Bytes& want, std::size_t offset = 0)
{
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (offset + i >= got.size() || got[offset + i] != want[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "offset %zu: got %02X, expected %02X", offset + i,
                          offset + i < got.size() ? got[offset + i] : 0, want[i]);
            return text;
        }
    }
    return {};
}

}  // namespace orf_files
