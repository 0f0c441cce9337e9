// The walk of -r and the folders it mirrors: which files it finds and in what order, and how it
// reaches those deeper than the longest path, holding no more descriptors than that takes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "converter/deep_folders.h"
#include "converter/tree.h"
#include "fixtures.h"

using namespace fixtures;

namespace {

// The descriptors this process has open.
qsizetype OpenDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

QString ProcessPath(const FileHandle& folder)
{
    return QString::fromLatin1(ProcessPathOf(folder.Get()).data());
}

// The inode of the file at `path`, a path the system takes; 0 when there is none.
ino_t InodeAt(const QByteArray& path)
{
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 ? status.st_ino : 0;
}

// The inode of the file at `path` in the folder `at`, however long the path; 0 when there is
// none.
ino_t InodeBelow(int at, const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const FileHandle folder = OpenDeepFolder(at, path.left(slash));
    struct stat status {};
    return folder && ::fstatat(folder.Get(), path.mid(slash + 1).constData(), &status,
                               AT_SYMLINK_NOFOLLOW) == 0
               ? status.st_ino
               : 0;
}

// The converter's names are std::string, the fixtures' QByteArray: the same bytes.
std::string Bytes(const QByteArray& bytes)
{
    return bytes.toStdString();
}
QByteArray Bytes(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes);
}

