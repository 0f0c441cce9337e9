#pragma once

// Standard error while files are converted: a line for each failure (and, with -v, for each
// file written), and on a terminal a progress line that they interrupt.

#include <QString>

#include <cstddef>

namespace converter {

class Report {
public:
    Report(bool showProgress, std::size_t total) : progress_(showProgress), total_(total) {}

    // "program: line".
    void Failure(const QString& line);
    void Line(const QString& text);

    // "[done/total] name", cut to the width of the terminal so that it stays on one line.
    void Progress(std::size_t done, const QString& name);
    void ClearProgress();

    // The columns that `text` takes on a terminal: two for a wide character, none for a
    // combining one.
    static int DisplayWidth(const QString& text);
    // The longest start of `text` that takes fewer than `columns` columns.
    static QString CutToWidth(const QString& text, int columns);

private:
    bool progress_;
    std::size_t total_;
    bool shown_ = false;
};

}  // namespace converter
