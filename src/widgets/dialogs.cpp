#include "widgets/dialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>

#include "widgets/application.h"

QStringList TFileDialog::NameFilters(const QString& filter)
{
    // Qt shows a filter as its description and takes the masks from the parentheses at its
    // end; a description that already ends in its own masks is shown as it stands.
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString masks = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString suffix = QLatin1Char('(') + masks + QLatin1Char(')');
        result.append(description.endsWith(suffix) ? description
                                                   : description + QLatin1Char(' ') + suffix);
    }
    return result;
}

bool TFileDialog::Execute()
{
    // The icons of the dialog's files and buttons are drawn into Qt's pixmap cache under keys of
    // icons that die with the dialog: no later dialog asks for them again, and the cache would
    // keep them until it is full (10 MiB), the process growing with every dialog shown. They go
    // once the dialog is gone; whatever else the cache held is drawn afresh when next needed.
    const auto forgetIcons = qScopeGuard([] { QPixmapCache::clear(); });
    QFileDialog dialog(owner_, Title);
    dialog.setNameFilters(NameFilters(Filter));
    dialog.setDefaultSuffix(DefaultExt);
    if (!fileName_.isEmpty()) {
        dialog.selectFile(fileName_);
    }
    Configure(dialog);
    if (Application().ExecModal(dialog) != QDialog::Accepted) {
        return false;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return false;
    }
    fileName_ = chosen.first();
    return true;
}

void TOpenDialog::Configure(QFileDialog& dialog) const
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
}

void TSaveDialog::Configure(QFileDialog& dialog) const
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
}

void ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, Application().Title(), text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    // Sized now so that it can be centred on the screen before it is shown.
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
    Application().ExecModal(box);
}
