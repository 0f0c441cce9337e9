#include "core/byte_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;

}  // namespace

ByteBlock::ByteBlock(std::size_t size) : size_(size)
{
    void* data = nullptr;
    if (size >= HugePage) {
        const std::size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
        data = std::aligned_alloc(HugePage, rounded);
        if (data != nullptr) {
            // Only advice: without huge pages the block works all the same.
            ::madvise(data, rounded, MADV_HUGEPAGE);
        }
    } else {
        data = std::malloc(size == 0 ? 1 : size);
    }
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    data_.reset(static_cast<std::uint8_t*>(data));
}

void ByteBlock::Free::operator()(std::uint8_t* data) const
{
    std::free(data);
}
