// The commit of OutputFile, on each kind of target ResolveOutput tells: the new file takes the
// name only when committed, a file that is there is replaced or, when asked, left alone, also
// one that appeared after the look; the caller is told of each file replaced before it goes,
// and may keep it; nothing else is ever left in the folder.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/file_access.h"
#include "core/file_handle.h"
#include "core/output_file.h"
#include "core/output_target.h"
#include "core/posix_files.h"

using namespace posix_files;

namespace {

// OldBytes and NewBytes differ in both content and length, so reading the name back shows which
// file holds it.
const Bytes OldBytes{'o', 'l', 'd'};
const Bytes NewBytes{'n', 'e', 'w', '!'};

// WriteFd creates or overwrites the file and WriteAll fills it. Then fchmod sets the exact mode
// whatever the umask is, so the mode checked after a commit can be traced to this call.
void WriteBytes(const std::string& path, const Bytes& bytes, mode_t mode = 0600)
{
    WriteFd file(path);
    WriteAll(file.Get(), bytes.data(), std::int64_t(bytes.size()));
    EXPECT_EQ(::fchmod(file.Get(), mode), 0);
}

// The "." and ".." entries are skipped. The list is sorted so that comparisons do not depend on
// the order readdir returns. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::ranges::sort(names);
    return names;
}

// When stat fails, the test is marked failed but a key is still returned, built from the zeroed
// status.
FileKey KeyOfExisting(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return KeyOf(status);
}

// newTakesTheName is the outcome expected from the four inputs before it. The instantiation below
// pairs each timing of the old file with both commit calls.
struct CommitCase {
    const char* name;
    bool oldBeforeLook;    // a file is there when the name is looked up
    bool oldAfterLook;     // one appears between the look and the commit
    bool unlessTaken;      // CommitUnlessTaken, not Commit
    bool keepReplaced;     // the caller throws when told of the file replaced
    bool newTakesTheName;  // else the old file stays
};

// With this overload, gtest prints a case by its name rather than as raw bytes.
void PrintTo(const CommitCase& c, std::ostream* out)
{
    *out << c.name;
}

class Commit : public testing::TestWithParam<CommitCase> {};

