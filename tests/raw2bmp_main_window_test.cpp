// What the user sees of the main window: its menu, caption, geometry and scrolling, the Open
// dialog, the About box, and how errors reach the error box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "fixtures.h"
#include "modal_answers.h"
#include "raw2bmp_main.h"

using namespace fixtures;

namespace {

// The caption the window has before any file is opened; it is checked against both the window's
// own caption and the title that the platform window carries.
const QString StartCaption = QStringLiteral("Varnholt - ORF file converter");

// Each test gets a fresh temporary folder, window and set of modal answers. Members are built in
// declaration order and destroyed in reverse, so the answers go before the window and the folder
// goes last.
class MainWindowTest : public ::testing::Test {
protected:
    // The bars belong to the window's scrolling client, and the tests read their visibility, range
    // and steps straight from Qt.
    QScrollBar* HorizontalBar() const { return window.ScrollingClient()->horizontalScrollBar(); }
    QScrollBar* VerticalBar() const { return window.ScrollingClient()->verticalScrollBar(); }

    // Shows the window and lets Qt lay it out.
    void Show()
    {
        window.show();
        // Without this, layout and show events would still be queued, and the geometry and
        // scroll-bar visibility read next would be the values from before layout.
        QCoreApplication::processEvents();
    }

    TempFolder folder;
    Tw_main window;
    ModalAnswers answers;
};

// Separators carry empty text, so the flag is what tells a separator apart from an action with no
// caption.
struct MenuEntry {
    QString text;
    bool separator;
};

// Lists the actions in the order the menu shows them, separators included, so the comparison also
// checks their order.
std::vector<MenuEntry> Entries(const QWidget* menu)
{
    std::vector<MenuEntry> entries;
    for (const QAction* action : menu->actions()) {
        entries.push_back({action->text(), action->isSeparator()});
    }
    return entries;
}

// Defined in the same namespace as MenuEntry, so that gtest finds this operator and PrintTo by
// argument-dependent lookup when comparing vectors and printing a failure; a separator prints as
// "----".
bool operator==(const MenuEntry& a, const MenuEntry& b)
{
    return a.text == b.text && a.separator == b.separator;
}

void PrintTo(const MenuEntry& entry, std::ostream* out)
{
    *out << (entry.separator ? "----" : entry.text.toStdString());
}

TEST_F(MainWindowTest, MenuHasItsCaptionsAccessKeysAndOrderAndNoShortcuts)
{
    EXPECT_EQ(Entries(window.MainMenu1),
              (std::vector<MenuEntry>{{"&File", false}, {"&Help", false}}));
    EXPECT_EQ(Entries(window.File1), (std::vector<MenuEntry>{{"&Open ORF file...", false},
                                                             {"Save BMP file...", false},
                                                             {"", true},
                                                             {"E&xit", false}}));
    EXPECT_EQ(Entries(window.Help1), (std::vector<MenuEntry>{{"&About...", false}}));
    // The separator at index 2 must be the window's own N1 action, not just any separator.
    EXPECT_EQ(window.File1->actions().at(2), window.N1);
    // findChildren reaches every action the window owns, menu actions included, so no entry may
    // carry a keyboard shortcut beyond its & access key.
    for (const QAction* action : window.findChildren<QAction*>()) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    }
}

TEST_F(MainWindowTest, StartsAtItsDesignedPlaceAndSize)
{
    Show();
    EXPECT_EQ(window.Caption(), StartCaption);
    EXPECT_EQ(window.windowHandle()->title(), StartCaption) << "the title bar shows more";
    // frameGeometry includes the title bar and frame, so the expected rectangle is the outer one
    // the user sees.
    EXPECT_EQ(window.frameGeometry(), QRect(197, 212, 753, 436));
    EXPECT_NE(window.minimumSize(), window.maximumSize()) << "the window must be resizable";
    EXPECT_EQ(window.backgroundRole(), QPalette::Button);
    EXPECT_EQ(window.ClientArea()->backgroundRole(), QPalette::Button);
    // Before any file is opened, the picture starts at the origin at 493 by 229, which fits the
    // client area, so neither bar shows.
    EXPECT_EQ(window.Image1->geometry(), QRect(0, 0, 493, 229));
    EXPECT_FALSE(HorizontalBar()->isVisible());
    EXPECT_FALSE(VerticalBar()->isVisible());
}

