#include "converter/program.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "converter/command_line.h"
#include "converter/errors.h"
#include "converter/inputs.h"
#include "converter/job_runner.h"
#include "converter/names.h"
#include "converter/report.h"
#include "converter/signals.h"
#include "converter/stats.h"
#include "core/exceptions.h"
#include "core/file_handle.h"
#include "core/standard_streams.h"
#include "core/streams.h"

namespace converter {

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // some input was not converted
constexpr int ExitUsage = 2;

// Writes `text` to standard output; a write that failed, to a full disk say, fails the command
// as any other would, with the reason.
int PrintOut(std::string_view text)
{
    if (StandardStreamWasClosed(STDOUT_FILENO)) {
        PrintFailure(MessageWithReason(EStandardOutputFailed()));
        return ExitFailure;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintFailure(MessageWithReason(EStandardOutputFailed(Reason::FromErrno(errno))));
        return ExitFailure;
    }
    return ExitSuccess;
}

// Refuses a folder for the outputs that is none, before any input is read: every input would
// fail. Returns the exit status, or 0 to go on.
int RefuseUnusableFolder(const std::string& folder)
{
    if (folder.empty()) {
        return ExitSuccess;
    }
    struct stat status {};
    const int error = RetriedOnInterrupt([&] { return ::stat(folder.c_str(), &status); }) != 0
                          ? errno
                      : !S_ISDIR(status.st_mode) ? ENOTDIR
                                                 : 0;
    if (error == 0) {
        return ExitSuccess;
    }
    PrintFailure("Cannot write into folder " + ShownName(folder) + ". (" +
                 Reason::FromErrno(error).Text() + ")");
    return ExitFailure;
}

// True when what goes to standard output cannot meet a progress line on the screen: a file,
// or the null device. On a terminal it would; through a pipe, a filter (cut, grep) may well
// write it to the terminal that shows the progress line, glued to it.
bool ReportStaysOffTheScreen()
{
    struct stat status {};
    if (RetriedOnInterrupt([&] { return ::fstat(STDOUT_FILENO, &status); }) != 0) {
        return false;
    }
    if (S_ISREG(status.st_mode)) {
        return true;
    }
    struct stat null {};
    return S_ISCHR(status.st_mode) &&
           RetriedOnInterrupt([&] { return ::stat("/dev/null", &null); }) == 0 &&
           null.st_rdev == status.st_rdev;
}

// The cores this process may run on, as nproc counts them: a command started on fewer cores
// (taskset, a container's share) starts no more workers than it has.
int Cores()
{
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
        return CPU_COUNT(&cores);
    }
    return int(std::thread::hardware_concurrency());
}

int Convert(const Conversion& conversion)
{
    if (const int refused = RefuseUnusableFolder(conversion.folder); refused != ExitSuccess) {
        return refused;
    }
    Inputs inputs = ExpandInputs(conversion);
    for (const std::string& line : inputs.unreadable) {
        PrintFailure(line);
    }
    if (conversion.settings.verbose) {
        for (const std::string& name : inputs.leftOut) {
            PrintFailure(name + ": left out, a file named ._NAME holds metadata, not a picture");
        }
    }
    if (inputs.jobs.empty() && inputs.unreadable.empty()) {
        PrintFailure("No ORF file found.");
    }
    if (inputs.jobs.empty() && !conversion.stats) {
        return ExitFailure;
    }
    int failures = 0;
    if (conversion.stats) {
        if (conversion.plot) {
            MakeMirroredFolders(inputs, conversion.folder);
        }
        InstallSignalHandlers();
        StatsSettings settings;
        settings.options = *conversion.stats;
        settings.workers = conversion.settings.workers;
        settings.plot = conversion.plot;
        settings.noClobber = conversion.settings.noClobber;
        // Not where the statistics themselves appear.
        settings.showProgress = ::isatty(STDERR_FILENO) == 1 && ReportStaysOffTheScreen();
        failures = PrintStatsOfAll(inputs.jobs, settings);
    } else {
        MakeMirroredFolders(inputs, conversion.folder);
        InstallSignalHandlers();
        BatchSettings settings = conversion.settings;
        settings.showProgress = ::isatty(STDERR_FILENO) == 1;
        failures = ConvertAll(inputs.jobs, settings);
    }
    // A file that -r could not look at is one that may have been missed; statistics of no file
    // (an empty array, a header) are no success either.
    return failures == 0 && inputs.unreadable.empty() && !inputs.jobs.empty() ? ExitSuccess
                                                                              : ExitFailure;
}

}  // namespace

int RunConverter(int argc, char* argv[])
{
    AllowWaitingReads();
    try {
        const CommandLine line = ParseCommandLine(argc, argv);
        switch (line.action) {
        case CommandLine::Action::ShowHelp:
            return PrintOut(HelpText());
        case CommandLine::Action::ShowVersion:
            return PrintOut("raw2bmp-convert " RAW2BMP_VERSION "\n");
        case CommandLine::Action::Convert:
            break;
        }
        return Convert(CheckCommandLine(line, Cores()));
    } catch (const EUsage& error) {
        PrintFailure(error.Message());
        std::fputs(UsageLines.data(), stderr);
        return ExitUsage;
    }
}

}  // namespace converter