TEST_P(Commit, PutsTheNewFileInPlaceOrLeavesTheOldAndNothingElse)
{
    const CommitCase& c = GetParam();
    const TempFolder folder;
    const std::string path = folder.Path("out.bmp");
    // The old file gets 0640, which differs from a fresh create's mode, so the mode check below
    // shows whose mode the final file carries.
    if (c.oldBeforeLook) {
        WriteBytes(path, OldBytes, 0640);
    }
    // The name is looked up once, here. A file written to path after this line is the case of a
    // file appearing after the look.
    const OutputTarget target = ResolveOutput(path);
    std::optional<FileKey> old;
    std::optional<FileKey> told;
    std::optional<FileKey> committed;
    bool kept = false;
    {
        // The OutputFile lives only in this block. Its destructor therefore runs before the checks
        // below, which require that nothing but out.bmp is left.
        OutputFile file(target, "out.bmp", SyncToDisk::No);
        // A missing or regular name is never written in place, so the new bytes sit elsewhere
        // until the commit.
        EXPECT_FALSE(file.InPlace());
        WriteAll(file.Descriptor(), NewBytes.data(), std::int64_t(NewBytes.size()));
        // Writing the old file while the OutputFile is open takes the name between the look and
        // the commit, as another process could.
        if (c.oldAfterLook) {
            WriteBytes(path, OldBytes, 0640);
        }
        // The key of what holds the name just before the commit is what the callback must be told.
        // With no old file, old stays empty and told must stay empty too.
        if (c.oldBeforeLook || c.oldAfterLook) {
            old = KeyOfExisting(path);
        }
        const OutputFile::BeforeReplacing tell = [&](const FileKey& replaced) {
            told = replaced;
            // Throwing from the callback is how the caller keeps the replaced file. The commit
            // must then leave that file under the name and let the exception through.
            if (c.keepReplaced) {
                throw std::runtime_error("kept");
            }
        };
        try {
            // committed is set only when the call returns; a throw leaves it empty.
            committed = c.unlessTaken ? file.CommitUnlessTaken(tell) : file.Commit(tell);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "kept");
            kept = true;
        }
    }
    EXPECT_EQ(told, old) << "told of another file than the one replaced";
    EXPECT_EQ(kept, c.keepReplaced);
    // When newTakesTheName is false, either CommitUnlessTaken found the name taken or the callback
    // threw. In both cases the old contents must still be there.
    EXPECT_EQ(ReadWhole(path), c.newTakesTheName ? NewBytes : OldBytes);
    EXPECT_EQ(committed.has_value(), c.newTakesTheName);
    if (committed) {
        EXPECT_EQ(*committed, KeyOfExisting(path));
    }
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // A new file has what a create gives it, a replacement what the old one had.
    const bool replaced = c.newTakesTheName && (c.oldBeforeLook || c.oldAfterLook);
    // Worked cases: "replaces" expects 0640. "replaces_what_appeared" expects NewFileMode(),
    // because no file was there at the look, even though one is replaced. The "leaves" and "keeps"
    // cases expect the old file's 0640.
    EXPECT_EQ(status.st_mode & 0777,
              c.newTakesTheName && !c.oldBeforeLook ? NewFileMode() : mode_t(0640))
        << std::oct << status.st_mode << (replaced ? " replaced" : "");
    // Exactly out.bmp must remain, with no temporary and no leftover copy of a replaced or kept
    // file.
    EXPECT_EQ(Names(folder.Path("")), std::vector<std::string>{"out.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    OutputFile, Commit,
    testing::Values(CommitCase{"new_name", false, false, false, false, true},
                    CommitCase{"new_name_unless_taken", false, false, true, false, true},
                    CommitCase{"replaces", true, false, false, false, true},
                    CommitCase{"leaves_what_is_there", true, false, true, false, false},
                    CommitCase{"replaces_what_appeared", false, true, false, false, true},
                    CommitCase{"leaves_what_appeared", false, true, true, false, false},
                    CommitCase{"the_caller_keeps_it", true, false, false, true, false},
                    CommitCase{"the_caller_keeps_what_appeared", false, true, false, true, false}),
    [](const testing::TestParamInfo<CommitCase>& param) { return param.param.name; });

// Each OutputFile is destroyed at the end of its loop pass without a commit, once for a taken name
// and once for a free one. old.bmp keeps its bytes, and neither new.bmp nor any temporary may
// appear.
TEST(OutputFile, AFileNotCommittedLeavesNoTrace)
{
    const TempFolder folder;
    WriteBytes(folder.Path("old.bmp"), OldBytes);
    for (const char* name : {"old.bmp", "new.bmp"}) {
        OutputFile file(ResolveOutput(folder.Path(name)), name, SyncToDisk::Yes);
        WriteAll(file.Descriptor(), NewBytes.data(), std::int64_t(NewBytes.size()));
    }
    EXPECT_EQ(ReadWhole(folder.Path("old.bmp")), OldBytes);
    EXPECT_EQ(Names(folder.Path("")), std::vector<std::string>{"old.bmp"});
}

TEST(OutputFile, ADeviceIsWrittenInPlaceAndTheCallerToldOfIt)
{
    // /dev/null resolves to an in-place target, so the descriptor writes straight to the device.
    OutputFile file(ResolveOutput("/dev/null"), "/dev/null", SyncToDisk::Yes);
    EXPECT_TRUE(file.InPlace());
    WriteAll(file.Descriptor(), NewBytes.data(), std::int64_t(NewBytes.size()));
    std::optional<FileKey> told;
    // Even though the name is taken, CommitUnlessTaken on an in-place target still commits. The
    // callback is told the device's own key, and that same key is returned.
    const std::optional<FileKey> committed =
        file.CommitUnlessTaken([&](const FileKey& replaced) { told = replaced; });
    EXPECT_EQ(committed, KeyOfExisting("/dev/null"));
    EXPECT_EQ(told, committed);
}

struct RefusedCase {
    const char* name;
    const char* reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, IsNeverOpenedAndSaysWhy)
{
    const RefusedCase& c = GetParam();
    const TempFolder folder;
    std::string path = folder.Path(c.name);
    // Path("") ends in a slash, which pop_back drops. The name is then the test folder itself
    // rather than a name ending in '/'.
    if (std::strcmp(c.name, "folder") == 0) {
        path = folder.Path("");
        path.pop_back();
    } else if (std::strcmp(c.name, "socket") == 0) {
        // bind creates a socket file at path. FileHandle closes the descriptor when the branch
        // ends, but the socket file stays in the folder.
        const FileHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0)
            << std::strerror(errno);
    } else if (std::strcmp(c.name, "loop") == 0) {
        // The link points to its own name, so following it never ends.
        ASSERT_EQ(::symlink("loop", path.c_str()), 0);
    }
    // Taking the listing first lets the last check show that the refused open made nothing and
    // left nothing.
    const std::vector<std::string> before = Names(folder.Path(""));
    try {
        // "shown" is the display name, and the error message must use it instead of the path.
        OutputFile file(ResolveOutput(path), "shown", SyncToDisk::No);
        ADD_FAILURE() << "opened";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message(), "Cannot create file shown");
        EXPECT_EQ(error.SystemReason(), c.reason);
    }
    EXPECT_EQ(Names(folder.Path("")), before);
}

INSTANTIATE_TEST_SUITE_P(
    OutputFile, Refused,
    testing::Values(RefusedCase{"folder", "Is a directory"},
                    RefusedCase{"socket", "Not a regular file, FIFO or character device"},
                    RefusedCase{"loop", "Too many levels of symbolic links"},
                    RefusedCase{"missing_folder/out.bmp", "No such file or directory"}),
    [](const testing::TestParamInfo<RefusedCase>& param) {
        // gtest parameter names may hold only letters, digits and underscores. For example,
        // "missing_folder/out.bmp" becomes "missing_folder_out_bmp".
        std::string name = param.param.name;
        std::ranges::replace(name, '/', '_');
        std::ranges::replace(name, '.', '_');
        return name;
    });

}  // namespace
