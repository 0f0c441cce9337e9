// Fuzz target: the ORF raster as both programs read, paint and count it. Any bytes are a file,
// read from a file or, in pieces of the sizes a prefix of the input gives, from a socket as a
// pipe delivers them; painted through the converter's own picture maker (orf::PaintRaster on
// TFileReader's blocks) and counted as --stats counts them, each compared with orf_model.h's
// slow model, and made into each output a conversion writes, each compared with
// writer_models.h's: a wrong pixel, value or count is a finding, not only a crash. The same
// functions are also driven at small raster and picture widths, so that row ends come within a few
// bytes.
//
// The input: 16 bytes that say what to do (see Plan), then the data.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "converter/output_maker.h"
#include "converter/picture_maker.h"
#include "core/bitmap.h"
#include "core/channel_stats.h"
#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/orf_format.h"
#include "core/orf_raster.h"
#include "core/streams.h"
#include "fuzz_support.h"
#include "orf_model.h"
#include "stats_model.h"
#include "writer_models.h"

namespace {

using fuzz::Fail;
using Bytes = std::vector<std::uint8_t>;

// What the prefix of an input asks for.
struct Plan {
    // The small geometry: a raster of `rawWidth` samples a row painted from row `firstRow` on
    // into a picture of `width` × `height` pixels, from the data's byte `start` on.
    int rawWidth = 2;
    int width = 1;
    int height = 1;
    int firstRow = 0;
    int start = 0;
    // The file: the data after a header of 16384 bytes of `headerByte`, or the data alone.
    bool withHeader = false;
    std::uint8_t headerByte = 0;
    // A file long enough for the whole raster, FullFile + `fullSizeOffset` bytes, the data
    // repeated. Rare: a whole raster costs as much as a hundred small files, and the fuzzer's
    // mutations of an input that asks for one mostly keep asking, so that only one in 32
    // inputs that ask gets one, picked by a checksum of the whole input (see PlanOf).
    bool fullSize = false;
    int fullSizeOffset = 0;
    // A second file painted next with the same picture maker: the first `secondPart`/255 of
    // the first one; painted first when `shorterFirst`.
    int secondPart = 0;
    bool shorterFirst = false;
    // The first file read from a socket, in pieces of `pieces` bytes and then the rest, the
    // reader made non-blocking with `nonBlocking`; with `failAtEnd`, a read past what it gives
    // fails instead of finding its end.
    bool throughSocket = false;
    bool nonBlocking = false;
    bool failAtEnd = false;
    std::vector<std::size_t> pieces;
    // A picture maker of its own for this input rather than the one kept from input to input.
    bool freshMaker = false;
};

// FNV-1a.
std::uint32_t ChecksumOf(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t checksum = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        checksum = (checksum ^ data[i]) * 16777619u;
    }
    return checksum;
}

Plan PlanOf(fuzz::InputReader& input, std::uint32_t checksum)
{
    Plan plan;
    plan.rawWidth = 2 * (1 + input.Byte() % 32);
    plan.width = 1 + input.Byte() % 72;
    plan.height = 1 + input.Byte() % 40;
    plan.firstRow = input.Byte() % 8 - 2;
    plan.start = input.Byte() % 8;
    const std::uint8_t file = input.Byte();
    plan.withHeader = file >= 0x40;
    plan.fullSize = file >= 0xF0 && checksum % 32 == 0;
    plan.headerByte = input.Byte();
    plan.fullSizeOffset = input.Byte() - 128;
    plan.secondPart = input.Byte();
    const std::uint8_t reading = input.Byte();
    plan.shorterFirst = (reading & 1) != 0;
    plan.throughSocket = (reading & 2) != 0;
    plan.nonBlocking = (reading & 4) != 0;
    plan.failAtEnd = (reading & 8) != 0;
    plan.freshMaker = reading >= 0xE0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t piece = input.U16();
        if (piece > 0) {
            plan.pieces.push_back(piece);
        }
    }
    return plan;
}

