#pragma once

// What each of the converter's writers must make of an ORF file, checked against the file's bytes
// with nothing shared with the writers but this description: the sensor value of sample i is
// b0 * 4 + (b1 >> 6) of its two bytes, 0 where the file does not reach; the PGM, TIFF and FITS
// images hold those values top row first (whole, or a plane per site of the 2 × 2 pattern: R even
// row even column, G1 even row odd column, G2 odd row even column, B odd row odd column), and
// the PNG the picture's pixels. Each check reads the format as a reader of it would: the PNG's
// chunks and their CRCs, its data inflated by zlib and every filter undone; the TIFF's tags; the
// FITS header's cards. A wrong byte is a finding.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "orf_model.h"

namespace fuzz::model {

// The sensor value of pixel (x, y) of `file`, 0 where the file does not reach it.
inline int SensorValueAt(std::span<const std::uint8_t> file, int x, int y)
{
    const std::int64_t i = std::int64_t(y) * Width + x;
    if (i >= PaintedSamples(std::int64_t(file.size()))) {
        return 0;
    }
    const std::size_t at = std::size_t(Header + 2 * i);
    return file[at] * 4 + (file[at + 1] >> 6);
}

// The value at (x, y) of the image of the whole mosaic, or of the plane of site `site` (0 to 3)
// where `site` is not negative.
inline int ImageValueAt(std::span<const std::uint8_t> file, int site, int x, int y)
{
    return site < 0 ? SensorValueAt(file, x, y)
                    : SensorValueAt(file, 2 * x + site % 2, 2 * y + site / 2);
}

inline int ImageWidth(int site)
{
    return site < 0 ? Width : Width / 2;
}
inline int ImageHeight(int site)
{
    return site < 0 ? Height : Height / 2;
}

inline std::uint32_t BigEndian(std::span<const std::uint8_t> bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | bytes[at + std::size_t(i)];
    }
    return value;
}

inline std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[at + std::size_t(i)];
    }
    return value;
}

// Checks that `bytes` from `at` on hold the image's values, two bytes each, big-endian or
// little-endian, each value XOR `flip` (FITS stores value - 32768).
inline void CheckValues(std::span<const std::uint8_t> bytes, std::size_t at,
                        std::span<const std::uint8_t> file, int site, bool bigEndian, unsigned flip,
                        const char* what)
{
    const int width = ImageWidth(site);
    const int height = ImageHeight(site);
    if (bytes.size() < at + std::size_t(2 * width) * std::size_t(height)) {
        Fail("%s: %zu bytes hold no image of %d x %d from byte %zu", what, bytes.size(), width,
             height, at);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t offset =
                at + 2 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
            const unsigned got =
                bigEndian ? BigEndian(bytes, offset, 2) : LittleEndian(bytes, offset, 2);
            const unsigned want = unsigned(ImageValueAt(file, site, x, y)) ^ flip;
            if (got != want) {
                Fail("%s: value (%d, %d) is %04X, expected %04X", what, x, y, got, want);
            }
        }
    }
}

inline void CheckPgm(std::span<const std::uint8_t> pgm, std::span<const std::uint8_t> file,
                     int site)
{
    const std::string header = "P5\n" + std::to_string(ImageWidth(site)) + ' ' +
                               std::to_string(ImageHeight(site)) + "\n65535\n";
    if (pgm.size() != header.size() + std::size_t(2 * ImageWidth(site) * ImageHeight(site)) ||
        std::memcmp(pgm.data(), header.data(), header.size()) != 0) {
        Fail("the PGM of %zu bytes has no header of a %d x %d image", pgm.size(), ImageWidth(site),
             ImageHeight(site));
    }
    CheckValues(pgm, header.size(), file, site, /*bigEndian=*/true, 0, "PGM");
}

