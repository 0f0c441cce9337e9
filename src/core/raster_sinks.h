#pragma once

// What the raster reader's blocks become: a painted picture, the 16-bit images of the sensor's
// values, whole or as the four planes of the mosaic's sites, and a PNG of the picture. Each sink
// works on one block at a time while it is still in the processor's cache, and writes the
// formats that store the top row first as the blocks come.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bitmap.h"
#include "core/png_file.h"
#include "core/raster_reader.h"
#include "core/sample_image.h"

namespace orf {

// Paints each block into a picture through `canvas`, each sample's level in the channel of its
// site, as PaintRaster does; the pixels the file does not reach are left as they are.
class TMosaicPainter final : public TRasterSink {
public:
    explicit TMosaicPainter(TCanvas canvas) : canvas_(canvas) {}
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;

private:
    TCanvas canvas_;
};

// The image of the mosaic's sensor values: one 16-bit sample per site, 0 where the file does
// not reach. What it describes, for TSampleImageWriter.
TSampleImage MosaicImage(std::string software);
// The image of one channel's sites, `channel` one of ChannelNames: half the raster's width and
// height.
TSampleImage PlaneImage(std::string_view channel, std::string software);

// Writes the sensor value of every sample, in raster order, through `writer` (of MosaicImage).
// The writer's Finish writes the rows the file does not reach.
class TSensorValueWriter final : public TRasterSink {
public:
    explicit TSensorValueWriter(TSampleImageWriter& writer);
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;

private:
    TSampleImageWriter& writer_;
    std::vector<std::uint16_t> values_;
};

// Writes the sensor values of each of the mosaic's four sites as a half-size image of its own,
// through `writers` (of PlaneImage, by the channel's number: R, G1, G2, B); a null writer's
// plane is not written.
class TPlaneSplitter final : public TRasterSink {
public:
    explicit TPlaneSplitter(const std::array<TSampleImageWriter*, 4>& writers);
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;

private:
    std::array<TSampleImageWriter*, 4> writers_;
    std::array<std::vector<std::uint16_t>, 4> values_;
};

// Paints each block into `scratch` (a bitmap of the raster's width and BlockRows rows, kept
// from file to file) and hands its rows to `writer`, white where the file does not reach; Finish
// adds the white rows the file does not reach and ends the file.
class TPngPainter final : public TRasterSink {
public:
    TPngPainter(TPngWriter& writer, TBitmap& scratch);
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;
    // Throws EWriteError.
    void Finish();

private:
    TPngWriter& writer_;
    TBitmap& scratch_;
    int rowsWritten_ = 0;
};

// Writes the BMP file of the picture to `fd`, a file that can seek, block by block: the headers
// at once, then each block's rows, painted into `scratch` (as for TPngPainter), at the offset
// where the BMP stores them, bottom row first; Finish writes the rows the file does not reach,
// white. The file gets exactly the bytes WriteBmp writes of a picture painted on white, without
// the picture ever being held whole.
class TBmpBlockWriter final : public TRasterSink {
public:
    // Throws EWriteError.
    TBmpBlockWriter(int fd, TBitmap& scratch);
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;
    // Throws EWriteError.
    void Finish();

private:
    // Writes the rows [first, first + count) of the picture from the scratch bitmap's rows
    // [0, count).
    void Write(int first, int count);

    int fd_;
    TBitmap& scratch_;
    int rowsWritten_ = 0;
};

// Paints the map of where each channel clipped into `map`, one pixel per 2 × 2 group of sites,
// half the raster's width and height: each of red, green and blue is 255 where that channel's
// site (for green, G1 or G2) is at or above the sensor value `white`, and otherwise the grey of
// the group, its four levels' sum divided by 8. A group whose sites the file does not all reach
// is white, as the mosaic is where the file does not reach; Finish makes the groups after the
// file's end white.
class TClipMapPainter final : public TRasterSink {
public:
    TClipMapPainter(TBitmap& map, int white);
    void Rows(int firstRow, std::span<const std::uint8_t> groups) override;
    void Finish();

private:
    TBitmap& map_;
    int white_;
    int mapRowsDone_ = 0;
};

}  // namespace orf
