#pragma once

// The picture of one ORF file, as a freshly started window paints it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bitmap.h"
#include "core/raster_reader.h"
#include "core/streams.h"

namespace converter {

// One worker's picture and file buffer, kept from file to file so that neither is allocated
// (and its pages faulted in) again for every file.
class PictureMaker {
public:
    // Paints the ORF file that `file` reads, from its start, on a white picture, which keeps
    // white wherever the file does not reach, and returns the picture; Extent() then tells how
    // much of the raster the file held. Open `file` for at most orf::PaintedFileSize bytes: a
    // file of any length then takes the same memory and time. Throws EOutOfMemory, EReadError
    // or EOutOfResources.
    const TBitmap& Paint(TFileReader& file);
    // The same for the ORF file whose name is the bytes `path`, named `shownName` in messages;
    // also throws EFOpenError.
    const TBitmap& Paint(const std::string& path, std::string_view shownName);
    // The same for what standard input gives.
    const TBitmap& PaintStandardInput();

    // What the file last painted held.
    orf::TRasterExtent Extent() const { return extent_; }

private:
    // Makes the pixels [from, to) of the raster order (left to right, top to bottom) white.
    void Whiten(std::int64_t from, std::int64_t to);

    static constexpr std::int64_t AllPixels = orf::TRasterExtent::RawSamples;

    TMemoryStream block_;
    TBitmap bitmap_;
    orf::TRasterExtent extent_;
    // Every pixel from this one on, in raster order, is white; the ones before it may hold what
    // an earlier file painted.
    std::int64_t whiteFrom_ = 0;
};

}  // namespace converter
