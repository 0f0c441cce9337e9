// The temporaries of files in the making: names of one short length, whatever the target's, and
// a registry whose removal for a signal ending takes every temporary noted and no other file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "core/posix_files.h"
#include "core/temporaries.h"

using namespace posix_files;

namespace {

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

TEST(Temporaries, NamesAreHiddenOfOneLengthAndDrawnAnew)
{
    // Not made of the target's name, which may be as long as a name can be; hidden; and of
    // small letters and digits, which no file system refuses.
    std::set<std::string> drawn;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = TemporaryName();
        ASSERT_EQ(name.size(), 17u) << name;
        ASSERT_TRUE(name.starts_with(".raw2bmp-")) << name;
        for (const char c : name.substr(9)) {
            ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
        }
        drawn.insert(name);
    }
    EXPECT_EQ(drawn.size(), 1000u) << "names drawn twice";
}

TEST(Temporaries, TheRemovalTakesEveryTemporaryNotedAndEndsTheMaking)
{
    const TempFolder folder;
    TemporaryRegistry registry;
    for (const char* name : {"noted", "also_noted", "forgotten", "never_noted"}) {
        const WriteFd file(folder.Path(name));
    }
    {
        TemporaryRegistry::Hold hold(registry);
        EXPECT_FALSE(hold.Ending());
        hold.Add(folder.Path("noted"));
        hold.Add(folder.Path("also_noted"));
        hold.Add(folder.Path("forgotten"));
        EXPECT_TRUE(hold.Forget(folder.Path("forgotten")));
        EXPECT_FALSE(hold.Forget(folder.Path("forgotten"))) << "forgotten twice";
    }
    {
        TemporaryRegistry::Hold hold(registry);
        hold.RemoveAllAndEnd();
        EXPECT_TRUE(hold.Ending());
        // What was removed is no one's to remove again.
        EXPECT_FALSE(hold.Forget(folder.Path("noted")));
    }
    EXPECT_FALSE(Exists(folder.Path("noted")));
    EXPECT_FALSE(Exists(folder.Path("also_noted")));
    EXPECT_TRUE(Exists(folder.Path("forgotten")));
    EXPECT_TRUE(Exists(folder.Path("never_noted")));
    EXPECT_TRUE(TemporaryRegistry::Hold(registry).Ending()) << "the end was not for good";
}

}  // namespace
