// The caption of a shown form on its way to the window system: every change announced once and
// in order, the title bar caught up at the latest when the event loop runs, a caption alone
// shown at once, and a burst of captions thinned out.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>

#include <exception>
#include <vector>

#include "fixtures.h"
#include "widgets/forms.h"
#include "raw2bmp_main.h"

using namespace fixtures;

namespace {

// What a shown form announces as its caption, and every title that reaches its window.
struct TitleLog {
    explicit TitleLog(TForm& form)
    {
        QObject::connect(&form, &QWidget::windowTitleChanged, &form,
                         [this, &form] { captions.push_back(form.Caption()); });
        QObject::connect(form.windowHandle(), &QWindow::windowTitleChanged, &form,
                         [this](const QString& title) { titles.push_back(title); });
    }
    std::vector<QString> captions;
    std::vector<QString> titles;
};

// A shown form, and the title its window has at this moment.
template <class Form>
struct Shown : Form {
    Shown()
    {
        this->show();
        QCoreApplication::processEvents();
    }
    QString Title() const { return this->windowHandle()->title(); }
};

// Captions as they are typed, "[*]" included: Qt's mark for unsaved changes, which the form
// shows as text.
const QString Captions[] = {QStringLiteral("Done"), QStringLiteral("Draft [*]"),
                            QStringLiteral("[*][*] twice")};

TEST(TFormCaption, ACaptionAloneReachesTheWindowAtOnce)
{
    for (const QString& caption : Captions) {
        SCOPED_TRACE(caption.toStdString());
        Shown<TForm> form;
        form.SetCaption(caption);
        EXPECT_EQ(form.Title(), caption);
        EXPECT_EQ(form.Caption(), caption);
    }
}

TEST(TFormCaption, AfterABurstTheLastCaptionStandsInTheWindowOnceEventsRun)
{
    for (const QString& last : Captions) {
        SCOPED_TRACE(last.toStdString());
        Shown<TForm> form;
        TitleLog log(form);
        // More captions than go through at once, each set twice.
        std::vector<QString> changes;
        for (int i = 1; i <= 2 * TForm::CaptionsAtOnce; ++i) {
            changes.push_back(QString::number(i));
        }
        changes.push_back(last);
        for (const QString& caption : changes) {
            form.SetCaption(caption);
            form.SetCaption(caption);  // changes nothing
            EXPECT_EQ(form.Caption(), caption);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(form.Title(), last);
        EXPECT_EQ(log.titles.back(), last);
        EXPECT_EQ(log.captions, changes);
    }
}

TEST(TFormCaption, ACaptionAfterAQuietSpellReachesTheWindowAtOnce)
{
    Shown<TForm> form;
    for (int i = 0; i < 100; ++i) {
        form.SetCaption(QString::number(i));
    }
    QThread::msleep(2 * TForm::CaptionInterval.count());
    form.SetCaption(QStringLiteral("alone"));
    EXPECT_EQ(form.Title(), QStringLiteral("alone"));
}

class ShownWindowOpenTest : public ::testing::Test {
protected:
    TempFolder folder;
    Shown<Tw_main> window;
};

TEST_F(ShownWindowOpenTest, FullRasterAnnouncesEveryCaptionAndHandsOverFew)
{
    const QString path = folder.WriteOrf("full.orf", UniformBody(FullRasterBytes, 0x40, 0));
    TitleLog log(window);
    QElapsedTimer clock;
    clock.start();
    window.OpenORFFile(path);
    const qint64 elapsedMs = clock.elapsed();

    std::vector<QString> expected{QStringLiteral("Loading File:") + path};
    for (int row = 1; row <= RawHeight; ++row) {
        expected.push_back(QStringLiteral("Read Line:") + QString::number(row));
    }
    expected.push_back(QStringLiteral("Done"));
    EXPECT_EQ(log.captions, expected);

    // The first few at once, then one per interval: far fewer titles than captions.
    ASSERT_FALSE(log.titles.empty());
    EXPECT_EQ(log.titles.front(), expected.front());
    EXPECT_LE(qint64(log.titles.size()),
              TForm::CaptionsAtOnce + 1 + elapsedMs / TForm::CaptionInterval.count())
        << "in " << elapsedMs << " ms";

    QCoreApplication::processEvents();
    EXPECT_EQ(window.Title(), QStringLiteral("Done"));
    EXPECT_EQ(window.Caption(), QStringLiteral("Done"));
    EXPECT_EQ(log.captions.size(), expected.size()) << "announced again when shown";
}

TEST_F(ShownWindowOpenTest, OpenThatFailsWhileLoadingLeavesItsCaptionInTheWindow)
{
    // With a picture already made, the next open sets its caption at once, soon after "Done".
    window.OpenORFFile(folder.WriteOrf("two-rows.orf", UniformBody(2 * RowBytes, 0x40, 0)));
    QCoreApplication::processEvents();
    const QString path = folder.Path("missing.orf");
    EXPECT_THROW(window.OpenORFFile(path), std::exception);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Title(), QStringLiteral("Loading File:") + path);
    EXPECT_EQ(window.Caption(), QStringLiteral("Loading File:") + path);
}

}  // namespace
