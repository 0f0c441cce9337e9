// raw2bmp-convert: converts ORF files to BMP files from the command line, exactly as the window
// paints and saves them, several files at a time. Needs no display: only Qt Core.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>
#include <variant>

#include "converter/batch.h"
#include "converter/names.h"
#include "converter/report.h"
#include "converter/signals.h"
#include "converter/tree.h"
#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/output_file.h"
#include "core/standard_streams.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // some input was not converted
constexpr int ExitUsage = 2;

// The most files converted at the same time.
constexpr int MostWorkers = 64;

void Print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

void Fail(const QString& message)
{
    Print(stderr, QStringLiteral("%1: %2\n").arg(QLatin1String(converter::ProgramName), message));
}

int UsageError(const QString& message)
{
    Fail(message);
    Print(stderr, QStringLiteral("Usage: raw2bmp-convert [OPTION]... FILE...\n"
                                 "Try 'raw2bmp-convert --help' for more information.\n"));
    return ExitUsage;
}

// What the command line asks for.
struct Request {
    std::vector<converter::Job> jobs;
    converter::BatchSettings settings;
    QByteArray folder;  // -d, or empty
    // The jobs whose outputs -r mirrors below -d, each with what continues the folder's path
    // ("/100CARD/P0002.bmp"): their folders are made before any file is written.
    std::vector<std::pair<std::size_t, QByteArray>> mirrored;
    // The lines of the folders and entries -r could not read, which fail the run.
    std::vector<QString> unreadable;
};

bool IsFolder(const QByteArray& path)
{
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes the folders that -r mirrors below -d, and gives the outputs in them the paths that
// reach them.
void MakeMirroredFolders(Request& request)
{
    converter::MirroredFolders mirror(converter::FolderPrefix(request.folder));
    for (const auto& [job, below] : request.mirrored) {
        converter::ReachablePath output = mirror.PathTo(below);
        request.jobs[job].output = output.path;
        if (output.folder) {
            request.jobs[job].folders.push_back(std::move(output.folder));
        }
    }
}

// The options, as --help lists them.
struct Options {
    QCommandLineOption directory{{QStringLiteral("d"), QStringLiteral("directory")},
                                 QStringLiteral("Write the BMP files into <DIR>."),
                                 QStringLiteral("DIR")};
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the BMP of the single FILE to <OUT>; - for standard output."),
        QStringLiteral("OUT")};
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Convert <N> files at a time (default: the number of "
                                           "cores)."),
                            QStringLiteral("N")};
    QCommandLineOption recursive{{QStringLiteral("r"), QStringLiteral("recursive")},
                                 QStringLiteral("A folder among the FILEs stands for every ORF "
                                                "file under it; with -d its tree is mirrored "
                                                "under DIR.")};
    QCommandLineOption noClobber{{QStringLiteral("n"), QStringLiteral("no-clobber")},
                                 QStringLiteral("Leave existing outputs alone.")};
    QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")},
                               QStringLiteral("Name every file written or left alone.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};
};

void Describe(QCommandLineParser& parser, const Options& options)
{
    parser.setApplicationDescription(QStringLiteral(
        "Converts ORF camera raw files to uncompressed 24-bit BMP files: the raw sensor\n"
        "mosaic, every pixel in its own red, green or blue channel, exactly as raw2bmp\n"
        "saves it. Each FILE.orf becomes FILE.bmp beside it, unless -d or -o says\n"
        "otherwise; an existing output is replaced only once the new one is complete."));
    parser.addOptions({options.directory, options.output, options.jobs, options.recursive,
                       options.noClobber, options.verbose, options.help, options.version});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The ORF files to convert; - for standard input."),
                                 QStringLiteral("FILE..."));
}

// Standard output once the help or the version is printed: a write that failed, to a full
// disk say, fails the command as any other would, with the reason.
int Printed()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Fail(QStringLiteral("Cannot write to standard output. (%1)")
                 .arg(Reason::FromErrno(errno).Text()));
        return ExitFailure;
    }
    return ExitSuccess;
}

int ShowHelp(QCommandLineParser& parser, int argc, char* argv[])
{
    // Qt's help text names the program as the application object has it.
    QCoreApplication application(argc, argv);
    QString text = parser.helpText();
    const QString started = QStringLiteral("Usage: ") + QCoreApplication::arguments().constFirst();
    if (text.startsWith(started)) {
        text.replace(0, started.size(), QStringLiteral("Usage: raw2bmp-convert"));
    }
    Print(stdout, text);
    return Printed();
}

