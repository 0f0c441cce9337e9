// Saving the picture as a BMP file: the exact bytes, read back by an independent decoder, the
// Save dialog, failed saves that must leave any earlier file as it was, every kind of file saved
// onto, and the same bytes as raw2bmp-convert writes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include "converter/arguments_file.h"
#include "converter/conversions.h"
#include "converter/output_kinds.h"
#include "core/exceptions.h"
#include "fixtures.h"
#include "modal_answers.h"
#include "raw2bmp_main.h"

using namespace fixtures;
using conversions::HoldsOnlyLine;
using output_kinds::OutputKindTest;

namespace {

using conversions::BmpFileSize;

// Tests saving the picture as a BMP through Tw_main. Each test first opens an ORF with
// OpenORFFile, then saves either by calling SaveBMPFile directly or by triggering SaveBMPfile1,
// which goes through the Save dialog. ModalAnswers scripts each modal dialog in the order it
// appears. The saved bytes are compared with ExpectedHeaders and ExpectedBmp, with Qt's own BMP
// decoder, and with the output of the raw2bmp-convert program run as a separate process. Tests
// that need a resource limit run in a threadsafe death-test child, which reruns the test in a
// folder of its own and reports through ReportFromChild; the parent matches that report as a
// regular expression.
class SaveBMPFileTest : public ::testing::Test {
protected:
    // Files in the scratch folder, to catch stray temporary files.
    QStringList FolderContents() const
    {
        // Hidden catches dot-prefixed temporary files a save might leave behind, Files leaves out
        // directories such as "converted", and NoDotAndDotDot drops the . and .. entries.
        return QDir(folder.Root()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempFolder folder;
    Tw_main window;
    ModalAnswers answers;
};

TEST_F(SaveBMPFileTest, HeadersAndSizeAreFixedWhateverTheFileOpened)
{
    // The bodies are empty, a single four-byte group, and longer than the full raster by three
    // bytes: the size and headers must not change, because the BMP always covers the whole raster.
    for (const std::int64_t bodyBytes : {std::int64_t(0), std::int64_t(4), FullRasterBytes + 3}) {
        SCOPED_TRACE(testing::Message() << "ORF body of " << bodyBytes << " bytes");
        window.OpenORFFile(folder.WriteOrf("in.orf", UniformBody(bodyBytes, 0x11, 0x22)));
        const QString bmp = folder.Path("out.bmp");
        window.SaveBMPFile(bmp);
        const Bytes saved = ReadFile(bmp);
        EXPECT_EQ(std::int64_t(saved.size()), BmpFileSize);
        EXPECT_EQ(FirstDifference(saved, ExpectedHeaders), "");
    }
}

TEST_F(SaveBMPFileTest, FirstGroupLandsInTheLastRowOfTheFile)
{
    window.OpenORFFile(folder.WriteOrf("first.orf", {0x80, 0x00, 0x40, 0xC0}));
    const QString bmp = folder.Path("out.bmp");
    window.SaveBMPFile(bmp);
    const Bytes saved = ReadFile(bmp);
    // The 54 header bytes come first, then bottom-up rows of RawWidth * 3 bytes with no padding,
    // so the raster's row 0 starts here, in the file's last row.
    const std::size_t lastRow = 54 + std::size_t(RawHeight - 1) * RawWidth * 3;
    EXPECT_EQ(
        FirstDifference(saved, {0x00, 0x00, 0x80, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0xFF}, lastRow),
        "");
}

TEST_F(SaveBMPFileTest, QtsBmpReaderSeesThePicturePixelForPixel)
{
    // Varied levels over the whole raster: sample s has first byte (s * 7) & 0xFF.
    Bytes body(static_cast<std::size_t>(FullRasterBytes));
    for (std::size_t s = 0; s < body.size() / 2; ++s) {
        // Only the first byte of each sample sets the level; the second varies so that the decoder
        // is shown to ignore it.
        body[2 * s] = std::uint8_t(s * 7);
        body[2 * s + 1] = std::uint8_t(s);
    }
    window.OpenORFFile(folder.WriteOrf("varied.orf", body));
    const QString bmp = folder.Path("out.bmp");
    window.SaveBMPFile(bmp);

    const QImage image(bmp, "BMP");
    ASSERT_EQ(image.size(), QSize(RawWidth, RawHeight));
    const TCanvas canvas = window.Image1->Canvas();
    // TColor keeps red in its low byte and blue in its third, as the canvas pixels in the open
    // tests show, so it is reordered for QImage's qRgb.
    const auto asRgb = [](TColor c) {
        return qRgb(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16));
    };
    for (int y = 0; y < RawHeight; ++y) {
        for (int x = 0; x < RawWidth; ++x) {
            ASSERT_EQ(image.pixel(x, y), asRgb(canvas.Pixel(x, y)))
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(SaveBMPFileTest, ReplacesAnExistingFileAndSavesTheSameBytesTwice)
{
    window.OpenORFFile(folder.WriteOrf("in.orf", UniformBody(2 * RowBytes, 0x99, 0)));
    const QString bmp = folder.Path("out.bmp");
    // If the old contents were only overwritten rather than replaced, the file would stay 20 MB
    // and the size check below would fail.
    WriteFile(bmp, Bytes(20'000'000, 0xAB));  // larger than the BMP: must not be kept
    window.SaveBMPFile(bmp);
    const Bytes first = ReadFile(bmp);
    window.SaveBMPFile(bmp);
    EXPECT_EQ(std::int64_t(first.size()), BmpFileSize);
    EXPECT_TRUE(ReadFile(bmp) == first);
    // Only the input and the BMP may remain: no temporary file from either save.
    EXPECT_EQ(FolderContents(), (QStringList{"in.orf", "out.bmp"}));
}

TEST_F(SaveBMPFileTest, NothingIsWrittenAndSaveIsOfferedOnlyOnceThereIsAPicture)
{
    // Before anything is opened, the action is disabled and a direct save writes nothing.
    EXPECT_FALSE(window.SaveBMPfile1->isEnabled());
    window.SaveBMPFile(folder.Path("early.bmp"));
    EXPECT_TRUE(FolderContents().isEmpty());

    const QString orf = folder.WriteOrf("in.orf", {});
    // Then queues this handler for the next QFileDialog; accepting it with the empty ORF is enough
    // to enable saving.
    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        dialog.selectFile(orf);
        return int(QDialog::Accepted);
    });
    window.OpenORFfile1->trigger();
    EXPECT_TRUE(window.SaveBMPfile1->isEnabled());
}

struct TypedName {
    const char* typed;
    const char* saved;
};

TEST_F(SaveBMPFileTest, SaveDialogAddsBmpOnlyToANameWithoutExtension)
{
    window.OpenORFFile(folder.WriteOrf("in.orf", {}));
    const TypedName cases[] = {
        {"picture", "picture.bmp"}, {"picture.bmp", "picture.bmp"}, {"picture.png", "picture.png"}};
    for (const TypedName& c : cases) {
        SCOPED_TRACE(c.typed);
        answers.Then<QFileDialog>([&](QFileDialog& dialog) {
            dialog.setDirectory(folder.Root());
            dialog.selectFile(QString::fromUtf8(c.typed));
            // The dialog's own accept() runs before its result is returned, so the file name is
            // settled the way a user's click would settle it.
            QMetaObject::invokeMethod(&dialog, "accept");
            return dialog.result();
        });
        window.SaveBMPfile1->trigger();
        const QString saved = folder.Path(QString::fromUtf8(c.saved));
        EXPECT_EQ(window.SaveDialog1.FileName(), saved);
        // Always a BMP, whatever the extension.
        EXPECT_EQ(FirstDifference(ReadFile(saved), ExpectedHeaders), "");
    }
}

TEST_F(SaveBMPFileTest, SaveDialogOffersRgbBmpThenTheLastPath)
{
    window.OpenORFFile(folder.WriteOrf("in.orf", {}));
    std::vector<QString> captions;
    // Every title change is recorded, so a cancelled save that touched the caption would leave an
    // extra entry.
    QObject::connect(&window, &QWidget::windowTitleChanged, &window,
                     [&] { captions.push_back(window.Caption()); });
    const QString target = folder.Path("chosen.bmp");
    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save As..."));
        EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("Windows Bitmap (*.bmp)")});
        EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("bmp"));
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        // The first dialog offers rgb.bmp preselected, before any save has chosen a path.
        EXPECT_EQ(QFileInfo(dialog.selectedFiles().value(0)).fileName(), QStringLiteral("rgb.bmp"));
        dialog.selectFile(target);
        return int(QDialog::Accepted);
    });
    window.SaveBMPfile1->trigger();
    EXPECT_EQ(captions, (std::vector<QString>{"Saving...", "Done"}));
    EXPECT_TRUE(QFileInfo::exists(target));

    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        // The second dialog starts at the path the first save chose; rejecting it must write
        // nothing and change no caption.
        EXPECT_EQ(dialog.selectedFiles(), QStringList{target});
        return int(QDialog::Rejected);
    });
    window.SaveBMPfile1->trigger();
    EXPECT_EQ(captions.size(), 2u) << "a cancelled save changed the caption";
}

