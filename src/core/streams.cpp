#include "core/streams.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "core/file_handle.h"

TMemoryStream::FileBlock TMemoryStream::ReadWholeFile(const QString& fileName, ByteBlock reuse)
{
    // Opening a FIFO for reading waits for a writer, opening a device may set it going, and a
    // device may never end: only a regular file is a raw file, and nothing else is opened.
    // O_NONBLOCK keeps the open from waiting should the name have changed in between; it means
    // nothing for the regular file that is then read, and fstat checks that file again.
    const QByteArray name = QFile::encodeName(fileName);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw EFOpenError(fileName);
    }
    const FileHandle file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw EFOpenError(fileName);
    }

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
        if (got <= 0) {
            throw EReadError();  // the file shrank, or the disk failed
        }
        done += got;
    }
    block.size = fileSize;
    return block;
}
