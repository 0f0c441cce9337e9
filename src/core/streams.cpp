#include "core/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "core/file_handle.h"

void TMemoryStream::LoadFromFile(const QByteArray& path, const QString& shownName,
                                 std::int64_t most)
{
    // Empty until the load succeeds: a failed load leaves nothing to read.
    size_ = position_ = 0;
    struct stat status {};
    const FileHandle file = OpenRegularFile(path, shownName, status);

    const std::int64_t wanted = std::clamp<std::int64_t>(most, 0, status.st_size);
    Reserve(wanted);
    if (ReadUpTo(file.Get(), wanted) < wanted) {
        throw EReadError(Reason(QStringLiteral("the file shrank while it was read")));
    }
    size_ = wanted;
}

void TMemoryStream::LoadFromDescriptor(int fd, std::int64_t most)
{
    size_ = position_ = 0;
    Reserve(most);
    size_ = ReadUpTo(fd, most);
}

void TMemoryStream::Reserve(std::int64_t bytes)
{
    if (!data_ || data_.Size() < std::size_t(bytes)) {
        data_ = ByteBlock();  // the old block goes before the new one is asked for
        try {
            // Left uninitialised: every byte is overwritten by the read that follows.
            data_ = ByteBlock(std::size_t(bytes));
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    }
}

std::int64_t TMemoryStream::ReadUpTo(int fd, std::int64_t wanted)
{
    std::int64_t done = 0;
    while (done < wanted) {
        const ssize_t got = ::read(fd, data_.Data() + done, std::size_t(wanted - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw EReadError(Reason::FromErrno(errno));  // the disk failed
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}
