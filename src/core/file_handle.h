#pragma once

// FileHandle: an open file descriptor that closes itself; and opening a regular file for reading
// without ever opening anything else.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes what it held at once, not when the handle moved from goes.
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    // The descriptor; negative when the open failed.
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Closes now, reporting whether the last bytes written were stored: a file system may
    // report a failed write only here. An interrupted close is not tried again, as Linux has let
    // the descriptor go (another thread may have its number by now), and it has lost nothing:
    // what it was waiting for goes on.
    bool Close()
    {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

// Makes the system call `call` again for as long as a signal interrupts it (EINTR), as a handler
// without SA_RESTART or a network or FUSE file system may: an interruption is not an error of the
// file. Returns what the last call returned, with its errno.
template <typename Call>
auto RetriedOnInterrupt(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// "/proc/self/fd/N": the file open as `fd`, by a name that reaches it whatever it is called.
std::array<char, 32> ProcessPathOf(int fd);

// Writes all of `data` to `fd`, going on after interruptions and short writes. Throws EWriteError
// with the system's reason.
void WriteAll(int fd, const void* data, std::int64_t count);
// The same at the file offset `offset` of a file that can seek, leaving its own offset alone.
void WriteAllAt(int fd, const void* data, std::int64_t count, std::int64_t offset);

// Opens `path` for reading when it names a regular file, or a symbolic link to one, and fills
// `status` with that file's. Anything else is never opened: opening a FIFO waits for a writer,
// opening a device may set it going. The name is looked up once; what is checked is the very file
// then read, so a name swapped in between cannot lead to a device. Throws EFOpenError, naming the
// file `shownName`, with the reason.
FileHandle OpenRegularFile(const std::string& path, std::string_view shownName,
                           struct stat& status);
