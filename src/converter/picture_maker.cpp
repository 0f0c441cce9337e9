#include "converter/picture_maker.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace converter {

const TBitmap& PictureMaker::Paint(const QString& input)
{
    return Paint(QFile::encodeName(input), input);
}

const TBitmap& PictureMaker::Paint(const QByteArray& path, const QString& shownName)
{
    // The stream keeps its block for the next file.
    stream_.LoadFromFile(path, shownName, /*most=*/orf::PaintedFileSize);
    return PaintLoaded();
}

const TBitmap& PictureMaker::PaintStandardInput()
{
    stream_.LoadFromDescriptor(STDIN_FILENO, /*most=*/orf::PaintedFileSize);
    return PaintLoaded();
}

const TBitmap& PictureMaker::PaintLoaded()
{
    if (bitmap_.Empty()) {
        bitmap_.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap_.SetHeight(orf::RawHeight);
        bitmap_.SetWidth(orf::RawWidth);
    }
    stream_.SetPosition(orf::HeaderSize);
    const orf::TRasterPosition end =
        orf::PaintRaster(stream_, LevelTable, bitmap_.Canvas(), orf::RawWidth, [](int) {});

    // Every pixel painted gets all three of its bytes, so only the pixels that an earlier file
    // reached and this one does not need whitening.
    const std::int64_t painted = std::min(std::int64_t(end.y) * orf::RawWidth + end.x,
                                          std::int64_t(orf::RawWidth) * orf::RawHeight);
    Whiten(painted, paintedBefore_);
    paintedBefore_ = painted;
    return bitmap_;
}

void PictureMaker::Whiten(std::int64_t from, std::int64_t to)
{
    while (from < to) {
        const int y = int(from / orf::RawWidth);
        const int x = int(from % orf::RawWidth);
        const int count = int(std::min<std::int64_t>(orf::RawWidth - x, to - from));
        std::memset(bitmap_.ScanLine(y) + 3 * x, 0xFF, std::size_t(3 * count));
        from += count;
    }
}

}  // namespace converter
