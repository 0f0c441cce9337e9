#include "widgets/application.h"

#include <QMessageBox>
#include <QSettings>

#include "core/exceptions.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(RAW2BMP_VERSION));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    setDesktopFileName(QStringLiteral("raw2bmp"));
    // Qt's file dialog records the folders it visited in a settings file in the user's home and
    // starts the next run there. The program keeps no state between runs and writes no file but
    // the BMP it is asked for, so Qt's user settings go where no file can be made, even by root:
    // below /dev/null. Nothing is then left on disk however the process ends, a signal or a
    // crash included. Within a run the dialogs keep their last path themselves.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
}

TApplication::~TApplication() = default;

TApplication& Application()
{
    return *static_cast<TApplication*>(QCoreApplication::instance());
}

int TApplication::Run()
{
    if (mainForm_ != nullptr) {
        mainForm_->show();
    }
    return exec();
}

void TApplication::Terminate()
{
    if (mainForm_ != nullptr) {
        mainForm_->hide();
    }
    QCoreApplication::exit(0);
}

QString TApplication::ErrorBoxText(const QString& message)
{
    return QString::fromStdString(ErrorText(message.toStdString()));
}

void TApplication::ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(QString::fromUtf8(error.what())),
                    QMessageBox::Ok);
    ExecModal(box);
}

int TApplication::ExecModal(QDialog& dialog)
{
    return modalRunner_ ? modalRunner_(dialog) : dialog.exec();
}
