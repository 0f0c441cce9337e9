#include "core/raster_sinks.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "core/bmp_file.h"
#include "core/channel_stats.h"
#include "core/file_handle.h"
#include "core/orf_raster.h"

namespace orf {

namespace {

// The samples of a block's groups.
std::int64_t SamplesOf(std::span<const std::uint8_t> groups)
{
    return std::int64_t(groups.size() / 4 * 2);
}

// The rows a block's samples reach, the last perhaps in part.
int RowsReached(std::int64_t samples)
{
    return int((samples + RawWidth - 1) / RawWidth);
}

// Paints a block's rows into the rows of `scratch` from its top, a partial last row white beyond
// what the file reaches; returns the rows painted. A block starts on an even row, so its rows
// keep their parity, and with it their channels.
int PaintBlock(TBitmap& scratch, std::span<const std::uint8_t> groups)
{
    TCanvas canvas = scratch.Canvas();
    const std::int64_t samples = SamplesOf(groups);
    const int rows = RowsReached(samples);
    for (int row = 0; row < rows; ++row) {
        const std::int64_t first = std::int64_t(row) * RawWidth;
        const int pixels = int(std::min<std::int64_t>(RawWidth, samples - first));
        if (pixels < RawWidth) {
            std::memset(scratch.ScanLine(row), 0xFF, std::size_t(scratch.Stride()));
        }
        PaintMosaicRow(canvas, row, pixels, detail::TFirstBytes{groups.data() + 2 * first});
    }
    return rows;
}

}  // namespace

void TMosaicPainter::Rows(const int firstRow, const std::span<const std::uint8_t> groups)
{
    const std::int64_t samples = SamplesOf(groups);
    for (std::int64_t first = 0; first < samples; first += RawWidth) {
        const int pixels = int(std::min<std::int64_t>(RawWidth, samples - first));
        PaintMosaicRow(canvas_, firstRow + int(first / RawWidth), pixels,
                       detail::TFirstBytes{groups.data() + 2 * first});
    }
}

TSampleImage MosaicImage(std::string software)
{
    return {RawWidth, RawHeight, MaxSensorValue, "RGGB", {}, std::move(software)};
}

TSampleImage PlaneImage(std::string_view channel, std::string software)
{
    return {RawWidth / 2, RawHeight / 2,        MaxSensorValue,
            {},           std::string(channel), std::move(software)};
}

TSensorValueWriter::TSensorValueWriter(TSampleImageWriter& writer)
    : writer_(writer), values_(std::size_t(BlockRows) * RawWidth)
{}

void TSensorValueWriter::Rows(int /*firstRow*/, const std::span<const std::uint8_t> groups)
{
    const std::int64_t samples = SamplesOf(groups);
    const std::uint8_t* sample = groups.data();
    for (std::int64_t i = 0; i < samples; ++i, sample += 2) {
        values_[std::size_t(i)] = SensorValue(sample[0], sample[1]);
    }
    // A row the file ends inside is 0 where it does not reach.
    const std::int64_t rowsEnd = std::int64_t(RowsReached(samples)) * RawWidth;
    std::fill(values_.begin() + samples, values_.begin() + rowsEnd, 0);
    writer_.WriteRows(std::span(values_.data(), std::size_t(rowsEnd)));
}

TPlaneSplitter::TPlaneSplitter(const std::array<TSampleImageWriter*, 4>& writers)
    : writers_(writers)
{
    for (std::vector<std::uint16_t>& plane : values_) {
        plane.resize(std::size_t(BlockRows / 2) * (RawWidth / 2));
    }
}

void TPlaneSplitter::Rows([[maybe_unused]] const int firstRow,
                          const std::span<const std::uint8_t> groups)
{
    assert(firstRow % 2 == 0);
    constexpr int PlaneWidth = RawWidth / 2;
    const std::int64_t samples = SamplesOf(groups);
    const int planeRows = (RowsReached(samples) + 1) / 2;
    // Sites the file does not reach are 0: in a block that ends early, every plane is cleared
    // first.
    if (samples < std::int64_t(2) * planeRows * RawWidth) {
        for (std::vector<std::uint16_t>& plane : values_) {
            std::fill(plane.begin(), plane.begin() + std::int64_t(planeRows) * PlaneWidth, 0);
        }
    }
    // A row's groups each give one site of its left channel and one of its right: R and G1 on
    // even rows, G2 and B on odd ones.
    for (std::int64_t first = 0; first < samples; first += RawWidth) {
        const int row = int(first / RawWidth);
        const int left = row % 2 == 0 ? int(Channel::R) : int(Channel::G2);
        std::uint16_t* leftPlane = values_[std::size_t(left)].data() + (row / 2) * PlaneWidth;
        std::uint16_t* rightPlane = values_[std::size_t(left + 1)].data() + (row / 2) * PlaneWidth;
        const int rowGroups = int(std::min<std::int64_t>(RawWidth, samples - first) / 2);
        const std::uint8_t* group = groups.data() + 2 * first;
        for (int x = 0; x < rowGroups; ++x, group += 4) {
            leftPlane[x] = SensorValue(group[0], group[1]);
            rightPlane[x] = SensorValue(group[2], group[3]);
        }
    }
    for (std::size_t channel = 0; channel < writers_.size(); ++channel) {
        if (writers_[channel] == nullptr) {
            continue;
        }
        writers_[channel]->WriteRows(
            std::span(values_[channel].data(), std::size_t(planeRows) * PlaneWidth));
    }
}

TPngPainter::TPngPainter(TPngWriter& writer, TBitmap& scratch) : writer_(writer), scratch_(scratch)
{
    // Every pixel of a row is written before the row is handed over.
    scratch_.SetSizeUnfilled(RawWidth, BlockRows);
}

void TPngPainter::Rows([[maybe_unused]] const int firstRow,
                       const std::span<const std::uint8_t> groups)
{
    assert(firstRow % 2 == 0 && firstRow == rowsWritten_);
    const int rows = PaintBlock(scratch_, groups);
    for (int row = 0; row < rows; ++row, ++rowsWritten_) {
        writer_.WriteRow(scratch_.ScanLine(row));
    }
}

void TPngPainter::Finish()
{
    if (rowsWritten_ < RawHeight) {
        std::uint8_t* white = scratch_.ScanLine(0);
        std::memset(white, 0xFF, std::size_t(scratch_.Stride()));
        for (; rowsWritten_ < RawHeight; ++rowsWritten_) {
            writer_.WriteRow(white);
        }
    }
    writer_.Finish();
}

TBmpBlockWriter::TBmpBlockWriter(const int fd, TBitmap& scratch) : fd_(fd), scratch_(scratch)
{
    scratch_.SetSizeUnfilled(RawWidth, BlockRows);
    const BmpHeaders headers = EncodeBmpHeaders(RawWidth, RawHeight);
    WriteAllAt(fd_, headers.data(), BmpHeadersSize, /*offset=*/0);
}

void TBmpBlockWriter::Rows([[maybe_unused]] const int firstRow,
                           const std::span<const std::uint8_t> groups)
{
    assert(firstRow % 2 == 0 && firstRow == rowsWritten_);
    Write(rowsWritten_, PaintBlock(scratch_, groups));
}

void TBmpBlockWriter::Finish()
{
    if (rowsWritten_ == RawHeight) {
        return;
    }
    std::memset(scratch_.ScanLine(BlockRows - 1), 0xFF, std::size_t(scratch_.ImageSize()));
    while (rowsWritten_ < RawHeight) {
        Write(rowsWritten_, std::min(BlockRows, RawHeight - rowsWritten_));
    }
}

void TBmpBlockWriter::Write(const int first, const int count)
{
    // The scratch rows [0, count) lie bottom first from the start of row count - 1, as the
    // picture's rows [first, first + count) lie in the file.
    const std::int64_t stride = scratch_.Stride();
    WriteAllAt(fd_, scratch_.ScanLine(count - 1), stride * count,
               BmpHeadersSize + stride * (RawHeight - first - count));
    rowsWritten_ = first + count;
}

TClipMapPainter::TClipMapPainter(TBitmap& map, const int white) : map_(map), white_(white)
{
    // Every pixel is written, by Rows or Finish.
    map_.SetSizeUnfilled(RawWidth / 2, RawHeight / 2);
}

void TClipMapPainter::Rows(const int firstRow, const std::span<const std::uint8_t> groups)
{
    assert(firstRow % 2 == 0);
    constexpr int MapWidth = RawWidth / 2;
    const std::int64_t samples = SamplesOf(groups);
    TCanvas canvas = map_.Canvas();
    for (int row = 0; std::int64_t(row) * RawWidth < samples; row += 2) {
        const std::uint8_t* even = groups.data() + std::int64_t(row) * RowBytes;
        const std::uint8_t* odd = even + RowBytes;
        // The groups whose four sites the file holds: its samples reach the odd row's site.
        const std::int64_t oddRowSamples = samples - std::int64_t(row + 1) * RawWidth;
        const int whole = int(std::clamp<std::int64_t>(oddRowSamples / 2, 0, MapWidth));
        const int mapRow = (firstRow + row) / 2;
        canvas.WriteRow(mapRow, [&](const TPixelRow pixels) {
            for (int x = 0; x < whole; ++x) {
                const std::uint8_t* r = even + 4 * x;
                const std::uint8_t* g1 = r + 2;
                const std::uint8_t* g2 = odd + 4 * x;
                const std::uint8_t* b = g2 + 2;
                const auto grey = TColor((r[0] + g1[0] + g2[0] + b[0]) / 8);
                const TColor red = SensorValue(r[0], r[1]) >= white_ ? 255 : grey;
                const TColor green =
                    SensorValue(g1[0], g1[1]) >= white_ || SensorValue(g2[0], g2[1]) >= white_
                        ? 255
                        : grey;
                const TColor blue = SensorValue(b[0], b[1]) >= white_ ? 255 : grey;
                pixels.SetPixel(x, red * RedFactor + green * GreenFactor + blue * BlueFactor);
            }
            for (int x = whole; x < MapWidth; ++x) {
                pixels.SetPixel(x, clWhite);
            }
        });
        mapRowsDone_ = mapRow + 1;
    }
}

void TClipMapPainter::Finish()
{
    for (; mapRowsDone_ < map_.Height(); ++mapRowsDone_) {
        std::memset(map_.ScanLine(mapRowsDone_), 0xFF, std::size_t(map_.Stride()));
    }
}

}  // namespace orf
