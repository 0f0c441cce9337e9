// The floor for raw2bmp-convert: the same job done as plainly as it can be, in one thread and
// without Qt, so that bench/compare_with_libraw.sh can say how far the converter is from the least
// its work needs. Each input's header and raster (at most the bytes that a picture can show, by the
// geometry of core/orf_format.h) are read, the mosaic painted on white, and the BMP written to a
// temporary file beside the target, which is then renamed over it; nothing is synced to disk.
//
//   convert-floor DIR FILE...   writes DIR/NAME.bmp for every FILE named NAME.orf
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/orf_format.h"

namespace {

constexpr int Width = orf::RawWidth, Height = orf::RawHeight, Stride = Width * 3;
constexpr long HeaderSize = orf::HeaderSize, RowBytes = orf::RowBytes;
constexpr long MostRead = orf::PaintedFileSize, ImageSize = long(Stride) * Height;

void Put(std::uint8_t* at, long value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        at[i] = std::uint8_t(value >> 8 * i);
    }
}

// A block in 2 MiB pages where the kernel grants them, as the converter's: on a virtual machine
// the faults of 4,700 fresh 4 KiB pages cost three times the rest of the job.
std::uint8_t* HugePages(long size)
{
    constexpr long Huge = 2L << 20;
    void* block = std::aligned_alloc(Huge, std::size_t((size + Huge - 1) / Huge * Huge));
    if (block != nullptr) {
        madvise(block, std::size_t((size + Huge - 1) / Huge * Huge), MADV_HUGEPAGE);
    }
    return static_cast<std::uint8_t*>(block);
}

// Reads or writes `count` bytes at `data`, as far as the file goes; false when the system fails.
template <class Transfer, class Bytes>
bool Whole(Transfer transfer, int fd, Bytes* data, long count, long& done)
{
    for (done = 0; done < count;) {
        const ssize_t n = transfer(fd, data + done, std::size_t(count - done));
        if (n <= 0) {
            return n == 0;
        }
        done += n;
    }
    return true;
}

bool Convert(const char* input, const std::string& output, std::uint8_t* orf, std::uint8_t* bmp)
{
    long got = 0;
    const int in = open(input, O_RDONLY | O_CLOEXEC);
    if (in < 0 || !Whole(read, in, orf, MostRead, got) || close(in) != 0) {
        return false;
    }
    std::memset(bmp, 0, 54);
    bmp[0] = 'B', bmp[1] = 'M', Put(bmp + 2, 54 + ImageSize, 4), Put(bmp + 10, 54, 4);
    Put(bmp + 14, 40, 4), Put(bmp + 18, Width, 4), Put(bmp + 22, Height, 4);
    Put(bmp + 26, 1, 2), Put(bmp + 28, 24, 2), Put(bmp + 34, ImageSize, 4);
    const long pixels = got < HeaderSize ? 0 : (got - HeaderSize) / 4 * 2;
    for (int y = 0; y < Height; ++y) {  // red, green on even rows; green, blue on odd ones
        const std::uint8_t* sample = orf + HeaderSize + RowBytes * y;
        std::uint8_t* pixel = bmp + 54 + long(Height - 1 - y) * Stride;
        const long reached = std::clamp(pixels - long(Width) * y, 0L, long(Width));
        for (long x = 0; x < reached; x += 2, sample += 4, pixel += 6) {
            std::memset(pixel, 0, 6);
            pixel[2 - y % 2] = sample[0];
            pixel[4 - y % 2] = sample[2];
        }
        std::memset(pixel, 0xFF, std::size_t(3 * (Width - reached)));
    }
    long put = 0;
    const std::string temporary = output + ".tmp";
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return out >= 0 && Whole(write, out, bmp, 54 + ImageSize, put) && close(out) == 0 &&
           put == 54 + ImageSize && rename(temporary.c_str(), output.c_str()) == 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: convert-floor DIR FILE...\n");
        return 2;
    }
    std::uint8_t* orf = HugePages(MostRead);
    std::uint8_t* bmp = HugePages(54 + ImageSize);
    int failed = orf == nullptr || bmp == nullptr;
    for (int i = 2; i < argc && !failed; ++i) {
        const char* slash = std::strrchr(argv[i], '/');
        std::string name = slash != nullptr ? slash + 1 : argv[i];
        name = name.substr(0, name.rfind('.'));
        if (!Convert(argv[i], std::string(argv[1]) + '/' + name + ".bmp", orf, bmp)) {
            std::fprintf(stderr, "convert-floor: %s: %s\n", argv[i], std::strerror(errno));
            failed = 1;
        }
    }
    std::free(orf);
    std::free(bmp);
    return failed;
}