inline void CheckTiff(std::span<const std::uint8_t> tiff, std::span<const std::uint8_t> file,
                      int site)
{
    if (tiff.size() < 8 || std::memcmp(tiff.data(), "II*\0", 4) != 0) {
        Fail("the TIFF does not start as a little-endian TIFF");
    }
    const std::size_t ifd = LittleEndian(tiff, 4, 4);
    if (ifd + 2 > tiff.size()) {
        Fail("the TIFF's IFD at %zu is beyond its %zu bytes", ifd, tiff.size());
    }
    const unsigned count = LittleEndian(tiff, ifd, 2);
    std::map<unsigned, std::uint32_t> tags;
    unsigned last = 0;
    for (unsigned e = 0; e < count; ++e) {
        const std::size_t entry = ifd + 2 + 12 * std::size_t(e);
        if (entry + 12 > tiff.size()) {
            Fail("the TIFF's IFD entry %u is beyond its end", e);
        }
        const unsigned tag = LittleEndian(tiff, entry, 2);
        const unsigned type = LittleEndian(tiff, entry + 2, 2);
        if (tag <= last) {
            Fail("the TIFF's tags are not in ascending order: %u after %u", tag, last);
        }
        last = tag;
        // A SHORT or LONG value that fits is held in the entry itself.
        tags[tag] = type == 3 ? LittleEndian(tiff, entry + 8, 2) : LittleEndian(tiff, entry + 8, 4);
    }
    const std::map<unsigned, std::uint32_t> want = {
        {256, std::uint32_t(ImageWidth(site))},
        {257, std::uint32_t(ImageHeight(site))},
        {258, 16},
        {259, 1},
        {262, 1},
        {277, 1},
        {278, std::uint32_t(ImageHeight(site))},
        {279, std::uint32_t(2 * ImageWidth(site) * ImageHeight(site))},
        {281, 1023},
        {339, 1},
    };
    for (const auto& [tag, value] : want) {
        if (!tags.contains(tag) || tags[tag] != value) {
            Fail("the TIFF's tag %u is %u, expected %u", tag,
                 tags.contains(tag) ? unsigned(tags[tag]) : 0u, unsigned(value));
        }
    }
    const std::size_t strip = tags.contains(273) ? tags[273] : 0;
    if (strip + tags[279] != tiff.size()) {
        Fail("the TIFF's strip at %zu of %u bytes does not end the file of %zu bytes", strip,
             unsigned(tags[279]), tiff.size());
    }
    CheckValues(tiff, strip, file, site, /*bigEndian=*/false, 0, "TIFF");
}

inline void CheckFits(std::span<const std::uint8_t> fits, std::span<const std::uint8_t> file,
                      int site)
{
    constexpr std::size_t Block = 2880;
    std::map<std::string, std::string> cards;
    std::size_t end = 0;
    for (std::size_t at = 0; at + 80 <= fits.size(); at += 80) {
        const std::string card(reinterpret_cast<const char*>(fits.data()) + at, 80);
        std::string key = card.substr(0, 8);
        key.erase(key.find_last_not_of(' ') + 1);
        if (key == "END") {
            end = at + 80;
            break;
        }
        if (card.compare(8, 2, "= ") == 0) {
            std::string value = card.substr(10);
            value = value.substr(0, value.find(" /"));
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of(' ') + 1);
            // Spaces at the end of a string are not part of it: a string of fewer than 8
            // characters is written padded to 8.
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
                const std::size_t last = value.find_last_not_of(' ', value.size() - 2);
                value = value.substr(0, last + 1) + '\'';
            }
            cards[key] = value;
        }
    }
    const std::size_t header = (end + Block - 1) / Block * Block;
    std::map<std::string, std::string> want = {
        {"SIMPLE", "T"},
        {"BITPIX", "16"},
        {"NAXIS", "2"},
        {"NAXIS1", std::to_string(ImageWidth(site))},
        {"NAXIS2", std::to_string(ImageHeight(site))},
        {"BZERO", "32768"},
        {"BSCALE", "1"},
        {"ROWORDER", "'TOP-DOWN'"},
    };
    if (site < 0) {
        want["BAYERPAT"] = "'RGGB'";
    }
    for (const auto& [key, value] : want) {
        if (!cards.contains(key) || cards[key] != value) {
            Fail("the FITS card %s is '%s', expected '%s'", key.c_str(),
                 cards.contains(key) ? cards[key].c_str() : "", value.c_str());
        }
    }
    if (site >= 0 && (cards.contains("BAYERPAT") || !cards.contains("FILTER"))) {
        Fail("a FITS plane has a BAYERPAT or no FILTER");
    }
    const std::size_t data = 2 * std::size_t(ImageWidth(site) * ImageHeight(site));
    if (end == 0 || fits.size() != header + (data + Block - 1) / Block * Block) {
        Fail("the FITS file of %zu bytes is no header and data in blocks of 2880", fits.size());
    }
    for (std::size_t at = end; at < header; ++at) {
        if (fits[at] != ' ') {
            Fail("the FITS header is padded with %02X", fits[at]);
        }
    }
    CheckValues(fits, header, file, site, /*bigEndian=*/true, 0x8000, "FITS");
    for (std::size_t at = header + data; at < fits.size(); ++at) {
        if (fits[at] != 0) {
            Fail("the FITS data are padded with %02X", fits[at]);
        }
    }
}

