#include "core/sample_image.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "core/file_handle.h"

namespace {

constexpr std::int64_t BytesPerSample = 2;
// FITS's records: a header and its data each fill whole ones.
constexpr std::int64_t FitsBlock = 2880;
constexpr std::size_t FitsCard = 80;
// Zero rows at Finish go out in writes of about this many bytes.
constexpr std::int64_t ZeroChunk = 1 << 20;

std::int64_t SampleBytes(const TSampleImage& image)
{
    return std::int64_t(image.width) * image.height * BytesPerSample;
}

std::int64_t RoundUp(std::int64_t count, std::int64_t block)
{
    return (count + block - 1) / block * block;
}

// The text as printable ASCII, each other byte a '?': TIFF's ASCII fields and FITS's strings
// hold nothing else.
std::string PrintableAscii(std::string_view text)
{
    std::string printable(text);
    for (char& c : printable) {
        if (c < ' ' || c > '~') {
            c = '?';
        }
    }
    return printable;
}

// What the values are, in the TIFF's ImageDescription.
std::string Description(const TSampleImage& image)
{
    std::string text = "Raw sensor values 0-" + std::to_string(image.maxValue) + ", unscaled; ";
    if (!image.pattern.empty()) {
        text += "CFA pattern " + image.pattern + " from the top-left site, row by row";
    } else {
        text += "the " + image.channel + " sites of the mosaic";
    }
    return PrintableAscii(text);
}

// ---- PGM

std::vector<std::uint8_t> PgmHeader(const TSampleImage& image)
{
    const std::string text =
        "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n65535\n";
    return {text.begin(), text.end()};
}

// ---- TIFF

enum TiffType : std::uint16_t { Ascii = 2, Short = 3, Long = 4, Rational = 5 };

struct TiffEntry {
    std::uint16_t tag;
    TiffType type;
    // A value that fits in the entry's four bytes, or the bytes of one that does not.
    std::uint32_t value = 0;
    std::vector<std::uint8_t> outside = {};
    std::uint32_t count = 1;
};

std::vector<std::uint8_t> AsciiValue(const std::string& text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// 1/1: no physical size, said as baseline readers want it said.
std::vector<std::uint8_t> OneRational()
{
    return {1, 0, 0, 0, 1, 0, 0, 0};
}

// Little-endian fields, appended in file order.
class LittleEndian {
public:
    void U16(std::uint32_t value) { Put(value, 2); }
    void U32(std::uint32_t value) { Put(value, 4); }
    void Bytes(const std::vector<std::uint8_t>& bytes)
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t> Done() { return std::move(bytes_); }

private:
    void Put(std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            bytes_.push_back(std::uint8_t(value >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// The 8-byte header, the one IFD at offset 8 with its tags in ascending order, the values that
// do not fit in their entries, each at an even offset, and so the strip's offset, even too.
std::vector<std::uint8_t> TiffHeader(const TSampleImage& image)
{
    const auto width = std::uint32_t(image.width);
    const auto height = std::uint32_t(image.height);
    std::vector<TiffEntry> entries = {
        {256, Long, width},                               // ImageWidth
        {257, Long, height},                              // ImageLength
        {258, Short, 16},                                 // BitsPerSample
        {259, Short, 1},                                  // Compression: none
        {262, Short, 1},                                  // PhotometricInterpretation: BlackIsZero
        {270, Ascii, 0, AsciiValue(Description(image))},  // ImageDescription
        {273, Long, 0},                                   // StripOffsets, filled in below
        {277, Short, 1},                                  // SamplesPerPixel
        {278, Long, height},                              // RowsPerStrip: one strip
        {279, Long, std::uint32_t(SampleBytes(image))},   // StripByteCounts
        {281, Short, std::uint32_t(image.maxValue)},      // MaxSampleValue
        {282, Rational, 0, OneRational()},                // XResolution
        {283, Rational, 0, OneRational()},                // YResolution
        {284, Short, 1},                                  // PlanarConfiguration: contiguous
        {296, Short, 1},                                  // ResolutionUnit: none
        {305, Ascii, 0, AsciiValue(PrintableAscii(image.software))},  // Software
        {339, Short, 1},  // SampleFormat: unsigned integers
    };
    constexpr std::uint32_t IfdOffset = 8;
    const auto ifdSize = std::uint32_t(2 + entries.size() * 12 + 4);
    std::uint32_t next = IfdOffset + ifdSize;
    for (TiffEntry& entry : entries) {
        if (!entry.outside.empty()) {
            entry.value = next;
            entry.count = entry.type == Rational ? 1 : std::uint32_t(entry.outside.size());
            next += std::uint32_t(RoundUp(std::int64_t(entry.outside.size()), 2));
        }
    }
    for (TiffEntry& entry : entries) {
        if (entry.tag == 273) {
            entry.value = next;
        }
    }

    LittleEndian out;
    out.Bytes({'I', 'I', 42, 0});
    out.U32(IfdOffset);
    out.U16(std::uint32_t(entries.size()));
    for (const TiffEntry& entry : entries) {
        out.U16(entry.tag);
        out.U16(entry.type);
        out.U32(entry.count);
        // A SHORT sits in the first two of the four bytes.
        if (entry.type == Short) {
            out.U16(entry.value);
            out.U16(0);
        } else {
            out.U32(entry.value);
        }
    }
    out.U32(0);  // no next IFD
    for (const TiffEntry& entry : entries) {
        out.Bytes(entry.outside);
        if (entry.outside.size() % 2 != 0) {
            out.Bytes({0});
        }
    }
    assert(out.Size() == next);
    return out.Done();
}

// ---- FITS

// A card of `key` and an already formatted value, with a comment if it fits, in 80 columns.
std::string Card(std::string_view key, std::string_view value, std::string_view comment)
{
    std::string card(key);
    card.resize(8, ' ');
    card += "= ";
    card += value;
    // Comments line up after column 30, where fixed format ends numbers and logicals.
    if (card.size() < 30) {
        card.resize(30, ' ');
    }
    if (!comment.empty() && card.size() + 3 + comment.size() <= FitsCard) {
        card += " / ";
        card += comment;
    }
    assert(card.size() <= FitsCard);
    card.resize(FitsCard, ' ');
    return card;
}

// Fixed format: a logical or an integer right-justified to column 30.
std::string NumberCard(std::string_view key, std::int64_t value, std::string_view comment)
{
    char text[21];
    std::snprintf(text, sizeof text, "%20lld", static_cast<long long>(value));
    return Card(key, text, comment);
}

std::string TrueCard(std::string_view key, std::string_view comment)
{
    return Card(key, "                   T", comment);
}

// A string in quotes, its own quotes doubled, padded to at least 8 characters, cut to fit
// the card whole.
std::string StringCard(std::string_view key, std::string_view value, std::string_view comment)
{
    constexpr std::size_t MostInQuotes = FitsCard - 10 - 2;
    std::string quoted;
    for (const char c : PrintableAscii(value)) {
        const std::size_t size = c == '\'' ? 2 : 1;
        if (quoted.size() + size > MostInQuotes) {
            break;
        }
        quoted.append(size, c);
    }
    if (quoted.size() < 8) {
        quoted.resize(8, ' ');
    }
    return Card(key, "'" + quoted + "'", comment);
}

std::vector<std::uint8_t> FitsHeader(const TSampleImage& image)
{
    std::vector<std::string> cards = {
        TrueCard("SIMPLE", "conforms to FITS"),
        NumberCard("BITPIX", 16, "16-bit integers"),
        NumberCard("NAXIS", 2, "an image"),
        NumberCard("NAXIS1", image.width, "width"),
        NumberCard("NAXIS2", image.height, "height"),
        NumberCard("BZERO", 32768, "unsigned values stored as signed"),
        NumberCard("BSCALE", 1, "values unscaled"),
    };
    if (!image.pattern.empty()) {
        cards.push_back(StringCard("BAYERPAT", image.pattern, "CFA pattern from the first site"));
        cards.push_back(NumberCard("XBAYROFF", 0, "pattern offset in x"));
        cards.push_back(NumberCard("YBAYROFF", 0, "pattern offset in y"));
    } else {
        cards.push_back(StringCard("FILTER", image.channel, "the sites of the mosaic held"));
    }
    cards.push_back(StringCard("ROWORDER", "TOP-DOWN", "first row is the top one"));
    cards.push_back(NumberCard("DATAMIN", 0, "raw sensor values, unscaled"));
    cards.push_back(NumberCard("DATAMAX", image.maxValue, "greatest possible value"));
    cards.push_back(StringCard("CREATOR", image.software, ""));
    cards.push_back(std::string("END").append(FitsCard - 3, ' '));

    std::vector<std::uint8_t> header;
    for (const std::string& card : cards) {
        header.insert(header.end(), card.begin(), card.end());
    }
    header.resize(std::size_t(RoundUp(std::int64_t(header.size()), FitsBlock)), ' ');
    return header;
}

// The bytes of one sample as the format stores it.
void PutSample(TSampleFormat format, std::uint16_t value, std::uint8_t* out)
{
    switch (format) {
    case TSampleFormat::Pgm:
        out[0] = std::uint8_t(value >> 8);
        out[1] = std::uint8_t(value);
        break;
    case TSampleFormat::Tiff:
        out[0] = std::uint8_t(value);
        out[1] = std::uint8_t(value >> 8);
        break;
    case TSampleFormat::Fits:
        // value - BZERO as a big-endian two's complement integer.
        out[0] = std::uint8_t((value >> 8) ^ 0x80);
        out[1] = std::uint8_t(value);
        break;
    }
}

// PutSample for every value of `values`, the format chosen once for all of them, so that the
// loop is a plain one the compiler can vectorise: each value becomes one 16-bit word in the
// file's byte order.
template <TSampleFormat Format>
void PutSamples(std::span<const std::uint16_t> values, std::uint8_t* out)
{
    constexpr bool bigEndian = Format != TSampleFormat::Tiff;
    constexpr bool swap = bigEndian == (std::endian::native == std::endian::little);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint16_t value = values[i];
        if constexpr (Format == TSampleFormat::Fits) {
            value ^= 0x8000;  // value - BZERO as a two's complement integer
        }
        if constexpr (swap) {
            value = std::uint16_t(value >> 8 | value << 8);
        }
        std::memcpy(out + 2 * i, &value, 2);
    }
}

}  // namespace

std::vector<std::uint8_t> EncodeSampleImageHeader(TSampleFormat format, const TSampleImage& image)
{
    assert(image.width > 0 && image.height > 0);
    switch (format) {
    case TSampleFormat::Pgm:
        return PgmHeader(image);
    case TSampleFormat::Tiff:
        return TiffHeader(image);
    case TSampleFormat::Fits:
        return FitsHeader(image);
    }
    return {};
}

std::int64_t TSampleImageWriter::FileSize(TSampleFormat format, const TSampleImage& image)
{
    const auto header = std::int64_t(EncodeSampleImageHeader(format, image).size());
    const std::int64_t samples = SampleBytes(image);
    return header + (format == TSampleFormat::Fits ? RoundUp(samples, FitsBlock) : samples);
}

TSampleImageWriter::TSampleImageWriter(int fd, TSampleFormat format, const TSampleImage& image)
    : fd_(fd), format_(format), image_(image)
{
    const std::vector<std::uint8_t> header = EncodeSampleImageHeader(format, image);
    WriteAll(fd_, header.data(), std::int64_t(header.size()));
}

void TSampleImageWriter::WriteRows(std::span<const std::uint16_t> values)
{
    const auto width = std::size_t(image_.width);
    assert(values.size() % width == 0);
    assert(std::int64_t(values.size() / width) <= image_.height - rowsWritten_);
    buffer_.resize(values.size() * BytesPerSample);
    switch (format_) {
    case TSampleFormat::Pgm:
        PutSamples<TSampleFormat::Pgm>(values, buffer_.data());
        break;
    case TSampleFormat::Tiff:
        PutSamples<TSampleFormat::Tiff>(values, buffer_.data());
        break;
    case TSampleFormat::Fits:
        PutSamples<TSampleFormat::Fits>(values, buffer_.data());
        break;
    }
    WriteAll(fd_, buffer_.data(), std::int64_t(buffer_.size()));
    rowsWritten_ += int(values.size() / width);
}

void TSampleImageWriter::Finish()
{
    const std::int64_t rowBytes = std::int64_t(image_.width) * BytesPerSample;
    std::int64_t zeroBytes = (image_.height - rowsWritten_) * rowBytes;
    if (zeroBytes > 0) {
        buffer_.resize(std::size_t(std::min(zeroBytes, RoundUp(ZeroChunk, BytesPerSample))));
        for (std::size_t i = 0; i < buffer_.size(); i += BytesPerSample) {
            PutSample(format_, 0, buffer_.data() + i);
        }
        while (zeroBytes > 0) {
            const std::int64_t count = std::min(zeroBytes, std::int64_t(buffer_.size()));
            WriteAll(fd_, buffer_.data(), count);
            zeroBytes -= count;
        }
        rowsWritten_ = image_.height;
    }
    if (format_ == TSampleFormat::Fits) {
        const std::int64_t samples = SampleBytes(image_);
        const std::vector<std::uint8_t> padding(std::size_t(RoundUp(samples, FitsBlock) - samples));
        WriteAll(fd_, padding.data(), std::int64_t(padding.size()));
    }
}
