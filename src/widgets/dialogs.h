#pragma once

// The file dialogs and the simple message box. Each one runs modally through
// TApplication::ExecModal, where a test can answer it.

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// What the file dialogs have in common. The dialog object outlives each run: after a confirmed
// choice FileName() holds the full path, which the next run offers again.
class TFileDialog {
public:
    QString Title;
    // Pairs of description and pattern, all separated by "|":
    // "Raw Files (*.orf)|*.orf". A pattern may list several masks separated by ";".
    QString Filter;
    // Added to a name typed without an extension.
    QString DefaultExt;

    QString FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

    // Shows the dialog; true when the user confirmed a file, whose full path is then FileName().
    bool Execute();

    // Qt's name filters for a stored filter string.
    static QStringList NameFilters(const QString& filter);

protected:
    explicit TFileDialog(QWidget* owner) : owner_(owner) {}
    ~TFileDialog() = default;

    virtual void Configure(QFileDialog& dialog) const = 0;

private:
    QWidget* owner_;
    QString fileName_;
};

// Asks for an existing file to open; names of missing files are refused by the dialog itself.
class TOpenDialog final : public TFileDialog {
public:
    explicit TOpenDialog(QWidget* owner) : TFileDialog(owner) {}

private:
    void Configure(QFileDialog& dialog) const override;
};

// Asks for a file to write; an existing file is replaced without a question.
class TSaveDialog final : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* owner) : TFileDialog(owner) {}

private:
    void Configure(QFileDialog& dialog) const override;
};

// A modal message box captioned with the application title, without an icon, with one OK
// button (default and cancel button alike), centred on the screen.
void ShowMessage(const QString& text);
