// What a new file is given of the file it replaces: the permission bits without setuid, setgid
// or sticky; a group that cannot be kept gets no more than others; the access ACL, byte for
// byte, only where the group is kept. The old file's status is made up where the test needs an
// owner or a group the process does not have.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/file_access.h"
#include "core/posix_files.h"

using namespace posix_files;

namespace {

constexpr char AccessAcl[] = "system.posix_acl_access";

void Touch(const std::string& path)
{
    const WriteFd file(path);
}

// A group that the process is not in, for an old file whose group the new one cannot have
// unless the process is root.
gid_t AGroupNotOurs()
{
    std::vector<gid_t> groups(std::size_t(::getgroups(0, nullptr)));
    groups.resize(std::size_t(::getgroups(int(groups.size()), groups.data())));
    for (gid_t gid = 1;; ++gid) {
        if (gid != ::getegid() && std::find(groups.begin(), groups.end(), gid) == groups.end()) {
            return gid;
        }
    }
}

// An access ACL in the kernel's form: the owner rw-, user `user` r--, the group r--, a mask
// r--, others ---.
std::string AclGranting(uid_t user)
{
    std::string acl;
    const auto field = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            acl += char((value >> (8 * i)) & 0xFF);
        }
    };
    field(2, 4);  // version
    const struct {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 4, user}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    for (const auto& entry : entries) {
        field(entry.tag, 2);
        field(entry.permissions, 2);
        field(entry.id, 4);
    }
    return acl;
}

std::optional<std::string> AclOf(const std::string& path)
{
    std::string acl(256, '\0');
    const ssize_t size = ::getxattr(path.c_str(), AccessAcl, acl.data(), acl.size());
    if (size < 0) {
        return std::nullopt;
    }
    acl.resize(std::size_t(size));
    return acl;
}

struct AccessCase {
    const char* name;
    mode_t oldMode;
    bool ownGroup;   // the old file's group is one the process has
    mode_t newMode;  // what a process other than root gives the new file
};

void PrintTo(const AccessCase& c, std::ostream* out)
{
    *out << c.name;
}

class GivenAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(GivenAccess, KeepsThePermissionBitsAndWhatTheGroupMayHave)
{
    const AccessCase& c = GetParam();
    const TempFolder folder;
    Touch(folder.Path("old"));
    struct stat old {};
    ASSERT_EQ(::stat(folder.Path("old").c_str(), &old), 0);
    old.st_mode = S_IFREG | c.oldMode;
    if (!c.ownGroup) {
        old.st_gid = AGroupNotOurs();
    }
    const WriteFd made(folder.Path("new"));
    ASSERT_EQ(GiveAccessOf(made.Get(), old, folder.Path("old")), 0);
    struct stat given {};
    ASSERT_EQ(::fstat(made.Get(), &given), 0);
    // Root may give the file any group, and so keeps the bits the group had.
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(given.st_mode & 07777, root ? c.oldMode & 0777 : c.newMode)
        << std::oct << given.st_mode;
    EXPECT_EQ(given.st_uid, old.st_uid);
    if (c.ownGroup || root) {
        EXPECT_EQ(given.st_gid, old.st_gid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileAccess, GivenAccess,
    testing::Values(AccessCase{"private", 0600, true, 0600},
                    AccessCase{"group_reads", 0640, true, 0640},
                    AccessCase{"all_write", 0666, true, 0666},
                    AccessCase{"read_only", 0444, true, 0444},
                    AccessCase{"setuid_dropped", 04755, true, 0755},
                    AccessCase{"setgid_dropped", 02775, true, 0775},
                    AccessCase{"sticky_dropped", 01777, true, 0777},
                    // The new file's group is another: its members get what others have.
                    AccessCase{"lost_group_more_than_others", 0664, false, 0644},
                    AccessCase{"lost_group_less_than_others", 0606, false, 0606},
                    AccessCase{"lost_group_only_group", 0670, false, 0600},
                    AccessCase{"lost_group_all", 0777, false, 0777}),
    [](const testing::TestParamInfo<AccessCase>& param) { return param.param.name; });

TEST(FileAccess, TheAccessAclGoesWithTheGroupAndAnUnreadableOneFails)
{
    const TempFolder folder;
    Touch(folder.Path("old"));
    const std::string acl = AclGranting(::getuid() + 1);
    if (::setxattr(folder.Path("old").c_str(), AccessAcl, acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs in the test's folder: " << std::strerror(errno);
    }
    const std::optional<std::string> oldAcl = AclOf(folder.Path("old"));
    ASSERT_TRUE(oldAcl.has_value());
    struct stat old {};
    ASSERT_EQ(::stat(folder.Path("old").c_str(), &old), 0);

    const WriteFd kept(folder.Path("kept"));
    ASSERT_EQ(GiveAccessOf(kept.Get(), old, folder.Path("old")), 0);
    EXPECT_EQ(AclOf(folder.Path("kept")), oldAcl);

    if (::geteuid() != 0) {
        struct stat otherGroup = old;
        otherGroup.st_gid = AGroupNotOurs();
        const WriteFd lost(folder.Path("lost"));
        ASSERT_EQ(GiveAccessOf(lost.Get(), otherGroup, folder.Path("old")), 0);
        EXPECT_EQ(AclOf(folder.Path("lost")), std::nullopt) << "an ACL of another group";
    }

    // The old file gone meanwhile: what it granted cannot be known, and nothing is guessed.
    const WriteFd orphan(folder.Path("orphan"));
    EXPECT_EQ(GiveAccessOf(orphan.Get(), old, folder.Path("gone")), ENOENT);
}

}  // namespace
