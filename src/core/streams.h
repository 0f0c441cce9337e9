#pragma once

// TMemoryStream: a file (or its first bytes) held in memory, read from front to back; and
// TFileReader, which fills a memory stream from a file one block at a time.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/byte_block.h"
#include "core/exceptions.h"
#include "core/file_handle.h"

class TFileReader;

// Makes every read of a file whose end is not known (a pipe) that waits for bytes, now or later,
// fail at once with EReadError, until AllowWaitingReads: a run that has failed ends at once,
// rather than waiting for a writer that may never write. Safe to call from any thread.
void GiveUpWaitingReads();
// Lets such reads wait again, at the start of a run.
void AllowWaitingReads();

class TMemoryStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    // Moving hands the block over; the stream moved from is empty.
    TMemoryStream(TMemoryStream&& other) noexcept { *this = std::move(other); }
    TMemoryStream& operator=(TMemoryStream&& other) noexcept
    {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        position_ = std::exchange(other.position_, 0);
        return *this;
    }

    // Holds every byte of the file, however many: the default of LoadFromFile's `most`.
    static constexpr std::int64_t WholeFile = INT64_MAX;

    // Replaces the contents with the file whose name is the bytes `path`, named `shownName` in
    // messages, or with its first `most` bytes: the rest of a longer file is never read, so a
    // file of any length costs the memory and time of `most` bytes. Moves to the start. The file
    // is opened for reading only and closed before this returns. Only a regular file is read: a
    // FIFO, a socket, a device or a folder is refused at once, never waited on. A stream that
    // already holds as many bytes keeps its block for the new contents.
    // Throws EFOpenError, EOutOfMemory or EReadError.
    void LoadFromFile(const std::string& path, std::string_view shownName,
                      std::int64_t most = WholeFile);

    std::int64_t Size() const { return size_; }
    std::int64_t Position() const { return position_; }

    // Moves to an offset counted from the beginning; past the end is allowed, reads then fail.
    void SetPosition(std::int64_t offset) { position_ = offset; }

    // Copies the next `count` bytes and moves past them. Throws EReadError, reading nothing,
    // when fewer than `count` bytes are left.
    void ReadBuffer(void* buffer, std::int64_t count)
    {
        TReader reader = Reader();
        reader.ReadBuffer(buffer, count);
        position_ = reader.Position();
    }

    // Reads the stream's bytes from its position on, with a position of its own. Byte stores
    // may alias any object, so a loop that reads through a stream held elsewhere reloads and
    // stores its position around every store it makes; a reader held in a local keeps the
    // position in a register, wherever its stream is held. Hand the position back with
    // SetPosition when done.
    class TReader {
    public:
        TReader(const std::uint8_t* data, std::int64_t size, std::int64_t position)
            : data_(data), size_(size), position_(position)
        {}

        std::int64_t Position() const { return position_; }

        // As TMemoryStream::ReadBuffer.
        void ReadBuffer(void* buffer, std::int64_t count)
        {
            const std::span<const std::uint8_t> bytes = Take(count);
            if (!bytes.empty()) {  // an empty stream may have no block to copy from
                std::memcpy(buffer, bytes.data(), bytes.size());
            }
        }

        // Moves past the next `count` bytes and hands them out, inside the stream's block:
        // valid while the stream holds it. Whoever reads them is held to exactly those bytes.
        // Throws EReadError, moving nowhere, when fewer than `count` bytes are left.
        std::span<const std::uint8_t> Take(std::int64_t count)
        {
            // Every operand is 64-bit and non-negative here, so the sum cannot wrap.
            if (count < 0 || position_ < 0 || position_ + count > size_) {
                throw EReadError();
            }
            const std::span<const std::uint8_t> bytes(data_ + position_, std::size_t(count));
            position_ += count;
            return bytes;
        }

    private:
        const std::uint8_t* data_;
        std::int64_t size_;
        std::int64_t position_;
    };
    TReader Reader() const { return TReader(data_.Data(), size_, position_); }

private:
    friend class TFileReader;

// Makes every read of a file whose end is not known (a pipe) that waits for bytes, now or later,
// fail at once with EReadError, until AllowWaitingReads: a run that has failed ends at once,
// rather than waiting for a writer that may never write. Safe to call from any thread.
void GiveUpWaitingReads();
// Lets such reads wait again, at the start of a run.
void AllowWaitingReads();

    ByteBlock data_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
};

// A regular file opened for reading its first bytes front to back, a block at a time, each block
// into a memory stream: a reader that needs one block at a time needs no memory the size of the
// file, and finds each block still in the processor's cache when it reads it.
class TFileReader {
public:
    // Opens the file whose name is the bytes `path`, named `shownName` in messages, for its
    // first `most` bytes at most, as TMemoryStream::LoadFromFile does. Throws EFOpenError.
    TFileReader(const std::string& path, std::string_view shownName,
                std::int64_t most = TMemoryStream::WholeFile);
    // Reads what the open descriptor `file` (a pipe, say) gives until its end, for its first
    // `most` bytes at most.
    TFileReader(FileHandle file, std::int64_t most);
    // Reads what standard input gives, through a descriptor of its own, so that standard input
    // stays open when the reader closes it.
    static TFileReader StandardInput(std::int64_t most);

    // The bytes still to be read.
    std::int64_t Left() const { return left_; }
    // The length of the whole file when it was opened, however little of it is read; -1 for a
    // descriptor that gives its bytes until its end.
    std::int64_t FileSize() const { return fileSize_; }

    // Moves past the next `count` bytes, or as many as are left, without reading them.
    // Throws EReadError.
    void Skip(std::int64_t count);

    // Replaces the contents of `stream` with the next `count` bytes, or as many as are left, and
    // moves the stream to its start. A stream that already holds as many bytes keeps its block.
    // Throws EOutOfMemory, or EReadError when the file cannot be read or has shrunk; the stream
    // is then empty.
    void ReadInto(TMemoryStream& stream, std::int64_t count);

private:
    FileHandle file_;
    std::int64_t left_ = 0;
    std::int64_t fileSize_ = -1;
    // A pipe ends where it ends: its end is no error, and it cannot be skipped by seeking.
    bool endIsKnown_ = true;
};
