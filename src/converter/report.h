#pragma once

// Standard error while files are converted: a line for each failure (and, with -v, for each
// file written), and on a terminal a progress line that they interrupt. Every text is UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace converter {

inline constexpr auto ProgramName = "raw2bmp-convert";

// Writes "program: line" and a newline to standard error, in one write so that the lines of
// threads never mix.
void PrintFailure(std::string_view line);

class Report {
public:
    // Goes to the start of the line and clears it.
    static constexpr auto ClearLine = "\r\033[K";

    Report(bool showProgress, std::size_t total) : progress_(showProgress), total_(total) {}
    // A progress line does not outlive the report, however the run ends.
    ~Report() { ClearProgress(); }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // "program: line" (PrintFailure), on a line of its own.
    void Failure(std::string_view line);
    void Line(std::string_view text);

    // "[done/total] name", cut to the width of the terminal so that it stays on one line.
    void Progress(std::size_t done, std::string_view name);
    void ClearProgress();

    // The longest start of `utf8` that takes fewer than `columns` columns on a terminal: two for
    // a wide character, none for a combining one. A byte that is not part of UTF-8 counts as
    // one column, as the replacement character a terminal shows for it; no cut splits a
    // character.
    static std::string CutToWidth(std::string_view utf8, int columns);

private:
    bool progress_;
    std::size_t total_;
    bool shown_ = false;
};

}  // namespace converter
