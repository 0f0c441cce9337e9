// The error box's text and the file dialogs' filters.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "widgets/application.h"
#include "widgets/dialogs.h"

namespace {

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

TEST(TApplication, CarriesTheProjectVersion)
{
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
}

TEST(TApplication, KeepsQtsOwnSettingsOutOfTheUsersHome)
{
    // Where Qt's file dialog would record the folders it visited.
    const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    EXPECT_TRUE(file.startsWith(Application().QtSettingsFolder() + QLatin1Char('/')))
        << file.toStdString();
    EXPECT_FALSE(file.startsWith(QDir::homePath() + QLatin1Char('/'))) << file.toStdString();
    EXPECT_FALSE(
        file.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)))
        << file.toStdString();
}

TEST(FileDialogFilter, StoredPairsBecomeQtNameFilters)
{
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
