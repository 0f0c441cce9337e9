#pragma once

// The one pass over an ORF file that every output and every count is made from: the file's
// raster read a block of whole rows at a time, each block handed to a sink while it is still in
// the processor's cache. Only the part of the file that a picture shows is ever read, so a file
// of any length takes the same time and memory.

#include <cstdint>
#include <span>

#include "core/orf_format.h"
#include "core/streams.h"

namespace orf {

// Takes the raster of one file, block by block, top to bottom.
class TRasterSink {
public:
    // `groups` holds the 4-byte groups of the rows from `firstRow` on, in raster order: whole
    // rows, but in the file's last block, which may end inside a row (on a whole group). Every
    // block but the last holds BlockRows rows, so `firstRow` is a multiple of BlockRows, and
    // even: its parity is the parity of the block's own row 0. The bytes are valid for the call
    // only.
    virtual void Rows(int firstRow, std::span<const std::uint8_t> groups) = 0;

protected:
    ~TRasterSink() = default;
};

// How much of the raster a file held.
struct TRasterExtent {
    // The samples of whole groups read, in raster order: at most RawSamples.
    std::int64_t samples = 0;

    static constexpr std::int64_t RawSamples = std::int64_t(RawWidth) * RawHeight;
    // The rows of the raster that the file holds whole.
    int WholeRows() const { return int(samples / RawWidth); }
    // True when the file holds every sample of the raster.
    bool Complete() const { return samples == RawSamples; }
};

// Reads the raster of the ORF file that `file` reads from its start (its header is skipped),
// up to the end of the file or of the raster, whichever comes first, and hands it to `sink` a
// block at a time; up to 3 bytes after the last whole group are never handed over. `block`
// holds a block at a time, and may be kept from file to file so that it is not allocated
// again. Open `file` for at most PaintedFileSize bytes: the rest is never read. Throws what
// the reader or the sink throws: EOutOfMemory, EReadError.
TRasterExtent ReadRaster(TFileReader& file, TMemoryStream& block, TRasterSink& sink);

}  // namespace orf
