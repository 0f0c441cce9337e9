#include "converter/inputs.h"

#include <sys/stat.h>

#include <cerrno>

#include "converter/names.h"
#include "converter/tree.h"
#include "core/exceptions.h"
#include "core/file_handle.h"

namespace converter {

namespace {

// Whether `path` is a folder, or errno where that cannot be told (0 where it can).
struct Kind {
    bool folder = false;
    int error = 0;
};
Kind KindOf(const std::string& path)
{
    struct stat status {};
    if (RetriedOnInterrupt([&] { return ::stat(path.c_str(), &status); }) != 0) {
        // A name that is not there is an input that fails as any missing file does.
        return {false, errno == ENOENT ? 0 : errno};
    }
    return {S_ISDIR(status.st_mode), 0};
}

// Adds the jobs of the ORF files under the folder `input`, each written as `extension`.
void ExpandFolder(const std::string& input, const std::string& folder, const std::string& extension,
                  Inputs& inputs)
{
    const std::string top = FolderPrefix(input);
    FoundFiles found = OrfFilesUnder(top);
    inputs.unreadable.insert(inputs.unreadable.end(), found.failures.begin(), found.failures.end());
    for (const std::string& below : found.leftOut) {
        inputs.leftOut.push_back(ShownName(top + below));
    }
    // Under the folder of -d, each file keeps its place in the tree below the folder given.
    const std::string outputTop = folder.empty() ? top : FolderPrefix(folder);
    for (FoundFiles::File& file : found.files) {
        Job job = JobFor(top + file.below, OutputPathFor(outputTop + file.below, {}, extension));
        // The names shown are the real paths; the system is given paths it takes.
        job.input = file.reach.path;
        if (folder.empty()) {
            job.output = OutputPathFor(file.reach.path, {}, extension);
        } else {
            inputs.mirrored.emplace_back(inputs.jobs.size(),
                                         OutputPathFor(file.below, {}, extension));
        }
        if (file.reach.folder) {
            job.folders.push_back(std::move(file.reach.folder));
        }
        inputs.jobs.push_back(std::move(job));
    }
}

}  // namespace

Inputs ExpandInputs(const Conversion& conversion)
{
    Inputs inputs;
    // What each output's name ends in: its format's extension, after ".clip" for a clip map; a
    // histogram picture's for --stats --plot.
    const std::string extension = conversion.stats ? std::string(".histogram.svg")
                                                   : (conversion.clipMap ? ".clip." : ".") +
                                                         std::string(NameOf(conversion.format));
    for (const std::string& input : conversion.inputs) {
        if (conversion.output) {
            inputs.jobs.push_back(JobFor(input, *conversion.output));
        } else if (const Kind kind = conversion.recursive ? KindOf(input) : Kind{};
                   kind.error != 0) {
            // What cannot be looked at may be a folder of many files: it is told as one, with
            // its reason, rather than opened as a file.
            inputs.unreadable.push_back("Cannot access " + ShownName(input) + ". (" +
                                        Reason::FromErrno(kind.error).Text() + ")");
        } else if (kind.folder) {
            ExpandFolder(input, conversion.folder, extension, inputs);
        } else {
            inputs.jobs.push_back(
                JobFor(input, OutputPathFor(input, conversion.folder, extension)));
        }
    }
    for (Job& job : inputs.jobs) {
        job.format = conversion.format;
        job.planes = conversion.planes;
        job.clipMap = conversion.clipMap;
        job.white = conversion.white;
    }
    return inputs;
}

void MakeMirroredFolders(Inputs& inputs, const std::string& folder)
{
    MirroredFolders mirror(FolderPrefix(folder));
    for (const auto& [job, below] : inputs.mirrored) {
        ReachablePath output = mirror.PathTo(below);
        inputs.jobs[job].refusal = mirror.WhyNotMade(below);
        inputs.jobs[job].output = output.path;
        if (output.folder) {
            inputs.jobs[job].folders.push_back(std::move(output.folder));
        }
    }
}

}  // namespace converter
