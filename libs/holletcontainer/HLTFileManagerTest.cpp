#include "libs/holletcontainer/HLTFileManager.h"

#include <sys/xattr.h>
#include <unistd.h>

#include "common/fs/Acl.h"
#include "common/fs/FileFlags.h"
#include "common/fs/Protection.h"
#include "libs/holletcontainer/HLTContainerTestSupport.h"
#include "libs/holletcontainer/HLTErrors.h"

namespace hollet {
namespace {

namespace stdfs = std::filesystem;
using common::fs::Acl;

class HLTFileManagerTest : public testing::ContainerLibraryTest {
protected:
    HLTFileManager& fm() { return HLTFileManager::defaultManager(); }
    void TearDown() override {
        HLTFileManager::setRenameErrorForTesting(0);
        ContainerLibraryTest::TearDown();
    }
};

TEST_F(HLTFileManagerTest, RemovalOfAMissingItemSucceedsAndOfNothingFails) {
    EXPECT_TRUE(fm().removeItemAtURL("/private/var/t/missing"));
    auto nothing = fm().removeItemAtURL("");
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(isPosixError(nothing.error(), 14));
    EXPECT_EQ(nothing.error().localizedDescription(), "nil url passed to -removeItemAtURL:error:");
}

TEST_F(HLTFileManagerTest, RemovalClearsTheImmutableFlagOfAFileInTheWay) {
    writeFile("/private/var/t/tree/a/locked");
    writeFile("/private/var/t/tree/b");
    if (!common::fs::setFileFlags(host("/private/var/t/tree/a/locked"), common::fs::kUserImmutable))
        GTEST_SKIP() << "no immutable flag on this file system";
    EXPECT_TRUE(fm().removeItemAtURL("/private/var/t/tree"));
    EXPECT_FALSE(stdfs::exists(host("/private/var/t/tree")));
    EXPECT_TRUE(capture_.contains({.text = "Unset UF_IMMUTABLE on /private/var/t/tree/a/locked", .level = common::log::Level::Default}));
}

TEST_F(HLTFileManagerTest, AnImmutableDirectoryLosesItsFlagButIsNotRemoved) {
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t/frozen", true, 0755));
    if (!common::fs::setFileFlags(host("/private/var/t/frozen"), common::fs::kUserImmutable))
        GTEST_SKIP() << "no immutable flag on this file system";
    auto removed = fm().removeItemAtURL("/private/var/t/frozen");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(isPosixError(removed.error(), 1));
    EXPECT_EQ(common::fs::fileFlags(host("/private/var/t/frozen")).value(), 0u);
}

TEST_F(HLTFileManagerTest, CreatingAnExistingDirectorySetsItsClassAndOwnerAgainButNotItsMode) {
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t/d/e", true, 0700));
    EXPECT_EQ(lstatOf("/private/var/t/d").st_mode & 07777, 0700u);  // intermediates take the mode
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t/d/e", true, 0755, 501, 3));
    EXPECT_EQ(lstatOf("/private/var/t/d/e").st_mode & 07777, 0700u);
    EXPECT_EQ(lstatOf("/private/var/t/d/e").st_uid, 501u);
    EXPECT_EQ(fm().dataProtectionClassOfItemAtURL("/private/var/t/d/e").value(), 3);
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t/d/e", true, 0755, 0, -1));
    EXPECT_EQ(lstatOf("/private/var/t/d/e").st_uid, 501u);
    writeFile("/private/var/t/file");
    EXPECT_FALSE(fm().createDirectoryAtURL("/private/var/t/file", true, 0755));
}

TEST_F(HLTFileManagerTest, MovesOfMissingSourcesFailUnlessAskedToTolerateThem) {
    EXPECT_TRUE(fm().moveItemIfExistsAtURL("/private/var/t/none", "/private/var/t/dest"));
    EXPECT_TRUE(fm().copyItemIfExistsAtURL("/private/var/t/none", "/private/var/t/dest"));
    EXPECT_FALSE(stdfs::exists(host("/private/var/t/dest")));
    auto moved = fm().moveItemAtURL("/private/var/t/none", "/private/var/t/dest");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(isPosixError(moved.error(), 2));
}

TEST_F(HLTFileManagerTest, AMoveAcrossFileSystemsCopiesEverythingThenRemovesTheSource) {
    writeFile("/private/var/t/src/inner/file", "content");
    ASSERT_EQ(::chmod(host("/private/var/t/src/inner/file").c_str(), 0640), 0);
    ASSERT_EQ(::chown(host("/private/var/t/src/inner/file").c_str(), 501, 501), 0);
    stdfs::create_symlink("file", host("/private/var/t/src/inner/link"));
    ASSERT_TRUE(common::fs::setExtendedAcl(host("/private/var/t/src/inner/link"),
                                           Acl{{common::fs::AclTag::ExtendedAllow, common::Uuid::random(), 2, 0}}));
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t/dst", true, 0755));
    HLTFileManager::setRenameErrorForTesting(EXDEV);
    ASSERT_TRUE(fm().moveItemAtURL("/private/var/t/src", "/private/var/t/dst/moved"));
    EXPECT_FALSE(stdfs::exists(host("/private/var/t/src")));
    EXPECT_EQ(lstatOf("/private/var/t/dst/moved/inner/file").st_mode & 07777, 0640u);
    EXPECT_EQ(lstatOf("/private/var/t/dst/moved/inner/file").st_uid, 501u);
    EXPECT_EQ(stdfs::read_symlink(host("/private/var/t/dst/moved/inner/link")), "file");
    EXPECT_EQ(common::fs::extendedAcl(host("/private/var/t/dst/moved/inner/link")).value().size(), 1u);
    HLTFileManager::setRenameErrorForTesting(EBUSY);
    EXPECT_FALSE(fm().moveItemAtURL("/private/var/t/dst/moved", "/private/var/t/elsewhere"));
}

TEST_F(HLTFileManagerTest, TemporaryDirectoriesAreUniqueAndPrivate) {
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t", true, 0755));
    auto a = fm().createTemporaryDirectoryInDirectoryURL("/private/var/t", "com.example.");
    auto b = fm().createTemporaryDirectoryInDirectoryURL("/private/var/t", "com.example.");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with("/private/var/t/com.example.") && a->size() == std::string("/private/var/t/com.example.").size() + 6);
    EXPECT_EQ(lstatOf(*a).st_mode & 07777, 0700u);
}

TEST_F(HLTFileManagerTest, ListingsLeaveHiddenItemsOutAndAMissingDirectoryFailsQuietly) {
    writeFile("/private/var/t/l/visible");
    writeFile("/private/var/t/l/.hidden");
    EXPECT_EQ(fm().urlsForItemsInDirectoryAtURL("/private/var/t/l").value(), std::vector<std::string>{"/private/var/t/l/visible"});
    auto missing = fm().urlsForItemsInDirectoryAtURL("/private/var/t/none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(isPosixError(missing.error(), 2));
    EXPECT_FALSE(capture_.contains("opendir of"));
}

TEST_F(HLTFileManagerTest, AWalkStoppedByItsVisitFailsWithTheVisitsError) {
    writeFile("/private/var/t/w/a");
    int visits = 0;
    auto walked = fm().traverseDirectory("/private/var/t/w", [&](const common::fs::WalkEntry&, std::optional<common::Error>& slot) {
        slot = common::Error(common::PlatformError::Invalid, "stop");
        return ++visits < 2;
    });
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().localizedDescription(), "stop");
}

TEST_F(HLTFileManagerTest, SystemContainerAclsGiveTheRootItsListAndStripEverythingBelow) {
    const std::string c = "/private/var/containers/Data/System/X";
    writeFile(c + "/Library/file");
    writeFile(c + "/" + kMetadataFileName);
    stdfs::create_symlink("/private/var/elsewhere", host(c + "/Library/link"));
    writeFile("/private/var/elsewhere");
    ASSERT_TRUE(fm().standardizeACLsForSystemContainerAtURL(c));

    const auto uuid = *common::fs::groupMembershipUuid("systemusers");
    const Acl top{{common::fs::AclTag::ExtendedAllow, uuid, 0x3FFE, 0x160}, {common::fs::AclTag::ExtendedAllow, uuid, 0x624, 0}};
    EXPECT_EQ(common::fs::extendedAcl(host(c)).value(), top);
    EXPECT_EQ(lstatOf(c).st_mode & 07777, 0755u);
    EXPECT_EQ(common::fs::extendedAcl(host(c + "/Library")).value(), (Acl{{common::fs::AclTag::ExtendedAllow, uuid, 0x3FFE, 0x60}}));
    for (const char* item : {"/Library", "/Library/file"}) {
        EXPECT_EQ(lstatOf(c + item).st_mode & 07777, 0u) << item;
        EXPECT_EQ(lstatOf(c + item).st_uid, kStrippedOwner) << item;
    }
    EXPECT_EQ(common::fs::extendedAcl(host(c + "/Library/link")).value(), (Acl{{common::fs::AclTag::ExtendedAllow, uuid, 0x3FBE, 0x10}}));
    EXPECT_EQ(lstatOf(c + "/Library/link").st_uid, kStrippedOwner);
    EXPECT_TRUE(common::fs::extendedAcl(host("/private/var/elsewhere")).value().empty());
    EXPECT_TRUE(common::fs::extendedAcl(host(c + "/" + kMetadataFileName)).value().empty());
    EXPECT_EQ(lstatOf(c + "/" + kMetadataFileName).st_uid, 0u);
    EXPECT_TRUE(fm().standardizeAllSystemContainerACLsAtURL("/private/var/containers/Data/Missing"));
}

TEST_F(HLTFileManagerTest, OwnershipStandardizationGivesExecutablesAndDirectories0755) {
    writeFile("/private/var/t/o/tool");
    writeFile("/private/var/t/o/data");
    writeFile("/private/var/t/o/" + std::string(kMetadataFileName));
    ASSERT_EQ(::chmod(host("/private/var/t/o/tool").c_str(), 04710), 0);
    ASSERT_TRUE(fm().standardizeOwnershipAtURL("/private/var/t/o", 33, 33));
    EXPECT_EQ(lstatOf("/private/var/t/o").st_mode & 07777, 0755u);
    EXPECT_EQ(lstatOf("/private/var/t/o/tool").st_mode & 07777, 0755u);
    EXPECT_EQ(lstatOf("/private/var/t/o/data").st_mode & 07777, 0644u);
    EXPECT_EQ(lstatOf("/private/var/t/o/data").st_uid, 33u);
    EXPECT_EQ(lstatOf("/private/var/t/o/" + std::string(kMetadataFileName)).st_uid, 0u);
}

TEST_F(HLTFileManagerTest, ClassesChangeOnlyWhenThePredicateAgreesAndNeverThroughALink) {
    writeFile("/private/var/t/c/file");
    stdfs::create_symlink("file", host("/private/var/t/c/link"));
    ASSERT_TRUE(fm().setDataProtectionClassOfItemAtURL("/private/var/t/c/file", 2, nullptr));
    ASSERT_TRUE(fm().setDataProtectionClassOfItemAtURL("/private/var/t/c/file", 1, [](int current) { return current != 2; }));
    EXPECT_EQ(fm().dataProtectionClassOfItemAtURL("/private/var/t/c/file").value(), 2);
    auto link = fm().setDataProtectionClassOfItemAtURL("/private/var/t/c/link", 1, nullptr);
    ASSERT_FALSE(link);
    EXPECT_TRUE(link.error().localizedDescription().starts_with("Failed to open /private/var/t/c/link : "));
}

TEST_F(HLTFileManagerTest, ClientPathsAreAcceptedOnlyInsideTheirBase) {
    const std::string base = "/private/var/mobile/Containers/Shared/SystemGroup/G";
    writeFile(base + "/inside/file");
    writeFile("/private/var/mobile/outside");
    ASSERT_TRUE(fm().createDirectoryAtURL(base + "2", true, 0755));
    stdfs::create_symlink("inside/file", host(base + "/good-link"));
    stdfs::create_symlink("../../outside", host(base + "/inside/climbing-link"));
    stdfs::create_symlink("/private/var/mobile/outside", host(base + "/absolute-link"));
    stdfs::create_symlink("/private/var/mobile", host(base + "/inside/directory-link"));
    struct Case {
        std::string path;
        std::optional<std::string> real;
    };
    const Case cases[] = {
        {base, base},
        {base + "/inside/file", base + "/inside/file"},
        {base + "/inside/not-yet/there", base + "/inside/not-yet/there"},
        {"/var/mobile/Containers/Shared/SystemGroup/G/inside/file", base + "/inside/file"},
        {base + "/good-link", base + "/inside/file"},
        {base + "/../G/inside/file", std::nullopt},
        {base + "/inside/climbing-link", std::nullopt},
        {base + "/absolute-link", std::nullopt},
        {base + "/inside/directory-link/outside", std::nullopt},
        {base + "2/x", std::nullopt},
        {"/private/var/mobile/outside", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fm().realPathForURL(c.path, base), c.real) << c.path;
    EXPECT_FALSE(fm().realPathForURL("", base));
}

TEST_F(HLTFileManagerTest, DiskUsageCountsAHardLinkedFileOnce) {
    writeFile("/private/var/t/u/a", std::string(10000, 'a'));
    ASSERT_TRUE(fm().createDirectoryAtURL("/private/var/t/u/sub/empty", true, 0755));
    ASSERT_EQ(::link(host("/private/var/t/u/a").c_str(), host("/private/var/t/u/sub/b").c_str()), 0);
    const std::uint64_t once = static_cast<std::uint64_t>(lstatOf("/private/var/t/u/a").st_blocks) * 512;
    EXPECT_EQ(fm().diskUsageForURL("/private/var/t/u"), once);
    EXPECT_EQ(fm().diskUsageForURL("/private/var/t/none"), 0u);
    EXPECT_EQ(fm().diskUsageForURL("/private/var/t/u/a"), 0u);
}

}  // namespace
}  // namespace hollet