TEST(OrfFilesUnder, FindsOrfNamesInAnyCaseInByteOrderAndFollowsNoLink)
{
    const TempFolder folder;
    ASSERT_TRUE(QDir(folder.Root()).mkpath("card/d.orf/inner"));
    ASSERT_TRUE(QDir(folder.Root()).mkpath("elsewhere"));
    for (const char* name :
         {"card/c.Orf", "card/a.orf", "card/B.ORF", "card/.orf", "card/e.orf.txt", "card/forf",
          "card/d.orf/inner/f.orf", "elsewhere/g.orf", "card/.hidden.orf", "card/x._y.orf",
          "card/._a.orf", "card/d.orf/inner/._F.ORF"}) {
        WriteFile(folder.Path(name), {});
    }
    const QByteArray card = QFile::encodeName(folder.Path("card"));
    // A FIFO is listed, not opened; a link with the name is a file wherever it leads, and one to a
    // folder is not entered.
    ASSERT_EQ(::mkfifo((card + "/h.orf").constData(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", (card + "/i.orf").constData()), 0);
    ASSERT_EQ(::symlink("../elsewhere", (card + "/linked").constData()), 0);

    const converter::FoundFiles found = converter::OrfFilesUnder(Bytes(card));
    EXPECT_EQ(found.failures, std::vector<std::string>{});
    std::vector<std::string> below;
    for (const converter::FoundFiles::File& file : found.files) {
        below.push_back(file.below);
        EXPECT_EQ(file.reach.path, Bytes(card) + file.below) << "a short path is the file's own";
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
    const QByteArray root = QFile::encodeName(folder.Root());
    const RemovedWhenDone removed(root, "deep");
    const FileHandle rootFolder(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Files at the 10th level, with a path of their own, and at the 22nd and 25th, beyond it;
    // upper case, so that each comes before the folder beside it.
    const std::vector<QByteArray> orfFiles = {DeepBelow(10) + "/M.orf", DeepBelow(22) + "/X.orf",
                                              DeepBelow(25) + "/Y.orf", DeepBelow(25) + "/Z.orf"};
    for (const QByteArray& below : orfFiles) {
        const qsizetype slash = below.lastIndexOf('/');
        const FileHandle at = OpenDeepFolder(rootFolder.Get(), "deep" + below.left(slash), true);
        ASSERT_TRUE(at);
        WriteFile(ProcessPath(at) + '/' + below.mid(slash + 1), {});
    }
    ASSERT_GT(root.size() + 5 + orfFiles[1].size(), PATH_MAX);

    const qsizetype before = OpenDescriptors();
    std::optional<converter::FoundFiles> found = converter::OrfFilesUnder(Bytes(root + "/deep"));
    EXPECT_EQ(found->failures, std::vector<std::string>{});
    ASSERT_EQ(found->files.size(), orfFiles.size());
    for (std::size_t i = 0; i < orfFiles.size(); ++i) {
        const converter::FoundFiles::File& file = found->files[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(file.below, Bytes(orfFiles[i]));
        EXPECT_LT(file.reach.path.size(), PATH_MAX);
        EXPECT_NE(InodeAt(Bytes(file.reach.path)), 0u);
        EXPECT_EQ(InodeAt(Bytes(file.reach.path)),
                  InodeBelow(rootFolder.Get(), "deep" + Bytes(file.below)))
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
    const QByteArray root = QFile::encodeName(folder.Root());
    const RemovedWhenDone removed(root, "deep");
    const FileHandle rootFolder(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const qsizetype longest = PATH_MAX - 1 - NAME_MAX - 1;  // the folder's path, at most
    for (const qsizetype length : {longest, longest + 1}) {
        SCOPED_TRACE(length);
        // "deep/" then folders of 200 bytes, the last one as long as the length asks.
        QByteArray below;
        qsizetype rest = length - (root.size() + 5);
        for (char letter = 'a'; rest > 0; ++letter) {
            qsizetype name = std::min<qsizetype>(200, rest - 1);
            if (rest - (name + 1) == 1) {
                --name;  // a slash and no name cannot be a folder
            }
            below += '/' + QByteArray(name, letter);
            rest -= name + 1;
        }
        ASSERT_EQ(root.size() + 5 + below.size(), length);
        const FileHandle at = OpenDeepFolder(rootFolder.Get(), "deep" + below, true);
        ASSERT_TRUE(at);
        WriteFile(ProcessPath(at) + QStringLiteral("/a.orf"), {});

        const converter::FoundFiles found = converter::OrfFilesUnder(Bytes(root + "/deep"));
        ASSERT_EQ(found.files.size(), 1u);
        const converter::FoundFiles::File& file = found.files[0];
        EXPECT_EQ(file.below, Bytes(below + "/a.orf"));
        EXPECT_EQ(bool(file.reach.folder), length > longest);
        if (length == longest) {
            EXPECT_EQ(file.reach.path, Bytes(root + "/deep" + below + "/a.orf"));
        }
        EXPECT_EQ(InodeAt(Bytes(file.reach.path)),
                  InodeBelow(rootFolder.Get(), "deep" + Bytes(file.below)));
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
    const QByteArray root = QFile::encodeName(folder.Root());
    const RemovedWhenDone removed(root, "deep");
    const FileHandle rootFolder(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto levels = [](int count) {
        QByteArray below;
        for (int level = 0; level < count; ++level) {
            below += "/d";
        }
        return below;
    };
    for (const int level : {5, 290}) {
        const FileHandle at = OpenDeepFolder(rootFolder.Get(), "deep" + levels(level), true);
        ASSERT_TRUE(at);
        WriteFile(ProcessPath(at) + QStringLiteral("/a.orf"), {});
    }
    OpenDeepFolder(rootFolder.Get(), "deep" + levels(300), true);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit few = limit;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const converter::FoundFiles found = converter::OrfFilesUnder(Bytes(root + "/deep"));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(found.files.size(), 1u);
    EXPECT_EQ(found.files[0].below, Bytes(levels(5) + "/a.orf"));
    EXPECT_EQ(found.failures,
              std::vector<std::string>{"Cannot read folder " + Bytes(root + "/deep" + levels(257)) +
                                       ". (more than 256 folders deep, as a folder that holds "
                                       "itself would be)"});
}

TEST(MirroredFolders, MakesFoldersBeyondTheLongestPathThroughOneDescriptorOfAFolderOnTheWay)
{
    const TempFolder folder;
    const QByteArray root = QFile::encodeName(folder.Root());
    const RemovedWhenDone removed(root, "bmp");
    ASSERT_TRUE(QDir(folder.Root()).mkpath("bmp/kept"));

    const qsizetype before = OpenDescriptors();
    std::optional<converter::MirroredFolders> mirror(
        std::in_place, converter::FolderPrefix(Bytes(root + "/bmp//")));
    const std::vector<QByteArray> outputs = {"/kept/new/a.bmp", DeepBelow(22) + "/b.bmp",
                                             DeepBelow(25) + "/c.bmp", DeepBelow(25) + "/d.bmp"};
    std::vector<converter::ReachablePath> paths;
    for (const QByteArray& below : outputs) {
        paths.push_back(mirror->PathTo(Bytes(below)));
    }
    mirror.reset();
    EXPECT_EQ(paths[0].path, Bytes(root + "/bmp/kept/new/a.bmp"));
    EXPECT_FALSE(paths[0].folder) << "a path of its own needs no descriptor";
    EXPECT_TRUE(paths[1].folder);
    EXPECT_EQ(paths[1].folder, paths[3].folder);
    EXPECT_EQ(OpenDescriptors(), before + 1) << "the paths keep the one descriptor they need";

    const FileHandle rootFolder(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(paths[i].path.size(), PATH_MAX);
        const FileHandle made(::open(paths[i].path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        EXPECT_TRUE(made) << "the folders are made";
        EXPECT_EQ(InodeAt(Bytes(paths[i].path)), InodeBelow(rootFolder.Get(), "bmp" + outputs[i]))
            << "where the tree says";
    }
}

}  // namespace
