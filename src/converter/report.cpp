#include "converter/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "converter/signals.h"
#include "converter/unicode.h"
#include "core/exceptions.h"
#include "core/file_handle.h"

namespace converter {

namespace {

// The columns of a terminal that does not say.
constexpr int DefaultColumns = 80;

// Writes all of `text` to standard error: in one write, unless the system takes only part of
// it. Nothing can be done about a standard error that fails, so its failure is not reported.
void Print(std::string_view text)
{
    try {
        WriteAll(STDERR_FILENO, text.data(), std::int64_t(text.size()));
    } catch (const EWriteError&) {
    }
}

int TerminalColumns()
{
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                             : DefaultColumns;
}

}  // namespace

void PrintFailure(std::string_view line)
{
    std::string text(ProgramName);
    text.append(": ").append(line) += '\n';
    Print(text);
}

std::string Report::CutToWidth(std::string_view utf8, int columns)
{
    int used = 0;
    std::size_t end = 0;
    while (end < utf8.size()) {
        const Utf8Character character = DecodeUtf8(utf8.substr(end));
        const int width = character.length > 0 ? ColumnsOf(character.code) : 1;
        if (used + width >= columns) {
            break;
        }
        used += width;
        end += std::max<std::size_t>(character.length, 1);
    }
    return std::string(utf8.substr(0, end));
}

void Report::Failure(std::string_view line)
{
    ClearProgress();
    PrintFailure(line);
}

void Report::Line(std::string_view text)
{
    ClearProgress();
    std::string withEnd(text);
    withEnd += '\n';
    Print(withEnd);
}

void Report::Progress(std::size_t done, std::string_view name)
{
    if (!progress_) {
        return;
    }
    std::string text = '[' + std::to_string(done) + '/' + std::to_string(total_) + "] ";
    text += name;
    // The line is cleared and written again in one write, so that it never flickers.
    std::string line(ClearLine);
    line += CutToWidth(text, TerminalColumns());
    Print(line);
    shown_ = true;
    NoteProgressLine(true);
}

void Report::ClearProgress()
{
    if (shown_) {
        Print(ClearLine);
        shown_ = false;
        NoteProgressLine(false);
    }
}

}  // namespace converter
