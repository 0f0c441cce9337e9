#pragma once

// Small ORF files built in the tests, and helpers to look at what came out.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/application.h"
#include "platform/graphics.h"

namespace fixtures {

inline constexpr int RawWidth = 2256;
inline constexpr int RawHeight = 1684;
inline constexpr int HeaderSize = 16384;
inline constexpr int RowBytes = RawWidth * 2;
inline constexpr std::int64_t FullRasterBytes = std::int64_t(RowBytes) * RawHeight;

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

// The colour the loader gives a level at (x, y): red, green / green, blue.
inline TColor MosaicColor(int x, int y, std::uint8_t level)
{
    const int shift = (y % 2) * 8 + (x % 2) * 8;
    return TColor(level) << shift;
}

// Returns the first pixel of `canvas` inside [0, width) × [rows) whose colour differs from
// `expected(x, y)`, formatted for a failure message; empty when all match.
template <class Expected>
std::string FirstMismatch(const TCanvas& canvas, int width, int rowsBegin, int rowsEnd,
                          Expected expected)
{
    for (int y = rowsBegin; y < rowsEnd; ++y) {
        for (int x = 0; x < width; ++x) {
            const TColor want = expected(x, y);
            const TColor got = canvas.Pixel(x, y);
            if (got != want) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) is 0x%08X, expected 0x%08X", x, y,
                              got, want);
                return text;
            }
        }
    }
    return {};
}

// A scratch folder that goes away with the test.
class TempFolder {
public:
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

private:
    QTemporaryDir dir_;
};

// Ends a death-test child that reports its `outcome` for the parent to match. A child started
// in the "threadsafe" style is a whole new run of the tests, with a scratch folder and an
// application object of its own; it removes their folders here and leaves at once, without
// unwinding the objects of that run.
[[noreturn]] inline void ReportFromChild(const TempFolder& folder, const QString& outcome)
{
    std::fprintf(stderr, "%s\n", qPrintable(outcome));
    std::fflush(stderr);
    QDir(folder.Root()).removeRecursively();
    QDir(Application().QtSettingsFolder()).removeRecursively();
    std::_Exit(0);
}

}  // namespace fixtures