TEST_F(SaveBMPFileTest, AFileThatCannotBeCreatedReachesTheErrorBox)
{
    window.OpenORFFile(folder.WriteOrf("in.orf", {}));
    // A name longer than any file system allows, which fails for root too.
    const QString target = folder.Path(QString(300, QLatin1Char('x')) + QStringLiteral(".bmp"));
    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        dialog.selectFile(target);
        return int(QDialog::Accepted);
    });
    answers.Then<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.text(), QStringLiteral("Cannot create file ") + target + QStringLiteral("."));
        EXPECT_EQ(box.windowTitle(), Application().Title());
        return int(QMessageBox::Ok);
    });
    window.SaveBMPfile1->trigger();
    // The failed create stops the save before "Done", so the caption stays at "Saving...".
    EXPECT_EQ(window.Caption(), QStringLiteral("Saving..."));
}

TEST_F(SaveBMPFileTest, AWriteThatFailsPartWayLeavesTheEarlierFileAsItWas)
{
    window.OpenORFFile(folder.WriteOrf("in.orf", UniformBody(2 * RowBytes, 0x99, 0)));
    const QString target = folder.Path("out.bmp");
    const Bytes earlier(3000, 0x5A);
    WriteFile(target, earlier);

    // In a child process whose files may not grow past 1 MiB (a limit that binds root too),
    // the save runs out of room in the middle of the pixel array. The child runs this test
    // afresh in a folder of its own, so it checks that folder itself and reports the outcome.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto saveUnderLimit = [&] {
        // The BMP is larger than 1 MiB, so a write fails partway through the pixel array.
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);  // fail the write instead of ending the process
        QString shown;
        // Here the child's runner replaces the answers queue: a file dialog gets the target, and
        // any other dialog is taken as the error box, whose text is kept for the report.
        Application().SetModalRunner([&](QDialog& dialog) {
            if (auto* file = qobject_cast<QFileDialog*>(&dialog)) {
                file->selectFile(target);
                return int(QDialog::Accepted);
            }
            shown = static_cast<QMessageBox&>(dialog).text();
            return int(QMessageBox::Ok);
        });
        window.SaveBMPfile1->trigger();

        ReportFromChild(
            folder, QStringLiteral("box: %1; caption: %2; earlier file kept: %3; files: %4")
                        .arg(shown, window.Caption(), ReadFile(target) == earlier ? "yes" : "no",
                             FolderContents().join(QLatin1Char(','))));
    };
    // The dots are escaped because EXPECT_EXIT matches the child's output as a regular expression.
    EXPECT_EXIT(saveUnderLimit(), ::testing::ExitedWithCode(0),
                "box: Stream write error\\.; caption: Saving\\.\\.\\.; earlier file kept: yes; "
                "files: in\\.orf,out\\.bmp");
}

