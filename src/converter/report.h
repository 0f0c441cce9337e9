#pragma once

// Standard error while files are converted: a line for each failure (and, with -v, for each
// file written), and on a terminal a progress line that they interrupt.

#include <QString>

#include <cstddef>

namespace converter {

inline constexpr auto ProgramName = "raw2bmp-convert";

class Report {
public:
    // Goes to the start of the line and clears it.
    static constexpr auto ClearLine = "\r\033[K";

    Report(bool showProgress, std::size_t total) : progress_(showProgress), total_(total) {}
    // A progress line does not outlive the report, however the run ends.
    ~Report() { ClearProgress(); }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // "program: line".
    void Failure(const QString& line);
    void Line(const QString& text);

    // "[done/total] name", cut to the width of the terminal so that it stays on one line.
    void Progress(std::size_t done, const QString& name);
    void ClearProgress();

    // The longest start of `text` that takes fewer than `columns` columns on a terminal: two for
    // a wide character, none for a combining one.
    static QString CutToWidth(const QString& text, int columns);

private:
    bool progress_;
    std::size_t total_;
    bool shown_ = false;
};

}  // namespace converter
