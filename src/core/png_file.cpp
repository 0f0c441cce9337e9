#include "core/png_file.h"

#include <zlib.h>

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/exceptions.h"
#include "core/file_handle.h"

namespace {

constexpr std::array<std::uint8_t, 8> Signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int BytesPerPixel = 3;
// Length and type before a chunk's data, its CRC after.
constexpr std::size_t ChunkHead = 8;
constexpr std::size_t ChunkTail = 4;

void PutU32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

// Fills in the length, type and CRC around the `length` bytes of data at chunk + ChunkHead.
void FrameChunk(std::uint8_t* chunk, const char (&type)[5], std::size_t length)
{
    PutU32(chunk, std::uint32_t(length));
    std::memcpy(chunk + 4, type, 4);
    // The CRC covers the type and the data, not the length.
    const uLong crc = ::crc32(::crc32(0, nullptr, 0), chunk + 4, uInt(4 + length));
    PutU32(chunk + ChunkHead + length, std::uint32_t(crc));
}

// The Paeth predictor of PNG: whichever of left, above and above-left is nearest to
// left + above - aboveLeft, ties in that order.
std::uint8_t Paeth(int left, int above, int aboveLeft)
{
    const int estimate = left + above - aboveLeft;
    const int toLeft = std::abs(estimate - left);
    const int toAbove = std::abs(estimate - above);
    const int toAboveLeft = std::abs(estimate - aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft) {
        return std::uint8_t(left);
    }
    return std::uint8_t(toAbove <= toAboveLeft ? above : aboveLeft);
}

}  // namespace

struct TPngWriter::Deflater {
    z_stream stream{};
    bool started = false;
    // For the filters, the row as the PNG holds it, red first, and the row above it; the
    // first row's row above is black.
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> above;
    // The filter type byte, then the filtered row: what deflate takes.
    std::vector<std::uint8_t> filtered;
    // One IDAT chunk, framed in place: deflate fills its data.
    std::vector<std::uint8_t> chunk =
        std::vector<std::uint8_t>(ChunkHead + IdatChunkSize + ChunkTail);

    ~Deflater()
    {
        if (started) {
            ::deflateEnd(&stream);
        }
    }
};

