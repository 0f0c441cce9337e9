#include "core/bmp_file.h"

#include "core/file_handle.h"

void WriteBmp(const TBitmap& bitmap, int fd)
{
    constexpr int FileHeaderSize = 14;
    const TBitmap::BmpHeaders headers = bitmap.EncodeBmpHeaders();
    WriteAll(fd, headers.data(), FileHeaderSize);
    WriteAll(fd, headers.data() + FileHeaderSize, TBitmap::BmpHeadersSize - FileHeaderSize);
    WriteAll(fd, bitmap.Bits(), bitmap.ImageSize());
}

void WriteBmp(const TBitmap& bitmap, OutputFile& file)
{
    WriteBmp(bitmap, file.Descriptor());
}

void SaveBmpFile(const TBitmap& bitmap, const QByteArray& path, const QString& shownName,
                 SyncToDisk sync)
{
    OutputFile file(path, shownName, sync);
    WriteBmp(bitmap, file);
    file.Commit();
}
