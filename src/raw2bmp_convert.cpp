// raw2bmp-convert: converts ORF files to BMP files from the command line, exactly as the window
// paints and saves them, several files at a time. Plain C++ and POSIX: no display, no Qt.

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "converter/command_line.h"
#include "converter/errors.h"
#include "converter/inputs.h"
#include "converter/names.h"
#include "converter/report.h"
#include "converter/signals.h"
#include "converter/stats.h"
#include "core/exceptions.h"
#include "core/output_file.h"
#include "core/standard_streams.h"

namespace {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // some input was not converted
constexpr int ExitUsage = 2;

// Writes `text` to standard output; a write that failed, to a full disk say, fails the command
// as any other would, with the reason.
int PrintOut(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        converter::PrintFailure("Cannot write to standard output. (" +
                                Reason::FromErrno(errno).Text() + ")");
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
    const int error = ::stat(folder.c_str(), &status) != 0 ? errno
                      : !S_ISDIR(status.st_mode)           ? ENOTDIR
                                                           : 0;
    if (error == 0) {
        return ExitSuccess;
    }
    converter::PrintFailure("Cannot write into folder " + converter::ShownName(folder) + ". (" +
                            Reason::FromErrno(error).Text() + ")");
    return ExitFailure;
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

int Convert(const converter::Conversion& conversion)
{
    if (const int refused = RefuseUnusableFolder(conversion.folder); refused != ExitSuccess) {
        return refused;
    }
    converter::Inputs inputs = converter::ExpandInputs(conversion);
    for (const std::string& line : inputs.unreadable) {
        converter::PrintFailure(line);
    }
    if (inputs.jobs.empty() && inputs.unreadable.empty()) {
        converter::PrintFailure("No ORF file found.");
    }
    if (inputs.jobs.empty() && !conversion.stats) {
        return ExitFailure;
    }
    int failures = 0;
    if (conversion.stats) {
        converter::InstallSignalHandlers();
        converter::StatsSettings settings;
        settings.options = *conversion.stats;
        settings.workers = conversion.settings.workers;
        // Not where the statistics themselves appear.
        settings.showProgress = ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1;
        failures = converter::PrintStatsOfAll(inputs.jobs, settings);
    } else {
        converter::MakeMirroredFolders(inputs, conversion.folder);
        converter::InstallSignalHandlers();
        converter::BatchSettings settings = conversion.settings;
        settings.showProgress = ::isatty(STDERR_FILENO) == 1;
        failures = converter::ConvertAll(inputs.jobs, settings);
    }
    // A file that -r could not look at is one that may have been missed; statistics of no file
    // (an empty array, a header) are no success either.
    return failures == 0 && inputs.unreadable.empty() && !inputs.jobs.empty() ? ExitSuccess
                                                                               : ExitFailure;
}

int Run(int argc, char* argv[])
{
    try {
        const converter::CommandLine line = converter::ParseCommandLine(argc, argv);
        switch (line.action) {
        case converter::CommandLine::Action::ShowHelp:
            return PrintOut(converter::HelpText());
        case converter::CommandLine::Action::ShowVersion:
            return PrintOut("raw2bmp-convert " RAW2BMP_VERSION "\n");
        case converter::CommandLine::Action::Convert:
            break;
        }
        return Convert(converter::CheckCommandLine(line, Cores()));
    } catch (const converter::EUsage& error) {
        converter::PrintFailure(error.Message());
        std::fputs(converter::UsageLines.data(), stderr);
        return ExitUsage;
    }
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
        converter::PrintFailure(error.what());
        return ExitFailure;
    }
}
