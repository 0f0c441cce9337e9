// The program block: the application object, its title, the main window, the message loop.

#include <QIcon>
#include <QtGlobal>

#include <cstdio>
#include <string_view>

#include "core/ending_signals.h"
#include "core/standard_streams.h"
#include "core/temporaries.h"
#include "raw2bmp_main.h"
#include "widgets/application.h"

namespace {

// True when Qt has somewhere to show the window: a session to connect to, or a platform chosen
// for it through QT_QPA_PLATFORM or Qt's own -platform and -display arguments. Without one Qt
// aborts, advising to reinstall the application, which does not help.
bool HasGraphicalSession(int argc, char* argv[])
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable)) {
            return true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--")) {
            argument.remove_prefix(1);
        }
        if (argument == "-platform" || argument == "-display") {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    OpenStandardStreams();
    IgnoreSignalsOfFailedWrites();
    if (!HasGraphicalSession(argc, argv)) {
        std::fputs(
            "raw2bmp is a desktop program and needs a graphical session; raw2bmp-convert "
            "converts ORF files without one\n",
            stderr);
        return 1;
    }

    // Before Qt starts any thread, so that none of them takes a signal that ends the process:
    // a Save under way then leaves no named temporary behind.
    EndBySignalsAfter(RemoveTemporariesForGood);
    TApplication application(argc, argv);
    application.SetTitle(ApplicationTitle);

    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/raw2bmp-%1.png").arg(size), QSize(size, size));
    }
    application.setWindowIcon(icon);

    application.CreateForm(w_main);
    application.Run();
    return 0;
}
