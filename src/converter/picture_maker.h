#pragma once

// The picture of one ORF file, as a freshly started window paints it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bitmap.h"
#include "core/orf_raster.h"
#include "core/streams.h"

namespace converter {

// One worker's picture and file buffer, kept from file to file so that neither is allocated
// (and its pages faulted in) again for every file.
class PictureMaker {
public:
    // Paints the ORF file whose name is the bytes `path` (named `shownName` in messages) on a
    // white picture, which keeps white wherever the file does not reach, and returns the
    // picture. Only what the picture shows is read, at most orf::PaintedFileSize bytes: a file
    // of any length takes the same memory and time. Throws EFOpenError, EOutOfMemory,
    // EReadError or EOutOfResources.
    const TBitmap& Paint(const std::string& path, std::string_view shownName);
    // The same for what standard input gives.
    const TBitmap& PaintStandardInput();

private:
    // Paints what `file` gives, from its header on.
    const TBitmap& PaintFrom(TFileReader& file);
    // Makes the pixels [from, to) of the raster order (left to right, top to bottom) white.
    void Whiten(std::int64_t from, std::int64_t to);

    static constexpr std::int64_t AllPixels = std::int64_t(orf::RawWidth) * orf::RawHeight;

    TMemoryStream stream_;
    TBitmap bitmap_;
    // Every pixel from this one on, in raster order, is white; the ones before it may hold what
    // an earlier file painted.
    std::int64_t whiteFrom_ = 0;
};

}  // namespace converter
