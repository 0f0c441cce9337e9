// The statistics' work on one full-size ORF file, `raw2bmp-convert --stats` without its start and
// its report: the levels of every channel counted by orf::CountFileLevels through a TFileReader,
// with one block kept from file to file, as each of the converter's workers does.
//
// The baseline of the group, "Count/baseline", is the least that counting needs: the same file
// read through a TFileReader in the same 144 KiB blocks into one kept block, nothing done with
// them. Beside it, the converter's PictureMaker painting the same file, the conversion's work
// short of writing the BMP, so that the ratios show how much of a file's time the counting adds
// to the read and how it compares with painting.

#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_fixtures.h"
#include "converter/picture_maker.h"
#include "core/channel_stats.h"
#include "core/orf_format.h"
#include "core/streams.h"

namespace {

// The histograms of the benchmark file, counted from its pattern rather than its bytes.
orf::TChannelHistograms ExpectedHistograms()
{
    orf::TChannelHistograms histograms{};
    for (int y = 0; y < bench::RawHeight; ++y) {
        for (int x = 0; x < bench::RawWidth; ++x) {
            ++histograms[std::size_t(2 * (y % 2) + x % 2)][bench::SampleByte0(x, y)];
        }
    }
    return histograms;
}

// The first count of `histograms` that is not the benchmark file's, for an error message; empty
// when every count is right.
std::string FirstCountMismatch(const orf::TChannelHistograms& histograms)
{
    static const orf::TChannelHistograms expected = ExpectedHistograms();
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

void CountWithCountFileLevels(benchmark::State& state)
{
    const std::string orf = QFile::encodeName(bench::SharedScratch().OrfPath()).toStdString();
    TMemoryStream block;
    orf::TChannelHistograms histograms{};
    for (auto _ : state) {
        TFileReader file(orf, orf, /*most=*/orf::PaintedFileSize);
        histograms = orf::CountFileLevels(file, block);
        benchmark::DoNotOptimize(histograms);
    }
    if (const std::string mismatch = FirstCountMismatch(histograms); !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    }
}
BENCHMARK(CountWithCountFileLevels)
    ->Name("Count/CountFileLevels")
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
