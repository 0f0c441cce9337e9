// What a name given for an output is: every kind ResolveOutput tells apart, made in a folder of
// the test's own, with the file it leads to and its key; and the keys of one file's names.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "core/output_target.h"
#include "core/posix_files.h"

using namespace posix_files;
using Kind = OutputTarget::Kind;

namespace {

// Opening a WriteFd and letting it close at once leaves an empty file at path.
void Touch(const std::string& path)
{
    WriteFd file(path);
}

// The link holds target exactly as given, so a relative target resolves against path's folder. A
// failed ASSERT here returns only from this helper, not from the test.
void Link(const std::string& target, const std::string& path)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path << ": " << std::strerror(errno);
}

// Gives nullopt instead of failing when stat fails, so it can stand in the expectations for a name
// with no key.
std::optional<FileKey> KeyOfExisting(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return KeyOf(status);
}

// The key of a name that nothing has yet: its folder's, with the name.
FileKey KeyOfNew(const std::string& folder, const std::string& name)
{
    // If the folder cannot be stat'ed, the result is a default FileKey with only the name set.
    FileKey key = KeyOfExisting(folder).value_or(FileKey{});
    key.name = name;
    return key;
}

struct TargetCase {
    const char* name;
    // Makes what the test looks at in `folder` and returns the name given for the output.
    std::function<std::string(const TempFolder& folder)> make;
    Kind kind;
    int error = 0;  // for Refused
    // This defaults to true; only missing and through_a_file set it false. A dangling link counts
    // as taken, because the link itself holds the name.
    bool nameTaken = true;
    // The name of the file written, in the test's folder, for Missing and Regular; and what
    // its key is: that of the file the name leads to, or the folder's with that name.
    const char* writtenName = "";
    // The default, Existing, is the expectation for every kind whose name leads to an existing
    // file.
    enum class KeyIs { Existing, New, None } key = KeyIs::Existing;
};

void PrintTo(const TargetCase& c, std::ostream* out)
{
    *out << c.name;
}

class Resolved : public testing::TestWithParam<TargetCase> {};

TEST_P(Resolved, TellsTheKindTheFileWrittenAndTheKeyAsKeyOfDoes)
{
    const TargetCase& c = GetParam();
    const TempFolder folder;
    const std::string path = c.make(folder);
    const OutputTarget target = ResolveOutput(path);
    EXPECT_EQ(target.path, path);
    EXPECT_EQ(int(target.kind), int(c.kind));
    EXPECT_EQ(target.error, c.error) << std::strerror(target.error);
    EXPECT_EQ(target.nameTaken, c.nameTaken);
    const std::string root = folder.Path("");
    // Path("") ends in a slash; stripping it gives the folder's own name for stat.
    const std::string rootFolder = root.substr(0, root.size() - 1);
    if (c.kind == Kind::Missing || c.kind == Kind::Regular) {
        EXPECT_EQ(target.name, c.writtenName);
        // Folders are compared by key, not by string, so target.folder may be spelt differently
        // from the test's path.
        EXPECT_EQ(KeyOfExisting(target.folder), KeyOfExisting(rootFolder)) << target.folder;
        EXPECT_EQ(target.folderKey, KeyOfExisting(rootFolder));
    }
    if (c.kind == Kind::Regular) {
        // followed must be the end of the whole chain. In link_to_regular, link2 leads to link and
        // link leads to old.bmp, so followed has old.bmp's key.
        EXPECT_EQ(KeyOfExisting(target.followed), KeyOfExisting(folder.Path(c.writtenName)));
        EXPECT_TRUE(S_ISREG(target.status.st_mode));
    }
    switch (c.key) {
    case TargetCase::KeyIs::Existing:
        EXPECT_EQ(target.key, KeyOfExisting(path));
        EXPECT_TRUE(target.key.has_value());
        break;
    case TargetCase::KeyIs::New:
        // In dangling_link, the expected key is the test folder's key with the name "later.bmp",
        // where the link leads, not "link".
        EXPECT_EQ(target.key, KeyOfNew(rootFolder, c.writtenName));
        break;
    case TargetCase::KeyIs::None:
        EXPECT_EQ(target.key, std::nullopt);
        break;
    }
    // KeyOf(path) alone must give the same key as ResolveOutput in every case, including nullopt.
    EXPECT_EQ(target.key, KeyOf(path)) << "the two ways to a key disagree";
}

