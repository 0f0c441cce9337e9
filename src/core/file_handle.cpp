#include "core/file_handle.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>

#include "core/exceptions.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

FileHandle OpenRegularFile(const std::string& path, std::string_view shownName, struct stat& status)
{
    const auto fail = [&](Reason reason) { return EFOpenError(shownName, std::move(reason)); };
    // O_PATH finds the file without opening it for anything: no FIFO waits, no device driver
    // runs. Its kind is then checked on that descriptor, not on the name.
    const FileHandle found(
        RetriedOnInterrupt([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); }));
    if (!found || RetriedOnInterrupt([&] { return ::fstat(found.Get(), &status); }) != 0) {
        throw fail(Reason::FromErrno(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw fail(Reason::FromErrno(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        throw fail(Reason("Not a regular file"));
    }
    // Reopens the very file found, through the process's own descriptor table; O_NONBLOCK is a
    // second guard that means nothing for a regular file.
    FileHandle file(RetriedOnInterrupt([&] {
        return ::open(ProcessPathOf(found.Get()).data(),
                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }));
    if (!file && errno == ENOENT) {
        // Without /proc (a bare chroot) the name is opened again, and O_NONBLOCK keeps a FIFO
        // swapped in meanwhile from waiting; the check below then refuses it.
        file = FileHandle(RetriedOnInterrupt(
            [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    }
    struct stat opened {};
    if (!file || RetriedOnInterrupt([&] { return ::fstat(file.Get(), &opened); }) != 0) {
        throw fail(Reason::FromErrno(errno));
    }
    if (!SameFile(opened, status) || !S_ISREG(opened.st_mode)) {
        throw fail(Reason("Not a regular file"));
    }
    status = opened;
    return file;
}

void WriteAll(int fd, const void* data, std::int64_t count)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, std::size_t(count));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever opened it (a pipe shared with another
            // program, say) is full for now: wait until it takes more.
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
        }
        if (written <= 0) {
            // A write that stores nothing without an error has found the disk full.
            throw EWriteError(Reason::FromErrno(written < 0 ? errno : ENOSPC));
        }
        bytes += written;
        count -= written;
    }
}

void WriteAllAt(int fd, const void* data, std::int64_t count, std::int64_t offset)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t written = ::pwrite(fd, bytes, std::size_t(count), off_t(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw EWriteError(Reason::FromErrno(written < 0 ? errno : ENOSPC));
        }
        bytes += written;
        count -= written;
        offset += written;
    }
}

std::array<char, 32> ProcessPathOf(int fd)
{
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    return path;
}
