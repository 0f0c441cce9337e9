#include "core/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/file_handle.h"

TMemoryStream::FileBlock TMemoryStream::ReadWholeFile(const QByteArray& path,
                                                      const QString& shownName, ByteBlock reuse)
{
    struct stat status {};
    const FileHandle file = OpenRegularFile(path, shownName, status);

    const std::int64_t fileSize = status.st_size;
    FileBlock block{std::move(reuse), 0};
    if (!block.data || block.data.Size() < std::size_t(fileSize)) {
        block.data = ByteBlock();  // the old block goes before the new one is asked for
        try {
            // Left uninitialised: every byte is overwritten by the read below.
            block.data = ByteBlock(std::size_t(fileSize));
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
    }

    std::int64_t done = 0;
    while (done < fileSize) {
        const ssize_t got =
            ::read(file.Get(), block.data.Data() + done, std::size_t(fileSize - done));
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
    block.size = fileSize;
    return block;
}
