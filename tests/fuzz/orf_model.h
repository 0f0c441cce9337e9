#pragma once

// The picture and the level counts of an ORF file, worked out sample by sample with nothing
// shared with the code under test but this description, for the fuzz targets to compare with:
// after a 16384-byte header, sample i (two bytes) is pixel (i % 2256, i / 2256) of a 2256 × 1684
// picture, for every whole 4-byte group of samples the file holds within the raster. The first
// byte of the sample is the pixel's level in its own channel: red, green on even rows; green,
// blue on odd rows, which is byte 2 - x % 2 - y % 2 of the pixel's blue, green, red. A pixel the
// file does not reach is white. The BMP holds the rows bottom first.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace fuzz::model {

inline constexpr int Width = 2256;
inline constexpr int Height = 1684;
inline constexpr std::int64_t Header = 16384;
inline constexpr std::int64_t Pixels = std::int64_t(Width) * Height;
// A file of this many bytes reaches every pixel.
inline constexpr std::int64_t FullFile = Header + 2 * Pixels;
inline constexpr std::int64_t Stride = 3 * Width;  // a multiple of 4: no padding
inline constexpr std::int64_t BmpHeaders = 54;
inline constexpr std::int64_t BmpSize = BmpHeaders + Stride * Height;

// The samples of a file of `size` bytes that are painted: two for each whole group, as far as
// the raster goes.
inline std::int64_t PaintedSamples(std::int64_t size)
{
    if (size < Header) {
        return 0;
    }
    const std::int64_t samples = (size - Header) / 4 * 2;
    return samples < Pixels ? samples : Pixels;
}

// The byte of the pixel at column x that holds its level: 0 blue, 1 green, 2 red.
inline int LevelByte(int x, int y)
{
    return 2 - x % 2 - y % 2;
}

// Row y (from the top) of the picture of `file`, blue, green, red per pixel.
inline void Row(std::span<const std::uint8_t> file, int y, std::uint8_t* row)
{
    const std::int64_t samples = PaintedSamples(std::int64_t(file.size()));
    for (int x = 0; x < Width; ++x) {
        const std::int64_t i = std::int64_t(y) * Width + x;
        std::uint8_t* pixel = row + 3 * x;
        if (i < samples) {
            pixel[0] = pixel[1] = pixel[2] = 0;
            pixel[LevelByte(x, y)] = file[std::size_t(Header + 2 * i)];
        } else {
            pixel[0] = pixel[1] = pixel[2] = 0xFF;
        }
    }
}

// The rows from the top that the file reaches at all; the ones below are white.
inline int ReachedRows(std::int64_t size)
{
    const std::int64_t samples = PaintedSamples(size);
    return int((samples + Width - 1) / Width);
}

// The BMP file of the picture of `file`, every byte.
inline std::vector<std::uint8_t> Bmp(std::span<const std::uint8_t> file)
{
    std::vector<std::uint8_t> bmp(BmpSize);
    std::uint8_t* field = bmp.data();
    const auto put = [&field](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            *field++ = std::uint8_t(value >> 8 * i);
        }
    };
    put('B' | 'M' << 8, 2);
    put(std::uint32_t(BmpSize), 4);
    put(0, 4);  // two reserved fields
    put(std::uint32_t(BmpHeaders), 4);
    put(40, 4);  // the info header's size
    put(Width, 4);
    put(Height, 4);  // positive: bottom row first
    put(1, 2);       // planes
    put(24, 2);      // bits per pixel
    put(0, 4);       // no compression
    put(std::uint32_t(Stride * Height), 4);
    for (int i = 0; i < 4; ++i) {
        put(0, 4);  // resolutions and colour counts
    }
    for (int y = 0; y < Height; ++y) {
        Row(file, y, bmp.data() + BmpHeaders + (Height - 1 - y) * Stride);
    }
    return bmp;
}

// How many painted samples of each channel (R, G1, G2, B: even row even column, even row odd
// column, odd row even column, odd row odd column) have each level.
using Histograms = std::array<std::array<std::uint64_t, 256>, 4>;

inline Histograms Counts(std::span<const std::uint8_t> file)
{
    Histograms counts{};
    const std::int64_t samples = PaintedSamples(std::int64_t(file.size()));
    for (std::int64_t i = 0; i < samples; ++i) {
        const std::int64_t x = i % Width;
        const std::int64_t y = i / Width;
        ++counts[std::size_t(2 * (y % 2) + x % 2)][file[std::size_t(Header + 2 * i)]];
    }
    return counts;
}

}  // namespace fuzz::model
