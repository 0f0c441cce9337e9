#pragma once

// FileHandle: an open file descriptor that closes itself.

#include <unistd.h>

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The descriptor; negative when the open failed.
    int Get() const { return fd_; }

    // Closes now, reporting whether the last bytes written were stored: a file system may
    // report a failed write only here.
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};
