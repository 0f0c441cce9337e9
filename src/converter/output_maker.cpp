/*
 * Writes one ORF file's output in a single pass. Make picks a sink by the job's format and hands
 * it to ReadRaster, then calls the sink's Finish. The sink is a BMP block writer or a whole
 * painted picture, a PNG painter, a sensor-value writer, or a plane splitter. Clip maps go to
 * MakeClipMap instead. StagedOutput holds an output in an anonymous memory file, and CopyTo copies
 * it to the real target afterwards through a read-only mapping.
 */
#include "converter/output_maker.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/bmp_file.h"
#include "core/channel_stats.h"
#include "core/file_handle.h"
#include "core/png_file.h"
#include "core/raster_sinks.h"
#include "core/sample_image.h"

namespace converter {

namespace {

// The program and version that the 16-bit formats name as their maker.
const std::string Software = "raw2bmp-convert " RAW2BMP_VERSION;

// The default also covers Bmp and Png, but Make calls this only for Pgm, Tiff and Fits.
TSampleFormat SampleFormatOf(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Pgm:
        return TSampleFormat::Pgm;
    case OutputFormat::Tiff:
        return TSampleFormat::Tiff;
    default:
        return TSampleFormat::Fits;
    }
}

}  // namespace

orf::TRasterExtent OutputMaker::Make(const Job& job, TFileReader& file,
                                     const std::span<const int> targets, const bool seekable)
{
    // With --planes there are four descriptors, one per channel; otherwise there is one. A clip
    // map uses only targets[0].
    assert(targets.size() == (job.planes ? 4u : 1u));
    if (job.clipMap) {
        return MakeClipMap(job, file, targets[0]);
    }
    switch (job.format) {
    case OutputFormat::Bmp: {
        if (seekable) {
            // Block by block where the BMP stores each: no picture of 11 MB to fill and read
            // again for every file.
            orf::TBmpBlockWriter bmp(targets[0], rows_);
            const orf::TRasterExtent extent = orf::ReadRaster(file, block_, bmp);
            bmp.Finish();
            return extent;
        }
        // A target that cannot be written at any offset gets the whole picture, painted in the
        // worker's reused pictures_ and then written in one go.
        const TBitmap& picture = pictures_.Paint(file);
        WriteBmp(picture, targets[0]);
        return pictures_.Extent();
    }
    case OutputFormat::Png: {
        TPngWriter png(targets[0], orf::RawWidth, orf::RawHeight);
        orf::TPngPainter painter(png, rows_);
        const orf::TRasterExtent extent = orf::ReadRaster(file, block_, painter);
        painter.Finish();
        return extent;
    }
    case OutputFormat::Pgm:
    case OutputFormat::Tiff:
    case OutputFormat::Fits:
        break;
    }
    // Only Pgm, Tiff and Fits get here.
    const TSampleFormat format = SampleFormatOf(job.format);
    if (!job.planes) {
        TSampleImageWriter image(targets[0], format, orf::MosaicImage(Software));
        orf::TSensorValueWriter values(image);
        const orf::TRasterExtent extent = orf::ReadRaster(file, block_, values);
        image.Finish();
        return extent;
    }
    std::vector<TSampleImageWriter> planes;
    // Reserving the full count keeps emplace_back from reallocating, so the pointers stored in
    // writers stay valid. A channel whose descriptor is negative keeps a null pointer.
    planes.reserve(orf::ChannelCount);
    std::array<TSampleImageWriter*, orf::ChannelCount> writers{};
    for (std::size_t channel = 0; channel < writers.size(); ++channel) {
        if (targets[channel] >= 0) {
            writers[channel] = &planes.emplace_back(
                targets[channel], format, orf::PlaneImage(orf::ChannelNames[channel], Software));
        }
    }
    orf::TPlaneSplitter splitter(writers);
    const orf::TRasterExtent extent = orf::ReadRaster(file, block_, splitter);
    // Only the planes that were made are finished, and only after the whole raster has been read.
    for (TSampleImageWriter& plane : planes) {
        plane.Finish();
    }
    return extent;
}

orf::TRasterExtent OutputMaker::MakeClipMap(const Job& job, TFileReader& file, const int target)
{
    orf::TClipMapPainter painter(map_, job.white);
    const orf::TRasterExtent extent = orf::ReadRaster(file, block_, painter);
    painter.Finish();
    // The clip map is painted whole into map_ before either format is written. A PNG then takes it
    // row by row.
    if (job.format == OutputFormat::Bmp) {
        WriteBmp(map_, target);
        return extent;
    }
    TPngWriter png(target, map_.Width(), map_.Height());
    for (int y = 0; y < map_.Height(); ++y) {
        png.WriteRow(map_.ScanLine(y));
    }
    png.Finish();
    return extent;
}

// MFD_CLOEXEC keeps the memory file out of any program this process starts. An empty handle means
// none could be had.
StagedOutput::StagedOutput()
    : file_(RetriedOnInterrupt([&] { return ::memfd_create("raw2bmp-output", MFD_CLOEXEC); }))
{
    if (!file_) {
        throw EOutOfResources();
    }
}

void StagedOutput::CopyTo(const int target) const
{
    struct stat status {};
    if (RetriedOnInterrupt([&] { return ::fstat(file_.Get(), &status); }) != 0) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    // An empty output writes nothing, and mapping zero bytes would fail.
    if (status.st_size == 0) {
        return;
    }
    const auto size = std::size_t(status.st_size);
    void* const bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file_.Get(), 0);
    if (bytes == MAP_FAILED) {
        throw EWriteError(Reason::FromErrno(errno));
    }
    // The mapping is released on every way out, including when WriteAll throws.
    const std::unique_ptr<void, std::function<void(void*)>> mapped(
        bytes, [size](void* at) { ::munmap(at, size); });
    WriteAll(target, bytes, std::int64_t(size));
}

}  // namespace converter
