/*
 * Builds small trees under a temporary device root, runs the file tree calls on them, and checks
 * both the outcome on the host and the device error number of each refusal. Trees are mostly laid
 * out with plain host calls on paths mapped by hostPath, while the calls under test mostly take
 * device paths, so a wrong mapping shows as a missing file. The fixture fixes the umask so that
 * exact modes can be compared. Several tests give files to other users or expect owner 0, so they
 * have to run as root. Tests that depend on immutable flags or on the lack of cloning skip
 * themselves where the file system differs.
 */
#include "common/fs/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileFlags.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::fs {
namespace {

namespace stdfs = std::filesystem;

class FileTreeTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so the old value is kept and put back; otherwise one
    // test's mask would leak into the next.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    // Takes a device path, makes its missing parent folders and returns the host path. A file
    // already there is truncated. The stream is a temporary, so the text is flushed and closed
    // before the return.
    stdfs::path file(const std::string& devicePath, const std::string& text = "x") {
        stdfs::path host = hostPath(devicePath);
        stdfs::create_directories(host.parent_path());
        std::ofstream(host) << text;
        return host;
    }
    static int code(const Error& e) { return static_cast<int>(e.code()); }

    testing::TempDeviceRoot root_;
    mode_t previousMask_ = 0;
};

// One file that cannot be removed must cost only itself and the folders above it; siblings still
// go.
TEST_F(FileTreeTest, RemovalGoesOnPastAFailureAndReportsEachItemItCouldNotRemove) {
    file("/private/var/t/a/keep");
    file("/private/var/t/a/one");
    file("/private/var/t/b/two");
    // The target text is a device path that is not mapped to the host; the removal has to take the
    // link itself and needs nothing behind it.
    ASSERT_EQ(::symlink("/private/var/t/b", hostPath("/private/var/t/link").c_str()), 0);
    const stdfs::path locked = hostPath("/private/var/t/a/keep");
    // The immutable flag makes the unlink fail even for root, which mode bits would not do.
    if (!setFileFlags(locked, kUserImmutable)) GTEST_SKIP() << "no immutable flag on this file system";

    std::vector<std::pair<std::string, int>> failures;
    // The call answers success although items stayed behind: the callback is the only place where
    // these failures show.
    ASSERT_TRUE(removeTree("/private/var/t", [&](const RemovalFailure& f) { failures.emplace_back(f.devicePath, f.error); }));
    // Cleared before the expectations, so that no immutable file stays behind whichever of them
    // fails.
    ASSERT_TRUE(setFileFlags(locked, 0));

    // One locked file gives three reports: "keep" is refused, so "a" is not empty, so "t" is not
    // empty either. "one", "b", "two" and "link" must not appear.
    const std::vector<std::pair<std::string, int>> expected = {
        {"/private/var/t/a/keep", device_errno::kPermission},
        {"/private/var/t/a", device_errno::kNotEmpty},
        {"/private/var/t", device_errno::kNotEmpty}};
    // Compared as sets because the order of the reports is not part of what is tested.
    EXPECT_EQ(std::set(failures.begin(), failures.end()), std::set(expected.begin(), expected.end()));
    EXPECT_FALSE(stdfs::exists(hostPath("/private/var/t/b")));
    EXPECT_FALSE(stdfs::exists(hostPath("/private/var/t/a/one")));
    EXPECT_FALSE(stdfs::is_symlink(hostPath("/private/var/t/link")));

    failures.clear();
    // Something already absent counts as removed, without a callback. Here the parent folder is
    // missing too; in the next call "a" still exists and only the last component is missing.
    EXPECT_TRUE(removeTree("/private/var/missing/deeper", [&](const RemovalFailure& f) { failures.emplace_back(f.devicePath, f.error); }));
    EXPECT_TRUE(removeTree("/private/var/t/a/gone", [&](const RemovalFailure& f) { failures.emplace_back(f.devicePath, f.error); }));
    EXPECT_TRUE(failures.empty());
}

