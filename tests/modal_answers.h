#pragma once

// Answers the program's modal dialogs in a test: each dialog that comes up is handed to the
// next answer in line, which inspects it and returns its result instead of a user.

#include <QDialog>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "widgets/application.h"

class ModalAnswers {
public:
    using Answer = std::function<int(QDialog&)>;

    ModalAnswers()
    {
        Application().SetModalRunner([this](QDialog& dialog) {
            if (answers_.empty()) {
                ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            Answer answer = std::move(answers_.front());
            answers_.pop_front();
            return answer(dialog);
        });
    }
    ~ModalAnswers()
    {
        Application().SetModalRunner({});
        EXPECT_TRUE(answers_.empty()) << answers_.size() << " dialog(s) never came up";
    }
    ModalAnswers(const ModalAnswers&) = delete;
    ModalAnswers& operator=(const ModalAnswers&) = delete;

    template <class Dialog>
    void Then(std::function<int(Dialog&)> answer)
    {
        answers_.push_back([answer = std::move(answer)](QDialog& dialog) {
            auto* typed = qobject_cast<Dialog*>(&dialog);
            if (typed == nullptr) {
                ADD_FAILURE() << "dialog of another kind: " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            return answer(*typed);
        });
    }

private:
    std::deque<Answer> answers_;
};
