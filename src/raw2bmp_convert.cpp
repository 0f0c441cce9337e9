// raw2bmp-convert: converts ORF files to BMP files from the command line, exactly as the window
// paints and saves them, several files at a time. Needs no display: only Qt Core.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <cstdio>

#include "converter/batch.h"
#include "converter/bmp_output.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // some input was not converted
constexpr int ExitUsage = 2;

// The most files converted at the same time.
constexpr int MostWorkers = 64;

void Print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

int UsageError(const QString& message)
{
    Print(stderr, QStringLiteral("raw2bmp-convert: %1\n"
                                 "Usage: raw2bmp-convert [OPTION]... FILE...\n"
                                 "Try 'raw2bmp-convert --help' for more information.\n")
                      .arg(message));
    return ExitUsage;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("raw2bmp-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RAW2BMP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts ORF camera raw files to uncompressed 24-bit BMP files: the raw sensor mosaic,\n"
        "every pixel in its own red, green or blue channel, exactly as raw2bmp saves it.\n"
        "Each FILE.orf becomes FILE.bmp beside it, unless -d or -o says otherwise; an existing\n"
        "output is replaced only once the new one is complete."));
    const QCommandLineOption directory({QStringLiteral("d"), QStringLiteral("directory")},
                                       QStringLiteral("Write the BMP files into <DIR>."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the BMP of the single FILE to <OUT>; - for standard output."),
        QStringLiteral("OUT"));
    const QCommandLineOption jobs(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Convert <N> files at a time (default: the number of cores)."),
        QStringLiteral("N"));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Name every file written."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({directory, output, jobs, verbose, help, version});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The ORF files to convert."),
                                 QStringLiteral("FILE..."));

    if (!parser.parse(QCoreApplication::arguments())) {
        return UsageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        // Qt names the program as it was started, a path as often as not.
        QString text = parser.helpText();
        const QString started =
            QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
        if (text.startsWith(started)) {
            text.replace(0, started.size(), QStringLiteral("Usage: raw2bmp-convert"));
        }
        Print(stdout, text);
        return ExitSuccess;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("raw2bmp-convert %1\n").arg(QStringLiteral(RAW2BMP_VERSION)));
        return ExitSuccess;
    }

    const QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty()) {
        return UsageError(QStringLiteral("No input file."));
    }
    if (parser.isSet(output) && inputs.size() > 1) {
        return UsageError(QStringLiteral("-o names the output of a single input."));
    }
    if (parser.isSet(output) && parser.isSet(directory)) {
        return UsageError(QStringLiteral("-o and -d cannot be used together."));
    }
    if ((parser.isSet(output) && parser.value(output).isEmpty()) ||
        (parser.isSet(directory) && parser.value(directory).isEmpty())) {
        return UsageError(QStringLiteral("An empty name is no output."));
    }
    converter::BatchSettings settings;
    settings.workers = QThread::idealThreadCount();
    if (parser.isSet(jobs)) {
        bool valid = false;
        settings.workers = parser.value(jobs).toInt(&valid);
        if (!valid || settings.workers < 1) {
            return UsageError(
                QStringLiteral("Invalid number of jobs '%1'.").arg(parser.value(jobs)));
        }
    }
    settings.workers = std::min(settings.workers, MostWorkers);
    settings.verbose = parser.isSet(verbose);
    settings.showProgress = ::isatty(STDERR_FILENO) == 1;

    std::vector<converter::Job> batch;
    for (const QString& input : inputs) {
        batch.push_back({input, parser.isSet(output)
                                    ? parser.value(output)
                                    : converter::OutputPathFor(input, parser.value(directory))});
    }
    if (batch.front().output == converter::StandardOutput && ::isatty(STDOUT_FILENO) == 1) {
        Print(stderr, QStringLiteral("raw2bmp-convert: %1: A BMP is not written to a terminal; "
                                     "redirect standard output or name a file with -o.\n")
                          .arg(batch.front().input));
        return ExitFailure;
    }

    converter::InstallSignalHandlers();
    return converter::ConvertAll(batch, settings) == 0 ? ExitSuccess : ExitFailure;
}
