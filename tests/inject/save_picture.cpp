// save-picture ORF BMP...: opens ORF in the main window, then saves the picture to each BMP in
// turn, as File > Save BMP file... does once its dialog is answered, through the application's
// error boundary. Each error box that a Save brings up is answered here and printed on standard
// output as "BMP: text", since the box itself names no file; the exit status is then 1.
// Run on Qt's offscreen platform, with system-call failures injected from outside.

#include <QDialog>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "raw2bmp_main.h"
#include "widgets/application.h"

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: save-picture ORF BMP...\n", stderr);
        return 2;
    }
    TApplication application(argc, argv);
    Tw_main window;

    QString target;
    int boxes = 0;
    application.SetModalRunner([&](QDialog& dialog) {
        const auto* box = qobject_cast<QMessageBox*>(&dialog);
        std::printf("%s: %s\n", qPrintable(target),
                    box != nullptr ? qPrintable(box->text()) : "a dialog that is no error box");
        std::fflush(stdout);
        ++boxes;
        return int(QMessageBox::Ok);
    });

    target = QString::fromLocal8Bit(argv[1]);
    application.RunCommand([&] { window.OpenORFFile(target); });
    if (boxes != 0) {
        return 1;  // nothing to save
    }
    // Every Save is made, also after one that failed: a failed Save must not spoil the next.
    for (int i = 2; i < argc; ++i) {
        target = QString::fromLocal8Bit(argv[i]);
        application.RunCommand([&] { window.SaveBMPFile(target); });
    }
    // Ends without tearing the window down: what that does (Qt looks its fonts up) is no part of
    // Save, and its calls would be failed in turn too.
    std::fflush(stdout);
    std::_Exit(boxes == 0 ? 0 : 1);
}