// The window's side of the output kinds; the converter's is in the converter's tests.
std::string SaveInTheWindow(const std::string& orf, const std::string& target)
{
    // A fresh window for each case; the empty string means success, otherwise the Exception's
    // message is returned for OutputKindTest to compare.
    try {
        Tw_main window;
        window.OpenORFFile(QFile::decodeName(orf.c_str()));
        window.SaveBMPFile(QFile::decodeName(target.c_str()));
        return {};
    } catch (const Exception& error) {
        return error.Message();
    }
}

INSTANTIATE_TEST_SUITE_P(Window, OutputKindTest,
                         ::testing::Values(output_kinds::Program{"Window", &SaveInTheWindow}),
                         [](const auto& test) { return std::string(test.param.name); });

// Opens `orf` in a window of its own, as after a fresh start, and saves it as `bmp`.
void SaveAfterAFreshStart(const QString& orf, const QString& bmp)
{
    // A new window starts from a white picture, so no pixels from an earlier open can survive
    // where this file's data ends.
    Tw_main window;
    window.OpenORFFile(orf);
    window.SaveBMPFile(bmp);
}

// A file that ends before the raster does is painted as far as it goes; the converter makes
// the same BMP of it (and reports it) in its own tests.
TEST_F(SaveBMPFileTest, AFileOfAnyLengthIsSavedAsFarAsItGoes)
{
    for (const conversions::LengthCase& c : conversions::FileLengths) {
        SCOPED_TRACE(c.name);
        // For lengths at or beyond the header the resize changes nothing; shorter lengths cut into
        // the header itself.
        Bytes orf = OrfFile(VariedBody(std::max<std::int64_t>(0, c.fileBytes - HeaderSize)));
        orf.resize(std::size_t(c.fileBytes));
        WriteFile(folder.Path("in.orf"), orf);
        SaveAfterAFreshStart(folder.Path("in.orf"), folder.Path("window.bmp"));
        const Bytes saved = ReadFile(folder.Path("window.bmp"));
        EXPECT_EQ(std::int64_t(saved.size()), BmpFileSize);
        EXPECT_EQ(FirstDifference(saved, ExpectedBmp(orf)), "");
    }
}

