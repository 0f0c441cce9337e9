#include "converter/picture_maker.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>

namespace converter {

const TBitmap& PictureMaker::Paint(const QByteArray& path, const QString& shownName)
{
    if (bitmap_.Empty()) {
        bitmap_.SetPixelFormat(TPixelFormat::pf24bit);
        bitmap_.SetHeight(orf::RawHeight);
        bitmap_.SetWidth(orf::RawWidth);
    }
    // A local stream, whose address no pixel store can alias, keeps its position in a register
    // through the loop; its block goes back for the next file.
    TMemoryStream stream = std::move(stream_);
    const auto keepBlock = qScopeGuard([&] { stream_ = std::move(stream); });
    stream.LoadFromFile(path, shownName);
    stream.SetPosition(orf::HeaderSize);
    const orf::TRasterPosition end =
        orf::PaintRaster(stream, LevelTable, bitmap_.Canvas(), orf::RawWidth, [](int) {});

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
