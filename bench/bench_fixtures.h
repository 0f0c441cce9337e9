#pragma once

// The full-size ORF file the benchmarks open, and the same file cut after two rows, written once
// per process into a scratch folder; the plain conversion loop the loader is measured against;
// and a check that a picture holds the mosaic of that file, so that no benchmark can silently
// measure nothing.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/orf_format.h"

namespace bench {

// The raster's geometry is the programs' own; the benchmark file holds every row of it.
using orf::HeaderSize;
using orf::RawHeight;
using orf::RawWidth;
using orf::RowBytes;
inline constexpr std::int64_t OrfFileSize = orf::PaintedFileSize;

// The picture as a bottom-up 24-bit bitmap, and the BMP file that holds it.
inline constexpr int Stride = RawWidth * 3;  // already a multiple of 4
inline constexpr std::int64_t ImageSize = std::int64_t(Stride) * RawHeight;
inline constexpr std::int64_t BmpHeaderSize = 14 + 40;
inline constexpr std::int64_t BmpFileSize = BmpHeaderSize + ImageSize;

// The two bytes of the sample at (x, y): a pattern that changes from pixel to pixel and row to
// row, so that every level and every channel is exercised. The loader's level is the first byte.
inline std::uint8_t SampleByte0(int x, int y)
{
    return std::uint8_t((unsigned(x) * 0x9E37u) ^ (unsigned(y) * 0x85EBu) ^ (unsigned(x) >> 5));
}
inline std::uint8_t SampleByte1(int x, int y)
{
    return std::uint8_t(x + 3 * y);
}

// The byte of a blue, green, red pixel that holds the level at (x, y): red and green on even
// rows, green and blue on odd rows.
inline int ChannelByte(int x, int y)
{
    return 2 - (x % 2) - (y % 2);
}

// A scratch folder holding one full-size ORF file; removed with everything in it at exit.
class Scratch {
public:
    Scratch()
    {
        if (!dir_.isValid()) {
            throw std::runtime_error("cannot create a scratch folder: " +
                                     dir_.errorString().toStdString());
        }
        std::string bytes(std::size_t(OrfFileSize), '\0');
        char* samples = bytes.data() + HeaderSize;
        for (int y = 0; y < RawHeight; ++y) {
            for (int x = 0; x < RawWidth; ++x) {
                char* sample = samples + std::int64_t(y) * RowBytes + 2 * x;
                sample[0] = char(SampleByte0(x, y));
                sample[1] = char(SampleByte1(x, y));
            }
        }
        QFile file(OrfPath());
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
            !file.flush()) {
            throw std::runtime_error("cannot write " + OrfPath().toStdString());
        }
        QFile twoRows(TwoRowOrfPath());
        const qint64 twoRowBytes = HeaderSize + 2 * RowBytes;
        if (!twoRows.open(QIODevice::WriteOnly) ||
            twoRows.write(bytes.data(), twoRowBytes) != twoRowBytes || !twoRows.flush()) {
            throw std::runtime_error("cannot write " + TwoRowOrfPath().toStdString());
        }
    }

    QString OrfPath() const { return Path(QStringLiteral("full.orf")); }
    // The same file cut after its first two rows.
    QString TwoRowOrfPath() const { return Path(QStringLiteral("two-rows.orf")); }
    QString Path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// One scratch folder per process, made when first asked for.
inline const Scratch& SharedScratch()
{
    static const Scratch scratch;
    return scratch;
}

// Reads the whole file at `path`, `size` bytes, into `block`.
inline void ReadFileInto(const QString& path, std::uint8_t* block, std::int64_t size)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    const std::size_t got = std::fread(block, 1, std::size_t(size), file);
    std::fclose(file);
    if (got != std::size_t(size)) {
        throw std::runtime_error("short read from " + path.toStdString());
    }
}

// The least an open needs: the whole file read into a newly allocated block.
inline std::unique_ptr<std::uint8_t[]> ReadWholeFile(const QString& path, std::int64_t size)
{
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(size));
    ReadFileInto(path, block.get(), size);
    return block;
}

// The least the painting needs: every level stored straight into its channel of a bottom-up
// blue, green, red bitmap, the other two channels zeroed. `orf` is a whole full-size file.
inline void PaintMosaic(const std::uint8_t* orf, std::uint8_t* bits)
{
    for (int y = 0; y < RawHeight; ++y) {
        const std::uint8_t* sample = orf + HeaderSize + std::int64_t(y) * RowBytes;
        std::uint8_t* pixel = bits + std::int64_t(RawHeight - 1 - y) * Stride;
        const int even = ChannelByte(0, y);
        const int odd = ChannelByte(1, y);
        for (int x = 0; x < RawWidth; x += 2, sample += 4, pixel += 6) {
            pixel[0] = pixel[1] = pixel[2] = 0;
            pixel[3] = pixel[4] = pixel[5] = 0;
            pixel[even] = sample[0];
            pixel[3 + odd] = sample[2];
        }
    }
}

// The first pixel of a bottom-up bitmap of the full picture that is not the mosaic of the
// benchmark file, formatted for an error message; empty when every pixel is right.
inline std::string FirstMosaicMismatch(const std::uint8_t* bits)
{
    for (int y = 0; y < RawHeight; ++y) {
        const std::uint8_t* row = bits + std::int64_t(RawHeight - 1 - y) * Stride;
        for (int x = 0; x < RawWidth; ++x) {
            std::uint8_t want[3] = {0, 0, 0};
            want[ChannelByte(x, y)] = SampleByte0(x, y);
            if (std::memcmp(row + 3 * x, want, 3) != 0) {
                char text[128];
                std::snprintf(text, sizeof text,
                              "pixel (%d, %d) holds %02X %02X %02X, expected %02X %02X %02X", x, y,
                              row[3 * x], row[3 * x + 1], row[3 * x + 2], want[0], want[1],
                              want[2]);
                return text;
            }
        }
    }
    return {};
}

}  // namespace bench
