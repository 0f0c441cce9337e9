#include "converter/picture_maker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/raster_sinks.h"

namespace converter {

const TBitmap& PictureMaker::Paint(const std::string& path, std::string_view shownName)
{
    TFileReader file(path, shownName, /*most=*/orf::PaintedFileSize);
    return Paint(file);
}

const TBitmap& PictureMaker::PaintStandardInput()
{
    TFileReader file = TFileReader::StandardInput(/*most=*/orf::PaintedFileSize);
    return Paint(file);
}

const TBitmap& PictureMaker::Paint(TFileReader& file)
{
    if (bitmap_.Empty()) {
        // Not whitened here: the pixels the file does not reach are whitened below.
        bitmap_.SetSizeUnfilled(orf::RawWidth, orf::RawHeight);
        whiteFrom_ = AllPixels;
    }
    // Until this file is painted, nothing is known to be white: a read that fails part way
    // leaves this file's pixels behind, which the next file must whiten.
    const std::int64_t dirtyUpTo = std::exchange(whiteFrom_, AllPixels);
    extent_ = {};
    orf::TMosaicPainter painter(bitmap_.Canvas());
    extent_ = orf::ReadRaster(file, block_, painter);

    // Every pixel painted gets all three of its bytes, so only the pixels that this file does
    // not reach and that are not white yet need whitening.
    Whiten(extent_.samples, dirtyUpTo);
    whiteFrom_ = extent_.samples;
    return bitmap_;
}

void PictureMaker::Whiten(std::int64_t from, std::int64_t to)
{
    while (from < to) {
        const int y = int(from / orf::RawWidth);
        const int x = int(from % orf::RawWidth);
        const int count = int(std::min<std::int64_t>(orf::RawWidth - x, to - from));
        std::memset(bitmap_.ScanLine(y) + 3 * x, 0xFF, std::size_t(3 * count));
        from += count;
    }
}

}  // namespace converter
