// The program block: the application object, its title, the main window, the message loop.

#include "platform/application.h"
#include "raw2bmp_main.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    application.SetTitle(QStringLiteral("Varnholt - Orf file converter"));
    application.CreateForm(w_main);
    application.Run();
    return 0;
}