TEST_F(MainWindowTest, TitleBarShowsTheCaptionExactly)
{
    Show();
    // "[*]" would otherwise be taken for Qt's unsaved-changes mark and dropped.
    for (const QString& caption : {QStringLiteral("Loading File:/photos/[*]/a.orf"),
                                   QStringLiteral("[*][*]x"), QStringLiteral("Done")}) {
        // Each caption, including ones containing "[*]", must come back unchanged both from
        // Caption() and from the platform window's title.
        window.SetCaption(caption);
        EXPECT_EQ(window.Caption(), caption);
        EXPECT_EQ(window.windowHandle()->title(), caption);
    }
}

TEST_F(MainWindowTest, ScrollBarsFollowTheVisiblePicture)
{
    Show();
    const QString path = folder.WriteOrf("full.orf", UniformBody(FullRasterBytes, 0x40, 0));
    window.OpenORFFile(path);
    QCoreApplication::processEvents();

    const QSize client = window.ClientArea()->size();
    ASSERT_TRUE(HorizontalBar()->isVisible());
    ASSERT_TRUE(VerticalBar()->isVisible());
    // The range is the part of the raw picture that does not fit, for example a raw width of 1000
    // in a client 700 wide gives a maximum of 300.
    EXPECT_EQ(HorizontalBar()->maximum(), RawWidth - client.width());
    EXPECT_EQ(VerticalBar()->maximum(), RawHeight - client.height());
    EXPECT_EQ(HorizontalBar()->pageStep(), client.width());
    for (QScrollBar* bar : {HorizontalBar(), VerticalBar()}) {
        EXPECT_EQ(bar->singleStep(), 8);
        EXPECT_FALSE(bar->hasTracking()) << "a dragged thumb must take effect on release";
    }

    // Setting 300 and one single step of 8 moves the picture's top-left corner to (-300, -8),
    // since it scrolls opposite to the bars.
    HorizontalBar()->setValue(300);
    VerticalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(window.Image1->pos(), QPoint(-300, -8));

    // The wheel scrolls nothing, over the picture or over a scroll bar.
    for (QWidget* target :
         {static_cast<QWidget*>(window.Image1), static_cast<QWidget*>(VerticalBar())}) {
        // The arguments are the local and global positions, an empty pixel delta, and an angle
        // delta of one notch downwards.
        QWheelEvent wheel(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }
    // The value is still the 8 set above, so neither wheel event scrolled.
    EXPECT_EQ(VerticalBar()->value(), 8);

    // A later open hides the picture, which takes it out of the scroll range: the view starts
    // again at the top-left corner.
    window.OpenORFFile(path);
    QCoreApplication::processEvents();
    EXPECT_EQ(HorizontalBar()->value(), 0);
    EXPECT_EQ(VerticalBar()->value(), 0);
    EXPECT_EQ(window.Image1->pos(), QPoint(0, 0));
    EXPECT_TRUE(HorizontalBar()->isVisible());

    // With the picture hidden there is nothing to scroll, so both bars disappear.
    window.Image1->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(HorizontalBar()->isVisible());
    EXPECT_FALSE(VerticalBar()->isVisible());
}

TEST_F(MainWindowTest, OpenDialogAsksForAnExistingOrfAndOffersTheLastPathAgain)
{
    // The first byte, 0x80, is what the first pixel is expected to hold once the file is
    // converted.
    const QString path = folder.WriteOrf("first.orf", {0x80, 0x00, 0x40, 0xC0});
    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Open File..."));
        EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("Raw Files (*.orf)")});
        EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("Raw Files (*.orf)"));
        EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("orf"));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        dialog.selectFile(path);
        // accept() is invoked by name, and the dialog's resulting code is handed back as the
        // answer.
        QMetaObject::invokeMethod(&dialog, "accept");
        return dialog.result();
    });
    window.OpenORFfile1->trigger();
    EXPECT_EQ(window.Caption(), QStringLiteral("Done"));
    EXPECT_EQ(window.Image1->Canvas().Pixel(0, 0), 0x80u);

    // Cancelled the second time: the path is offered again and nothing changes.
    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        // The second dialog opens with the file chosen the first time already selected.
        EXPECT_EQ(dialog.selectedFiles(), QStringList{path});
        return int(QDialog::Rejected);
    });
    window.SetCaption(QStringLiteral("before"));
    window.OpenORFfile1->trigger();
    EXPECT_EQ(window.Caption(), QStringLiteral("before"));
    // After a cancel, the dialog still remembers the earlier path.
    EXPECT_EQ(window.OpenDialog1.FileName(), path);
}

