#pragma once

// The jobs of a checked command line: each input with its output, folders given with -r
// expanded into the ORF files under them, and the folders that -d mirrors made.

#include <string>
#include <utility>
#include <vector>

#include "converter/batch.h"
#include "converter/command_line.h"

namespace converter {

struct Inputs {
    std::vector<Job> jobs;
    // The jobs whose outputs -r mirrors below -d, each with what continues the folder's path
    // ("/100CARD/P0002.bmp"): MakeMirroredFolders makes their folders and names their outputs.
    std::vector<std::pair<std::size_t, std::string>> mirrored;
    // The lines of the folders and entries -r could not read: each a file that may have been
    // missed, which fails the run.
    std::vector<std::string> unreadable;
    // The files -r left out as metadata of others (IsMetadataCompanion), as messages show them.
    std::vector<std::string> leftOut;
};

// The jobs of `conversion`, in the order of its inputs, a folder's files in the order of its walk.
Inputs ExpandInputs(const Conversion& conversion);

// Makes the folders that -r mirrors below `folder`, and gives the outputs in them the paths
// that reach them. A folder that cannot be made fails the files written into it.
void MakeMirroredFolders(Inputs& inputs, const std::string& folder);

}  // namespace converter
