#include "core/raster_reader.h"

#include <algorithm>

namespace orf {

TRasterExtent ReadRaster(TFileReader& file, TMemoryStream& block, TRasterSink& sink)
{
    constexpr std::int64_t RasterBytes = RowBytes * RawHeight;
    TRasterExtent extent;
    file.Skip(HeaderSize);
    std::int64_t read = 0;  // bytes of the raster read so far, always whole blocks of rows
    while (file.Left() > 0 && read < RasterBytes) {
        file.ReadInto(block, std::min(BlockBytes, RasterBytes - read));
        // A short block is the file's last: its end, or a pipe's.
        const std::int64_t groups = block.Size() / 4;
        if (groups == 0) {
            break;
        }
        TMemoryStream::TReader reader = block.Reader();
        sink.Rows(int(read / RowBytes), reader.Take(4 * groups));
        extent.samples += 2 * groups;
        if (block.Size() < BlockBytes) {
            break;
        }
        read += block.Size();
    }
    return extent;
}

}  // namespace orf
