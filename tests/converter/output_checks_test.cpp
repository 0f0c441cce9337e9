// What keeps the outputs of one call apart, and what an output may be: outputs refused before
// any input is read, an input that another input writes, terminals, the spellings of one file
// (links, hard links, a folder that ignores case), and what a replaced file keeps. In the test's
// own process, but where strace fails a call.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/conversions.h"
#include "converter/fat_card.h"
#include "converter/output_kinds.h"

using namespace conversions;
using output_kinds::OutputKindTest;

namespace {

TEST_F(ConversionTest, NeverWritesOverItsInputOrOneOutputTwice)
{
    ASSERT_TRUE(MakeFolders(folder.Path("sub")));
    ASSERT_TRUE(MakeFolders(folder.Path("out")));
    WholeOrf("a.orf", VariedBody(RowBytes));
    WholeOrf("sub/a.orf", VariedBody(2 * RowBytes));
    ASSERT_EQ(::symlink("a.orf", folder.Path("lnk.orf").c_str()), 0);
    // The input itself, by any spelling.
    for (const std::string output : {"a.orf", "./a.orf", "sub/../a.orf", "lnk.orf"}) {
        const InProcess same = Run({"-o", output, "a.orf"});
        EXPECT_EQ(same.exitCode, 1);
        EXPECT_EQ(same.err,
                  "raw2bmp-convert: a.orf: The output " + output + " is the input itself.\n");
        EXPECT_TRUE(ReadWhole(folder.Path("a.orf")) == written.at("a.orf"));
    }

    const InProcess twice = Run({"-d", "out", "a.orf", "sub/a.orf"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.err,
              "raw2bmp-convert: sub/a.orf: The output out/a.bmp is already that of a.orf.\n");
    ExpectBmpOf("a.orf", "out/a.bmp");
}

struct SpellingCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* err;                                           // every line on standard error
    std::vector<std::pair<const char*, const char*>> written;  // outputs and their inputs
};

void PrintTo(const SpellingCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpellingTest : public ConversionTest, public ::testing::WithParamInterface<SpellingCase> {};

// The folder holds a.orf, a.ORF, sub/b.orf, b.orf and c.orf; lnk -> . ; up -> sub/deeper, so
// that up/.. is sub; and c.bmp is a hard link of a.bmp, which exists. Each input is a row
// longer than the one before, so that the outputs tell them apart.
TEST_P(SpellingTest, OutputsAreToldApartByTheFilesTheyAre)
{
    ASSERT_TRUE(MakeFolders(folder.Path("sub/deeper")));
    ASSERT_TRUE(MakeFolders(folder.Path("out")));
    for (const char* name : {"a.orf", "a.ORF", "sub/b.orf", "b.orf", "c.orf"}) {
        WholeOrf(name, VariedBody(RowBytes * (1 + int(written.size()))));
    }
    ASSERT_EQ(::symlink(".", folder.Path("lnk").c_str()), 0);
    ASSERT_EQ(::symlink("sub/deeper", folder.Path("up").c_str()), 0);
    WriteFile(folder.Path("a.bmp"), Bytes(100, 1));
    ASSERT_EQ(::link(folder.Path("a.bmp").c_str(), folder.Path("c.bmp").c_str()), 0);

    const SpellingCase& c = GetParam();
    const InProcess result = Run(c.arguments);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exitCode, *c.err == '\0' ? 0 : 1);
    for (const auto& output : c.written) {
        ExpectBmpOf(output.second, output.first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SpellingTest,
    ::testing::Values(
        SpellingCase{"ThroughALink",
                     {"a.orf", "lnk/a.ORF"},
                     "raw2bmp-convert: lnk/a.ORF: The output lnk/a.bmp is already that of a.orf.\n",
                     {{"a.bmp", "a.orf"}}},
        SpellingCase{"HardLinks",
                     {"a.orf", "c.orf"},
                     "raw2bmp-convert: c.orf: The output c.bmp is already that of a.orf.\n",
                     {{"a.bmp", "a.orf"}}},
        SpellingCase{"DotDotThroughALinkIsAnotherFolder",
                     {"b.orf", "up/../b.orf"},
                     "",
                     {{"b.bmp", "b.orf"}, {"sub/b.bmp", "sub/b.orf"}}},
        SpellingCase{"OneInputTwice",
                     {"b.orf", "./b.orf"},
                     "raw2bmp-convert: ./b.orf: The output ./b.bmp is already that of b.orf.\n",
                     {{"b.bmp", "b.orf"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConversionTest, AnInputThatAnotherInputWritesIsNeverRead)
{
    WholeOrf("x.orf", VariedBody(RowBytes));
    for (const bool bmpExists : {false, true}) {
        SCOPED_TRACE(bmpExists ? "x.bmp exists" : "x.bmp does not exist yet");
        if (bmpExists) {
            WriteFile(folder.Path("x.bmp"), Bytes(20'000, 7));
        }
        const InProcess result = Run({"x.orf", "x.bmp"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "raw2bmp-convert: x.bmp: The input x.bmp is the output of x.orf.\n");
        ExpectBmpOf("x.orf", "x.bmp");
        EXPECT_EQ(Contents(), (Names{"x.bmp", "x.orf"}));
    }
}

constexpr const char* NotToATerminal =
    "A BMP is not written to a terminal; redirect standard output or name a file with -o.\n";

TEST_F(ConversionTest, OutputsThatCannotWorkAreRefusedBeforeAnyInputIsRead)
{
    Orf("a.orf", VariedBody(RowBytes));
    Orf("b.orf", VariedBody(RowBytes));
    const InProcess folderMissing = Run({"-d", "nowhere", "a.orf", "b.orf"});
    EXPECT_EQ(folderMissing.exitCode, 1);
    EXPECT_EQ(folderMissing.err,
              "raw2bmp-convert: Cannot write into folder nowhere. (No such file or directory)\n");

    const InProcess folderIsAFile = Run({"-d", "a.orf", "b.orf"});
    EXPECT_EQ(folderIsAFile.exitCode, 1);
    EXPECT_EQ(folderIsAFile.err,
              "raw2bmp-convert: Cannot write into folder a.orf. (Not a directory)\n");

    // A terminal by its name is refused as standard output on a terminal is.
    const Terminal byName;
    const InProcess named = Run({"-o", byName.Name(), "a.orf"});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.err, std::string("raw2bmp-convert: a.orf: ") + NotToATerminal);
    EXPECT_EQ(byName.Written(), "");

    const Terminal standardOutput;
    const InProcess onStandardOutput =
        RunInProcessOn(folder.Root(), {"-o", "-", "a.orf"}, {.out = standardOutput.Slave()});
    EXPECT_EQ(onStandardOutput.exitCode, 1);
    EXPECT_EQ(onStandardOutput.err, std::string("raw2bmp-convert: a.orf: ") + NotToATerminal);
    EXPECT_EQ(standardOutput.Written(), "");
    EXPECT_EQ(Contents(), (Names{"a.orf", "b.orf"}));
}

TEST_F(ConversionTest, EachOutputIsCheckedForATerminalAndFailsAlone)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    WholeOrf("b.orf", VariedBody(RowBytes));
    WholeOrf("c.orf", VariedBody(RowBytes));
    const Terminal terminal;
    ASSERT_EQ(::symlink(terminal.Name().c_str(), folder.Path("b.bmp").c_str()), 0);
    const InProcess result = Run({"a.orf", "b.orf", "c.orf"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("raw2bmp-convert: b.orf: ") + NotToATerminal);
    ExpectBmpOf("a.orf", "a.bmp");
    ExpectBmpOf("c.orf", "c.bmp");
    EXPECT_EQ(terminal.Written(), "") << "the terminal was written to";
}

TEST_F(ConversionTest, OnAFatCardNamesInAnotherCaseAreOneFileAndNoTemporaryStays)
{
    const fat_card::FatCard card;
    if (!card.SkipReason().empty()) {
        GTEST_SKIP() << card.SkipReason();
    }
    ASSERT_TRUE(MakeFolders(folder.Path("x")));
    ASSERT_TRUE(MakeFolders(folder.Path("y")));
    WholeOrf("x/PIC.orf", VariedBody(RowBytes));
    WholeOrf("y/pic.orf", VariedBody(2 * RowBytes));
    const InProcess first = Run({"-v", "-d", card.Folder(), "x/PIC.orf", "y/pic.orf"});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.err, "x/PIC.orf -> " + card.Folder() +
                             "/PIC.bmp\nraw2bmp-convert: y/pic.orf: The output " + card.Folder() +
                             "/pic.bmp is already that of x/PIC.orf.\n");
    ExpectBmpOf("x/PIC.orf", card.Path("PIC.bmp"));

    // Replaced through a named temporary, since the card has no unnamed files; and with -n,
    // the file in the other case counts as there.
    const InProcess again = Run({"-d", card.Folder(), "y/pic.orf"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const InProcess kept = Run({"-n", "-d", card.Folder(), "x/PIC.orf"});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    ExpectBmpOf("y/pic.orf", card.Path("pic.bmp"));
    for (const std::string& name : NamesIn(card.Folder())) {
        EXPECT_EQ(name.find("raw2bmp"), std::string::npos) << "a temporary stayed: " << name;
    }
}

// Writes the POSIX access ACL "owner rw, user 65534 r, group r, mask r, others none" on `path`,
// as the kernel stores it; false where the file system keeps no ACLs.
bool SetAccessAcl(const std::string& path)
{
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t Undefined = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, Undefined},
                             {0x02, 4, 65534},
                             {0x04, 4, Undefined},
                             {0x10, 4, Undefined},
                             {0x20, 0, Undefined}};
    std::string acl(4, '\0');
    acl[0] = 2;  // the format's version, little-endian
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

std::string AccessAclOf(const std::string& path)
{
    char acl[256];
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    return size < 0 ? std::string() : std::string(acl, std::size_t(size));
}

TEST_F(ConversionTest, AReplacedFileKeepsItsAcl)
{
    WholeOrf("a.orf", VariedBody(RowBytes));
    WriteFile(folder.Path("a.bmp"), Bytes(100, 1));
    if (!SetAccessAcl(folder.Path("a.bmp"))) {
        GTEST_SKIP() << "the scratch folder's file system keeps no ACLs";
    }
    const std::string acl = AccessAclOf(folder.Path("a.bmp"));
    const InProcess result = Run({"a.orf"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    ExpectBmpOf("a.orf", "a.bmp");
    EXPECT_TRUE(AccessAclOf(folder.Path("a.bmp")) == acl) << "the ACL changed";
    struct stat status {};
    ASSERT_EQ(::stat(folder.Path("a.bmp").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// The call that gives the new file the old one's permissions, and whether the old file belongs
// to another user, whom only root may give a file.
struct GivingCase {
    const char* call;
    bool othersFile;
};

void PrintTo(const GivingCase& c, std::ostream* out)
{
    *out << c.call;
}

class PermissionsTest : public ConversionTest, public ::testing::WithParamInterface<GivingCase> {};

// A process, as strace fails its calls.
TEST_P(PermissionsTest, PermissionsThatCannotBeGivenFailTheFileAndKeepTheOldOne)
{
    const GivingCase& c = GetParam();
    if (c.othersFile && ::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user, so only root calls " << c.call
                     << " on a new file";
    }
    Orf("a.orf", VariedBody(RowBytes));
    const Bytes earlier(100, 1);
    const std::string bmp = folder.Path("a.bmp");
    WriteFile(bmp, earlier);
    ASSERT_EQ(::chmod(bmp.c_str(), 0600), 0);
    if (c.othersFile) {
        ASSERT_EQ(::chown(bmp.c_str(), 65534, 65534), 0);
    }
    const std::string call = c.call;
    const std::optional<Finished> result =
        RunInjected(RAW2BMP_CONVERT, folder.Root(),
                    {"-e", "trace=" + call, "-e", "inject=" + call + ":error=EIO"}, {"a.orf"});
    if (!result) {
        GTEST_SKIP() << "strace is needed to make system calls fail";
    }
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_EQ(result->err,
              "raw2bmp-convert: a.orf: Cannot create file a.bmp. (Input/output error)\n");
    EXPECT_TRUE(ReadWhole(bmp) == earlier);
    struct stat status {};
    ASSERT_EQ(::stat(bmp.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(Contents(), (Names{"a.bmp", "a.orf"}));
}

INSTANTIATE_TEST_SUITE_P(Calls, PermissionsTest,
                         ::testing::Values(GivingCase{"fchmod", false}, GivingCase{"fchown", true}),
                         [](const auto& test) { return std::string(test.param.call); });

// The converter's side of the output kinds; the window's is in the window's tests.
std::string ConvertOnto(const std::string& orf, const std::string& target)
{
    const std::size_t slash = orf.rfind('/');
    const InProcess run = RunInProcess(orf.substr(0, slash), {"-o", target, orf.substr(slash + 1)});
    EXPECT_EQ(run.exitCode, run.err.empty() ? 0 : 1);
    return run.err;
}

INSTANTIATE_TEST_SUITE_P(Converter, OutputKindTest,
                         ::testing::Values(output_kinds::Program{"Converter", &ConvertOnto}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
