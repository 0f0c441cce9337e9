#include "converter/batch.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "converter/bmp_output.h"
#include "converter/errors.h"
#include "converter/picture_maker.h"

namespace converter {

namespace {

constexpr auto ProgramName = "raw2bmp-convert";

// What became of one job: nothing to say, or its line for standard error.
struct Outcome {
    bool finished = false;
    QString error;
};

QString ConvertOne(PictureMaker& maker, const Job& job)
{
    try {
        const TBitmap& bitmap = maker.Paint(job.input);
        if (job.output == StandardOutput) {
            WriteBmp(bitmap, STDOUT_FILENO);
        } else {
            WriteBmpFile(bitmap, job.output, job.input);
        }
        return {};
    } catch (const EFOpenError& error) {
        return ErrorText(error.Message());  // names the input already
    } catch (const std::exception& error) {
        return job.input + QStringLiteral(": ") + ErrorText(QString::fromUtf8(error.what()));
    }
}

// Standard error: the lines about the jobs, and the progress line that they interrupt.
class Report {
public:
    Report(bool showProgress, std::size_t total) : progress_(showProgress), total_(total) {}

    void Line(const QString& text)
    {
        ClearProgress();
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }

    // "[done/total] name", cut to the width of the terminal so that it stays on one line.
    void Progress(std::size_t done, const QString& name)
    {
        if (!progress_) {
            return;
        }
        QString text = QStringLiteral("[%1/%2] %3").arg(done).arg(total_).arg(name);
        winsize size{};
        const int columns =
            ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        if (text.size() >= columns) {
            text = text.left(columns - 1);
        }
        std::fprintf(stderr, "\r\033[K%s", text.toLocal8Bit().constData());
        std::fflush(stderr);
        shown_ = true;
    }

    void ClearProgress()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    bool progress_;
    std::size_t total_;
    bool shown_ = false;
};

}  // namespace

QString OutputPathFor(const QString& input, const QString& directory)
{
    const QFileInfo file(input);
    QString name = file.fileName();
    if (name.size() > 4 && name.endsWith(QStringLiteral(".orf"), Qt::CaseInsensitive)) {
        name.chop(4);
    }
    name += QStringLiteral(".bmp");
    if (!directory.isEmpty()) {
        return QDir(directory).filePath(name);
    }
    const QString folder = input.left(input.size() - file.fileName().size());
    return folder + name;
}

int ConvertAll(const std::vector<Job>& jobs, const BatchSettings& settings)
{
    std::vector<Outcome> outcomes(jobs.size());

    // A later job that would overwrite an earlier one's output is not run.
    QHash<QString, std::size_t> firstWithOutput;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].output == StandardOutput) {
            continue;
        }
        const QString key = QDir::cleanPath(QFileInfo(jobs[i].output).absoluteFilePath());
        if (const auto first = firstWithOutput.constFind(key); first != firstWithOutput.cend()) {
            outcomes[i] = {
                true, jobs[i].input + QStringLiteral(": ") +
                          ErrorText(EOutputClash(jobs[i].output, jobs[*first].input).Message())};
        } else {
            firstWithOutput.insert(key, i);
        }
    }

    std::mutex mutex;
    std::condition_variable finished;
    std::size_t next = 0;
    const auto work = [&] {
        PictureMaker maker;
        for (;;) {
            std::size_t i;
            {
                const std::lock_guard lock(mutex);
                while (next < jobs.size() && outcomes[next].finished) {
                    ++next;
                }
                if (next == jobs.size()) {
                    return;
                }
                i = next++;
            }
            QString error = ConvertOne(maker, jobs[i]);
            {
                const std::lock_guard lock(mutex);
                outcomes[i] = {true, std::move(error)};
            }
            finished.notify_all();
        }
    };

    const std::size_t threads = std::min<std::size_t>(std::max(settings.workers, 1), jobs.size());
    std::vector<std::jthread> workers;
    std::optional<PictureMaker> inlineMaker;
    if (threads > 1) {
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
    } else {
        inlineMaker.emplace();
    }

    Report report(settings.showProgress && jobs.size() > 1, jobs.size());
    int failures = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        report.Progress(i, jobs[i].input);
        Outcome outcome;
        if (inlineMaker && !outcomes[i].finished) {
            outcome = {true, ConvertOne(*inlineMaker, jobs[i])};
        } else {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return outcomes[i].finished; });
            outcome = outcomes[i];
        }
        if (!outcome.error.isEmpty()) {
            ++failures;
            report.Line(QStringLiteral("%1: %2").arg(QLatin1String(ProgramName), outcome.error));
        } else if (settings.verbose) {
            report.Line(jobs[i].input + QStringLiteral(" -> ") +
                        (jobs[i].output == StandardOutput ? QStringLiteral("standard output")
                                                          : jobs[i].output));
        }
    }
    report.ClearProgress();
    return failures;
}

}  // namespace converter
