// Runs every test inside one application object on Qt's offscreen platform, so that windows
// can be built and shown without a display.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include "widgets/application.h"
#include "raw2bmp_main.h"

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Without XDG_RUNTIME_DIR, Qt makes runtime-<user> in the temporary folder and leaves it
    // there. This run gets a runtime folder of its own, removed when it ends; death-test
    // children inherit it through the environment and make none.
    std::optional<QTemporaryDir> runtimeFolder;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeFolder.emplace(QDir::tempPath() + QStringLiteral("/raw2bmp-tests-runtime-XXXXXX"));
        if (runtimeFolder->isValid()) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder->path()));
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    application.SetTitle(ApplicationTitle);
    return RUN_ALL_TESTS();
}
