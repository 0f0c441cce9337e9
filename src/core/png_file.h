#pragma once

// A 24-bit picture as a PNG file: 8-bit RGB, no interlace, no time or text chunk, so that two
// runs give the same bytes, compressed by zlib. Written front to back as the rows come, top row
// first, without the picture ever being held whole.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// How the rows are compressed: one PNG filter for every row, zlib's level, and the match
// search of levels 4 to 9 tuned (deflateTune), or the level's own.
//
// The defaults are what the program writes, chosen by measurement on two full-size mosaics, of
// a smooth scene and of random samples (bench/png_file_bench.cpp, and bench/compare_formats.sh
// against ImageMagick). Whatever its pixels, a mosaic has one non-zero channel a pixel, which
// no filter predicts from the pixel before or the row above: unfiltered rows compress best,
// their pattern repeating six bytes back. Level 6's lazy search makes the smooth mosaic about
// as small as ImageMagick's, but its chains of 128 earlier matches take ten times level 1's
// time on random samples, whose short strings of zeros match everywhere and never for long.
// Chains of 32, a quarter of that once a match of 4 bytes is found, keep most of the gain (7%
// larger than level 6 on the smooth mosaic) at a quarter of the time on random samples.
enum class TPngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
struct TPngSearch {
    int goodLength;
    int maxLazy;
    int niceLength;
    int maxChain;
};
struct TPngCompression {
    TPngFilter filter = TPngFilter::None;
    int level = 6;
    std::optional<TPngSearch> search = TPngSearch{4, 258, 258, 32};
};

class TPngWriter {
public:
    // Writes the signature and the IHDR chunk of a `width` × `height` picture to `fd`, both
    // sizes positive. Throws EWriteError with the system's reason, EOutOfMemory when zlib
    // cannot start.
    TPngWriter(int fd, int width, int height, TPngCompression compression = {});
    ~TPngWriter();
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;

    // Takes the next row of the picture, top first: `width` pixels of three bytes each in the
    // order blue, green, red, as a TBitmap holds its rows. The compressed data goes out in
    // IDAT chunks of IdatChunkSize bytes as it fills them. Throws EWriteError.
    void WriteRow(const std::uint8_t* bgr);

    // Gives every row not yet given as black, ends the compressed data and writes the last
    // IDAT chunk and the IEND chunk. Throws EWriteError.
    void Finish();

    // The data of every IDAT chunk but the last.
    static constexpr std::size_t IdatChunkSize = 256 * 1024;

private:
    struct Deflater;

    // Compresses the filtered row held, writing every IDAT chunk it fills; with `finish`, to
    // the end of the stream, the last chunk included.
    void Deflate(bool finish);
    void WriteIdat();

    int fd_;
    int height_;
    TPngFilter filter_;
    int rowsWritten_ = 0;
    // zlib's stream, the filtered row and the chunk being filled, kept out of this header.
    std::unique_ptr<Deflater> deflater_;
};
