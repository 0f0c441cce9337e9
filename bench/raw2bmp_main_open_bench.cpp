// Opening a full-size ORF file into the picture, against the least the job needs: the file read
// into a new block and every level stored into its channel of a bitmap in a plain loop.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstring>
#include <memory>
#include <string>

#include "bench_fixtures.h"
#include "raw2bmp_main.h"

namespace {

// Reports a picture that is not the mosaic of the benchmark file as the benchmark's error.
void CheckPicture(benchmark::State& state, Tw_main& window)
{
    const TBitmap& bitmap = window.Image1->Picture().Bitmap();
    if (bitmap.Width() != bench::RawWidth || bitmap.Height() != bench::RawHeight ||
        bitmap.Stride() != bench::Stride) {
        state.SkipWithError("the picture does not have the size of the raster");
        return;
    }
    if (const std::string mismatch = bench::FirstMosaicMismatch(bitmap.Bits()); !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    } else if (window.Caption() != QStringLiteral("Done")) {
        state.SkipWithError("the open did not finish with the caption \"Done\"");
    }
}

// The file is read anew on every open, as the loader does; the bitmap already exists, as it
// does on every open after the first.
void OpenBaseline(benchmark::State& state)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    const auto bits = std::make_unique_for_overwrite<std::uint8_t[]>(bench::ImageSize);
    std::memset(bits.get(), 0xFF, bench::ImageSize);
    for (auto _ : state) {
        const auto orf = bench::ReadWholeFile(scratch.OrfPath(), bench::OrfFileSize);
        bench::PaintMosaic(orf.get(), bits.get());
        benchmark::DoNotOptimize(bits.get());
        benchmark::ClobberMemory();
    }
    if (const std::string mismatch = bench::FirstMosaicMismatch(bits.get()); !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    }
}
BENCHMARK(OpenBaseline)->Name("Open/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();

// A new window for every open, so that each one creates the picture and its white bitmap.
// Building, showing and destroying the window are left out of the time.
void OpenFirst(benchmark::State& state)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    std::unique_ptr<Tw_main> window;
    for (auto _ : state) {
        state.PauseTiming();
        window.reset();
        window = std::make_unique<Tw_main>();
        window->show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        window->OpenORFFile(scratch.OrfPath());
    }
    CheckPicture(state, *window);
}
BENCHMARK(OpenFirst)->Name("Open/first")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file opened again and again into the picture of one shown window.
void OpenLater(benchmark::State& state)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    Tw_main window;
    window.show();
    QCoreApplication::processEvents();
    window.OpenORFFile(scratch.OrfPath());
    for (auto _ : state) {
        window.OpenORFFile(scratch.OrfPath());
    }
    CheckPicture(state, window);
}
BENCHMARK(OpenLater)->Name("Open/later")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
