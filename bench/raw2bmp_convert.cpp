// raw2bmp-convert in.orf out.bmp: the whole job of the program in one process, without a
// display, so that it can be timed as a process beside other tools that convert raw files.
// Builds the main window on Qt's offscreen platform, opens the ORF file and saves the BMP file
// exactly as the menu commands do.

#include <cstdio>
#include <exception>

#include "platform/application.h"
#include "raw2bmp_main.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s in.orf out.bmp\n", argc > 0 ? argv[0] : "raw2bmp-convert");
        return 2;
    }
    const QString orfPath = QString::fromLocal8Bit(argv[1]);
    const QString bmpPath = QString::fromLocal8Bit(argv[2]);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    application.SetTitle(ApplicationTitle);
    application.CreateForm(w_main);

    // What would have gone into an error box goes to stderr instead.
    try {
        w_main->OpenORFFile(orfPath);
        w_main->SaveBMPFile(bmpPath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n",
                     qPrintable(TApplication::ErrorBoxText(QString::fromUtf8(error.what()))));
        return 1;
    }
    return 0;
}