TPngWriter::TPngWriter(int fd, int width, int height, TPngCompression compression)
    : fd_(fd), height_(height), filter_(compression.filter), deflater_(std::make_unique<Deflater>())
{
    assert(width > 0 && height > 0);
    const std::size_t rowBytes = std::size_t(width) * BytesPerPixel;
    deflater_->rgb.resize(rowBytes);
    deflater_->above.assign(rowBytes, 0);
    deflater_->filtered.resize(1 + rowBytes);

    z_stream& stream = deflater_->stream;
    const int started =
        ::deflateInit2(&stream, compression.level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (started == Z_MEM_ERROR) {
        throw EOutOfMemory();
    }
    if (started != Z_OK) {
        throw ECompressError(Reason(stream.msg != nullptr ? stream.msg : "cannot start zlib"));
    }
    deflater_->started = true;
    if (const std::optional<TPngSearch>& search = compression.search) {
        if (::deflateTune(&stream, search->goodLength, search->maxLazy, search->niceLength,
                          search->maxChain) != Z_OK) {
            throw ECompressError(Reason("cannot tune zlib's search"));
        }
    }
    stream.next_out = deflater_->chunk.data() + ChunkHead;
    stream.avail_out = uInt(IdatChunkSize);

    // The signature and IHDR: sizes, 8 bits a sample, colour type 2 (RGB), deflate, adaptive
    // filtering (the only method), no interlace.
    constexpr std::size_t IhdrLength = 13;
    std::array<std::uint8_t, Signature.size() + ChunkHead + IhdrLength + ChunkTail> head{};
    std::memcpy(head.data(), Signature.data(), Signature.size());
    std::uint8_t* ihdr = head.data() + Signature.size();
    PutU32(ihdr + ChunkHead, std::uint32_t(width));
    PutU32(ihdr + ChunkHead + 4, std::uint32_t(height));
    ihdr[ChunkHead + 8] = 8;
    ihdr[ChunkHead + 9] = 2;
    ihdr[ChunkHead + 10] = 0;
    ihdr[ChunkHead + 11] = 0;
    ihdr[ChunkHead + 12] = 0;
    FrameChunk(ihdr, "IHDR", IhdrLength);
    WriteAll(fd_, head.data(), std::int64_t(head.size()));
}

TPngWriter::~TPngWriter() = default;

void TPngWriter::WriteRow(const std::uint8_t* bgr)
{
    assert(rowsWritten_ < height_);
    Deflater& d = *deflater_;
    const std::size_t rowBytes = d.rgb.size();
    std::uint8_t* out = d.filtered.data() + 1;
    d.filtered[0] = std::uint8_t(filter_);
    // Unfiltered, the row goes to deflate as it is swapped, without a second copy.
    std::uint8_t* const rgb = filter_ == TPngFilter::None ? out : d.rgb.data();
    for (std::size_t i = 0; i < rowBytes; i += BytesPerPixel) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }

    const std::uint8_t* x = rgb;
    const std::uint8_t* b = d.above.data();
    // Byte i's neighbours: a to its left (a pixel back), b above, c above-left; zero outside
    // the picture.
    const auto left = [&](std::size_t i) { return i < BytesPerPixel ? 0 : x[i - BytesPerPixel]; };
    const auto aboveLeft = [&](std::size_t i) {
        return i < BytesPerPixel ? 0 : b[i - BytesPerPixel];
    };
    switch (filter_) {
    case TPngFilter::None:
        break;
    case TPngFilter::Sub:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = std::uint8_t(x[i] - left(i));
        }
        break;
    case TPngFilter::Up:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = std::uint8_t(x[i] - b[i]);
        }
        break;
    case TPngFilter::Average:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = std::uint8_t(x[i] - (left(i) + b[i]) / 2);
        }
        break;
    case TPngFilter::Paeth:
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = std::uint8_t(x[i] - Paeth(left(i), b[i], aboveLeft(i)));
        }
        break;
    }
    if (filter_ != TPngFilter::None) {
        d.above.swap(d.rgb);
    }
    ++rowsWritten_;
    Deflate(false);
}

void TPngWriter::Finish()
{
    // Rows not given are black; a black row's filtered bytes are the row above's negation
    // only for Up, Average and Paeth, so each goes through the filter as any other.
    if (rowsWritten_ < height_) {
        const std::vector<std::uint8_t> black(deflater_->rgb.size(), 0);
        while (rowsWritten_ < height_) {
            WriteRow(black.data());
        }
    }
    Deflate(true);
    static constexpr std::array<std::uint8_t, ChunkHead + ChunkTail> Iend = {
        0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    WriteAll(fd_, Iend.data(), std::int64_t(Iend.size()));
}

void TPngWriter::Deflate(bool finish)
{
    z_stream& stream = deflater_->stream;
    if (!finish) {
        stream.next_in = deflater_->filtered.data();
        stream.avail_in = uInt(deflater_->filtered.size());
    }
    for (;;) {
        const int result = ::deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            WriteIdat();
            return;
        }
        // Z_BUF_ERROR says that no progress was possible: once a row is all taken, with no
        // output pending, and otherwise never.
        if (result == Z_BUF_ERROR && !finish && stream.avail_in == 0) {
            return;
        }
        if (result != Z_OK) {
            throw ECompressError(Reason(stream.msg != nullptr ? stream.msg : "deflate failed"));
        }
        if (stream.avail_out == 0) {
            WriteIdat();
        } else if (!finish) {
            // Room left for output: deflate has taken the whole row.
            return;
        }
    }
}

void TPngWriter::WriteIdat()
{
    Deflater& d = *deflater_;
    const std::size_t length = IdatChunkSize - d.stream.avail_out;
    FrameChunk(d.chunk.data(), "IDAT", length);
    WriteAll(fd_, d.chunk.data(), std::int64_t(ChunkHead + length + ChunkTail));
    d.stream.next_out = d.chunk.data() + ChunkHead;
    d.stream.avail_out = uInt(IdatChunkSize);
}
