/*
 * Checks ACLs, group UUIDs, the immutable flag, path resolution and the tree walk on real files
 * beneath a temporary device root. Tests name items by device path, and the fixture turns these
 * into host paths through hostPath and creates them. Several tests place a link beside its target
 * to show which of the two an operation touched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "common/fs/Acl.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileFlags.h"
#include "common/fs/TreeWalk.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::fs {
namespace {

namespace stdfs = std::filesystem;

class FileAttributesTest : public ::testing::Test {
protected:
    // Returns the host path. A file gets the content "x" and its missing parents; with `directory`
    // set, only folders are made.
    stdfs::path make(const std::string& devicePath, bool directory = false) {
        stdfs::path host = hostPath(devicePath);
        stdfs::create_directories(directory ? host : host.parent_path());
        if (!directory) std::ofstream(host) << "x";
        return host;
    }
    testing::TempDeviceRoot root_;
};

TEST_F(FileAttributesTest, AnAclIsKeptOnTheLinkItselfNeverOnItsTarget) {
    stdfs::path file = make("/private/var/t/file");
    stdfs::path link = hostPath("/private/var/t/link");
    stdfs::create_symlink("file", link);
    // The two entries share tag and group but differ in their last two fields, so the comparison
    // fails if either field or the order is lost.
    const Acl acl = {{AclTag::ExtendedAllow, *groupMembershipUuid("systemusers"), 0x3FFE, 0x160},
                     {AclTag::ExtendedAllow, *groupMembershipUuid("systemusers"), 0x624, 0}};
    ASSERT_TRUE(setExtendedAcl(link, acl));
    EXPECT_EQ(extendedAcl(link).value(), acl);
    // An empty list on the target shows that the write stayed on the link.
    EXPECT_TRUE(extendedAcl(file).value().empty());

    // On an O_PATH descriptor, calls such as fgetxattr and ioctl fail with EBADF, so this covers a
    // case that an ordinary open would not.
    UniqueFd byFd(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(setExtendedAcl(byFd.borrow(), {acl[1]}));
    EXPECT_EQ(extendedAcl(file).value(), Acl{acl[1]});
}

TEST_F(FileAttributesTest, GroupUuidsComeFromTheDevicesGroupFile) {
    auto uuid = groupMembershipUuid("systemusers");
    ASSERT_TRUE(uuid);
    // 502 is 0x1F6 (256 + 240 + 6), which fills the last eight digits as 000001F6.
    EXPECT_EQ(uuid->string(), "ABCDEFAB-CDEF-ABCD-EFAB-CDEF000001F6");  // gid 502
    EXPECT_FALSE(groupMembershipUuid("no-such-group"));
}

TEST_F(FileAttributesTest, AnImmutableFileCannotBeUnlinkedUntilTheFlagIsCleared) {
    stdfs::path file = make("/private/var/t/locked");
    auto set = setFileFlags(file, kUserImmutable);
    // Setting the flag on Linux also takes the CAP_LINUX_IMMUTABLE capability, so a run without it
    // is skipped here too.
    if (!set) GTEST_SKIP() << "the file system keeps no immutable flag: " << set.error().description();
    // This check and the next are EXPECT, so a failure still reaches the clearing below and does
    // not leave a file that cannot be deleted.
    EXPECT_EQ(fileFlags(file).value(), kUserImmutable);
    EXPECT_NE(::unlink(file.c_str()), 0);
    ASSERT_TRUE(setFileFlags(file, 0));
    EXPECT_EQ(fileFlags(file).value(), 0u);
    EXPECT_EQ(::unlink(file.c_str()), 0);
}

TEST_F(FileAttributesTest, TheRealDevicePathResolvesLinksInsideTheRoot) {
    make("/private/var/t/dir/file");
    // The target is an absolute device path, so it has to be read from the device root and not
    // from the host's "/". The lookup goes from /var/t/absolute/file through
    // /private/var/t/absolute/file to /private/var/t/dir/file.
    stdfs::create_symlink("/private/var/t/dir", hostPath("/private/var/t/absolute"));
    EXPECT_EQ(realDevicePath("/var/t/absolute/file").value(), "/private/var/t/dir/file");
    EXPECT_FALSE(realDevicePath("/private/var/t/missing"));
}

TEST_F(FileAttributesTest, TheWalkVisitsDirectoriesTwiceAndNeverFollowsLinks) {
    make("/private/var/w/a/file");
    make("/private/var/elsewhere/secret");
    // The target exists and holds a file, so a walk that followed the link would report "secret@3"
    // as well.
    stdfs::create_symlink(hostPath("/private/var/elsewhere"), hostPath("/private/var/w/a/out"));
    std::vector<std::pair<std::string, WalkEntryKind>> seen;
    ASSERT_TRUE(walkTree(hostPath("/private/var/w"), [&](const WalkEntry& e) {
        seen.emplace_back(e.name + "@" + std::to_string(e.depth), e.kind);
        return true;
    }));
    // Of the six expected entries this sorts only indexes 2 and 3, the contents of "a"; the order
    // of the folder visits around them is still tested.
    std::sort(seen.begin() + 2, seen.end() - 2);  // the listing order of "a" is the directory's
    const std::vector<std::pair<std::string, WalkEntryKind>> expected = {
        {"w@0", WalkEntryKind::DirectoryBefore}, {"a@1", WalkEntryKind::DirectoryBefore},
        {"file@2", WalkEntryKind::File},         {"out@2", WalkEntryKind::SymbolicLink},
        {"a@1", WalkEntryKind::DirectoryAfter},  {"w@0", WalkEntryKind::DirectoryAfter}};
    EXPECT_EQ(seen, expected);
}

TEST_F(FileAttributesTest, AVisitAnsweringFalseEndsTheWalk) {
    make("/private/var/w/a/file");
    int visits = 0;
    // The first visit gives 1 < 2 and goes on, the second gives 2 < 2 and stops. Ending early
    // still counts as success, and the count of 2 shows that no closing visits to the folders
    // follow.
    ASSERT_TRUE(walkTree(hostPath("/private/var/w"), [&](const WalkEntry&) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
    EXPECT_FALSE(walkTree(hostPath("/private/var/nothing"), [](const WalkEntry&) { return true; }));
}

}  // namespace
}  // namespace common::fs
