#pragma once

// The application object: the title, the forms, the message loop, and the one place where an
// error that leaves a menu command is caught and shown.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QDialog;

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // What the About box and every error box carry as caption. Kept apart from Qt's
    // application display name, which Qt would append to every window title.
    QString Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }

    // Creates a form owned by the application; the first one created is the main form.
    template <class Form>
    void CreateForm(Form*& reference)
    {
        auto form = std::make_unique<Form>();
        reference = form.get();
        if (mainForm_ == nullptr) {
            mainForm_ = form.get();
        }
        forms_.push_back(std::move(form));
    }

    // Shows the main form and handles messages until the application ends; returns the exit code.
    int Run();

    // Ends the message loop without a question: the main form is hidden at once, and the forms
    // are destroyed with the application.
    void Terminate();

    // Runs a menu command. Whatever it throws stops here, at the boundary between Qt's event
    // loop and our handlers, and is shown in an error box; the program then carries on.
    template <class Command>
    void RunCommand(Command&& command) noexcept
    {
        try {
            command();
        } catch (const std::exception& error) {
            ShowException(error);
        }
    }

    // The error box: the message, with a full stop added when it ends in a character above
    // ".", captioned with the title, with the stop icon and one OK button.
    void ShowException(const std::exception& error);
    static QString ErrorBoxText(const QString& message);

    // Every modal dialog the program shows runs through here. A test installs a runner that
    // inspects the dialog and answers it instead of waiting for a user; without one the dialog
    // runs for real.
    using ModalRunner = std::function<int(QDialog&)>;
    void SetModalRunner(ModalRunner runner) { modalRunner_ = std::move(runner); }
    int ExecModal(QDialog& dialog);

private:
    QString title_;
    ModalRunner modalRunner_;
    QWidget* mainForm_ = nullptr;
    // Destroyed before the QApplication underneath, as widgets must be.
    std::vector<std::unique_ptr<QWidget>> forms_;
};

// The one application object.
TApplication& Application();
