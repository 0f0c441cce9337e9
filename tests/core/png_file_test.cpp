// The PNG writer: the signature and IHDR byte for byte, the chunks and their CRCs (computed
// here on our own), the rows through every filter undone by the test's own unfiltering and
// zlib's inflate, the rows never given, and the failed writes. The files as independent
// readers see them: tests/formats.

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/png_file.h"
#include "core/posix_files.h"

using namespace posix_files;

namespace {

// CRC-32 of PNG (ISO 3309), bit by bit.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t count)
{
    // The register starts at all ones and is inverted at the end, as PNG's CRC requires. Each byte
    // is folded in from its low bit first.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
        }
    }
    return ~crc;
}

std::uint32_t Be(const Bytes& bytes, std::size_t offset)
{
    // This reads a big-endian 32-bit value. at() throws std::out_of_range rather than reading past
    // the vector.
    return std::uint32_t(bytes.at(offset)) << 24 | std::uint32_t(bytes.at(offset + 1)) << 16 |
           std::uint32_t(bytes.at(offset + 2)) << 8 | bytes.at(offset + 3);
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks after the signature, each CRC checked.
std::vector<Chunk> Chunks(const Bytes& file)
{
    std::vector<Chunk> chunks;
    // Chunks start after the 8-byte signature. Each one has 12 bytes around its data: the length,
    // the type and the CRC.
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = Be(file, at);
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "a chunk of " << length << " bytes runs past the end at " << at;
            break;
        }
        Chunk chunk{std::string(file.begin() + std::ptrdiff_t(at + 4),
                                file.begin() + std::ptrdiff_t(at + 8)),
                    Bytes(file.begin() + std::ptrdiff_t(at + 8),
                          file.begin() + std::ptrdiff_t(at + 8 + length))};
        // The CRC covers the type and the data but not the length: 4 + length bytes from at + 4.
        EXPECT_EQ(Be(file, at + 8 + length), Crc32(file.data() + at + 4, 4 + length))
            << "the CRC of " << chunk.type << " at " << at;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    // Trailing bytes too short for a chunk, or a chunk cut short, leave at below the file size and
    // fail here.
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

Bytes Inflate(const Bytes& compressed, std::size_t expected)
{
    // The extra byte lets a stream one byte too long show up in the size check. A stream longer
    // still makes uncompress return an error.
    Bytes out(expected + 1);
    uLongf size = uLongf(out.size());
    const int result = ::uncompress(out.data(), &size, compressed.data(), uLong(compressed.size()));
    EXPECT_EQ(result, Z_OK) << "the IDAT data is no whole zlib stream";
    out.resize(size);
    return out;
}

int PaethOf(int a, int b, int c)
{
    // Picks whichever of a, b and c is nearest p, with ties going to a, then b. Example: a=10,
    // b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so the result is c.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The RGB rows of the filtered, decompressed data; each row's filter type in `filters`.
Bytes Unfilter(const Bytes& data, int width, int height, std::vector<int>& filters)
{
    // Each filtered row carries one extra leading byte, its filter type, so the input stride is
    // rowBytes + 1.
    const std::size_t rowBytes = std::size_t(width) * 3;
    Bytes rgb(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = data.data() + std::size_t(y) * (rowBytes + 1);
        filters.push_back(in[0]);
        std::uint8_t* row = rgb.data() + std::size_t(y) * rowBytes;
        // The first row has no row above, so its b and c are zero.
        const std::uint8_t* above = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // a and c come from the previous pixel, 3 bytes back, and are zero in the first pixel.
            const int a = i >= 3 ? row[i - 3] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= 3 ? above[i - 3] : 0;
            // The index is the filter type: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth. Average uses
            // the floor of (a + b) / 2.
            const int predictors[] = {0, a, b, (a + b) / 2, PaethOf(a, b, c)};
            // An unknown type adds nothing; the filters check catches it. The cast to uint8_t
            // gives the modulo-256 sum that unfiltering needs.
            row[i] = std::uint8_t(in[1 + i] + (in[0] < 5 ? predictors[in[0]] : 0));
        }
    }
    return rgb;
}

// Blue, green, red of (x, y), a little of everything: smooth slopes and jumps.
std::array<std::uint8_t, 3> Bgr(int x, int y)
{
    // Each channel is computed in int and truncated to a byte, so values wrap. The x ^ y term
    // gives jumps between neighbours.
    return {std::uint8_t(x * 7 + y), std::uint8_t((x * x + 3 * y * y) >> 2),
            std::uint8_t((x ^ y) * 37)};
}

// Pixels are given in blue, green, red order. The WriteFd closes at the end of the block, before
// the file is read back.
Bytes WritePng(const TempFolder& folder, int width, int height, int rowsGiven,
               TPngCompression compression = {})
{
    const std::string path = folder.Path("picture.png");
    {
        WriteFd file(path);
        TPngWriter writer(file.Get(), width, height, compression);
        std::vector<std::uint8_t> row(std::size_t(width) * 3);
        for (int y = 0; y < rowsGiven; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto bgr = Bgr(x, y);
                std::copy(bgr.begin(), bgr.end(), row.begin() + 3 * x);
            }
            writer.WriteRow(row.data());
        }
        writer.Finish();
    }
    return ReadWhole(path);
}

