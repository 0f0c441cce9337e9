// The converter's work on one full-size ORF file, against the least the job needs: the file read
// into a block kept from run to run, every level stored into its channel of a bitmap in a plain
// loop, and as many bytes as the BMP written to a file.

#include <benchmark/benchmark.h>

#include <QFile>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_fixtures.h"
#include "converter/picture_maker.h"
#include "core/bmp_file.h"

namespace {

void WriteBmpBytes(const QString& path, const std::uint8_t* bits)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    const std::uint8_t headers[bench::BmpHeaderSize] = {'B', 'M'};
    const bool written =
        std::fwrite(headers, 1, sizeof headers, file) == sizeof headers &&
        std::fwrite(bits, 1, std::size_t(bench::ImageSize), file) == std::size_t(bench::ImageSize);
    if (std::fclose(file) != 0 || !written) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

void ConvertBaseline(benchmark::State& state, bool write)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    const QString bmp = scratch.Path(QStringLiteral("baseline.bmp"));
    const auto orf = std::make_unique<std::uint8_t[]>(bench::OrfFileSize);
    const auto bits = std::make_unique<std::uint8_t[]>(bench::ImageSize);
    for (auto _ : state) {
        bench::ReadFileInto(scratch.OrfPath(), orf.get(), bench::OrfFileSize);
        bench::PaintMosaic(orf.get(), bits.get());
        if (write) {
            WriteBmpBytes(bmp, bits.get());
        }
        benchmark::DoNotOptimize(bits.get());
        benchmark::ClobberMemory();
    }
    if (const std::string mismatch = bench::FirstMosaicMismatch(bits.get()); !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    }
}
BENCHMARK_CAPTURE(ConvertBaseline, paint, false)
    ->Name("Paint/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ConvertBaseline, convert, true)
    ->Name("Convert/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same file painted again and again by one worker, as a call with many files does; with
// `write`, each picture is also written over the same BMP file.
void ConvertWithPictureMaker(benchmark::State& state, bool write)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    const QString bmp = scratch.Path(QStringLiteral("picture.bmp"));
    const std::string orf = QFile::encodeName(scratch.OrfPath()).toStdString();
    const std::string bmpPath = QFile::encodeName(bmp).toStdString();
    converter::PictureMaker maker;
    const TBitmap* picture = &maker.Paint(orf, orf);
    for (auto _ : state) {
        picture = &maker.Paint(orf, orf);
        if (write) {
            SaveBmpFile(*picture, bmpPath, bmpPath, SyncToDisk::No);
        }
    }
    if (const std::string mismatch = bench::FirstMosaicMismatch(picture->Bits());
        !mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
    }
}
BENCHMARK_CAPTURE(ConvertWithPictureMaker, paint, false)
    ->Name("Paint/PictureMaker")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ConvertWithPictureMaker, convert, true)
    ->Name("Convert/PaintAndWriteBmpFile")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
