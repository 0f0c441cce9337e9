// orf-to-png ORF PNG
//
// The mosaic of a full ORF raster as a PNG file, done as plainly as it can be: the raster read
// a block of rows at a time, each row's levels put in their channel of a blue, green, red row,
// and the rows given to the program's PNG writer top first. The whole process that
// bench/compare_png.sh measures against ImageMagick's `convert NAME.bmp NAME.png`, until the
// converter writes PNG itself.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/orf_format.h"
#include "core/png_file.h"

namespace {

// Reads `count` bytes, or fewer at the end of the file; false on an error.
bool ReadFully(int fd, std::uint8_t* data, std::size_t count, std::size_t& got)
{
    got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, data + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        got += std::size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orf-to-png ORF PNG\n");
        return 2;
    }
    const FileHandle in(::open(argv[1], O_RDONLY | O_CLOEXEC));
    FileHandle out(::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in || !out) {
        std::fprintf(stderr, "orf-to-png: %s\n", std::strerror(errno));
        return 1;
    }
    // One block of rows at a time, as the converter reads the raster.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(orf::BlockBytes));
    std::size_t got = 0;
    if (::lseek(in.Get(), orf::HeaderSize, SEEK_SET) != orf::HeaderSize) {
        std::fprintf(stderr, "orf-to-png: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    try {
        TPngWriter writer(out.Get(), orf::RawWidth, orf::RawHeight);
        std::vector<std::uint8_t> row(std::size_t(orf::RawWidth) * 3);
        for (int top = 0; top < orf::RawHeight; top += orf::BlockRows) {
            const int rows = std::min(orf::BlockRows, orf::RawHeight - top);
            const auto bytes = std::size_t(rows * orf::RowBytes);
            if (!ReadFully(in.Get(), block.data(), bytes, got) || got != bytes) {
                std::fprintf(stderr, "orf-to-png: %s: cannot read a full raster\n", argv[1]);
                return 1;
            }
            for (int y = top; y < top + rows; ++y) {
                const std::uint8_t* sample = block.data() + (y - top) * orf::RowBytes;
                // Red and green sites on even rows, green and blue on odd ones.
                const std::size_t even = std::size_t(2 - y % 2);
                const std::size_t odd = std::size_t(1 - y % 2);
                std::fill(row.begin(), row.end(), 0);
                for (std::size_t x = 0; x < row.size(); x += 6, sample += 4) {
                    row[x + even] = sample[0];
                    row[x + 3 + odd] = sample[2];
                }
                writer.WriteRow(row.data());
            }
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
