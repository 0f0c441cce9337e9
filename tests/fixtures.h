#pragma once

// Small ORF files built in the tests, and helpers to look at what came out.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/canvas_checks.h"
#include "widgets/application.h"
#include "widgets/graphics.h"

namespace fixtures {

// The bytes the system takes for the file name `path`, as the core takes names.
inline std::string NameBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

inline constexpr int RawWidth = 2256;
inline constexpr int RawHeight = 1684;
inline constexpr int HeaderSize = 16384;
inline constexpr int RowBytes = RawWidth * 2;
inline constexpr std::int64_t FullRasterBytes = std::int64_t(RowBytes) * RawHeight;
// The length of a file that holds the whole raster; the converter reports a shorter one.
inline constexpr std::int64_t WholeFileBytes = HeaderSize + FullRasterBytes;

using Bytes = std::vector<std::uint8_t>;

inline void WriteFile(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())),
              qint64(bytes.size()));
}

inline Bytes ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

// A body in which every sample is `b0 b1`, `bytes` long (cut off mid-sample if odd).
inline Bytes UniformBody(std::int64_t bytes, std::uint8_t b0, std::uint8_t b1)
{
    Bytes body(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = i % 2 == 0 ? b0 : b1;
    }
    return body;
}

// A whole ORF file: a zero header, then `body`.
inline Bytes OrfFile(const Bytes& body)
{
    Bytes file(HeaderSize, 0);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// OrfFile(body) made whole with zero samples (black pixels) where `body` ends before the raster:
// the bytes of the file TempFolder::WriteWholeOrf writes.
inline Bytes WholeOrfFile(const Bytes& body)
{
    Bytes file(std::max(HeaderSize + body.size(), std::size_t(WholeFileBytes)), 0);
    std::copy(body.begin(), body.end(), file.begin() + HeaderSize);
    return file;
}

// The headers of every saved picture: "BM", the file size 11,397,366, the pixel array at 54;
// a 40-byte info header of 2256 x 1684, 1 plane, 24 bits, no compression, 11,397,312 bytes of
// pixels, and zero resolution and colour counts.
inline const Bytes ExpectedHeaders = {
    0x42, 0x4D, 0xF6, 0xE8, 0xAD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,
    0x28, 0x00, 0x00, 0x00, 0xD0, 0x08, 0x00, 0x00, 0x94, 0x06, 0x00, 0x00, 0x01, 0x00,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xE8, 0xAD, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The BMP file of `orf` (a whole ORF file) painted on a white picture, worked out here from the
// file format alone: sample i of the raster is pixel (i % 2256, i / 2256), its first byte the
// level, in byte 2 - x % 2 - y % 2 of the pixel's blue, green, red (red and green on even rows,
// green and blue on odd ones); the rows stored bottom first.
inline Bytes ExpectedBmp(const Bytes& orf)
{
    constexpr std::int64_t Stride = RawWidth * 3;
    Bytes bmp = ExpectedHeaders;
    bmp.resize(ExpectedHeaders.size() + std::size_t(Stride * RawHeight), 0xFF);
    const std::int64_t samples =
        orf.size() < std::size_t(HeaderSize) ? 0 : std::int64_t(orf.size() - HeaderSize) / 4 * 2;
    for (std::int64_t i = 0; i < std::min(samples, std::int64_t(RawWidth) * RawHeight); ++i) {
        const int x = int(i % RawWidth);
        const int y = int(i / RawWidth);
        std::uint8_t* pixel =
            bmp.data() + ExpectedHeaders.size() + (RawHeight - 1 - y) * Stride + 3 * x;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[2 - x % 2 - y % 2] = orf[std::size_t(HeaderSize + 2 * i)];
    }
    return bmp;
}

// "offset 54: got 42, expected 4D" for the first difference of `got` from `want` at `offset`,
// or empty.
inline std::string FirstDifference(const Bytes& got, const Bytes& want, std::size_t offset = 0)
{
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (offset + i >= got.size() || got[offset + i] != want[i]) {
            char text[80];
            std::snprintf(text, sizeof text, "offset %zu: got %02X, expected %02X", offset + i,
                          offset + i < got.size() ? got[offset + i] : 0, want[i]);
            return text;
        }
    }
    return {};
}

using canvas_checks::FirstMismatch;
using canvas_checks::MosaicColor;

// Removes the entry `name` of the folder open as `parent` (or AT_FDCWD) and, when it is a
// folder, everything in it; symbolic links are removed, never followed. Names are bytes here,
// whatever their encoding: Qt's own removal goes by names as text and leaves behind those that
// are not UTF-8. A folder that a test made unreadable or unwritable is opened up first.
inline void RemoveTree(int parent, const char* name)
{
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR) {
        return;
    }
    // Where this fails, so does what follows, as it would have anyway.
    (void)!::fchmodat(parent, name, S_IRWXU, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                RemoveTree(fd, entryName.c_str());
            }
        }
        ::closedir(folder);
    } else if (fd >= 0) {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A scratch folder that goes away with the test, whatever names were made in it.
class TempFolder {
public:
    TempFolder() { dir_.setAutoRemove(false); }
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString Root() const { return dir_.path(); }

    // Writes an ORF file of a zero header and `body`; returns its path.
    QString WriteOrf(const QString& name, const Bytes& body) const
    {
        const QString path = Path(name);
        WriteFile(path, Bytes(HeaderSize, 0));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::Append));
        EXPECT_EQ(file.write(reinterpret_cast<const char*>(body.data()), qint64(body.size())),
                  qint64(body.size()));
        return path;
    }

    // Writes the ORF file WholeOrfFile(body) as cheaply as a short one: the tail that makes it
    // whole is a hole, which reads as zeros. For tests of anything but a file's length, as a
    // short file makes the converter report it and fail. Returns its path.
    QString WriteWholeOrf(const QString& name, const Bytes& body) const
    {
        const QString path = WriteOrf(name, body);
        QFile file(path);
        if (file.size() < WholeFileBytes) {
            EXPECT_TRUE(file.resize(WholeFileBytes)) << path.toStdString();
        }
        return path;
    }

    // Removes the folder with all it holds.
    void Remove() const
    {
        if (dir_.isValid()) {
            RemoveTree(AT_FDCWD, QFile::encodeName(dir_.path()).constData());
        }
    }

private:
    QTemporaryDir dir_;
};

// Ends a death-test child that reports its `outcome` for the parent to match. A child started
// in the "threadsafe" style is a whole new run of the tests, with a scratch folder and an
// application object of its own; it removes the scratch folder here and leaves at once, without
// unwinding the objects of that run.
[[noreturn]] inline void ReportFromChild(const TempFolder& folder, const QString& outcome)
{
    std::fprintf(stderr, "%s\n", qPrintable(outcome));
    std::fflush(stderr);
    folder.Remove();
    std::_Exit(0);
}

}  // namespace fixtures
