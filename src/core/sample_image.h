#pragma once

// Images of 16-bit samples, the sensor's own values, as PGM, TIFF and FITS files: one channel,
// top row first, every value as it is given (never scaled), so that the readers people use read
// back exactly those values. The header is written first and the rows as they come, so a file
// is written front to back in one pass without the image ever being held whole.
//
// - PGM: "P5\n<width> <height>\n65535\n", then big-endian 16-bit samples, as dcraw -D -4 and
//   LibRaw's unprocessed_raw write them. maxval 65535, not the values' own maximum: readers
//   rescale a file of another maxval, and dcraw -K refuses it.
// - TIFF: baseline, little-endian, one strip, uncompressed, one 16-bit unsigned sample per
//   pixel, BlackIsZero; the tags in ascending order, with MaxSampleValue, an ImageDescription
//   that says what the values are, and Software; no DateTime, so two runs give the same bytes.
// - FITS: a primary HDU of 16-bit integers stored as signed values offset by BZERO = 32768,
//   with the Bayer pattern of a mosaic (BAYERPAT, XBAYROFF, YBAYROFF) or the FILTER of a
//   plane, ROWORDER = 'TOP-DOWN', DATAMIN and DATAMAX, and the creator; header and data each
//   padded to whole 2880-byte blocks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TSampleFormat { Pgm, Tiff, Fits };

// What an image's samples are.
struct TSampleImage {
    int width = 0;
    int height = 0;
    // The greatest value a sample can have (1023 for the sensor's 10 bits): TIFF's
    // MaxSampleValue, FITS's DATAMAX, and in the TIFF's description.
    int maxValue = 0;
    // For a colour mosaic, its pattern from the top-left site, row by row ("RGGB"); empty for one
    // channel of it.
    std::string pattern;
    // For one channel of a mosaic, its name ("R", "G1", "G2", "B"); empty for a mosaic.
    std::string channel;
    // The program that wrote the file, with its version: TIFF's Software, FITS's CREATOR.
    std::string software;
};

// Writes one image to an open descriptor: the header at once, then the rows as WriteRows gets
// them, then, at Finish, zeros for every row not given and the format's padding.
class TSampleImageWriter {
public:
    // Writes the header to `fd`. Throws EWriteError with the system's reason.
    TSampleImageWriter(int fd, TSampleFormat format, const TSampleImage& image);

    // Writes the next rows of the image, top first: `values` holds a whole number of rows of
    // `width` values each, every one at most maxValue, and no more rows than are left. Throws
    // EWriteError.
    void WriteRows(std::span<const std::uint16_t> values);

    // Writes the rows not yet written as zeros, and the format's end. Throws EWriteError.
    void Finish();

    // The size in bytes of the whole file of `image` in `format`.
    static std::int64_t FileSize(TSampleFormat format, const TSampleImage& image);

private:
    int fd_;
    TSampleFormat format_;
    TSampleImage image_;
    int rowsWritten_ = 0;
    // The samples of the rows being written, in the file's byte order; kept between calls.
    std::vector<std::uint8_t> buffer_;
};

// The header of `image` in `format`, every byte of it before the first sample.
std::vector<std::uint8_t> EncodeSampleImageHeader(TSampleFormat format, const TSampleImage& image);
