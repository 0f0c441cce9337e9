// write-sample-images DIR
//
// Writes, into DIR, images of every format of core/sample_image.h, core/png_file.h and
// core/bmp_file.h from patterns that the scripts beside this file compute again on their own, for
// the readers of those formats to read back. On standard output, one line for each file:
//
//   NAME FORMAT WIDTH HEIGHT ROWS_GIVEN MAX_VALUE PATTERN CHANNEL SEED
//
// with "-" for an empty PATTERN or CHANNEL. ROWS_GIVEN rows are given to the writer, the
// rest left for its Finish to fill with zeros. The values, for the sample images:
//
//   value(x, y) = ((y * WIDTH + x) * 37 + SEED) % (MAX_VALUE + 1)
//
// with SEED the picture's index in the list, so that any MAX_VALUE + 1 pixels in a row hold every
// value (37 is odd, and MAX_VALUE + 1 a power of two); for the PNG and BMP pictures, red, green
// and blue of (x, y) are (x * y + SEED) % 256, (x + 5 * y) % 256 and (3 * x + y + SEED) % 256.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/bmp_file.h"
#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/png_file.h"
#include "core/sample_image.h"

namespace {

struct Case {
    const char* name;
    int width;
    int height;
    int rowsGiven;
    const char* pattern;
    const char* channel;
};

// The full mosaic and a plane of it, pictures of odd sizes, and ones whose last rows are
// never given.
constexpr Case Cases[] = {
    {"mosaic", 2256, 1684, 1684, "RGGB", ""},
    {"plane", 1128, 842, 842, "", "G1"},
    {"odd", 33, 35, 35, "", "B"},
    {"tiny", 5, 3, 3, "RGGB", ""},
    {"partial", 7, 6, 2, "", "R"},
};
// BMP pictures whose rows end in every length of padding, 3, 2, 1 and none, saved whole.
constexpr Case BmpCases[] = {
    {"bmp1", 1, 3, 3, "", ""},
    {"bmp2", 2, 3, 3, "", ""},
    {"bmp3", 3, 3, 3, "", ""},
    {"bmp4", 4, 3, 3, "", ""},
};
constexpr int MaxValue = 1023;
// Rows given in each call, as a caller hands over blocks of rows.
constexpr int RowsPerBlock = 16;

struct Format {
    TSampleFormat format;
    const char* name;
};
constexpr Format Formats[] = {
    {TSampleFormat::Pgm, "pgm"}, {TSampleFormat::Tiff, "tiff"}, {TSampleFormat::Fits, "fits"}};

FileHandle Create(const std::string& path)
{
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    return file;
}

void WriteSampleImage(const std::string& folder, const Case& c, int seed, const Format& format)
{
    const TSampleImage image{c.width,   c.height,  MaxValue,
                             c.pattern, c.channel, "write-sample-images 1"};
    const std::string path = folder + "/" + c.name + "." + format.name;
    FileHandle file = Create(path);
    TSampleImageWriter writer(file.Get(), format.format, image);
    std::vector<std::uint16_t> block;
    for (int top = 0; top < c.rowsGiven; top += RowsPerBlock) {
        const int rows = std::min(RowsPerBlock, c.rowsGiven - top);
        block.clear();
        for (int y = top; y < top + rows; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const std::int64_t index = std::int64_t(y) * c.width + x;
                block.push_back(std::uint16_t((index * 37 + seed) % (MaxValue + 1)));
            }
        }
        writer.WriteRows(block);
    }
    writer.Finish();
    if (!file.Close()) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
}

void WritePng(const std::string& folder, const Case& c, int seed)
{
    const std::string path = folder + "/" + c.name + ".png";
    FileHandle file = Create(path);
    TPngWriter writer(file.Get(), c.width, c.height);
    std::vector<std::uint8_t> row(std::size_t(c.width) * 3);
    for (int y = 0; y < c.rowsGiven; ++y) {
        for (int x = 0; x < c.width; ++x) {
            row[std::size_t(x) * 3] = std::uint8_t(3 * x + y + seed);
            row[std::size_t(x) * 3 + 1] = std::uint8_t(x + 5 * y);
            row[std::size_t(x) * 3 + 2] = std::uint8_t(x * y + seed);
        }
        writer.WriteRow(row.data());
    }
    writer.Finish();
    if (!file.Close()) {
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
}

void WriteBmp(const std::string& folder, const Case& c, int seed)
{
    TBitmap bitmap;
    bitmap.SetHeight(c.height);
    bitmap.SetWidth(c.width);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const TColor red = std::uint8_t(x * y + seed);
            const TColor green = std::uint8_t(x + 5 * y);
            const TColor blue = std::uint8_t(3 * x + y + seed);
            bitmap.Canvas().SetPixel(x, y, red | green << 8 | blue << 16);
        }
    }
    const std::string path = folder + "/" + c.name + ".bmp";
    SaveBmpFile(bitmap, path, path, SyncToDisk::No);
}

const char* OrDash(const char* text)
{
    return *text != '\0' ? text : "-";
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write-sample-images DIR\n");
        return 2;
    }
    try {
        int seed = 0;
        for (const Case& c : Cases) {
            for (const Format& format : Formats) {
                WriteSampleImage(argv[1], c, seed, format);
                std::printf("%s.%s %s %d %d %d %d %s %s %d\n", c.name, format.name, format.name,
                            c.width, c.height, c.rowsGiven, MaxValue, OrDash(c.pattern),
                            OrDash(c.channel), seed);
            }
            WritePng(argv[1], c, seed);
            std::printf("%s.png png %d %d %d 255 - - %d\n", c.name, c.width, c.height, c.rowsGiven,
                        seed);
            ++seed;
        }
        for (const Case& c : BmpCases) {
            WriteBmp(argv[1], c, seed);
            std::printf("%s.bmp bmp %d %d %d 255 - - %d\n", c.name, c.width, c.height, c.height,
                        seed);
            ++seed;
        }
    } catch (const Exception& error) {
        std::fprintf(stderr, "write-sample-images: %s: %s\n", error.what(),
                     error.SystemReason().c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write-sample-images: %s\n", error.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