TEST_F(SaveBMPFileTest, AFileThatSaysItIsEmptyIsReadToItsEnd)
{
    const ArgumentsFile input;
    // The window reads this file through to its end and must give the same BMP that ExpectedBmp
    // derives from its bytes.
    SaveAfterAFreshStart(QFile::decodeName(input.Path().c_str()), folder.Path("window.bmp"));
    EXPECT_EQ(FirstDifference(ReadFile(folder.Path("window.bmp")), ExpectedBmp(input.Bytes())), "");
}

// The converter as a process: in this one, it would install its signal handling among the
// window's.
posix_fixtures::Finished Convert(const QString& folder, const std::vector<std::string>& arguments)
{
    return posix_fixtures::RunProgram(RAW2BMP_CONVERT, arguments, NameBytes(folder));
}

TEST_F(SaveBMPFileTest, TheConverterWritesTheSameBytesAsTheWindowSavesAfterAFreshStart)
{
    const std::vector<std::string> inputs{"full.orf", "rows.orf", "group.orf", "header.orf",
                                          "over.orf"};
    // Lengths: the full raster plus one odd byte, three rows plus six bytes, one group, header
    // only, and the full raster plus one more row.
    folder.WriteOrf("full.orf", VariedBody(FullRasterBytes + 1));
    folder.WriteOrf("rows.orf", VariedBody(3 * RowBytes + 6));
    folder.WriteOrf("group.orf", VariedBody(4));
    folder.WriteOrf("header.orf", {});
    folder.WriteOrf("over.orf", VariedBody(FullRasterBytes + RowBytes));
    for (const std::string& input : inputs) {
        const QString base = QFileInfo(QString::fromStdString(input)).baseName();
        // The window's files get a window- prefix so that they cannot collide with the converter's
        // output.
        SaveAfterAFreshStart(folder.Path(QString::fromStdString(input)),
                             folder.Path("window-" + base + ".bmp"));
    }
    ASSERT_TRUE(QDir(folder.Root()).mkdir("converted"));
    // -d sends the converter's BMPs into the converted folder, each named after its input's base
    // name.
    std::vector<std::string> arguments = {"-d", "converted"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    const posix_fixtures::Finished result = Convert(folder.Root(), arguments);
    // Exit code 1 because three inputs end before the raster does; stderr has a line for each,
    // with the rows it holds: rows.orf 3, group.orf and header.orf 0.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, HoldsOnlyLine("rows.orf", 3) + HoldsOnlyLine("group.orf", 0) +
                              HoldsOnlyLine("header.orf", 0));
    for (const std::string& input : inputs) {
        const QString name = QFileInfo(QString::fromStdString(input)).baseName() + ".bmp";
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FirstDifference(ReadFile(folder.Path("converted/" + name)),
                                  ReadFile(folder.Path("window-" + name))),
                  "");
    }
}

TEST_F(SaveBMPFileTest, TheSampleOpensInTheWindowAndConvertsToTheSameBmp)
{
    // The sample program writes sample.orf into the folder; it must open all the way to "Done".
    const posix_fixtures::Finished sample =
        posix_fixtures::RunProgram(RAW2BMP_ORF_SAMPLE, {"sample.orf"}, NameBytes(folder.Root()));
    ASSERT_EQ(sample.exitCode, 0) << sample.err;
    const Bytes orf = ReadFile(folder.Path("sample.orf"));

    window.OpenORFFile(folder.Path("sample.orf"));
    EXPECT_EQ(window.Caption(), QStringLiteral("Done"));
    window.SaveBMPFile(folder.Path("window.bmp"));
    EXPECT_EQ(FirstDifference(ReadFile(folder.Path("window.bmp")), ExpectedBmp(orf)), "");

    // Without -d, the converter writes sample.bmp beside its input.
    const posix_fixtures::Finished result = Convert(folder.Root(), {"sample.orf"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(FirstDifference(ReadFile(folder.Path("sample.bmp")), ExpectedBmp(orf)), "");
}

}  // namespace
