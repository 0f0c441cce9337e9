// The PNG writer on the two full-size mosaics its compression was chosen on, the smooth scene of
// orf-sample and random samples, against writing the same picture uncompressed as a BMP's
// rows: the writer as the program sets it, and the settings it was chosen from. Each run's
// file size is its "bytes" counter; ImageMagick's own figures come from a whole `convert` run
// of the same BMP (see the report of the choice in core/png_file.h).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench_fixtures.h"
#include "core/file_handle.h"
#include "core/png_file.h"

namespace {

// A bottom-up blue, green, red bitmap of the full mosaic of an ORF file's samples.
using Picture = std::unique_ptr<std::uint8_t[]>;

Picture MosaicOf(const std::uint8_t* orf)
{
    auto bits = std::make_unique<std::uint8_t[]>(std::size_t(bench::ImageSize));
    bench::PaintMosaic(orf, bits.get());
    return bits;
}

// The smooth scene: orf-sample's file.
const std::uint8_t* SmoothMosaic()
{
    static const Picture picture = [] {
        const QString path = bench::SharedScratch().Path(QStringLiteral("sample.orf"));
        const std::string command =
            std::string(RAW2BMP_ORF_SAMPLE) + " '" + QFile::encodeName(path).toStdString() + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("orf-sample failed");
        }
        return MosaicOf(bench::ReadWholeFile(path, bench::OrfFileSize).get());
    }();
    return picture.get();
}

// Every sample random, the same in every run.
const std::uint8_t* RandomMosaic()
{
    static const Picture picture = [] {
        std::vector<std::uint8_t> orf(static_cast<std::size_t>(bench::OrfFileSize));
        std::mt19937 random(20240611);
        for (std::uint8_t& byte : orf) {
            byte = std::uint8_t(random() >> 24);
        }
        return MosaicOf(orf.data());
    }();
    return picture.get();
}

const std::uint8_t* Mosaic(bool smooth)
{
    return smooth ? SmoothMosaic() : RandomMosaic();
}

FileHandle Create(const QString& path)
{
    FileHandle file(::open(QFile::encodeName(path).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    return file;
}

std::int64_t SizeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_size : -1;
}

void BmpBaseline(benchmark::State& state, bool smooth)
{
    const std::uint8_t* bits = Mosaic(smooth);
    const QString path = bench::SharedScratch().Path(QStringLiteral("baseline.bmp"));
    const std::uint8_t headers[bench::BmpHeaderSize] = {'B', 'M'};
    for (auto _ : state) {
        const FileHandle file = Create(path);
        WriteAll(file.Get(), headers, sizeof headers);
        WriteAll(file.Get(), bits, bench::ImageSize);
    }
    state.counters["bytes"] = double(SizeOf(path));
}

void Png(benchmark::State& state, bool smooth, TPngCompression compression)
{
    const std::uint8_t* bits = Mosaic(smooth);
    const QString path = bench::SharedScratch().Path(QStringLiteral("picture.png"));
    for (auto _ : state) {
        const FileHandle file = Create(path);
        TPngWriter writer(file.Get(), bench::RawWidth, bench::RawHeight, compression);
        for (int y = 0; y < bench::RawHeight; ++y) {
            writer.WriteRow(bits + std::int64_t(bench::RawHeight - 1 - y) * bench::Stride);
        }
        writer.Finish();
    }
    const std::int64_t size = SizeOf(path);
    if (size <= 0) {
        state.SkipWithError("no PNG file was written");
    }
    state.counters["bytes"] = double(size);
}

// What each picture is measured with: the baseline, the program's setting, and the others.
void Register(bool smooth)
{
    const std::string group = smooth ? "PngSmooth/" : "PngRandom/";
    const auto unit = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    unit(benchmark::RegisterBenchmark((group + "baseline").c_str(), BmpBaseline, smooth));
    const std::pair<const char*, TPngCompression> settings[] = {
        {"chosen", {}},
        {"none_level1", {TPngFilter::None, 1, std::nullopt}},
        {"none_level6", {TPngFilter::None, 6, std::nullopt}},
        {"none_level6_chain48", {TPngFilter::None, 6, TPngSearch{4, 258, 258, 48}}},
        {"sub_level6", {TPngFilter::Sub, 6, std::nullopt}},
        {"up_level6", {TPngFilter::Up, 6, std::nullopt}},
        {"paeth_level6", {TPngFilter::Paeth, 6, std::nullopt}},
    };
    for (const auto& [name, compression] : settings) {
        unit(benchmark::RegisterBenchmark((group + name).c_str(), Png, smooth, compression));
    }
}

const bool registered = [] {
    Register(true);
    Register(false);
    return true;
}();

}  // namespace
