/*
 * Wraps QApplication: the constructor sets the version and desktop entry name, Run shows the main
 * form if one was made and enters the event loop, and Terminate hides it and ends that loop; error
 * boxes go through ExecModal.
 */
#include "platform/application.h"

#include <QMessageBox>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(QStringLiteral(RAW2BMP_VERSION));
    // Lets the desktop match the window to the installed desktop entry and its icon.
    setDesktopFileName(QStringLiteral("raw2bmp"));
}

TApplication::~TApplication() = default;

TApplication& Application()
{
    // Valid only while the running QCoreApplication instance is a TApplication.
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
    // Only a last character above '.' gets a period: "Disk full" becomes "Disk full.", while "Read
    // error." or "Failed!" stay as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

void TApplication::ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, title_, ErrorBoxText(QString::fromUtf8(error.what())),
                    QMessageBox::Ok);
    ExecModal(box);
}

int TApplication::ExecModal(QDialog& dialog)
{
    // A set modalRunner_ runs the dialog in place of its own exec.
    return modalRunner_ ? modalRunner_(dialog) : dialog.exec();
}
