#pragma once

// TMemoryStream: a whole file held in memory, read from front to back.

#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/exceptions.h"

class TMemoryStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    // Replaces the contents with the whole named file and moves to its start. The file is
    // opened for reading only and closed before this returns. Only a regular file is read: a
    // FIFO, a socket, a device or a folder is refused at once, never waited on. A stream that
    // already holds as many bytes keeps its block for the new contents.
    // Throws EFOpenError, EOutOfMemory or EReadError.
    void LoadFromFile(const QString& fileName)
    {
        // The stream's own address never leaves inline code, so that a loop reading from a
        // local stream keeps its position in a register.
        FileBlock reuse{std::move(data_), capacity_, 0};
        // Empty until the load succeeds: a failed load leaves nothing to read.
        capacity_ = size_ = position_ = 0;
        FileBlock block = ReadWholeFile(fileName, std::move(reuse));
        data_ = std::move(block.data);
        capacity_ = block.capacity;
        size_ = block.size;
        position_ = 0;
    }

    std::int64_t Size() const { return size_; }
    std::int64_t Position() const { return position_; }

    // Moves to an offset counted from the beginning; past the end is allowed, reads then fail.
    void SetPosition(std::int64_t offset) { position_ = offset; }

    // Copies the next `count` bytes and moves past them. Throws EReadError, reading nothing,
    // when fewer than `count` bytes are left.
    void ReadBuffer(void* buffer, std::int64_t count)
    {
        // Every operand is 64-bit and non-negative here, so the sum cannot wrap.
        if (count < 0 || position_ < 0 || position_ + count > size_) {
            throw EReadError();
        }
        std::memcpy(buffer, data_.get() + position_, static_cast<std::size_t>(count));
        position_ += count;
    }

private:
    struct FileBlock {
        std::unique_ptr<std::uint8_t[]> data;
        std::int64_t capacity = 0;
        std::int64_t size = 0;
    };
    // Reads the file into `reuse` when it holds enough bytes, else into a new block.
    static FileBlock ReadWholeFile(const QString& fileName, FileBlock reuse);

    std::unique_ptr<std::uint8_t[]> data_;
    std::int64_t capacity_ = 0;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};