TEST_F(FileTreeTest, ACopyKeepsDataModesOwnersLinksAndAttributesWithoutFollowingLinks) {
    const stdfs::path tool = file("/private/var/src/bin/tool", "payload");
    ASSERT_EQ(::chown(tool.c_str(), 501, 20), 0);  // before the mode: a chown clears set-user-ID
    ::chmod(tool.c_str(), 04755);
    // The host name carries the prefix "user."; the copy is later asked for plain "marker", the
    // device's name for the same attribute.
    ASSERT_EQ(::setxattr(tool.c_str(), "user.marker", "1234", 4, 0), 0);
    ::chmod(hostPath("/private/var/src/bin").c_str(), 0700);
    file("/private/var/outside", "secret");
    // Seen from src/bin, and equally from dst/bin, the target is /private/var/outside, so a copy
    // that followed the link would yield a file holding "secret" instead of a link.
    ASSERT_EQ(::symlink("../../outside", hostPath("/private/var/src/bin/up").c_str()), 0);

    // Both ways of copying must give the same tree. Clone::Only is left to its own test, since it
    // may fail depending on the file system.
    for (Clone clone : {Clone::Never, Clone::IfPossible}) {
        SCOPED_TRACE(static_cast<int>(clone));
        ASSERT_TRUE(copyTree("/private/var/src", "/private/var/dst", clone));
        struct stat st {};
        ASSERT_EQ(::lstat(hostPath("/private/var/dst/bin/tool").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 04755u);
        EXPECT_EQ(st.st_uid, 501u);
        EXPECT_EQ(st.st_gid, 20u);
        ASSERT_EQ(::lstat(hostPath("/private/var/dst/bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        std::ifstream in(hostPath("/private/var/dst/bin/tool"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "payload");
        // 16 is only the most that is accepted; the answer has the value's real length, 4 bytes.
        EXPECT_EQ(extendedAttribute("/private/var/dst/bin/tool", "marker", 16).value(), (std::vector<std::uint8_t>{'1', '2', '3', '4'}));
        EXPECT_EQ(readLink("/private/var/dst/bin/up", 1024).value(), "../../outside");
        // The next round needs the place free, because an existing directory refuses the copy.
        stdfs::remove_all(hostPath("/private/var/dst"));
    }

    // An existing directory refuses the copy; an existing file is replaced.
    stdfs::create_directories(hostPath("/private/var/dir"));
    auto refused = copyTree("/private/var/src", "/private/var/dir", Clone::Never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(code(refused.error()), device_errno::kExists);
    file("/private/var/old", "old");
    ASSERT_TRUE(copyTree("/private/var/src/bin/tool", "/private/var/old", Clone::Never));
    std::ifstream replaced(hostPath("/private/var/old"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "payload");
}

TEST_F(FileTreeTest, CloneOnlyFailsAsUnsupportedWhereTheFileSystemCannotCloneAndLeavesNothing) {
    file("/private/var/src/a", "data");
    auto cloned = copyTree("/private/var/src/a", "/private/var/b", Clone::Only);
    // Where cloning works there is no failure to examine, so the rest applies only to file systems
    // without it.
    if (cloned) GTEST_SKIP() << "this file system clones";
    EXPECT_EQ(code(cloned.error()), device_errno::kUnsupported);
    EXPECT_FALSE(stdfs::exists(hostPath("/private/var/b")));
}

TEST_F(FileTreeTest, DirectoriesGetTheirModeExactlyAndPathsFailWhereSomethingElseStands) {
    ::umask(077);
    // Under the mask 077 a plain mkdir with 0755 would give 0700. The expected 0755 on all three
    // levels therefore shows that the mode is set past the umask, for the parents as well as the
    // last folder.
    ASSERT_TRUE(makePath("/private/var/a/b/c", 0755));
    for (const char* p : {"/private/var/a", "/private/var/a/b", "/private/var/a/b/c"}) {
        struct stat st {};
        ASSERT_EQ(::stat(hostPath(p).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
    }
    // A directory already in place is success for makePath, whereas makeDirectory below answers
    // kExists for one.
    EXPECT_TRUE(makePath("/private/var/a/b/c", 0700));
    file("/private/var/a/file");
    auto onFile = makePath("/private/var/a/file", 0755);
    ASSERT_FALSE(onFile);
    EXPECT_EQ(code(onFile.error()), device_errno::kNotDirectory);
    auto twice = makeDirectory("/private/var/a/b", 0755);
    ASSERT_FALSE(twice);
    EXPECT_EQ(code(twice.error()), device_errno::kExists);

    auto temp = makeTemporaryDirectory("/private/var/a/temp.XXXXXX");
    ASSERT_TRUE(temp) << temp.error().description();
    EXPECT_TRUE(temp->starts_with("/private/var/a/temp."));
    EXPECT_NE(*temp, "/private/var/a/temp.XXXXXX");
    EXPECT_TRUE(stdfs::is_directory(hostPath(*temp)));
    // Only the last component is created: a missing parent is an error and is not made on the way.
    auto noFolder = makeTemporaryDirectory("/private/var/none/temp.XXXXXX");
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(code(noFolder.error()), device_errno::kNoEntry);
}

TEST_F(FileTreeTest, ListingsNameEveryEntryOnceAndNeverOpenALinkedDirectory) {
    file("/private/var/d/f");
    stdfs::create_directories(hostPath("/private/var/d/sub"));
    ASSERT_EQ(::symlink("f", hostPath("/private/var/d/l").c_str()), 0);
    ASSERT_EQ(::symlink("d", hostPath("/private/var/dl").c_str()), 0);

    auto items = directoryItems("/private/var/d");
    ASSERT_TRUE(items);
    std::set<std::pair<std::string, int>> seen;
    for (const auto& i : *items) seen.emplace(i.name, i.type);
    // Equality with the whole set also shows that "." and ".." are left out, and that "l" is typed
    // as a link, not as the regular file it points to.
    EXPECT_EQ(seen, (std::set<std::pair<std::string, int>>{{"f", DT_REG}, {"sub", DT_DIR}, {"l", DT_LNK}}));

    // The path's last component is a link to a real directory, and it is refused as not a
    // directory instead of being followed.
    auto throughLink = directoryItems("/private/var/dl");
    ASSERT_FALSE(throughLink);
    EXPECT_EQ(code(throughLink.error()), device_errno::kNotDirectory);

    auto dir = openBeneath("/private/var/d", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir);
    std::set<std::string> statted;
    // Each entry brings its own error number, so one unreadable entry can be told apart from a
    // failed listing. The "link:" mark proves that the status is the link's own.
    ASSERT_TRUE(forEachEntryStatus(dir->borrow(), [&](const EntryStatus& e) {
        EXPECT_EQ(e.error, 0);
        if (S_ISLNK(e.status.st_mode)) statted.insert("link:" + std::string(e.name));
        else statted.insert(std::string(e.name));
    }));
    EXPECT_EQ(statted, (std::set<std::string>{"f", "sub", "link:l"}));
}

TEST_F(FileTreeTest, ItemCallsActOnALinkItselfAndAttributesUseTheDevicesNames) {
    file("/private/var/t/f");
    ASSERT_EQ(::symlink("f", hostPath("/private/var/t/l").c_str()), 0);
    EXPECT_TRUE(setModeOfItem("/private/var/t/l", 0644));  // a link keeps no mode: nothing changes
    // The owner must land on the link alone: "f" keeps user 0, the user who created it.
    ASSERT_TRUE(setOwnerOfItem("/private/var/t/l", 501, 501));
    EXPECT_EQ(linkStatus("/private/var/t/l")->st_uid, 501u);
    EXPECT_EQ(linkStatus("/private/var/t/f")->st_uid, 0u);

    auto missing = extendedAttribute("/private/var/t/f", "com.example.tag", 8);
    ASSERT_FALSE(missing);
    EXPECT_EQ(code(missing.error()), device_errno::kNoAttribute);
    const std::vector<std::uint8_t> value = {1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(setExtendedAttribute("/private/var/t/f", "com.example.tag", value));
    char raw[16];
    // Read past the library to pin the stored name: "com.example.tag" on the device is
    // "user.com.example.tag" on the host.
    EXPECT_EQ(::getxattr(hostPath("/private/var/t/f").c_str(), "user.com.example.tag", raw, sizeof raw), 8);
    EXPECT_EQ(extendedAttributeSize("/private/var/t/f", "com.example.tag").value(), 8u);
    // A value of 8 bytes against a limit of 4 is an error, not a shortened value.
    EXPECT_EQ(extendedAttribute("/private/var/t/f", "com.example.tag", 4).error().code(), 34);  // too small
    // Linux refuses "user." attributes on symbolic links, so success here would mean that the call
    // had reached "f" through the link.
    EXPECT_FALSE(setExtendedAttribute("/private/var/t/l", "com.example.tag", value));
}

TEST_F(FileTreeTest, ANewFileNeverReplacesAnythingNorWritesThroughALink) {
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    const stdfs::path fresh = hostPath("/private/var/t/fresh");
    stdfs::create_directories(fresh.parent_path());
    ASSERT_TRUE(writeNewFile(fresh, bytes, 0640));
    EXPECT_EQ(stdfs::file_size(fresh), 3u);
    // The fixture's mask 022 takes nothing from 0640, so the mode arrives unchanged.
    EXPECT_EQ(linkStatus("/private/var/t/fresh")->st_mode & 07777, 0640u);

    const stdfs::path target = file("/private/var/t/target", "old");
    // The target exists and holds "old", so a write that went through the link would show in its
    // text.
    stdfs::create_symlink(target, hostPath("/private/var/t/link"));
    for (const char* taken : {"/private/var/t/fresh", "/private/var/t/link"}) {
        SCOPED_TRACE(taken);
        auto refused = writeNewFile(hostPath(taken), bytes);
        ASSERT_FALSE(refused);
        EXPECT_EQ(code(refused.error()), device_errno::kExists);
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(FileTreeTest, StatusReadsOfAnEntryNeverFollowItsLink) {
    file("/private/var/t/dir/item");
    stdfs::create_symlink("item", hostPath("/private/var/t/dir/link"));
    auto dir = openItem("/private/var/t/dir", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(dir);
    EXPECT_TRUE(S_ISLNK(linkStatusAt(dir->borrow(), "link")->st_mode));
    EXPECT_TRUE(S_ISREG(linkStatusAt(dir->borrow(), "item")->st_mode));
    EXPECT_EQ(code(linkStatusAt(dir->borrow(), "none").error()), device_errno::kNoEntry);
    EXPECT_TRUE(S_ISDIR(statusOf(dir->borrow())->st_mode));
}

// A folder held open stays the one checked and moved from after its path names something else.
TEST_F(FileTreeTest, DescriptorCallsActOnTheOpenedFoldersWhateverTheirPathsNameLater) {
    file("/private/var/t/from/item", "moved");
    file("/private/var/t/from/full/x");
    stdfs::create_directories(hostPath("/private/var/t/to"));
    // O_PATH gives a descriptor that cannot be read but still names the folder, which is enough
    // for the calls relative to it.
    auto from = openItem("/private/var/t/from", O_PATH | O_DIRECTORY);
    auto to = openItem("/private/var/t/to", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(from && to);
    // From here on the old path names a plain file while the descriptor still refers to the
    // folder, now called "kept".
    stdfs::rename(hostPath("/private/var/t/from"), hostPath("/private/var/t/kept"));
    file("/private/var/t/from", "a file not to be run");
    // With no execute bit for anybody, even root is refused X_OK, so the check by path must fail
    // where the check by descriptor succeeds.
    ASSERT_EQ(::chmod(hostPath("/private/var/t/from").c_str(), 0644), 0);

    EXPECT_TRUE(checkAccessOf(from->borrow(), X_OK));
    EXPECT_EQ(code(checkAccess("/private/var/t/from", X_OK).error()), device_errno::kAccess);
    ASSERT_TRUE(renameAt(from->borrow(), "item", to->borrow(), "item"));
    std::ifstream in(hostPath("/private/var/t/to/item"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "moved");
    // The first rename took "item" out of the opened folder, so a second one finds nothing.
    EXPECT_EQ(code(renameAt(from->borrow(), "item", to->borrow(), "again").error()), device_errno::kNoEntry);

    EXPECT_EQ(code(removeDirectoryAt(from->borrow(), "full").error()), device_errno::kNotEmpty);
    // The name may hold a slash: it is resolved from the opened folder, and emptying "full" this
    // way lets its removal succeed.
    ASSERT_TRUE(unlinkAt(from->borrow(), "full/x"));
    EXPECT_TRUE(removeDirectoryAt(from->borrow(), "full"));
    EXPECT_FALSE(stdfs::exists(hostPath("/private/var/t/kept/full")));
}

TEST_F(FileTreeTest, AFailedRealPathAnswersTheExistingPrefixWithTheMissingComponents) {
    stdfs::create_directories(hostPath("/private/var/real/dir"));
    ASSERT_EQ(::symlink("real/dir", hostPath("/private/var/alias").c_str()), 0);
    struct Case {
        const char* path;
        const char* resolved;
        int error;
    };
    // In the second case the link resolves to real/dir, "new" is the first missing component, and
    // "new/deeper" is appended unchanged, along with kNoEntry. In the third nothing below the root
    // exists, so the path comes back as given.
    for (const Case& c : {Case{"/var/alias", "/private/var/real/dir", 0},
                          Case{"/var/alias/new/deeper", "/private/var/real/dir/new/deeper", device_errno::kNoEntry},
                          Case{"/nothing/here", "/nothing/here", device_errno::kNoEntry}}) {
        SCOPED_TRACE(c.path);
        const ResolvedPath r = resolveDevicePath(c.path);
        EXPECT_EQ(r.path, c.resolved);
        EXPECT_EQ(r.error, c.error);
    }
}

}  // namespace
}  // namespace common::fs
