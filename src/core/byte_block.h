#pragma once

// ByteBlock: an uninitialised block of bytes on the heap, large enough for a whole file or a
// whole picture, freed with its owner.
//
// A block of 2 MiB or more is aligned to 2 MiB and asks the kernel for transparent huge pages:
// every 4 KiB page of fresh memory otherwise costs a page fault when first touched, and on a
// virtual machine the 2,800 faults of a picture cost more than painting it (about 40 ms against
// 1 ms for the same memset, measured on our build machines).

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
        void operator()(std::uint8_t* data) const;
    };
    std::unique_ptr<std::uint8_t[], Free> data_;
    std::size_t size_ = 0;
};
