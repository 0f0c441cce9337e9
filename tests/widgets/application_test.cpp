// The error box's text and the file dialogs' filters.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>

#include "widgets/application.h"
#include "widgets/dialogs.h"

namespace {

// Each pair is a message and the text the box shows. A full stop is added only when the last
// character's code is above the full stop's: '/' and '7' get one, while ',', '!' and ')' do not.
// An empty message stays empty.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterACharacterAboveTheFullStop)
{
    const std::pair<QString, QString> cases[] = {
        {"Cannot open file /a/b.orf", "Cannot open file /a/b.orf."},
        {"Stream read error", "Stream read error."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends loudly!", "Ends loudly!"},
        {"Ends with a comma,", "Ends with a comma,"},
        {"(in brackets)", "(in brackets)"},
        {"a folder/", "a folder/."},
        {"digit 7", "digit 7."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(TApplication::ErrorBoxText(message), shown) << message.toStdString();
    }
}

TEST(TApplication, QtsOwnSettingsCannotBeStoredAnywhere)
{
    // Where Qt's file dialog would record the folders it visited: nowhere, for a run of the
    // program keeps no state and leaves no file behind, however it ends.
    {
        // Qt's file dialog records its state under this organisation name in user scope.
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.setValue(QStringLiteral("probe"), 1);
        settings.sync();
        // The status and the missing file together show that the store was refused, not just left
        // unwritten.
        EXPECT_EQ(settings.status(), QSettings::AccessError) << settings.fileName().toStdString();
        EXPECT_FALSE(QFileInfo::exists(settings.fileName())) << settings.fileName().toStdString();
    }
    // A new settings object, reading from scratch, must not find the probe either.
    EXPECT_FALSE(QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
                     .contains(QStringLiteral("probe")));
}

TEST(FileDialogFilter, StoredPairsBecomeQtNameFilters)
{
    // A stored string of "Name|patterns" pairs gives one filter per pair. Patterns split on ';'
    // are joined with spaces in brackets after the name, unless the name already shows them. An
    // empty string gives no filters.
    const std::pair<QString, QStringList> cases[] = {
        {"Raw Files (*.orf)|*.orf", {"Raw Files (*.orf)"}},
        {"Windows Bitmap (*.bmp)|*.bmp", {"Windows Bitmap (*.bmp)"}},
        {"Pictures|*.bmp;*.dib", {"Pictures (*.bmp *.dib)"}},
        {"Raw (*.orf)|*.orf|All files|*", {"Raw (*.orf)", "All files (*)"}},
        {"", {}},
    };
    for (const auto& [stored, filters] : cases) {
        EXPECT_EQ(TFileDialog::NameFilters(stored), filters) << stored.toStdString();
    }
}

}  // namespace