Bytes FileOf(const Plan& plan, std::span<const std::uint8_t> data)
{
    Bytes file;
    if (plan.withHeader) {
        file.assign(std::size_t(fuzz::model::Header), plan.headerByte);
    }
    file.insert(file.end(), data.begin(), data.end());
    const auto fullSize = std::size_t(fuzz::model::FullFile + plan.fullSizeOffset);
    if (plan.fullSize && file.size() < fullSize) {
        // The data again and again: the bytes so far copied after themselves, doubling.
        std::size_t filled = file.size();
        const std::size_t from = plan.withHeader ? std::size_t(fuzz::model::Header) : 0;
        file.resize(fullSize, 7);
        filled = std::max(filled, from + 1);
        while (filled < fullSize) {
            const std::size_t count = std::min(filled - from, fullSize - filled);
            std::memcpy(file.data() + filled, file.data() + from, count);
            filled += count;
        }
    }
    return file;
}

// A file in memory only, for the code under test to open by a name.
class MemoryFile {
public:
    explicit MemoryFile(std::span<const std::uint8_t> bytes)
        : file_(::memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        if (!file_) {
            Fail("memfd_create: %s", std::strerror(errno));
        }
        WriteAll(file_.Get(), bytes.data(), std::int64_t(bytes.size()));
    }
    std::string Path() const { return ProcessPathOf(file_.Get()).data(); }

private:
    FileHandle file_;
};

TMemoryStream StreamOf(std::span<const std::uint8_t> bytes)
{
    TMemoryStream stream;
    stream.LoadFromFile(MemoryFile(bytes).Path(), "fuzz input");
    if (stream.Size() != std::int64_t(bytes.size())) {
        Fail("a stream of %zu bytes holds %lld", bytes.size(), (long long)stream.Size());
    }
    return stream;
}

// Hands bytes to a reader through a connected stream socket as a pipe delivers them: in the
// pieces given and then the rest, each written only once the reader has taken all of the one
// before, so that no read returns bytes of two pieces. Then the end, or with `failAtEnd` a
// read that fails (a socket whose peer closed with data unread gets ECONNRESET once it has
// read what was sent).
class SocketFeed {
public:
    SocketFeed(std::span<const std::uint8_t> bytes, std::vector<std::size_t> pieces, bool failAtEnd,
               bool nonBlocking)
        : bytes_(bytes), pieces_(std::move(pieces)), failAtEnd_(failAtEnd)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            Fail("socketpair: %s", std::strerror(errno));
        }
        reader_ = FileHandle(ends[0]);
        writer_ = FileHandle(ends[1]);
        if (failAtEnd_ && ::write(reader_.Get(), "x", 1) != 1) {
            Fail("cannot leave data unread at the writer");
        }
        ::fcntl(writer_.Get(), F_SETFL, O_NONBLOCK);
        if (nonBlocking) {
            ::fcntl(reader_.Get(), F_SETFL, O_NONBLOCK);
        }
        thread_ = std::thread([this] { Feed(); });
    }
    ~SocketFeed()
    {
        stop_ = true;
        thread_.join();
    }
    SocketFeed(const SocketFeed&) = delete;
    SocketFeed& operator=(const SocketFeed&) = delete;

    int Reader() const { return reader_.Get(); }

private:
    void Feed()
    {
        std::size_t sent = 0;
        for (std::size_t piece = 0; sent < bytes_.size() && !stop_; ++piece) {
            const std::size_t size = piece < pieces_.size()
                                         ? std::min(pieces_[piece], bytes_.size() - sent)
                                         : bytes_.size() - sent;
            if (!Send(sent, size) || !WaitUntilTaken()) {
                break;
            }
            sent += size;
        }
        // Closed with the byte sent its way still unread, the reader's next read fails.
        writer_ = FileHandle();
    }

    bool Send(std::size_t from, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(writer_.Get(), bytes_.data() + from, size);
            if (written > 0) {
                from += std::size_t(written);
                size -= std::size_t(written);
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR) {
                return false;  // the reader is gone
            }
            pollfd room{writer_.Get(), POLLOUT, 0};
            ::poll(&room, 1, /*timeout=*/5);
            if (stop_) {
                return false;
            }
        }
        return true;
    }

    bool WaitUntilTaken()
    {
        for (;;) {
            int unread = 0;
            if (::ioctl(reader_.Get(), FIONREAD, &unread) != 0 || unread == 0) {
                return true;
            }
            if (stop_) {
                return false;
            }
            ::usleep(20);
        }
    }

    std::span<const std::uint8_t> bytes_;  // held by the caller while the feed lives
    std::vector<std::size_t> pieces_;
    bool failAtEnd_;
    FileHandle reader_;
    FileHandle writer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Puts the socket's reader on standard input for as long as it lives.
