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
    if (!data_ || data_.Size() < std::size_t(wanted)) {
        data_ = ByteBlock();  // the old block goes before the new one is asked for
        try {
            // Left uninitialised: every byte is overwritten by the read below.
            data_ = ByteBlock(std::size_t(wanted));
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    }

    std::int64_t done = 0;
    while (done < wanted) {
        const ssize_t got = ::read(file.Get(), data_.Data() + done, std::size_t(wanted - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw EReadError(Reason::FromErrno(errno));  // the disk failed
        }
        if (got == 0) {
            throw EReadError(Reason(QStringLiteral("the file shrank while it was read")));
        }
        done += got;
    }
    size_ = wanted;
}
