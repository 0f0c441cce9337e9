#pragma once

// The ORF files under a folder, and the folders that mirror its tree elsewhere. Both are reached
// through the descriptors of their folders (openat, fstatat, mkdirat), so that a tree deeper
// than the longest path the system takes is walked and mirrored all the same. A file that its
// own path cannot reach is given a path through the process's descriptor of its folder,
// "/proc/self/fd/N/NAME", which every part of the converter that opens files by name follows.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_handle.h"

namespace converter {

// A path that the system takes: the file's own path where that is short enough, else one
// through a folder on the way that `folder` holds open, for as long as the path is used.
struct ReachablePath {
    std::string path;
    std::shared_ptr<const FileHandle> folder;  // null where `path` is the file's own path
};

// What names below the folder `folder` continue, as in PREFIX + "/NAME": the folder without the
// slashes at its end, and empty for the root folder. "card//" gives "card", "/" gives "".
std::string FolderPrefix(std::string_view folder);

struct FoundFiles {
    struct File {
        std::string below;    // what continues the folder's prefix: "/100CARD/P0002.orf"
        ReachablePath reach;  // the path to open it by
    };
    std::vector<File> files;
    // The lines of the folders that could not be opened or read, and of the entries that could
    // not be looked at, in the order met: each is a file that may have been missed.
    std::vector<std::string> failures;
    // What continues the folder's prefix for each file with an ORF name that is left out,
    // since its name says it holds another file's metadata ("._P0002.ORF"), in the order met.
    std::vector<std::string> leftOut;
};

// True for the name of a file that some systems write beside every file they copy onto a card
// ("._NAME"): it holds NAME's metadata (a few KB), never a picture.
bool IsMetadataCompanion(std::string_view name);

// The ORF files (HasOrfExtension) under the folder whose prefix is `top` (FolderPrefix), each
// folder's names in byte order, folders entered where they come in that order. Links are not
// followed, to folders or otherwise: a link with an ORF name is a file, and fails when it leads
// nowhere. An entry gone between the listing and the look at it was never there. A metadata
// companion (IsMetadataCompanion) with an ORF name is left out.
FoundFiles OrfFilesUnder(const std::string& top);

// The folders of a tree mirrored below the folder whose prefix is `top`, made as they are
// asked for: the folders of "/100CARD/P0002.bmp" are made with "/100CARD" as mkdir -p makes
// them. A folder that cannot be made is left to fail the files written into it, with the
// system's reason.
class MirroredFolders {
public:
    explicit MirroredFolders(const std::string& top);

    // The path that reaches the prefix and `below` ("/100CARD/P0002.bmp"), once the folders
    // on its way are made.
    ReachablePath PathTo(const std::string& below);

    // The line of the first folder on the way to `below` that could not be made, with the
    // system's reason ("Cannot create folder DIR/100CARD. (Permission denied)"), or empty.
    std::string WhyNotMade(const std::string& below) const;

private:
    // The folder below the prefix, made where missing, by the path that reaches it (always
    // there: optional only as the folders of a walk are, which may not be known yet).
    std::optional<ReachablePath>& Made(const std::string& below);

    // The made folders by what continues the prefix; the prefix itself is "".
    std::map<std::string, std::optional<ReachablePath>> made_;
    std::string top_;
    // The folders that could not be made, by what continues the prefix, with the errno.
    std::map<std::string, int> notMade_;
};

}  // namespace converter