// Cases that leave the later fields out, such as the fifo, device and descriptor ones, expect no
// error, a taken name and an Existing key.
INSTANTIATE_TEST_SUITE_P(
    OutputTarget, Resolved,
    testing::Values(
        TargetCase{"missing", [](const TempFolder& f) { return f.Path("new.bmp"); }, Kind::Missing,
                   0, /*nameTaken=*/false, "new.bmp", TargetCase::KeyIs::New},
        TargetCase{"regular",
                   [](const TempFolder& f) {
                       Touch(f.Path("old.bmp"));
                       return f.Path("old.bmp");
                   },
                   Kind::Regular, 0, true, "old.bmp"},
        TargetCase{"link_to_regular",
                   [](const TempFolder& f) {
                       Touch(f.Path("old.bmp"));
                       Link("old.bmp", f.Path("link"));
                       Link(f.Path("link"), f.Path("link2"));
                       return f.Path("link2");
                   },
                   Kind::Regular, 0, true, "old.bmp"},
        // Written where the link leads, which the key names as a new file does.
        TargetCase{"dangling_link",
                   [](const TempFolder& f) {
                       Link("later.bmp", f.Path("link"));
                       return f.Path("link");
                   },
                   Kind::Missing, 0, true, "later.bmp", TargetCase::KeyIs::New},
        TargetCase{"fifo",
                   [](const TempFolder& f) {
                       // A FIFO must be written in place rather than through a new file in the
                       // folder.
                       EXPECT_EQ(::mkfifo(f.Path("fifo").c_str(), 0600), 0);
                       return f.Path("fifo");
                   },
                   Kind::InPlace},
        TargetCase{"link_to_device",
                   [](const TempFolder& f) {
                       // The device is reached through a link, so the kind comes from where the
                       // link leads.
                       Link("/dev/null", f.Path("null"));
                       return f.Path("null");
                   },
                   Kind::InPlace},
        TargetCase{"standard_output", [](const TempFolder&) { return "/dev/stdout"; },
                   Kind::Descriptor},
        TargetCase{"descriptor_by_proc", [](const TempFolder&) { return "/proc/self/fd/2"; },
                   Kind::Descriptor},
        TargetCase{"folder",
                   [](const TempFolder& f) {
                       // The folder's name without its trailing slash; the next case keeps the
                       // slash and must give the same EISDIR.
                       const std::string root = f.Path("");
                       return root.substr(0, root.size() - 1);
                   },
                   Kind::Refused, EISDIR},
        TargetCase{"name_ending_in_a_slash", [](const TempFolder& f) { return f.Path(""); },
                   Kind::Refused, EISDIR},
        TargetCase{"socket",
                   [](const TempFolder& f) {
                       // The descriptor is closed at once, but the socket file stays. The expected
                       // error is 0: a socket is refused with no errno.
                       const std::string path = f.Path("socket");
                       const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                       sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                       EXPECT_EQ(
                           ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                           0)
                           << std::strerror(errno);
                       ::close(fd);
                       return path;
                   },
                   Kind::Refused, 0},
        TargetCase{"link_loop",
                   [](const TempFolder& f) {
                       // a and b lead to each other, so resolving gives ELOOP and there is no key.
                       Link("b", f.Path("a"));
                       Link("a", f.Path("b"));
                       return f.Path("a");
                   },
                   Kind::Refused, ELOOP, true, "", TargetCase::KeyIs::None},
        TargetCase{"through_a_file",
                   [](const TempFolder& f) {
                       // "file/x.bmp" passes through a regular file as if it were a folder. This
                       // gives ENOTDIR, a name not taken and no key.
                       Touch(f.Path("file"));
                       return f.Path("file/x.bmp");
                   },
                   Kind::Refused, ENOTDIR, false, "", TargetCase::KeyIs::None}),
    [](const testing::TestParamInfo<TargetCase>& param) { return param.param.name; });

TEST(OutputTarget, NamesOfOneFileHaveOneKeyAndANewNameIsKnownByItsFolder)
{
    const TempFolder folder;
    Touch(folder.Path("a.bmp"));
    // The hard link shares a's file. The soft link and the "./" and ".//" spellings are other
    // names for it, and all must give a's key.
    ASSERT_EQ(::link(folder.Path("a.bmp").c_str(), folder.Path("hard.bmp").c_str()), 0);
    Link("a.bmp", folder.Path("soft.bmp"));
    const std::optional<FileKey> a = ResolveOutput(folder.Path("a.bmp")).key;
    ASSERT_TRUE(a.has_value());
    for (const char* other : {"hard.bmp", "soft.bmp", "./a.bmp", ".//soft.bmp"}) {
        EXPECT_EQ(ResolveOutput(folder.Path(other)).key, a) << other;
    }
    // A dangling link and the name it leads to are one file to be.
    Link("b.bmp", folder.Path("to_b.bmp"));
    // b.bmp does not exist yet still has a key: the folder's, with the name set.
    const std::optional<FileKey> b = ResolveOutput(folder.Path("b.bmp")).key;
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->name, "b.bmp");
    // to_b.bmp is a dangling link to b.bmp, so its key must be b's.
    EXPECT_EQ(ResolveOutput(folder.Path("to_b.bmp")).key, b);
    EXPECT_EQ(ResolveOutput(folder.Path("./b.bmp")).key, b);
    // c.bmp is in the same folder, but a different name gives a different key for a file to be.
    EXPECT_NE(ResolveOutput(folder.Path("c.bmp")).key, b);
    EXPECT_NE(b, a);
}

}  // namespace