class StandardInputFrom {
public:
    explicit StandardInputFrom(int fd) : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0))
    {
        ::dup2(fd, STDIN_FILENO);
    }
    ~StandardInputFrom()
    {
        if (saved_) {
            ::dup2(saved_.Get(), STDIN_FILENO);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    FileHandle saved_;
};

std::uint8_t Pattern(std::uint32_t seed, std::size_t i)
{
    return std::uint8_t((seed * 0x9E3779B1u + i * 0x85EBCA77u) >> 13);
}

// A different pattern on every run: memory that the code under test should have written and
// did not shows up as a byte that differs from the model, whatever it held before.
std::uint32_t NextSeed()
{
    static std::uint32_t runs = 0;
    return ++runs;
}

class CountingListener : public TBitmap::ChangeListener {
public:
    void BitmapChanged() override { ++changes; }
    int changes = 0;
};

// PaintRaster on a small picture, every byte of it (row padding included) compared with the
// model; and TLevelCounter on the same raster.
void CheckSmallGeometry(const Plan& plan, std::span<const std::uint8_t> data)
{
    TMemoryStream stream = StreamOf(data);
    stream.SetPosition(plan.start);

    TBitmap bitmap;
    bitmap.SetWidth(plan.width);
    bitmap.SetHeight(plan.height);
    const std::size_t stride = std::size_t(bitmap.Stride());
    const std::uint32_t seed = NextSeed();
    for (int y = 0; y < plan.height; ++y) {
        for (std::size_t i = 0; i < stride; ++i) {
            bitmap.ScanLine(y)[i] = Pattern(seed, std::size_t(y) * stride + i);
        }
    }
    Bytes expected(bitmap.Bits(), bitmap.Bits() + bitmap.ImageSize());

    // The model: sample j of the data from `start` on, for every whole group, lies at column
    // j % rawWidth of row firstRow + j / rawWidth.
    const std::int64_t groups =
        std::max<std::int64_t>(0, std::int64_t(data.size()) - plan.start) / 4;
    const std::int64_t samples = 2 * groups;
    std::vector<int> rowsPainted;
    for (std::int64_t j = 0; j < samples; ++j) {
        const int x = int(j % plan.rawWidth);
        const int y = plan.firstRow + int(j / plan.rawWidth);
        if (x < plan.width && y >= 0 && y < plan.height) {
            std::uint8_t* pixel =
                expected.data() + std::size_t(plan.height - 1 - y) * stride + 3 * x;
            pixel[0] = pixel[1] = pixel[2] = 0;
            pixel[fuzz::model::LevelByte(x, y)] = data[std::size_t(plan.start + 2 * j)];
        }
    }
    const int wholeRows = int(samples / plan.rawWidth);
    const int partRow = int(samples % plan.rawWidth);
    int rowsWritten = 0;
    for (int y = plan.firstRow; y < plan.firstRow + wholeRows + (partRow > 0); ++y) {
        rowsWritten += y >= 0 && y < plan.height;
    }

    CountingListener listener;
    bitmap.SetChangeListener(&listener);
    std::vector<int> rowsDone;
    const orf::TRasterPosition end = orf::PaintRaster(
        stream, bitmap.Canvas(), plan.rawWidth, [&](int rows) { rowsDone.push_back(rows); },
        plan.firstRow);
    if (end.x != partRow || end.y != plan.firstRow + wholeRows) {
        Fail("PaintRaster ended at (%d, %d), expected (%d, %d)", end.x, end.y, partRow,
             plan.firstRow + wholeRows);
    }
    if (stream.Position() != plan.start + 4 * groups) {
        Fail("PaintRaster left the stream at %lld", (long long)stream.Position());
    }
    std::vector<int> wantRowsDone;
    for (int i = 1; i <= wholeRows; ++i) {
        wantRowsDone.push_back(plan.firstRow + i);
    }
    if (rowsDone != wantRowsDone) {
        Fail("PaintRaster reported %zu rows done, expected %d from row %d", rowsDone.size(),
             wholeRows, plan.firstRow + 1);
    }
    if (listener.changes != rowsWritten) {
        Fail("PaintRaster raised %d changes for %d rows", listener.changes, rowsWritten);
    }
    const std::span<const std::uint8_t> got(bitmap.Bits(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (got[i] != expected[i]) {
            Fail(
                "raster %d wide from row %d into %d x %d: byte %zu of row %d is %02X, "
                "expected %02X",
                plan.rawWidth, plan.firstRow, plan.width, plan.height, i % stride,
                plan.height - 1 - int(i / stride), got[i], expected[i]);
        }
    }

    // Counted twice, the second time from the first half, each from its row on.
    orf::TLevelCounter counter;
    fuzz::model::Histograms want{};
    for (const std::size_t size : {data.size(), data.size() / 2}) {
        const int firstRow = std::max(0, plan.firstRow) + int(size % 3);
        TMemoryStream part = StreamOf(data.first(size));
        part.SetPosition(plan.start);
        const std::int64_t partSamples =
            2 * (std::max<std::int64_t>(0, std::int64_t(size) - plan.start) / 4);
        for (std::int64_t j = 0; j < partSamples; ++j) {
            const int x = int(j % plan.rawWidth);
            const int y = firstRow + int(j / plan.rawWidth);
            ++want[std::size_t(2 * (y % 2) + x % 2)][data[std::size_t(plan.start + 2 * j)]];
        }
        const int row = counter.CountRaster(part, plan.rawWidth, firstRow);
        if (row != firstRow + int(partSamples / plan.rawWidth)) {
            Fail("CountRaster returned row %d, expected %d", row,
                 firstRow + int(partSamples / plan.rawWidth));
        }
    }
    if (counter.Histograms() != want) {
        Fail("TLevelCounter's counts differ from the model at raster width %d", plan.rawWidth);
    }
}

// Compares every byte of the picture the maker painted with the model's picture of `file`.
void CheckPicture(const TBitmap& picture, std::span<const std::uint8_t> file, const char* how)
{
    using namespace fuzz::model;
    if (picture.Width() != Width || picture.Height() != Height || picture.Stride() != Stride) {
        Fail("%s: a picture of %d x %d", how, picture.Width(), picture.Height());
    }
    static const Bytes white(std::size_t(Stride), 0xFF);
    Bytes row(static_cast<std::size_t>(Stride));
    const int reached = ReachedRows(std::int64_t(file.size()));
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t* got = picture.ScanLine(y);
        const std::uint8_t* want = white.data();
        if (y < reached) {
            Row(file, y, row.data());
            want = row.data();
        }
        if (std::memcmp(got, want, std::size_t(Stride)) != 0) {
            std::size_t i = 0;
            while (got[i] == want[i]) {
                ++i;
            }
            Fail("%s of a file of %zu bytes: pixel (%zu, %d) byte %zu is %02X, expected %02X", how,
                 file.size(), i / 3, y, i % 3, got[i], want[i]);
        }
    }
}

// Overwrites the pixels of the picture from the top left up to pixel `pixels` (raster order)
// with a pattern: those that the maker may take to hold an earlier file's pixels. The next file
// must leave none of it.
void Scribble(const TBitmap& picture, std::int64_t pixels)
{
    const std::uint32_t seed = NextSeed();
    const std::int64_t bytes = 3 * std::min<std::int64_t>(pixels, 1 << 16);
    const std::int64_t stride = picture.Stride();
    for (std::int64_t i = 0; i < bytes; ++i) {
        std::uint8_t* row = const_cast<std::uint8_t*>(picture.ScanLine(int(i / stride)));
        row[i % stride] = Pattern(seed, std::size_t(i));
    }
}

bool ReadFailsAsPlanned(const Plan& plan, std::size_t size)
{
    // The reader stops at the raster's end; only a file that ends before it is read past.
    return plan.failAtEnd && std::int64_t(size) < orf::PaintedFileSize;
}

// Paints `file`, held by the memory file `wholeFile`, and a part of it, one after the other with
// one picture maker, each through the converter's own code, and compares each picture with the
// model's.
void CheckPainting(const Plan& plan, const Bytes& file, const MemoryFile& wholeFile)
{
    static converter::PictureMaker keptMaker;
    std::optional<converter::PictureMaker> freshMaker;
    converter::PictureMaker* maker = &keptMaker;
    if (plan.freshMaker) {
        maker = &freshMaker.emplace();
    }
    const std::span<const std::uint8_t> whole(file);
    const std::span<const std::uint8_t> part =
        whole.first(file.size() * std::size_t(plan.secondPart) / 255);
    const std::span<const std::uint8_t> order[2] = {plan.shorterFirst ? part : whole,
                                                    plan.shorterFirst ? whole : part};
    for (int k = 0; k < 2; ++k) {
        const std::span<const std::uint8_t> bytes = order[k];
        const bool throughSocket = plan.throughSocket && k == 0;
        const TBitmap* picture = nullptr;
        bool failed = false;
        try {
            if (throughSocket) {
                SocketFeed feed(bytes, plan.pieces, plan.failAtEnd, plan.nonBlocking);
                const StandardInputFrom input(feed.Reader());
                picture = &maker->PaintStandardInput();
            } else {
                const bool isWhole = bytes.size() == file.size();
                picture = &maker->Paint(isWhole ? wholeFile.Path() : MemoryFile(bytes).Path(),
                                        "fuzz input");
            }
        } catch (const EReadError&) {
            failed = true;
        }
        const bool shouldFail = throughSocket && ReadFailsAsPlanned(plan, bytes.size());
        if (failed != shouldFail) {
            Fail("painting %zu bytes %s", bytes.size(),
                 failed ? "failed with a read error" : "did not fail where the read did");
        }
        if (failed) {
            continue;  // painted part way: the next file must whiten what it left
        }
        CheckPicture(*picture, bytes, throughSocket ? "painted from a socket" : "painted");
        Scribble(*picture, fuzz::model::PaintedSamples(std::int64_t(bytes.size())));
    }
}

// Counts the levels of `file`, held by the memory file `wholeFile`, as --stats counts them, and
// compares the counts and their statistics with the model's.
void CheckCounting(const Plan& plan, const Bytes& file, const MemoryFile& wholeFile)
{
    static TMemoryStream keptBlock;
    const fuzz::model::Histograms want = fuzz::model::Counts(file);
    {
        TFileReader reader(wholeFile.Path(), "fuzz input", orf::PaintedFileSize);
        if (orf::CountFileLevels(reader, keptBlock) != want) {
            Fail("CountFileLevels of %zu bytes differs from the model", file.size());
        }
    }
    if (plan.throughSocket) {
        bool failed = false;
        try {
            SocketFeed feed(file, plan.pieces, plan.failAtEnd, plan.nonBlocking);
            TFileReader reader(FileHandle(::fcntl(feed.Reader(), F_DUPFD_CLOEXEC, 0)),
                               orf::PaintedFileSize);
            TMemoryStream block;
            if (orf::CountFileLevels(reader, block) != want) {
                Fail("CountFileLevels of %zu bytes from a socket differs from the model",
                     file.size());
            }
        } catch (const EReadError&) {
            failed = true;
        }
        if (failed != ReadFailsAsPlanned(plan, file.size())) {
            Fail("counting %zu bytes from a socket %s", file.size(),
                 failed ? "failed with a read error" : "did not fail where the read did");
        }
    }
    for (std::size_t channel = 0; channel < want.size(); ++channel) {
        fuzz::CheckStats(orf::StatsOf(want[channel]), want[channel],
                         "StatsOf channel " + std::to_string(channel));
    }
}

// Every byte of what `fd` holds.
Bytes ContentsOf(int fd)
{
    Bytes bytes;
    std::uint8_t block[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got < 0) {
            Fail("pread: %s", std::strerror(errno));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), block, block + got);
        at += got;
    }
}

