// orf-to-dng IN.orf OUT.dng
//
// Wraps the raster of a full-size ORF file, unchanged, in a minimal uncompressed 16-bit DNG, so
// that raw tools which read DNG but not this camera's raw files get exactly the same samples to
// convert. Big-endian ("MM"), so every stored sample keeps its two bytes in file order; one
// strip; a 2 x 2 RGGB colour filter; nothing else of the file is kept.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/orf_format.h"

namespace {

// The ORF file's geometry, in the width of TIFF's LONG fields.
constexpr auto RawWidth = std::uint32_t(orf::RawWidth);
constexpr auto RawHeight = std::uint32_t(orf::RawHeight);
constexpr auto HeaderSize = std::uint32_t(orf::HeaderSize);
constexpr auto RasterBytes = std::uint32_t(orf::RowBytes * orf::RawHeight);

// TIFF field types.
constexpr std::uint16_t Byte = 1;
constexpr std::uint16_t Ascii = 2;
constexpr std::uint16_t Short = 3;
constexpr std::uint16_t Long = 4;

struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::vector<std::uint8_t> value;  // big-endian bytes, at most 4 of them
    std::uint32_t count;
};

void PutBE(std::vector<std::uint8_t>& out, std::uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(std::uint8_t(value >> (8 * i)));
    }
}

Entry Shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values)
{
    Entry entry{tag, Short, {}, std::uint32_t(values.size())};
    for (const std::uint16_t v : values) {
        PutBE(entry.value, v, 2);
    }
    return entry;
}

Entry OneLong(std::uint16_t tag, std::uint32_t value)
{
    Entry entry{tag, Long, {}, 1};
    PutBE(entry.value, value, 4);
    return entry;
}

Entry Bytes(std::uint16_t tag, std::uint16_t type, std::initializer_list<std::uint8_t> values)
{
    return {tag, type, std::vector<std::uint8_t>(values), std::uint32_t(values.size())};
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: orf-to-dng IN.orf OUT.dng\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> orf((std::istreambuf_iterator<char>(in)), {});
    if (orf.size() < HeaderSize + RasterBytes) {
        std::fprintf(stderr, "orf-to-dng: %s holds no full raster\n", argv[1]);
        return 1;
    }

    // The pixel data follows the header and the one IFD; entries in ascending tag order.
    const std::vector<Entry> entries = {
        OneLong(254, 0),                          // NewSubfileType: the main image
        OneLong(256, RawWidth),                   // ImageWidth
        OneLong(257, RawHeight),                  // ImageLength
        Shorts(258, {16}),                        // BitsPerSample
        Shorts(259, {1}),                         // Compression: none
        Shorts(262, {32803}),                     // PhotometricInterpretation: colour filter array
        OneLong(273, 0),                          // StripOffsets, set below
        Shorts(277, {1}),                         // SamplesPerPixel
        OneLong(278, RawHeight),                  // RowsPerStrip: one strip
        OneLong(279, RasterBytes),                // StripByteCounts
        Shorts(284, {1}),                         // PlanarConfiguration: chunky
        Shorts(33421, {2, 2}),                    // CFARepeatPatternDim
        Bytes(33422, Byte, {0, 1, 1, 2}),         // CFAPattern: red green / green blue
        Bytes(50706, Byte, {1, 4, 0, 0}),         // DNGVersion
        Bytes(50708, Ascii, {'O', 'R', 'F', 0}),  // UniqueCameraModel
    };
    const std::uint32_t ifdSize = 2 + 12 * std::uint32_t(entries.size()) + 4;
    const std::uint32_t dataOffset = 8 + ifdSize;

    std::vector<std::uint8_t> head = {'M', 'M', 0, 42};
    PutBE(head, 8, 4);  // the IFD follows the header
    PutBE(head, std::uint32_t(entries.size()), 2);
    for (const Entry& entry : entries) {
        PutBE(head, entry.tag, 2);
        PutBE(head, entry.type, 2);
        PutBE(head, entry.count, 4);
        std::vector<std::uint8_t> value = entry.value;
        if (entry.tag == 273) {
            value.clear();
            PutBE(value, dataOffset, 4);
        }
        value.resize(4, 0);  // values of up to 4 bytes sit in the entry, left-justified
        head.insert(head.end(), value.begin(), value.end());
    }
    PutBE(head, 0, 4);  // no further IFD

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    out.write(orf.data() + HeaderSize, RasterBytes);
    out.close();
    if (!out) {
        std::fprintf(stderr, "orf-to-dng: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