TEST(TPngWriter, BeginsWithTheSignatureAndIhdrOfAnRgbPictureOf8Bits)
{
    TempFolder folder;
    const Bytes file = WritePng(folder, 5, 3, 3);
    // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk: 4 for the length, 4 for the
    // type, 13 of data and 4 for the CRC.
    ASSERT_GE(file.size(), 33u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const Bytes ihdr = {0,   0,   0,   13,               // length
                        'I', 'H', 'D', 'R', 0, 0, 0, 5,  // width
                        0,   0,   0,   3,                // height
                        8,                               // bits per sample
                        2,                               // colour type: RGB
                        0,                               // deflate
                        0,                               // adaptive filtering
                        0};                              // not interlaced
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 29), ihdr);
    // The CRC sits at offset 29. It is computed over the 17 bytes of type and data, skipping the
    // 4-byte length.
    EXPECT_EQ(Be(file, 29), Crc32(ihdr.data() + 4, 17));
    // The file must end with an empty IEND chunk. Having no data, its CRC is always the same.
    EXPECT_EQ(Bytes(file.end() - 12, file.end()),
              (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(TPngWriter, WritesFullIdatChunksAsItFillsThemAndNoOtherChunk)
{
    TempFolder folder;
    // Pixels that hardly compress, so that the data fills several chunks.
    constexpr int Width = 1001, Height = 300;
    const std::string path = folder.Path("noise.png");
    {
        WriteFd file(path);
        TPngWriter writer(file.Get(), Width, Height);
        std::vector<std::uint8_t> row(Width * 3);
        std::uint32_t state = 12345;
        for (int y = 0; y < Height; ++y) {
            for (std::uint8_t& byte : row) {
                // A fixed seed makes every run write the same pixels; only the top byte of the
                // state is used.
                state = state * 1103515245 + 12345;
                byte = std::uint8_t(state >> 24);
            }
            writer.WriteRow(row.data());
        }
        writer.Finish();
    }
    const std::vector<Chunk> chunks = Chunks(ReadWhole(path));
    ASSERT_GE(chunks.size(), 5u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    // Every chunk between IHDR and IEND must be IDAT. All but the last IDAT hold exactly
    // IdatChunkSize bytes, and the last one holds no more.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), TPngWriter::IdatChunkSize) << "chunk " << i;
        } else {
            EXPECT_LE(chunks[i].data.size(), TPngWriter::IdatChunkSize) << "the last IDAT";
        }
    }
    EXPECT_GE(TPngWriter::IdatChunkSize, 64u * 1024);
}

struct RowsCase {
    const char* name;
    TPngCompression compression;
    int width;
    int height;
    int rowsGiven;
};

void PrintTo(const RowsCase& c, std::ostream* out)
{
    *out << c.name;
}

class PngRows : public testing::TestWithParam<RowsCase> {};

TEST_P(PngRows, ComeBackAsGivenInRgbOrderWithEveryRowFilteredAlikeAndRowsNotGivenBlack)
{
    const RowsCase& c = GetParam();
    TempFolder folder;
    const Bytes file = WritePng(folder, c.width, c.height, c.rowsGiven, c.compression);
    Bytes idat;
    // The IDAT data form one zlib stream split across chunks, so they are joined in order before
    // inflating.
    for (const Chunk& chunk : Chunks(file)) {
        if (chunk.type == "IDAT") {
            idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
        }
    }
    const std::size_t rowBytes = std::size_t(c.width) * 3;
    const Bytes data = Inflate(idat, (rowBytes + 1) * std::size_t(c.height));
    // For a 37 × 21 picture this is 112 × 21 = 2352 bytes: 111 bytes of pixels plus one filter
    // byte per row.
    ASSERT_EQ(data.size(), (rowBytes + 1) * std::size_t(c.height));
    std::vector<int> filters;
    const Bytes rgb = Unfilter(data, c.width, c.height, filters);
    // The same filter, the compression's own, must be used on every row. The default cases compare
    // against the filter a default TPngCompression holds.
    EXPECT_EQ(filters, std::vector<int>(std::size_t(c.height), int(c.compression.filter)));
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // Rows never given must come back as zero bytes, that is, black.
            const auto bgr = y < c.rowsGiven ? Bgr(x, y) : std::array<std::uint8_t, 3>{};
            const std::uint8_t* pixel = rgb.data() + std::size_t(y) * rowBytes + 3 * x;
            const Bytes got(pixel, pixel + 3);
            // The writer is given blue, green, red and must store red, green, blue. Only the first
            // three wrong pixels are reported, while wrong counts them all.
            if (got != Bytes{bgr[2], bgr[1], bgr[0]} && wrong++ < 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The second run overwrites picture.png in the same folder and must give identical bytes.
    EXPECT_EQ(WritePng(folder, c.width, c.height, c.rowsGiven, c.compression), file)
        << "two runs differ";
}

INSTANTIATE_TEST_SUITE_P(
    TPngWriter, PngRows,
    testing::Values(RowsCase{"default", {}, 37, 21, 21},
                    RowsCase{"none_level_1", {TPngFilter::None, 1, std::nullopt}, 37, 21, 21},
                    RowsCase{"sub", {TPngFilter::Sub, 6, std::nullopt}, 37, 21, 21},
                    RowsCase{"up", {TPngFilter::Up, 6, std::nullopt}, 37, 21, 21},
                    RowsCase{"average", {TPngFilter::Average, 6, std::nullopt}, 37, 21, 21},
                    RowsCase{"paeth", {TPngFilter::Paeth, 9, std::nullopt}, 37, 21, 21},
                    RowsCase{"one_pixel", {}, 1, 1, 1},
                    RowsCase{"default_rows_missing", {}, 5, 4, 1},
                    // Black rows after given ones: their filtered bytes are not zeros.
                    RowsCase{"paeth_rows_missing", {TPngFilter::Paeth, 6, std::nullopt}, 6, 5, 2},
                    RowsCase{"up_no_rows", {TPngFilter::Up, 6, std::nullopt}, 4, 3, 0}),
    [](const testing::TestParamInfo<RowsCase>& param) { return param.param.name; });

TEST(TPngWriter, ThrowsEWriteErrorWhenTheSignatureCannotBeWritten)
{
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC, so the constructor's
    // first write fails.
    WriteFd full("/dev/full");
    try {
        TPngWriter writer(full.Get(), 4, 4);
        ADD_FAILURE() << "the write did not fail";
    } catch (const EWriteError& error) {
        EXPECT_STREQ(error.what(), "Stream write error");
        EXPECT_EQ(error.SystemReason(), Reason::FromErrno(ENOSPC).Text());
    }
}

TEST(TPngWriter, WritesTheHeadAtOnceAndThrowsEWriteErrorWhenAChunkCannotBeWritten)
{
    // Both cases are covered: one where a row's own write fails, and one where only Finish's write
    // does.
    for (const bool atFinish : {false, true}) {
        SCOPED_TRACE(atFinish ? "at Finish" : "a row");
        Pipe pipe;
        // One row that does not compress and overfills a chunk; a small one that does.
        const int width = atFinish ? 8 : int(TPngWriter::IdatChunkSize);
        TPngWriter writer(pipe.Writer(), width, 2);
        // The signature and IHDR must already be in the pipe once the constructor returns, before
        // any row. The IHDR type sits at bytes 12 to 15, after the signature and the length.
        const Bytes head = pipe.Read(33);
        EXPECT_EQ(Bytes(head.begin() + 12, head.begin() + 16), (Bytes{'I', 'H', 'D', 'R'}));
        // With the read end closed, every later write to the pipe fails with EPIPE.
        pipe.CloseReader();
        std::vector<std::uint8_t> row(std::size_t(width) * 3);
        std::uint32_t state = 1;
        for (std::uint8_t& byte : row) {
            state = state * 1103515245 + 12345;
            byte = std::uint8_t(state >> 24);
        }
        try {
            writer.WriteRow(row.data());
            if (atFinish) {
                writer.WriteRow(row.data());
                writer.Finish();
            }
            ADD_FAILURE() << "the write did not fail";
        } catch (const EWriteError& error) {
            // EPIPE shows that the failure came from the pipe write in both cases.
            EXPECT_EQ(error.SystemErrno(), EPIPE);
        }
    }
}

}  // namespace
