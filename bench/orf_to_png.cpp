// orf-to-png ORF PNG
//
// The mosaic of a full ORF raster as a PNG file, done as plainly as it can be: the file read
// whole, each row's levels put in their channel of a blue, green, red row, and the rows given to
// the program's PNG writer top first. The whole process that bench/compare_png.sh measures
// against ImageMagick's `convert NAME.bmp NAME.png`, until the converter writes PNG itself.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/orf_format.h"
#include "core/png_file.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orf-to-png ORF PNG\n");
        return 2;
    }
    std::vector<std::uint8_t> raster(static_cast<std::size_t>(orf::PaintedFileSize));
    const FileHandle in(::open(argv[1], O_RDONLY | O_CLOEXEC));
    std::size_t got = 0;
    while (in && got < raster.size()) {
        const ssize_t n = ::read(in.Get(), raster.data() + got, raster.size() - got);
        if (n <= 0) {
            break;
        }
        got += std::size_t(n);
    }
    if (got != raster.size()) {
        std::fprintf(stderr, "orf-to-png: %s: cannot read a full raster\n", argv[1]);
        return 1;
    }
    FileHandle out(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
        std::fprintf(stderr, "orf-to-png: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    try {
        TPngWriter writer(out.Get(), orf::RawWidth, orf::RawHeight);
        std::vector<std::uint8_t> row(std::size_t(orf::RawWidth) * 3);
        for (int y = 0; y < orf::RawHeight; ++y) {
            const std::uint8_t* sample = raster.data() + orf::HeaderSize + y * orf::RowBytes;
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < orf::RawWidth; ++x) {
                // Red and green sites on even rows, green and blue on odd ones.
                row[std::size_t(x) * 3 + std::size_t(2 - x % 2 - y % 2)] = sample[2 * x];
            }
            writer.WriteRow(row.data());
        }
        writer.Finish();
    } catch (const Exception& error) {
        std::fprintf(stderr, "orf-to-png: %s: %s\n", error.what(), error.SystemReason().c_str());
        return 1;
    }
    if (!out.Close()) {
        std::fprintf(stderr, "orf-to-png: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
