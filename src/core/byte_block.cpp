#include "core/byte_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HugePage = std::size_t(2) << 20;

constexpr std::size_t RoundUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

// A mapping of `length` bytes (a multiple of the page size) that starts on a huge page; null
// when the system has no memory for it.
std::uint8_t* MapAligned(std::size_t length)
{
    // Mapped one huge page longer, then cut down to the aligned part.
    void* mapping = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto* const first = static_cast<std::uint8_t*>(mapping);
    auto* const aligned =
        reinterpret_cast<std::uint8_t*>(RoundUp(reinterpret_cast<std::uintptr_t>(first), HugePage));
    if (aligned > first) {
        ::munmap(first, std::size_t(aligned - first));
    }
    std::uint8_t* const end = first + length + HugePage;
    if (end > aligned + length) {
        ::munmap(aligned + length, std::size_t(end - (aligned + length)));
    }
    return aligned;
}

}  // namespace

ByteBlock::ByteBlock(std::size_t size) : size_(size)
{
    if (size < HugePage) {
        data_.reset(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
        if (!data_) {
            throw std::bad_alloc();
        }
        return;
    }
    // The part past the last whole huge page gets a huge page of its own when it fills at least
    // half of one, so that a block holds at most 1 MiB more than its size asks for.
    const std::size_t huge =
        size % HugePage >= HugePage / 2 ? RoundUp(size, HugePage) : size / HugePage * HugePage;
    const std::size_t length = std::max(huge, RoundUp(size, std::size_t(::sysconf(_SC_PAGESIZE))));
    std::uint8_t* const data = MapAligned(length);
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    data_ = std::unique_ptr<std::uint8_t[], Free>(data, Free{length});
    // Only advice: without huge pages, or on a kernel that cannot fault the pages in ahead
    // (before Linux 5.14), the block works all the same.
    ::madvise(data, huge, MADV_HUGEPAGE);
    ::madvise(data, length, MADV_POPULATE_WRITE);
}

void ByteBlock::Free::operator()(std::uint8_t* data) const
{
    if (mapped > 0) {
        ::munmap(data, mapped);
    } else {
        std::free(data);
    }
}
