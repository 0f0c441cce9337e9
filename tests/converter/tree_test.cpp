// The walk of -r and the folders it mirrors: which files it finds and in what order, and how it
// reaches those deeper than the longest path, holding no more descriptors than that takes; and
// -r in a whole run, in the test's own process.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "converter/conversions.h"
#include "converter/deep_folders.h"
#include "converter/posix_fixtures.h"
#include "converter/tree.h"

using namespace fixtures;
using namespace posix_fixtures;
using conversions::ConversionTest;
using conversions::Names;

namespace {

// The descriptors this process has open (the one that lists them among them).
int OpenDescriptors()
{
    int count = 0;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(listing);
    }
    return count;
}

std::string ProcessPath(const FileHandle& folder)
{
    return ProcessPathOf(folder.Get()).data();
}

// The inode of the file at `path`, a path the system takes; 0 when there is none.
ino_t InodeAt(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The inode of the file at `path` in the folder `at`, however long the path; 0 when there is
// none.
ino_t InodeBelow(int at, const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const FileHandle folder = OpenDeepFolder(at, path.substr(0, slash));
    struct stat status {};
    return folder && ::fstatat(folder.Get(), path.substr(slash + 1).c_str(), &status,
                               AT_SYMLINK_NOFOLLOW) == 0
               ? status.st_ino
               : 0;
}

TEST(OrfFilesUnder, FindsOrfNamesInAnyCaseInByteOrderAndFollowsNoLink)
{
    const TempFolder folder;
    ASSERT_TRUE(MakeFolders(folder.Path("card/d.orf/inner")));
    ASSERT_TRUE(MakeFolders(folder.Path("elsewhere")));
    for (const char* name :
         {"card/c.Orf", "card/a.orf", "card/B.ORF", "card/.orf", "card/e.orf.txt", "card/forf",
          "card/d.orf/inner/f.orf", "elsewhere/g.orf", "card/.hidden.orf", "card/x._y.orf",
          "card/._a.orf", "card/d.orf/inner/._F.ORF"}) {
        WriteFile(folder.Path(name), {});
    }
    const std::string card = folder.Path("card");
    // A FIFO is listed, not opened; a link with the name is a file wherever it leads, and one to a
    // folder is not entered.
    ASSERT_EQ(::mkfifo((card + "/h.orf").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", (card + "/i.orf").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere", (card + "/linked").c_str()), 0);

    const converter::FoundFiles found = converter::OrfFilesUnder(card);
    EXPECT_EQ(found.failures, std::vector<std::string>{});
    std::vector<std::string> below;
    for (const converter::FoundFiles::File& file : found.files) {
        below.push_back(file.below);
        EXPECT_EQ(file.reach.path, card + file.below) << "a short path is the file's own";
        EXPECT_FALSE(file.reach.folder) << file.below.data();
    }
    // A name that starts with a dot is a file as any other, but for the metadata that some
    // systems write beside every file they copy, "._NAME".
    EXPECT_EQ(below,
              (std::vector<std::string>{"/.hidden.orf", "/B.ORF", "/a.orf", "/c.Orf",
                                        "/d.orf/inner/f.orf", "/h.orf", "/i.orf", "/x._y.orf"}));
    EXPECT_EQ(found.leftOut, (std::vector<std::string>{"/._a.orf", "/d.orf/inner/._F.ORF"}));
}

TEST(OrfFilesUnder, ReachesFilesBeyondTheLongestPathThroughOneDescriptorOfAFolderOnTheWay)
{
    const TempFolder folder;
    const std::string& root = folder.Root();
    const RemovedWhenDone removed(root, "deep");
    const FileHandle rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Files at the 10th level, with a path of their own, and at the 22nd and 25th, beyond it;
    // upper case, so that each comes before the folder beside it.
    const std::vector<std::string> orfFiles = {DeepBelow(10) + "/M.orf", DeepBelow(22) + "/X.orf",
                                               DeepBelow(25) + "/Y.orf", DeepBelow(25) + "/Z.orf"};
    for (const std::string& below : orfFiles) {
        const std::size_t slash = below.rfind('/');
        const FileHandle at =
            OpenDeepFolder(rootFolder.Get(), "deep" + below.substr(0, slash), true);
        ASSERT_TRUE(at);
        WriteFile(ProcessPath(at) + '/' + below.substr(slash + 1), {});
    }
    ASSERT_GT(root.size() + 5 + orfFiles[1].size(), std::size_t(PATH_MAX));

    const int before = OpenDescriptors();
    std::optional<converter::FoundFiles> found = converter::OrfFilesUnder(root + "/deep");
    EXPECT_EQ(found->failures, std::vector<std::string>{});
    ASSERT_EQ(found->files.size(), orfFiles.size());
    for (std::size_t i = 0; i < orfFiles.size(); ++i) {
        const converter::FoundFiles::File& file = found->files[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(file.below, orfFiles[i]);
        EXPECT_LT(file.reach.path.size(), PATH_MAX);
        EXPECT_NE(InodeAt(file.reach.path), 0u);
        EXPECT_EQ(InodeAt(file.reach.path), InodeBelow(rootFolder.Get(), "deep" + file.below))
            << "the path reaches the file found";
    }
    EXPECT_FALSE(found->files[0].reach.folder) << "a path of its own needs no descriptor";
    EXPECT_TRUE(found->files[1].reach.folder);
    EXPECT_EQ(found->files[1].reach.folder, found->files[3].reach.folder);
    EXPECT_EQ(OpenDescriptors(), before + 1) << "the walk keeps the one descriptor its files need";
    found.reset();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(OrfFilesUnder, AFolderWithRoomForTheLongestNameIsReachedByItsPathAndOneByteMoreIsNot)
{
    // Folders whose paths are as long as leaves room for a slash and a name of NAME_MAX bytes
    // below PATH_MAX, and one byte longer: the first is reached by its own path, the second
    // through a descriptor.
    const TempFolder folder;
    const std::string& root = folder.Root();
    const RemovedWhenDone removed(root, "deep");
    const FileHandle rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::size_t longest = PATH_MAX - 1 - NAME_MAX - 1;  // the folder's path, at most
    for (const std::size_t length : {longest, longest + 1}) {
        SCOPED_TRACE(length);
        // "deep/" then folders of 200 bytes, the last one as long as the length asks.
        std::string below;
        std::size_t rest = length - (root.size() + 5);
        for (char letter = 'a'; rest > 0; ++letter) {
            std::size_t name = std::min<std::size_t>(200, rest - 1);
            if (rest - (name + 1) == 1) {
                --name;  // a slash and no name cannot be a folder
            }
            below += '/' + std::string(name, letter);
            rest -= name + 1;
        }
        ASSERT_EQ(root.size() + 5 + below.size(), length);
        const FileHandle at = OpenDeepFolder(rootFolder.Get(), "deep" + below, true);
        ASSERT_TRUE(at);
        WriteFile(ProcessPath(at) + "/a.orf", {});

        const converter::FoundFiles found = converter::OrfFilesUnder(root + "/deep");
        ASSERT_EQ(found.files.size(), 1u);
        const converter::FoundFiles::File& file = found.files[0];
        EXPECT_EQ(file.below, below + "/a.orf");
        EXPECT_EQ(bool(file.reach.folder), length > longest);
        if (length == longest) {
            EXPECT_EQ(file.reach.path, root + "/deep" + below + "/a.orf");
        }
        EXPECT_EQ(InodeAt(file.reach.path), InodeBelow(rootFolder.Get(), "deep" + file.below));
        ASSERT_TRUE(RemoveDeep(rootFolder.Get(), "deep"));
    }
}

TEST(OrfFilesUnder, GoesNoDeeperThanAnyCardAndNamesTheFolderItDidNotRead)
{
    // 300 folders, one in another, each named "d", with an ORF file at the 5th level and one at
    // the 290th: a folder that holds itself, as a broken card's may, looks like this to a walk.
    // The walk reads 256 levels below the folder given, no more, and names the first folder it
    // left, which fails the run. It keeps few descriptors open on the way: less than 64, which
    // the process may have here, are enough.
    const TempFolder folder;
    const std::string& root = folder.Root();
    const RemovedWhenDone removed(root, "deep");
    const FileHandle rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto levels = [](int count) {
        std::string below;
        for (int level = 0; level < count; ++level) {
            below += "/d";
        }
        return below;
    };
    for (const int level : {5, 290}) {
        const FileHandle at = OpenDeepFolder(rootFolder.Get(), "deep" + levels(level), true);
        ASSERT_TRUE(at);
        WriteFile(ProcessPath(at) + "/a.orf", {});
    }
    OpenDeepFolder(rootFolder.Get(), "deep" + levels(300), true);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit few = limit;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const converter::FoundFiles found = converter::OrfFilesUnder(root + "/deep");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(found.files.size(), 1u);
    EXPECT_EQ(found.files[0].below, levels(5) + "/a.orf");
    EXPECT_EQ(found.failures,
              std::vector<std::string>{"Cannot read folder " + root + "/deep" + levels(257) +
                                       ". (more than 256 folders deep, as a folder that holds "
                                       "itself would be)"});
}

TEST(MirroredFolders, MakesFoldersBeyondTheLongestPathThroughOneDescriptorOfAFolderOnTheWay)
{
    const TempFolder folder;
    const std::string& root = folder.Root();
    const RemovedWhenDone removed(root, "bmp");
    ASSERT_TRUE(MakeFolders(folder.Path("bmp/kept")));

    const int before = OpenDescriptors();
    std::optional<converter::MirroredFolders> mirror(std::in_place,
                                                     converter::FolderPrefix(root + "/bmp//"));
    const std::vector<std::string> outputs = {"/kept/new/a.bmp", DeepBelow(22) + "/b.bmp",
                                              DeepBelow(25) + "/c.bmp", DeepBelow(25) + "/d.bmp"};
    std::vector<converter::ReachablePath> paths;
    for (const std::string& below : outputs) {
        paths.push_back(mirror->PathTo(below));
    }
    mirror.reset();
    EXPECT_EQ(paths[0].path, root + "/bmp/kept/new/a.bmp");
    EXPECT_FALSE(paths[0].folder) << "a path of its own needs no descriptor";
    EXPECT_TRUE(paths[1].folder);
    EXPECT_EQ(paths[1].folder, paths[3].folder);
    EXPECT_EQ(OpenDescriptors(), before + 1) << "the paths keep the one descriptor they need";

    const FileHandle rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(paths[i].path.size(), PATH_MAX);
        const FileHandle made(::open(paths[i].path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        EXPECT_TRUE(made) << "the folders are made";
        EXPECT_EQ(InodeAt(paths[i].path), InodeBelow(rootFolder.Get(), "bmp" + outputs[i]))
            << "where the tree says";
    }
}

TEST_F(ConversionTest, RecursiveFindsEveryOrfFileAndMirrorsItsTreeUnderTheDirectory)
{
    ASSERT_TRUE(MakeFolders(folder.Path("card/DCIM/100CARD")));
    ASSERT_TRUE(MakeFolders(folder.Path("card/DCIM/101CARD")));
    ASSERT_TRUE(MakeFolders(folder.Path("bmp")));
    WholeOrf("card/DCIM/100CARD/P0001.ORF", VariedBody(RowBytes));
    WholeOrf("card/DCIM/101CARD/P0001.ORF", VariedBody(2 * RowBytes));
    WholeOrf("card/DCIM/101CARD/p0002.orf", VariedBody(3 * RowBytes));
    WriteFile(folder.Path("card/DCIM/101CARD/notes.txt"), {1});

    const InProcess mirrored = Run({"-r", "-v", "-d", "bmp", "card"});
    EXPECT_EQ(mirrored.exitCode, 0) << mirrored.err;
    EXPECT_EQ(mirrored.err,
              "card/DCIM/100CARD/P0001.ORF -> bmp/DCIM/100CARD/P0001.bmp\n"
              "card/DCIM/101CARD/P0001.ORF -> bmp/DCIM/101CARD/P0001.bmp\n"
              "card/DCIM/101CARD/p0002.orf -> bmp/DCIM/101CARD/p0002.bmp\n");
    ExpectBmpOf("card/DCIM/100CARD/P0001.ORF", "bmp/DCIM/100CARD/P0001.bmp");
    ExpectBmpOf("card/DCIM/101CARD/P0001.ORF", "bmp/DCIM/101CARD/P0001.bmp");
    ExpectBmpOf("card/DCIM/101CARD/p0002.orf", "bmp/DCIM/101CARD/p0002.bmp");

    const InProcess beside = Run({"-r", "card/DCIM/"});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    ExpectBmpOf("card/DCIM/101CARD/p0002.orf", "card/DCIM/101CARD/p0002.bmp");
    EXPECT_EQ(Contents("card/DCIM/101CARD"),
              (Names{"P0001.ORF", "P0001.bmp", "notes.txt", "p0002.bmp", "p0002.orf"}));

    // A folder named with a slash at its end is the same folder.
    ASSERT_TRUE(RemoveDeep(AT_FDCWD, folder.Path("bmp")));
    ASSERT_TRUE(MakeFolders(folder.Path("bmp")));
    const InProcess slash = Run({"-r", "-d", "bmp/", "card/DCIM/"});
    EXPECT_EQ(slash.exitCode, 0) << slash.err;
    ExpectBmpOf("card/DCIM/100CARD/P0001.ORF", "bmp/100CARD/P0001.bmp");
    EXPECT_EQ(Contents("bmp"), (Names{"100CARD", "101CARD"}));

    const InProcess withoutR = Run({"card"});
    EXPECT_EQ(withoutR.exitCode, 1);
    EXPECT_EQ(withoutR.err, "raw2bmp-convert: Cannot open file card. (Is a directory)\n");
}

TEST_F(ConversionTest, RecursiveConvertsAFileDeeperThanTheLongestPathAndMirrorsItsTree)
{
    const std::string& root = folder.Root();
    const RemovedWhenDone removedInputs(root, "deep");
    const RemovedWhenDone removedOutputs(root, "bmp");
    const FileHandle rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // "deep", 25 folders of 200-byte names, and the file: a path of 5,040 bytes.
    const std::string below = DeepBelow(25);
    const std::string input = "deep" + below + "/P00001.orf";
    ASSERT_EQ(input.size(), 5040u);
    const FileHandle inputs = OpenDeepFolder(rootFolder.Get(), "deep" + below, /*make=*/true);
    ASSERT_TRUE(inputs);
    // Written where its path reaches, then moved down.
    WholeOrf("deep/P00001.orf", VariedBody(2 * RowBytes));
    ASSERT_EQ(::renameat(rootFolder.Get(), "deep/P00001.orf", inputs.Get(), "P00001.orf"), 0);
    WholeOrf("deep/top.orf", VariedBody(RowBytes));
    ASSERT_TRUE(MakeFolders(folder.Path("bmp")));

    for (const std::string outputs : {"deep", "bmp"}) {
        SCOPED_TRACE(outputs);
        std::vector<std::string> arguments{"-r", "-v", "deep"};
        if (outputs == "bmp") {
            arguments.insert(arguments.end(), {"-d", "bmp"});
        }
        const InProcess result = Run(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 200);
        EXPECT_TRUE(result.err == input + " -> " + outputs + below + "/P00001.bmp\n" +
                                      "deep/top.orf -> " + outputs + "/top.bmp\n")
            << "names shown as they are: " << result.err.substr(0, 200);
        const FileHandle outputFolder = OpenDeepFolder(rootFolder.Get(), outputs + below);
        ASSERT_TRUE(outputFolder);
        ExpectBmpOf("deep/P00001.orf", ProcessPath(outputFolder) + "/P00001.bmp");
        ExpectBmpOf("deep/top.orf", outputs + "/top.bmp");
    }
}

TEST_F(ConversionTest, RecursiveFolderNamedWithSlashesAtItsEndGivesTheSameOutputsAndNames)
{
    ASSERT_TRUE(MakeFolders(folder.Path("tree/sub")));
    WholeOrf("tree/a.orf", VariedBody(RowBytes));
    WholeOrf("tree/sub/b.orf", VariedBody(2 * RowBytes));
    for (const std::string spelling : {"tree", "tree/", "tree//"}) {
        for (const std::string outputs : {"tree", "bmp"}) {
            SCOPED_TRACE(spelling + " into " + outputs);
            ASSERT_TRUE(RemoveDeep(AT_FDCWD, folder.Path("bmp")));
            ASSERT_TRUE(MakeFolders(folder.Path("bmp")));
            ::unlink(folder.Path("tree/a.bmp").c_str());
            ::unlink(folder.Path("tree/sub/b.bmp").c_str());
            std::vector<std::string> arguments{"-r", "-v", spelling};
            if (outputs == "bmp") {
                arguments.insert(arguments.end(), {"-d", "bmp"});
            }
            const InProcess result = Run(arguments);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.err, "tree/a.orf -> " + outputs + "/a.bmp\ntree/sub/b.orf -> " +
                                      outputs + "/sub/b.bmp\n");
            ExpectBmpOf("tree/a.orf", outputs + "/a.bmp");
            ExpectBmpOf("tree/sub/b.orf", outputs + "/sub/b.bmp");
        }
    }
}

}  // namespace