// The pixels of a PNG of 8-bit RGB, top row first, read as a reader reads them: every chunk's
// CRC checked, the IDAT chunks' data inflated, each row's filter undone. Fails where the file is
// no such PNG of `width` × `height` pixels, or holds another chunk.
inline std::vector<std::uint8_t> PngPixels(std::span<const std::uint8_t> png, int width, int height)
{
    static const std::uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), Signature, 8) != 0) {
        Fail("the PNG has no signature");
    }
    std::vector<std::uint8_t> compressed;
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at < png.size();) {
        if (at + 12 > png.size()) {
            Fail("a PNG chunk at %zu is cut short", at);
        }
        const std::size_t length = BigEndian(png, at, 4);
        if (at + 12 + length > png.size()) {
            Fail("a PNG chunk at %zu of %zu bytes is cut short", at, length);
        }
        const std::string type(reinterpret_cast<const char*>(png.data()) + at + 4, 4);
        const auto crc = std::uint32_t(crc32(0, png.data() + at + 4, uInt(4 + length)));
        if (crc != BigEndian(png, at + 8 + length, 4)) {
            Fail("the PNG chunk %s at %zu has a wrong CRC", type.c_str(), at);
        }
        if (type == "IHDR") {
            static const std::uint8_t Rest[] = {8, 2, 0, 0, 0};
            if (length != 13 || BigEndian(png, at + 8, 4) != std::uint32_t(width) ||
                BigEndian(png, at + 12, 4) != std::uint32_t(height) ||
                std::memcmp(png.data() + at + 16, Rest, 5) != 0) {
                Fail("the PNG's IHDR is not that of 8-bit RGB, %d x %d, no interlace", width,
                     height);
            }
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), png.begin() + std::ptrdiff_t(at + 8),
                              png.begin() + std::ptrdiff_t(at + 8 + length));
        } else if (type != "IEND") {
            Fail("the PNG holds a chunk %s", type.c_str());
        }
        chunks.push_back(type);
        at += 12 + length;
    }
    if (chunks.empty() || chunks.front() != "IHDR" || chunks.back() != "IEND") {
        Fail("the PNG's chunks do not run from IHDR to IEND");
    }
    const std::size_t rowBytes = 1 + 3 * std::size_t(width);
    std::vector<std::uint8_t> filtered(rowBytes * std::size_t(height) + 1);
    uLongf size = uLongf(filtered.size());
    if (uncompress(filtered.data(), &size, compressed.data(), uLong(compressed.size())) != Z_OK ||
        size != rowBytes * std::size_t(height)) {
        Fail("the PNG's data do not inflate to %d rows of %zu bytes", height, rowBytes);
    }
    std::vector<std::uint8_t> pixels(3 * std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = filtered.data() + std::size_t(y) * rowBytes;
        std::uint8_t* out = pixels.data() + std::size_t(y) * (rowBytes - 1);
        const std::uint8_t* up = y > 0 ? out - (rowBytes - 1) : nullptr;
        for (std::size_t i = 0; i + 1 < rowBytes; ++i) {
            const int a = i >= 3 ? out[i - 3] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = up != nullptr && i >= 3 ? up[i - 3] : 0;
            int predicted = 0;
            switch (in[0]) {
            case 0:
                break;
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                Fail("the PNG's row %d has the filter %d", y, in[0]);
            }
            out[i] = std::uint8_t(in[1 + i] + predicted);
        }
    }
    return pixels;
}

