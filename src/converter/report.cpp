#include "converter/report.h"

#include <QList>
#include <QString>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "converter/signals.h"

namespace converter {

namespace {

// The columns a character takes: wide East Asian characters and emoji two, combining marks
// and other zero-width characters none.
int ColumnsOf(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    const struct {
        char32_t first, last;
    } wide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
                {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},
                {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
                {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (const auto& range : wide) {
        if (code >= range.first && code <= range.last) {
            return 2;
        }
    }
    return 1;
}

void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stderr);
}

}  // namespace

QString Report::CutToWidth(const QString& text, int columns)
{
    int used = 0;
    qsizetype end = 0;
    const QList<uint> codes = text.toUcs4();
    for (const char32_t code : codes) {
        const int width = ColumnsOf(code);
        if (used + width >= columns) {
            break;
        }
        used += width;
        end += QChar::requiresSurrogates(code) ? 2 : 1;
    }
    return text.left(end);
}

void Report::Failure(const QString& line)
{
    Line(QStringLiteral("%1: %2").arg(QLatin1String(ProgramName), line));
}

void Report::Line(const QString& text)
{
    ClearProgress();
    Print(text + QLatin1Char('\n'));
}

void Report::Progress(std::size_t done, const QString& name)
{
    if (!progress_) {
        return;
    }
    const QString text = QStringLiteral("[%1/%2] %3").arg(done).arg(total_).arg(name);
    winsize size{};
    const int columns =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    Print(QLatin1String(ClearLine) + CutToWidth(text, columns));
    std::fflush(stderr);
    shown_ = true;
    NoteProgressLine(true);
}

void Report::ClearProgress()
{
    if (shown_) {
        std::fputs(ClearLine, stderr);
        std::fflush(stderr);
        shown_ = false;
        NoteProgressLine(false);
    }
}

}  // namespace converter
