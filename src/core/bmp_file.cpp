#include "core/bmp_file.h"

#include <unistd.h>

#include <cerrno>

#include "core/exceptions.h"

namespace {

// The three writes of a BMP file, to any sink with Write(data, count).
template <class Sink>
void WriteBmpTo(const TBitmap& bitmap, Sink& sink)
{
    constexpr int FileHeaderSize = 14;
    const TBitmap::BmpHeaders headers = bitmap.EncodeBmpHeaders();
    sink.Write(headers.data(), FileHeaderSize);
    sink.Write(headers.data() + FileHeaderSize, TBitmap::BmpHeadersSize - FileHeaderSize);
    sink.Write(bitmap.Bits(), bitmap.ImageSize());
}

struct DescriptorSink {
    int fd;
    void Write(const void* data, std::int64_t count) const
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (count > 0) {
            const ssize_t written = ::write(fd, bytes, std::size_t(count));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throw EWriteError(Reason::FromErrno(written < 0 ? errno : ENOSPC));
            }
            bytes += written;
            count -= written;
        }
    }
};

}  // namespace

void WriteBmp(const TBitmap& bitmap, OutputFile& file)
{
    WriteBmpTo(bitmap, file);
}

void WriteBmp(const TBitmap& bitmap, int fd)
{
    DescriptorSink sink{fd};
    WriteBmpTo(bitmap, sink);
}

void SaveBmpFile(const TBitmap& bitmap, const QByteArray& path, const QString& shownName,
                 SyncToDisk sync)
{
    OutputFile file(path, shownName, sync);
    WriteBmp(bitmap, file);
    file.Commit();
}