// One of the outputs a conversion makes.
struct WriterCase {
    converter::OutputFormat format;
    bool planes;
    bool clipMap;
    bool seekable;
};
constexpr WriterCase WriterCases[] = {
    {converter::OutputFormat::Bmp, false, false, true},
    {converter::OutputFormat::Bmp, false, false, false},
    {converter::OutputFormat::Png, false, false, true},
    {converter::OutputFormat::Pgm, false, false, true},
    {converter::OutputFormat::Tiff, false, false, true},
    {converter::OutputFormat::Fits, false, false, true},
    {converter::OutputFormat::Pgm, true, false, true},
    {converter::OutputFormat::Tiff, true, false, true},
    {converter::OutputFormat::Fits, true, false, true},
    {converter::OutputFormat::Bmp, false, true, true},
    {converter::OutputFormat::Png, false, true, true},
};

// Makes one output of `file` (read from `wholeFile`) as a conversion does, with one maker kept
// from input to input as a worker keeps it, and checks every byte against the model's. While
// fuzzing, the checksum picks one output, since every one of them is a whole picture; a replay
// of the corpus makes all of them.
void CheckWriters(const Plan& plan, const Bytes& file, const MemoryFile& wholeFile,
                  [[maybe_unused]] std::uint32_t checksum)
{
    static converter::OutputMaker maker;
    constexpr std::size_t Cases = std::size(WriterCases);
#ifdef RAW2BMP_FUZZ_REPLAY
    const std::size_t first = 0, last = Cases;
#else
    const std::size_t first = checksum / 32 % Cases, last = first + 1;
#endif
    for (std::size_t c = first; c < last; ++c) {
        const WriterCase& writer = WriterCases[c];
        converter::Job job = converter::JobFor("fuzz input", "fuzz output");
        job.format = writer.format;
        job.planes = writer.planes;
        job.clipMap = writer.clipMap;
        job.white = plan.headerByte * 4 + 3;
        std::vector<FileHandle> outputs;
        std::vector<int> targets;
        for (int i = 0; i < (writer.planes ? 4 : 1); ++i) {
            outputs.emplace_back(::memfd_create("fuzz-output", MFD_CLOEXEC));
            targets.push_back(outputs.back().Get());
        }
        TFileReader reader(wholeFile.Path(), "fuzz input", orf::PaintedFileSize);
        const orf::TRasterExtent extent = maker.Make(job, reader, targets, writer.seekable);
        if (extent.samples != fuzz::model::PaintedSamples(std::int64_t(file.size()))) {
            Fail("output %zu of %zu bytes found %lld samples", c, file.size(),
                 (long long)extent.samples);
        }
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const Bytes written = ContentsOf(outputs[i].Get());
            const int site = writer.planes ? int(i) : -1;
            if (writer.clipMap) {
                fuzz::model::CheckClipMap(written, file, job.white,
                                          writer.format == converter::OutputFormat::Png);
            } else if (writer.format == converter::OutputFormat::Bmp) {
                if (written != fuzz::model::Bmp(file)) {
                    Fail("the BMP (%s) of %zu bytes differs from the model",
                         writer.seekable ? "written at offsets" : "written whole", file.size());
                }
            } else if (writer.format == converter::OutputFormat::Png) {
                fuzz::model::CheckPng(written, file);
            } else if (writer.format == converter::OutputFormat::Pgm) {
                fuzz::model::CheckPgm(written, file, site);
            } else if (writer.format == converter::OutputFormat::Tiff) {
                fuzz::model::CheckTiff(written, file, site);
            } else {
                fuzz::model::CheckFits(written, file, site);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::InputReader input(data, size);
    const Plan plan = PlanOf(input, ChecksumOf(data, size));
    const std::span<const std::uint8_t> rest = input.Rest();
    CheckSmallGeometry(plan, rest);
    const Bytes file = FileOf(plan, rest);
    const MemoryFile wholeFile(file);
    CheckPainting(plan, file, wholeFile);
    CheckCounting(plan, file, wholeFile);
    CheckWriters(plan, file, wholeFile, ChecksumOf(data, size));
    return 0;
}
