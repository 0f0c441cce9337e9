// orf-sample [FILE]
//
// Writes a synthetic ORF file, for raw2bmp and raw2bmp-convert to open without a camera's file,
// into FILE (sample.orf by default):
//
// - a header of zero bytes, which the programs skip;
// - the raster's samples, row by row from the top, each left to right, of two bytes: a 10-bit
//   value v stored as v >> 2 (the 8-bit level that the programs paint) and then (v & 3) << 6
//   (its two low bits in the byte's top two).
//
// The values are a smooth colour scene, a green sky over a red and a blue glow, seen through
// the RGGB colour filter: on even rows red and green sites alternate, red first; on odd rows
// green and blue, green first. Each site holds its own channel of the scene. The scene is
// computed in integers, so that the file has the same bytes on every machine. The header's size
// and the raster's are the programs' own (core/orf_format.h).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/orf_format.h"

namespace {

constexpr int Width = orf::RawWidth;
constexpr int Height = orf::RawHeight;
constexpr int MaxValue = 1023;

// 1023 at (cx, cy), half that at `radius` from it, falling off smoothly.
int Glow(int x, int y, int cx, int cy, int radius)
{
    const std::int64_t dx = x - cx;
    const std::int64_t dy = y - cy;
    const std::int64_t r2 = std::int64_t(radius) * radius;
    return int(MaxValue * r2 / (r2 + dx * dx + dy * dy));
}

// The glows sit where the window shows the picture's top-left corner at first; the slow slopes
// beneath them leave no part of the picture flat.
int Red(int x, int y)
{
    return 40 + Glow(x, y, 200, 320, 220) * 3 / 4 + y * 200 / Height;
}

// Bright at the top, fading to a dark floor by row 260, a little brighter to the left.
int Green(int x, int y)
{
    const std::int64_t t = std::max(0, 260 - y);
    return 40 + int(680 * t * t / (260 * 260)) + (Width - x) * 60 / Width;
}

int Blue(int x, int y)
{
    return 40 + Glow(x, y, 560, 300, 240) * 3 / 4 + x * 200 / Width;
}

// The channel that the sensor site at (x, y) records.
int SiteValue(int x, int y)
{
    const bool evenRow = y % 2 == 0;
    const bool evenColumn = x % 2 == 0;
    if (evenRow) {
        return evenColumn ? Red(x, y) : Green(x, y);
    }
    return evenColumn ? Green(x, y) : Blue(x, y);
}

int Fail(const char* fileName)
{
    std::fprintf(stderr, "orf-sample: %s: %s\n", fileName, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // An option is never taken for a file name ("--help" would be written as one).
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        const bool asked = argc == 2 && std::strcmp(argv[1], "--help") == 0;
        std::fprintf(asked ? stdout : stderr, "usage: orf-sample [FILE]\n");
        return asked ? 0 : 2;
    }
    const char* fileName = argc == 2 ? argv[1] : "sample.orf";
    std::FILE* file = std::fopen(fileName, "wb");
    if (file == nullptr) {
        return Fail(fileName);
    }

    bool written = true;
    const std::vector<std::uint8_t> header(std::size_t(orf::HeaderSize), 0);
    written = written && std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(orf::RowBytes));
    for (int y = 0; y < Height && written; ++y) {
        for (int x = 0; x < Width; ++x) {
            const int value = std::min(SiteValue(x, y), MaxValue);
            row[std::size_t(2 * x)] = std::uint8_t(value >> 2);
            row[std::size_t(2 * x + 1)] = std::uint8_t((value & 3) << 6);
        }
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    // A full disk may show only when the last buffer is written, at the close.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return Fail(fileName);
    }
    return 0;
}
