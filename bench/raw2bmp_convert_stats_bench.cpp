// The statistics' work on one full-size ORF file, `raw2bmp-convert --stats` without its start and
// its report: the levels of every channel counted by orf::CountFileLevels through a TFileReader,
// with one block kept from file to file, as each of the converter's workers does.
//
// The baseline of the group, "Count/baseline", is the least that counting needs: the same file
// read through a TFileReader in the same 144 KiB blocks into one kept block, nothing done with
// them. Beside it, the converter's PictureMaker painting the same file, the conversion's work
// short of writing the BMP, so that the ratios show how much of a file's time the counting adds
// to the read and how it compares with painting. The count is taken twice: on the benchmark file,
// whose levels change from sample to sample, and on a smooth one, whose levels mostly repeat
// those beside them in their channel, as a photograph's do; the counting takes longer on those.

#include <benchmark/benchmark.h>

#include <QFile>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench_fixtures.h"
#include "converter/picture_maker.h"
#include "core/channel_stats.h"
#include "core/orf_format.h"
#include "core/streams.h"

namespace {

// The channel of the sample at (x, y).
std::size_t ChannelAt(int x, int y)
{
    return std::size_t(2 * (y % 2) + x % 2);
}

// The level of the sample at (x, y) of the smooth file: a glow, centred elsewhere for each
// channel, so that most samples have the level of the one beside them in their channel (86 in
// 100), and it steps where the glow crosses from one level to the next, at no fixed interval.
std::uint8_t SmoothLevel(int x, int y)
{
    const std::int64_t dx = x - 600 - 300 * std::int64_t(ChannelAt(x, y));
    const std::int64_t dy = y - 500;
    const std::int64_t r2 = 400 * 400;
    return std::uint8_t(20 + 200 * r2 / (r2 + dx * dx + dy * dy));
}

// A full-size file and the histograms it must give, counted from its levels' formula rather
// than its bytes.
struct CountedFile {
    std::string path;
    orf::TChannelHistograms expected{};
};

template <typename LevelAt>
orf::TChannelHistograms HistogramsOf(LevelAt levelAt)
{
    orf::TChannelHistograms histograms{};
    for (int y = 0; y < bench::RawHeight; ++y) {
        for (int x = 0; x < bench::RawWidth; ++x) {
            ++histograms[ChannelAt(x, y)][levelAt(x, y)];
        }
    }
    return histograms;
}

const CountedFile& PatternFile()
{
    static const CountedFile file{
        QFile::encodeName(bench::SharedScratch().OrfPath()).toStdString(),
        HistogramsOf([](int x, int y) { return bench::SampleByte0(x, y); })};
    return file;
}

// The smooth file, written into the scratch folder when first asked for.
const CountedFile& SmoothFile()
{
    static const CountedFile file = [] {
        const QString path = bench::SharedScratch().Path(QStringLiteral("smooth.orf"));
        std::string bytes(std::size_t(bench::OrfFileSize), '\0');
        for (int y = 0; y < bench::RawHeight; ++y) {
            for (int x = 0; x < bench::RawWidth; ++x) {
                bytes[std::size_t(bench::HeaderSize + std::int64_t(y) * bench::RowBytes + 2 * x)] =
                    char(SmoothLevel(x, y));
            }
        }
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !out.flush()) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
        return CountedFile{QFile::encodeName(path).toStdString(), HistogramsOf(SmoothLevel)};
    }();
    return file;
}

// The first count of `histograms` that is not the one expected, for an error message; empty
// when every count is right.
std::string FirstCountMismatch(const orf::TChannelHistograms& histograms,
                               const orf::TChannelHistograms& expected)
{
    for (std::size_t channel = 0; channel < orf::ChannelCount; ++channel) {
        for (std::size_t level = 0; level < 256; ++level) {
            if (histograms[channel][level] != expected[channel][level]) {
                char text[128];
                std::snprintf(text, sizeof text,
                              "channel %s, level %zu: %llu samples, expected %llu",
                              std::string(orf::ChannelNames[channel]).c_str(), level,
                              static_cast<unsigned long long>(histograms[channel][level]),
                              static_cast<unsigned long long>(expected[channel][level]));
                return text;
            }
        }
    }
    return {};
}

void CountBaseline(benchmark::State& state)
{
    const std::string orf = QFile::encodeName(bench::SharedScratch().OrfPath()).toStdString();
    TMemoryStream block;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        TFileReader file(orf, orf, /*most=*/orf::PaintedFileSize);
        file.Skip(orf::HeaderSize);
        bytes = 0;
        while (file.Left() > 0) {
            file.ReadInto(block, orf::BlockBytes);
            bytes += block.Size();
            benchmark::DoNotOptimize(block.Reader());
        }
        benchmark::ClobberMemory();
    }
    if (bytes != orf::PaintedFileSize - orf::HeaderSize) {
        state.SkipWithError("the read did not reach the end of the raster");
    }
}
BENCHMARK(CountBaseline)->Name("Count/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

void CountWithCountFileLevels(benchmark::State& state, const CountedFile& (*counted)())
{
    const CountedFile& file = counted();
    TMemoryStream block;
    orf::TChannelHistograms histograms{};
    for (auto _ : state) {
        TFileReader reader(file.path, file.path, /*most=*/orf::PaintedFileSize);
        histograms = orf::CountFileLevels(reader, block);
        benchmark::DoNotOptimize(histograms);
    }
    if (const std::string mismatch = FirstCountMismatch(histograms, file.expected);
        !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    }
}
BENCHMARK_CAPTURE(CountWithCountFileLevels, pattern, PatternFile)
    ->Name("Count/CountFileLevels")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CountWithCountFileLevels, smooth, SmoothFile)
    ->Name("Count/CountSmoothFile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void CountPaintWithPictureMaker(benchmark::State& state)
{
    const std::string orf = QFile::encodeName(bench::SharedScratch().OrfPath()).toStdString();
    converter::PictureMaker maker;
    const TBitmap* picture = &maker.Paint(orf, orf);
    for (auto _ : state) {
        picture = &maker.Paint(orf, orf);
        benchmark::DoNotOptimize(picture->Bits());
        benchmark::ClobberMemory();
    }
    if (const std::string mismatch = bench::FirstMosaicMismatch(picture->Bits());
        !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    }
}
BENCHMARK(CountPaintWithPictureMaker)
    ->Name("Count/PictureMaker")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
