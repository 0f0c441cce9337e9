// Opening a full-size ORF file into the picture, against the least the job needs: the file read
// into a new block and every level stored into its channel of a bitmap in a plain loop; and the
// whole command from the Open dialog, against the same for a file of two rows.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <chrono>

#include <cstring>
#include <memory>
#include <string>

#include "bench_fixtures.h"
#include "raw2bmp_main.h"
#include "widgets/application.h"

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

// From Return typed in the Open dialog to "Done" in the title bar and the picture drawn, as a
// user sees it: the dialog runs for real, with the file already chosen, and once it is shown
// Return is typed into it. The time ends when the event loop has handed the title "Done" and the
// repaint of the picture to the window system. The group's baseline opens the file cut after two
// rows, where nearly all of that time is the dialog closing and the window repainting.
void OpenFromDialog(benchmark::State& state, bool fullRaster)
{
    const bench::Scratch& scratch = bench::SharedScratch();
    const QString path = fullRaster ? scratch.OrfPath() : scratch.TwoRowOrfPath();
    Tw_main window;
    window.show();
    QCoreApplication::processEvents();
    window.OpenORFFile(path);
    window.OpenDialog1.SetFileName(path);

    std::chrono::steady_clock::time_point returnTyped;
    bool accepted = true;
    Application().SetModalRunner([&returnTyped, &accepted](QDialog& dialog) {
        // Polled from the dialog's own event loop until it is on the screen.
        QTimer typer;
        QObject::connect(&typer, &QTimer::timeout, &dialog, [&] {
            if (!dialog.isVisible() || dialog.windowHandle() == nullptr ||
                !dialog.windowHandle()->isExposed()) {
                return;
            }
            typer.stop();
            QWidget* focus = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            returnTyped = std::chrono::steady_clock::now();
            QApplication::sendEvent(focus, &press);
            QApplication::sendEvent(focus, &release);
        });
        typer.start(10);
        // A dialog that Return did not close is closed here, and the run fails.
        QTimer::singleShot(std::chrono::seconds(10), &dialog, &QDialog::reject);
        const int result = dialog.exec();
        accepted = accepted && result == QDialog::Accepted;
        return result;
    });
    for (auto _ : state) {
        window.OpenORFfile1->trigger();
        for (int round = 0; round < 1000 && window.windowTitle() != QStringLiteral("Done");
             ++round) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();  // the repaint requested when the picture is shown
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - returnTyped).count());
    }
    Application().SetModalRunner({});
    if (!accepted) {
        state.SkipWithError("Return did not confirm the Open dialog");
    } else if (window.windowTitle() != QStringLiteral("Done")) {
        state.SkipWithError("the title bar does not show \"Done\"");
    } else if (fullRaster) {
        CheckPicture(state, window);
    }
}
BENCHMARK_CAPTURE(OpenFromDialog, two_rows, false)
    ->Name("Dialog/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(OpenFromDialog, full, true)
    ->Name("Dialog/full")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
