#include "platform/streams.h"

#include <QFile>

#include <new>

TMemoryStream::FileBlock TMemoryStream::ReadWholeFile(const QString& fileName)
{
    QFile file(fileName);
    // Unbuffered: the bytes go straight from the file into our block, with no copy in between.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw EFOpenError(fileName);
    }

    const std::int64_t fileSize = file.size();
    std::unique_ptr<std::uint8_t[]> block;
    try {
        // Left uninitialised: every byte is overwritten by the read below.
        block = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(fileSize));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }

    std::int64_t done = 0;
    while (done < fileSize) {
        const qint64 got = file.read(reinterpret_cast<char*>(block.get()) + done, fileSize - done);
        if (got <= 0) {
            throw EReadError();
        }
        done += got;
    }

    return {std::move(block), fileSize};
}
