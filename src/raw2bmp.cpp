// The program block: the application object, its title, the main window, the message loop.

#include <QIcon>

#include "platform/application.h"
#include "raw2bmp_main.h"

int main(int argc, char* argv[])
{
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
