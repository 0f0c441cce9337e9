// Runs every test inside one application object on Qt's offscreen platform, so that windows
// can be built and shown without a display.

#include <gtest/gtest.h>

#include "platform/application.h"
#include "raw2bmp_main.h"

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    application.SetTitle(ApplicationTitle);
    return RUN_ALL_TESTS();
}
