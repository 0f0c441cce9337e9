// Saving the full picture as a BMP file, against the least the job needs: as many bytes written
// to a file in the same folder.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench_fixtures.h"
#include "raw2bmp_main.h"

namespace {

// Replaces the file at `path` with `count` bytes; with `synced`, waits until they are on disk.
void WriteWholeFile(const QString& path, const char* data, std::size_t count, bool synced)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    const std::size_t written = std::fwrite(data, 1, count, file);
    const bool flushed = !synced || (std::fflush(file) == 0 && fdatasync(fileno(file)) == 0);
    if (std::fclose(file) != 0 || written != count || !flushed) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

void SaveBaseline(benchmark::State& state, bool synced)
{
    const QString path = bench::SharedScratch().Path(QStringLiteral("baseline.bmp"));
    const std::string bytes(std::size_t(bench::BmpFileSize), '\x5A');
    for (auto _ : state) {
        WriteWholeFile(path, bytes.data(), bytes.size(), synced);
    }
    if (QFileInfo(path).size() != bench::BmpFileSize) {
        state.SkipWithError("the baseline file does not have the size of the BMP");
    }
}
BENCHMARK_CAPTURE(SaveBaseline, plain, false)
    ->Name("Save/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same bytes made durable before the file is closed, as a save that replaces a file safely
// does before it renames the new file over the old: the share of the save's time that is the
// wait for the disk.
BENCHMARK_CAPTURE(SaveBaseline, synced, true)
    ->Name("Save/baseline_synced")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One window with the full picture, saved again and again over the same file.
void SaveBMPFile(benchmark::State& state)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    const QString path = scratch.Path(QStringLiteral("picture.bmp"));
    Tw_main window;
    window.OpenORFFile(scratch.OrfPath());
    for (auto _ : state) {
        window.SaveBMPFile(path);
    }

    // The file holds the picture's rows exactly as held, after the two headers.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the saved file cannot be read back");
        return;
    }
    const QByteArray saved = file.readAll();
    const TBitmap& bitmap = window.Image1->Picture().Bitmap();
    if (saved.size() != bench::BmpFileSize) {
        state.SkipWithError("the saved file does not have the size of the BMP");
    } else if (!saved.startsWith("BM") ||
               std::memcmp(saved.constData() + bench::BmpHeaderSize, bitmap.Bits(),
                           std::size_t(bench::ImageSize)) != 0) {
        state.SkipWithError("the saved file does not hold the picture");
    }
}
BENCHMARK(SaveBMPFile)->Name("Save/SaveBMPFile")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
