/*
 * Resizes the pixel store to stride times height. The old pixels stay in place until the new block
 * is allocated and filled, so a throw leaves the bitmap unchanged.
 */
#include "core/bitmap.h"

#include <cstring>
#include <new>

#include "core/exceptions.h"

void TBitmap::Resize(int width, int height, Fill fill)
{
    if (width == width_ && height == height_) {
        return;
    }
    ByteBlock bits;
    // A zero or negative size keeps no pixels, so Empty() holds: SetWidth(4) with no height yet
    // records width 4 and allocates nothing.
    if (width > 0 && height > 0) {
        const std::size_t size = std::size_t(StrideFor(width)) * std::size_t(height);
        try {
            bits = ByteBlock(size);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
        if (fill == Fill::White) {
            std::memset(bits.Data(), 0xFF, size);
        }
    }
    bits_ = std::move(bits);
    width_ = width;
    height_ = height;
}