// The PNG of the picture of `file`: its pixels are the BMP's, red, green, blue.
inline void CheckPng(std::span<const std::uint8_t> png, std::span<const std::uint8_t> file)
{
    const std::vector<std::uint8_t> pixels = PngPixels(png, Width, Height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(Stride));
    for (int y = 0; y < Height; ++y) {
        Row(file, y, row.data());
        for (int x = 0; x < Width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint8_t got =
                    pixels[std::size_t(y) * Stride + 3 * std::size_t(x) + std::size_t(channel)];
                const std::uint8_t want = row[3 * std::size_t(x) + 2 - std::size_t(channel)];
                if (got != want) {
                    Fail("the PNG's pixel (%d, %d) channel %d is %02X, expected %02X", x, y,
                         channel, got, want);
                }
            }
        }
    }
}

// The pixel of the clip map at group (x, y), blue, green, red: 255 in each channel whose site
// (green: either) is at or above `white`, else the group's grey, its four levels' sum / 8; white
// where the file does not reach all four sites.
inline void ClipMapPixel(std::span<const std::uint8_t> file, int white, int x, int y,
                         std::uint8_t* bgr)
{
    const std::int64_t last = std::int64_t(2 * y + 1) * Width + 2 * x + 1;
    if (last >= PaintedSamples(std::int64_t(file.size()))) {
        bgr[0] = bgr[1] = bgr[2] = 0xFF;
        return;
    }
    int levels = 0;
    bool clipped[4];
    for (int site = 0; site < 4; ++site) {
        const int sx = 2 * x + site % 2;
        const int sy = 2 * y + site / 2;
        levels += file[std::size_t(Header + 2 * (std::int64_t(sy) * Width + sx))];
        clipped[site] = SensorValueAt(file, sx, sy) >= white;
    }
    const auto grey = std::uint8_t(levels / 8);
    bgr[0] = clipped[3] ? 255 : grey;
    bgr[1] = clipped[1] || clipped[2] ? 255 : grey;
    bgr[2] = clipped[0] ? 255 : grey;
}

inline constexpr int MapWidth = Width / 2, MapHeight = Height / 2;
inline constexpr std::size_t MapStride = (3 * MapWidth + 3) / 4 * 4;

// Channel `c` (0 blue, 1 green, 2 red) of the clip map's pixel (x, y): of the BMP `map`, or of the
// PNG whose pixels (red first) are `pngPixels`.
inline std::uint8_t ClipMapChannel(std::span<const std::uint8_t> map,
                                   const std::vector<std::uint8_t>& pngPixels, bool png, int x,
                                   int y, int c)
{
    return png ? pngPixels[3 * (std::size_t(y) * MapWidth + std::size_t(x)) + std::size_t(2 - c)]
               : map[54 + std::size_t(MapHeight - 1 - y) * MapStride + 3 * std::size_t(x) +
                     std::size_t(c)];
}

// The clip map as a BMP of 1128 × 842, or as a PNG.
inline void CheckClipMap(std::span<const std::uint8_t> map, std::span<const std::uint8_t> file,
                         int white, bool png)
{
    std::vector<std::uint8_t> pixels;
    if (png) {
        pixels = PngPixels(map, MapWidth, MapHeight);
    } else if (map.size() != 54 + MapStride * MapHeight || map[0] != 'B' || map[1] != 'M' ||
               LittleEndian(map, 18, 4) != MapWidth || LittleEndian(map, 22, 4) != MapHeight ||
               LittleEndian(map, 10, 4) != 54 || LittleEndian(map, 28, 2) != 24) {
        Fail("the clip map of %zu bytes is no 24-bit BMP of %d x %d", map.size(), MapWidth,
             MapHeight);
    }
    for (int y = 0; y < MapHeight; ++y) {
        for (int x = 0; x < MapWidth; ++x) {
            std::uint8_t want[3];
            ClipMapPixel(file, white, x, y, want);
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t gotChannel = ClipMapChannel(map, pixels, png, x, y, c);
                if (gotChannel != want[c]) {
                    Fail("the clip map's pixel (%d, %d) byte %d is %02X, expected %02X", x, y, c,
                         gotChannel, want[c]);
                }
            }
        }
    }
}

}  // namespace fuzz::model