TEST_F(MainWindowTest, CancellingTheFirstOpenChangesNothing)
{
    Show();
    // The first Open is rejected, so the caption, picture, size, bars and Save command must all
    // keep their starting state.
    answers.Then<QFileDialog>([](QFileDialog&) { return int(QDialog::Rejected); });
    window.OpenORFfile1->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Caption(), StartCaption);
    EXPECT_FALSE(window.Image1->Picture().HasGraphic());
    EXPECT_EQ(window.Image1->size(), QSize(493, 229));
    EXPECT_FALSE(HorizontalBar()->isVisible());
    EXPECT_FALSE(window.SaveBMPfile1->isEnabled());
}

TEST_F(MainWindowTest, AFileGoneBeforeItIsOpenedReachesTheErrorBox)
{
    // The path is only named here and never written, so no file exists at it.
    const QString path = folder.Path("gone.orf");
    // The dialog checks that the file exists; this one vanished after it was chosen.
    answers.Then<QFileDialog>([&](QFileDialog& dialog) {
        dialog.selectFile(path);
        // Returning Accepted without calling accept() skips the dialog's own check that the file
        // exists, so the window receives a missing file.
        return int(QDialog::Accepted);
    });
    answers.Then<QMessageBox>([&](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), Application().Title());
        // The expected text for a path such as /x/gone.orf is "Cannot open file /x/gone.orf.",
        // with a trailing full stop.
        EXPECT_EQ(box.text(), QStringLiteral("Cannot open file ") + path + QStringLiteral("."));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        return int(QMessageBox::Ok);
    });
    EXPECT_FALSE(window.SaveBMPfile1->isEnabled());
    window.OpenORFfile1->trigger();  // the error must not leave the command
    // The caption keeps the "Loading File:" prefix that was set before the open failed.
    EXPECT_EQ(window.Caption(), QStringLiteral("Loading File:") + path);
    EXPECT_FALSE(window.Image1->isHidden());
    // The white picture was made before the file failed to open, so it can be saved.
    EXPECT_TRUE(window.SaveBMPfile1->isEnabled());
}

TEST_F(MainWindowTest, AboutBoxNamesTheProgramWithoutIconAndOneOkButton)
{
    answers.Then<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), Application().Title());
        // The About text is three lines joined by CR LF: the name, a non-empty middle line, and
        // the home page.
        const QStringList lines = box.text().split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.size(), 3) << box.text().toStdString();
        EXPECT_EQ(lines.value(0), QStringLiteral("Varnholt ORF file converter"));
        EXPECT_FALSE(lines.value(1).isEmpty());
        EXPECT_EQ(lines.value(2), QStringLiteral(RAW2BMP_HOMEPAGE));
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Ok));
        EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::Ok));
        EXPECT_EQ(box.parentWidget(), nullptr) << "the box belongs to the application";
        // The box has no parent, and it must sit centred on the primary screen's available area.
        EXPECT_EQ(box.frameGeometry().center(),
                  QGuiApplication::primaryScreen()->availableGeometry().center());
        return int(QMessageBox::Ok);
    });
    window.About1->trigger();
}

// This test drives the real modal loop, so no prepared answer is used.
TEST(RealModalBox, AboutBoxWaitsUntilItsOkButtonIsClicked)
{
    Tw_main window;
    window.show();
    QString seen;
    // Clicks OK on the real box once it is up and running modally.
    std::function<void()> clickOk = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, &window, clickOk);
            return;
        }
        seen = box->text();
        box->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(0, &window, clickOk);
    // The zero-delay timer first fires from inside this call's modal loop.
    window.About1->trigger();  // returns only once the box is closed
    EXPECT_TRUE(seen.startsWith(QStringLiteral("Varnholt ORF file converter\r\n")));
    // After OK is clicked, no modal widget remains open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
