/*
 * Checks the file manager's tree operations on real files below a test root: ownership
 * normalisation, walking, link containment and disk usage. A test builds a small tree, runs one
 * operation on device paths, then reads the result back from disk or from the returned error.
 * Containment is tested from two sides, by a table of single paths given to realPathForURL and by
 * a walk over an app folder that gains an escaping link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/core/Errno.h"
#include "common/fs/Acl.h"
#include "common/fs/DeviceRoot.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXTestSupport.h"

namespace kestor {
namespace {

namespace stdfs = std::filesystem;


class KXFileManagerTreesTest : public testing::InstallationLibraryTest {
protected:
    KXFileManager& files = KXFileManager::defaultManager();
};

TEST_F(KXFileManagerTreesTest, NormalisationGivesEveryItemTheOwnerModesAndClassAndLeavesOtherLinksFilesAlone) {
    const std::string app = "/private/var/t/Example.app";
    // The tool is given the setuid bit next, so that the later comparison under the 07777 mask
    // also shows special bits being cleared.
    writeFile(app + "/tool");
    ::chmod(host(app + "/tool").c_str(), 04755);
    stdfs::create_directories(host(app + "/Private"));
    ::chmod(host(app + "/Private").c_str(), 0700);
    stdfs::create_symlink("tool", host(app + "/link"));
    writeFile("/private/var/t/outside", "theirs");
    // The app now shares one file with a path outside it. Changing the owner in place would change
    // the outside file too.
    ASSERT_EQ(::link(host("/private/var/t/outside").c_str(), host(app + "/hardlink").c_str()), 0);
    const common::fs::Acl acl = {{common::fs::AclTag::ExtendedAllow, *common::fs::groupMembershipUuid("systemusers"), 0x2, 0}};
    // The list has to be there beforehand, or the check for an empty one at the end would prove
    // nothing.
    ASSERT_TRUE(common::fs::setExtendedAcl(host(app + "/tool"), acl));

    bool foundSymlink = false;
    auto standardized = files.standardizeOwnershipAtURL(app, 33, 33, true, true, &foundSymlink);
    ASSERT_TRUE(standardized) << standardized.error().description();
    EXPECT_TRUE(foundSymlink);
    // The empty string stands for the app folder itself, which the walk must treat like its
    // contents.
    for (const char* item : {"", "/tool", "/Private", "/link", "/hardlink"}) {
        SCOPED_TRACE(item);
        const struct stat st = lstatOf(app + item);
        EXPECT_EQ(st.st_uid, 33u);
        EXPECT_EQ(st.st_gid, 33u);
        // For the link only the owner is compared; mode and protection class are checked on what
        // is not a link.
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u);
            EXPECT_EQ(files.dataProtectionClassOfItemAtURL(app + item).value(), 4);
        }
    }
    EXPECT_TRUE(common::fs::extendedAcl(host(app + "/tool")).value().empty());
    const struct stat outside = lstatOf("/private/var/t/outside");
    // The outside file keeps its owner, and its link count has dropped from 2 to 1, so the app's
    // entry was replaced by a separate file. The text read below shows that the contents came
    // along.
    EXPECT_EQ(outside.st_uid, 0u);
    EXPECT_EQ(outside.st_nlink, 1u);
    std::ifstream copy(host(app + "/hardlink"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "theirs");
}

TEST_F(KXFileManagerTreesTest, AWalkStoppedWithoutAnErrorStillFails) {
    writeFile("/private/var/t/a");
    // The visitor stops without filling the slot, so the error is a default-constructed one with
    // an empty domain.
    auto stopped = files.traverseDirectory("/private/var/t", [](const auto&, const std::string&, auto&) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().domain().empty());
    // This visitor would go on, so the failure can only come from the walk over a root that does
    // not exist.
    auto missing = files.traverseDirectory("/private/var/none", [](const auto&, const std::string&, auto&) { return true; });
    EXPECT_FALSE(missing);
    std::vector<std::string> paths;
    ASSERT_TRUE(files.traverseDirectory("/private/var/t", [&](const auto& e, const std::string& path, auto&) {
        // A directory arrives twice; skipping the second visit lists it once.
        if (e.kind != common::fs::WalkEntryKind::DirectoryAfter) paths.push_back(path);
        return true;
    }));
    // The root comes first, spelt as given and without a trailing slash.
    EXPECT_EQ(paths, (std::vector<std::string>{"/private/var/t", "/private/var/t/a"}));
}

struct ContainmentCase {
    const char* name;
    const char* child;      // beneath the base "/private/var/b"
    const char* link;       // content of a link at `child`, or none
    bool inside;
};

// The base fixture is not parameterized, so the parameter interface is mixed in beside it.
class KXContainmentTest : public testing::InstallationLibraryTest, public ::testing::WithParamInterface<ContainmentCase> {};

TEST_P(KXContainmentTest, OnlyPathsThatStayInsideTheBaseHaveARealPath) {
    const ContainmentCase& c = GetParam();
    writeFile("/private/var/b/dir/sub/file");
    writeFile("/private/var/b/sibling/file");
    writeFile("/private/var/elsewhere/file");
    const std::string child = std::string("/private/var/b/") + c.child;
    if (c.link) {
        stdfs::create_directories(host(child).parent_path());
        stdfs::create_symlink(c.link, host(child));
    }
    auto real = KXFileManager::defaultManager().realPathForURL(child, "/private/var/b");
    EXPECT_EQ(real.has_value(), c.inside) << real.value_or("(none)");
}

// Whether a link is accepted depends on how far it climbs from its own folder. "dir/across" goes
// down into "dir/sub", up two levels to the base and into "sibling", never above the base.
// "dir/sub/out" starts two levels below the base and climbs three, which leaves it by one.
INSTANTIATE_TEST_SUITE_P(
    Paths, KXContainmentTest,
    ::testing::Values(ContainmentCase{"APlainFile", "dir/sub/file", nullptr, true},
                      ContainmentCase{"MissingComponentsBelowAnExistingFolder", "dir/new/deeper", nullptr, true},
                      ContainmentCase{"ADotDotComponent", "dir/../sibling/file", nullptr, false},
                      ContainmentCase{"AnAbsoluteLink", "dir/abs", "/private/var/b/dir/sub/file", false},
                      ContainmentCase{"ALinkInTheBaseGoingUp", "up", "../elsewhere/file", false},
                      ContainmentCase{"ALinkDownUpAndToASibling", "dir/across", "sub/../../sibling/file", true},
                      ContainmentCase{"ALinkThatClimbsOutDeeper", "dir/sub/out", "../../../elsewhere/file", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KXFileManagerTreesTest, ThePrivatePrefixIsDroppedBeforeThePrefixTest) {
    writeFile("/private/var/b/file");
    // The child is spelt with "/private" and the base without, and they must still match.
    EXPECT_TRUE(files.realPathForURL("/private/var/b/file", "/var/b"));
    EXPECT_FALSE(files.realPathForURL("/private/var/other", "/private/var/b"));
    EXPECT_FALSE(files.realPathForURL("", "/private/var/b"));
}

TEST_F(KXFileManagerTreesTest, AnEscapingLinkFailsTheCheckAsAnInvalidSymlink) {
    writeFile("/private/var/b/App.app/file");
    // The tree passes with this link in place, so the failure after the next link is added can be
    // due to that link alone.
    stdfs::create_symlink("file", host("/private/var/b/App.app/good"));
    EXPECT_TRUE(files.verifySymlinksDoNotEscapeURL("/private/var/b/App.app"));
    // From the app folder, two levels up is "/private/var", above both the app and its parent.
    stdfs::create_symlink("../../etc", host("/private/var/b/App.app/bad"));
    auto escaped = files.verifySymlinksDoNotEscapeURL("/private/var/b/App.app");
    ASSERT_FALSE(escaped);
    EXPECT_TRUE(KXIsInstallerError(escaped.error(), 70));
    EXPECT_EQ(escaped.error().details().at(std::string(kKXLegacyErrorStringKey)), common::Value("InvalidSymlink"));
    EXPECT_EQ(escaped.error().localizedDescription(), "invalid symlink at /private/var/b/App.app/bad");
}

TEST_F(KXFileManagerTreesTest, DiskUsageCountsAHardLinkedFileOncePerCall) {
    writeFile("/private/var/t/a/file", std::string(10000, 'x'));
    stdfs::create_directories(host("/private/var/t/empty"));
    ASSERT_EQ(::link(host("/private/var/t/a/file").c_str(), host("/private/var/t/a/again").c_str()), 0);
    // POSIX systems such as Linux count st_blocks in units of 512 bytes, so the expected value is
    // the space allocated, not the 10000 bytes written.
    const std::uint64_t one = static_cast<std::uint64_t>(lstatOf("/private/var/t/a/file").st_blocks) * 512;
    EXPECT_EQ(files.diskUsageForURL("/private/var/t"), one);
    // A second call gives the same sum, so hard links seen by one call are not remembered in the
    // next.
    EXPECT_EQ(files.diskUsageForURL("/private/var/t"), one);
    // A directory's own blocks are not counted, and a missing path gives 0 rather than an error.
    EXPECT_EQ(files.diskUsageForURL("/private/var/t/empty"), 0u);
    EXPECT_EQ(files.diskUsageForURL("/private/var/none"), 0u);
}

}  // namespace
}  // namespace kestor