// Reads the command line into a request, or answers it with an exit status. The arguments are
// read as Latin-1, one character for each byte, so that every name given goes back to the
// system as the very bytes it was given as, whatever its encoding.
std::variant<Request, int> ParseCommandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLatin1(argv[i]);
    }
    QCommandLineParser parser;
    const Options options;
    Describe(parser, options);
    if (!parser.parse(arguments)) {
        // Qt's text quotes the option as given: bytes that are shown escaped.
        return UsageError(converter::ShownName(parser.errorText().toLatin1()));
    }
    if (parser.isSet(options.help)) {
        return ShowHelp(parser, argc, argv);
    }
    if (parser.isSet(options.version)) {
        Print(stdout, QStringLiteral("raw2bmp-convert %1\n").arg(QStringLiteral(RAW2BMP_VERSION)));
        return Printed();
    }

    const QStringList inputs = parser.positionalArguments();
    const bool named = parser.isSet(options.output);
    if (inputs.isEmpty()) {
        return UsageError(QStringLiteral("No input file."));
    }
    if (named && inputs.size() > 1) {
        return UsageError(QStringLiteral("-o names the output of a single input."));
    }
    if (inputs.contains(QStringLiteral("-")) && !named) {
        return UsageError(QStringLiteral("- reads standard input and needs -o."));
    }
    for (const QCommandLineOption* option : {&options.output, &options.directory}) {
        if (parser.values(*option).size() > 1) {
            return UsageError(
                QStringLiteral("-%1 may be given only once.").arg(option->names().constFirst()));
        }
    }
    if (inputs.contains(QString())) {
        return UsageError(QStringLiteral("An empty name is no input file."));
    }
    if (named && parser.isSet(options.directory)) {
        return UsageError(QStringLiteral("-o and -d cannot be used together."));
    }
    if ((named && parser.value(options.output).isEmpty()) ||
        (parser.isSet(options.directory) && parser.value(options.directory).isEmpty())) {
        return UsageError(QStringLiteral("An empty name is no output."));
    }

    Request request;
    request.settings.workers = int(std::max(1u, std::thread::hardware_concurrency()));
    if (parser.isSet(options.jobs)) {
        bool valid = false;
        request.settings.workers = parser.value(options.jobs).toInt(&valid);
        if (!valid || request.settings.workers < 1) {
            return UsageError(
                QStringLiteral("Invalid number of jobs '%1'.")
                    .arg(converter::ShownName(parser.value(options.jobs).toLatin1())));
        }
    }
    request.settings.workers = std::min(request.settings.workers, MostWorkers);
    request.settings.verbose = parser.isSet(options.verbose);
    request.settings.noClobber = parser.isSet(options.noClobber);
    request.settings.showProgress = ::isatty(STDERR_FILENO) == 1;

    request.folder = parser.value(options.directory).toLatin1();
    const QByteArray output = parser.value(options.output).toLatin1();
    for (const QString& argument : inputs) {
        const QByteArray input = argument.toLatin1();
        if (named) {
            request.jobs.push_back(converter::JobFor(input, output == "-" ? QByteArray() : output));
        } else if (parser.isSet(options.recursive) && IsFolder(input)) {
            const QByteArray top = converter::FolderPrefix(input);
            converter::FoundFiles found = converter::OrfFilesUnder(top);
            request.unreadable.insert(request.unreadable.end(), found.failures.begin(),
                                      found.failures.end());
            for (converter::FoundFiles::File& file : found.files) {
                // Under DIR, the file keeps its place in the tree below the folder given.
                const QByteArray outputTop =
                    request.folder.isEmpty() ? top : converter::FolderPrefix(request.folder);
                converter::Job job = converter::JobFor(
                    top + file.below, converter::OutputPathFor(outputTop + file.below, {}));
                // The names shown are the real paths; the system is given paths it takes.
                job.input = file.reach.path;
                if (request.folder.isEmpty()) {
                    job.output = converter::OutputPathFor(file.reach.path, {});
                } else {
                    request.mirrored.emplace_back(request.jobs.size(),
                                                  converter::OutputPathFor(file.below, {}));
                }
                if (file.reach.folder) {
                    job.folders.push_back(std::move(file.reach.folder));
                }
                request.jobs.push_back(std::move(job));
            }
        } else {
            request.jobs.push_back(
                converter::JobFor(input, converter::OutputPathFor(input, request.folder)));
        }
    }
    for (const QString& line : request.unreadable) {
        Fail(line);
    }
    if (request.jobs.empty()) {
        if (request.unreadable.empty()) {
            Fail(QStringLiteral("No ORF file found."));
        }
        return ExitFailure;
    }
    return request;
}

// Refuses a folder for the outputs that is none, before any input is read: every input would
// fail. Returns the exit status, or 0 to go on.
int RefuseUnusableFolder(const Request& request)
{
    if (!request.folder.isEmpty()) {
        struct stat status {};
        const int error = ::stat(request.folder.constData(), &status) != 0 ? errno
                          : !S_ISDIR(status.st_mode)                       ? ENOTDIR
                                                                           : 0;
        if (error != 0) {
            Fail(QStringLiteral("Cannot write into folder %1. (%2)")
                     .arg(converter::ShownName(request.folder), Reason::FromErrno(error).Text()));
            return ExitFailure;
        }
    }
    return ExitSuccess;
}

int Run(int argc, char* argv[])
{
    std::variant<Request, int> parsed = ParseCommandLine(argc, argv);
    if (const int* answered = std::get_if<int>(&parsed)) {
        return *answered;
    }
    Request& request = std::get<Request>(parsed);
    if (const int refused = RefuseUnusableFolder(request); refused != ExitSuccess) {
        return refused;
    }
    MakeMirroredFolders(request);
    converter::InstallSignalHandlers();
    const int failures = converter::ConvertAll(request.jobs, request.settings);
    // A file that -r could not look at is one that may have been missed.
    return failures == 0 && request.unreadable.empty() ? ExitSuccess : ExitFailure;
}

}  // namespace

int main(int argc, char* argv[])
{
    OpenStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        // The last resort: whatever escaped, one line, and no temporary file left.
        RemoveTemporariesForGood();
        Fail(QString::fromLocal8Bit(error.what()));
        return ExitFailure;
    }
}
