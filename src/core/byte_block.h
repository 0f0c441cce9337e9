#pragma once

// ByteBlock: an uninitialised block of bytes, large enough for a whole picture, freed with its
// owner.
//
// A block of 2 MiB or more is mapped from the system on its own rather than taken from the heap:
// once freed it goes back to the system at once, where a heap block of that size would stay with
// the process (the allocator keeps a freed block of that size for the next one and raises its
// threshold for mapping blocks on their own), so that opening file after file does not make the
// process grow. Such a block is aligned to 2 MiB, asks the kernel for transparent huge pages,
// and has all of its pages faulted in at once: every 4 KiB page of fresh memory otherwise costs a
// page fault when first touched, and on a virtual machine the 2,800 faults of a picture cost more
// than painting it (about 40 ms against 1 ms for the same memset, measured on our build
// machines), while the first write to each small page of a fresh block still costs far more than
// to a huge page. The part past the last whole huge page gets one of its own only when it fills
// at least half of it: a block holds at most 1 MiB more memory than its size asks for. Every
// caller writes all of its block, so faulting it in ahead costs nothing that touching it would
// not.

#include <cstddef>
#include <cstdint>
#include <memory>

class ByteBlock {
public:
    ByteBlock() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit ByteBlock(std::size_t size);

    std::uint8_t* Data() const { return data_.get(); }
    std::size_t Size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    struct Free {
        Free() noexcept : mapped(0) {}
        explicit Free(std::size_t mappedBytes) noexcept : mapped(mappedBytes) {}
        void operator()(std::uint8_t* data) const;

        // The bytes mapped for the block, or 0 for one from the heap.
        std::size_t mapped;
    };
    std::unique_ptr<std::uint8_t[], Free> data_;
    std::size_t size_ = 0;
};
