/*
 * Checks how device paths map to host paths, what a new root's skeleton holds, how far confined
 * opens can reach, and how atomic writes treat mode and protection class. The fixture's tests work
 * on real files in a temporary root, so the kernel's own link resolution is exercised. They plant
 * files and links through host paths, open them by device path, then ask devicePathOf which file
 * the descriptor really reached. The protection table at the end needs no root.
 */
#include "common/fs/DeviceRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/core/Errno.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::fs {
namespace {

namespace stdfs = std::filesystem;

class DeviceRootTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for each test, so links and files planted by one test
    // are not seen by the next.
    testing::TempDeviceRoot root_;
};

TEST_F(DeviceRootTest, DevicePathsMapBeneathTheRootAndBack) {
    struct Case {
        const char* device;
        const char* host;  // relative to the root
    };
    // The mapping is purely lexical, so these files need not exist. In "/../../etc/shadow" both
    // ".." find nothing to drop, leaving "etc/shadow", which the alias turns into
    // "private/etc/shadow". "/Library/Managed" stays as it is because an alias must match whole
    // components, and "Managed" is not "Managed Preferences".
    const Case cases[] = {
        {"/private/var/mobile/Library", "private/var/mobile/Library"},
        {"/var/mobile/Library", "private/var/mobile/Library"},
        {"/tmp/x", "private/var/tmp/x"},
        {"/etc/passwd", "private/etc/passwd"},
        {"/System/Library/ZideveDaemons/", "System/Library/ZideveDaemons"},
        {"/../../etc/shadow", "private/etc/shadow"},
        {"/usr/./bin/../sbin", "usr/sbin"},
        {"relative/path", "relative/path"},
        {"/Library/Managed Preferences/mobile/a.plist", "private/var/Managed Preferences/mobile/a.plist"},
        {"/Library/Managed Preferences", "private/var/Managed Preferences"},
        {"/Library/Managed", "Library/Managed"},
        {"/Library/Preferences/x", "Library/Preferences/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(hostPath(c.device), root_.path() / c.host);
    }
    EXPECT_EQ(devicePathOf(root_.path() / "private/var/db").value(), "/private/var/db");
    EXPECT_EQ(devicePathOf(root_.path()).value(), "/");
    // This is the host's own file: its path relative to the root starts with "..", which yields no
    // device path.
    EXPECT_FALSE(devicePathOf("/etc/passwd"));
    EXPECT_FALSE(devicePathOf(root_.path().parent_path() / "elsewhere"));
}

TEST_F(DeviceRootTest, SkeletonHasLinksHomesAndItsOwnUsers) {
    EXPECT_EQ(stdfs::read_symlink(root_.path() / "var"), "private/var");
    EXPECT_EQ(stdfs::read_symlink(root_.path() / "tmp"), "private/var/tmp");
    struct stat st{};
    ASSERT_EQ(::stat(hostPath("/var/mobile").c_str(), &st), 0);
    // makeDefaultFolder tolerates a chown refused with EPERM, so the skeleton also succeeds for an
    // ordinary user, but this owner check then holds only if that user already has the mobile uid.
    EXPECT_EQ(st.st_uid, kMobileUid);
    auto mobile = userNamed("mobile");
    ASSERT_TRUE(mobile);
    EXPECT_EQ(mobile->uid, 501u);
    EXPECT_EQ(mobile->home, "/var/mobile");
    EXPECT_EQ(userWithId(0)->name, "root");
    EXPECT_EQ(userNamed("nobody")->uid, static_cast<uid_t>(-2));
    EXPECT_FALSE(userNamed("no-such-user"));
    auto staff = groupNamed("staff");
    ASSERT_TRUE(staff);
    EXPECT_EQ(staff->members, (std::vector<std::string>{"root", "mobile"}));
    // The second run skips links that are already symbolic links, default folders that lstat
    // finds, and the existing passwd and group files.
    ASSERT_TRUE(createSkeleton(root_.path()));  // idempotent
}

TEST_F(DeviceRootTest, ManagedPreferencesAreOneFolderUnderBothNamesAndAnOldFolderMovesOver) {
    ASSERT_TRUE(writeFileAtomically(hostPath("/private/var/Managed Preferences/mobile/a.plist"), std::string_view("a")));
    // Opened through the link by name, as a reader that follows links does.
    UniqueFd viaLink(::open((root_.path() / "Library/Managed Preferences/mobile/a.plist").c_str(), O_RDONLY));
    ASSERT_TRUE(viaLink.valid());
    EXPECT_EQ(devicePathOf(viaLink.borrow()).value(), "/private/var/Managed Preferences/mobile/a.plist");
    // The alias is rewritten to "private/var/Managed Preferences" before the open, so the kernel
    // never meets the link it would refuse.
    EXPECT_TRUE(openBeneath("/Library/Managed Preferences/mobile/a.plist", O_RDONLY, 0, Confinement::InRootNoLinks));

    // A root made when "/Library/Managed Preferences" was a plain folder.
    testing::TempDeviceRoot old;
    // Joined by hand because hostPath would apply the alias and name the link's target instead of
    // the link.
    stdfs::path link = old.path() / "Library/Managed Preferences";
    stdfs::remove(link);
    ASSERT_TRUE(makeDirectories(link / "mobile"));
    ASSERT_TRUE(writeFileAtomically(link / "mobile/kept.plist", std::string_view("kept")));
    // "mobile" now exists on both sides, so mergeInto must descend into it and move kept.plist
    // alone; b.plist has to survive beside it.
    ASSERT_TRUE(writeFileAtomically(old.path() / "private/var/Managed Preferences/mobile/b.plist", std::string_view("b")));
    ASSERT_TRUE(createSkeleton(old.path()));
    EXPECT_TRUE(stdfs::is_symlink(link));
    EXPECT_EQ(readFile(link / "mobile/kept.plist").value(), (Bytes{'k', 'e', 'p', 't'}));
    EXPECT_EQ(readFile(link / "mobile/b.plist").value(), (Bytes{'b'}));
}

TEST_F(DeviceRootTest, ConfinedOpensCannotLeaveTheRoot) {
    ASSERT_TRUE(writeFileAtomically(hostPath("/private/var/mobile/inside"), std::string_view("in")));
    // A link planted by someone who can write a device folder, pointing at the host's root.
    stdfs::create_symlink("/etc/passwd", hostPath("/private/var/mobile/evil"));
    stdfs::create_symlink("../../../../../../../../etc/hostname", hostPath("/private/var/mobile/climb"));

    auto in = openBeneath("/var/mobile/inside", O_RDONLY);
    ASSERT_TRUE(in) << in.error().description();
    EXPECT_EQ(devicePathOf(in->borrow()).value(), "/private/var/mobile/inside");

    // In-root resolution: the absolute link lands on the device's own /etc/passwd.
    auto evil = openBeneath("/var/mobile/evil", O_RDONLY);
    ASSERT_TRUE(evil);
    EXPECT_EQ(devicePathOf(evil->borrow()).value(), "/private/etc/passwd");
    auto climb = openBeneath("/var/mobile/climb", O_RDONLY);
    // Both outcomes are fine: the root may have no such file, but an open that succeeds must have
    // landed inside it.
    EXPECT_TRUE(!climb || devicePathOf(climb->borrow()).has_value());

    // Beneath: any escape is refused outright.
    EXPECT_FALSE(openBeneath("/var/mobile/evil", O_RDONLY, 0, Confinement::Beneath));
    // Beneath passes the path on unfolded. "var" leads to private/var, so "mobile" lies three
    // levels down and the fourth ".." would step above the root. Folded first, the path would be a
    // harmless "etc".
    EXPECT_FALSE(openBeneath("/var/mobile/../../../../etc", O_RDONLY, 0, Confinement::Beneath));

    // No links at all: the conventional "/var" still leads there, a planted link does not.
    auto real = openBeneath("/var/mobile/inside", O_RDONLY, 0, Confinement::InRootNoLinks);
    ASSERT_TRUE(real) << real.error().description();
    EXPECT_EQ(devicePathOf(real->borrow()).value(), "/private/var/mobile/inside");
    EXPECT_FALSE(openBeneath("/var/mobile/evil", O_RDONLY, 0, Confinement::InRootNoLinks));
    stdfs::create_directory_symlink(hostPath("/private/var/mobile"), hostPath("/private/var/alias"));
    // Here the link is in the middle of the path, where O_NOFOLLOW has no effect;
    // RESOLVE_NO_SYMLINKS is what refuses it.
    EXPECT_FALSE(openBeneath("/private/var/alias/inside", O_RDONLY, 0, Confinement::InRootNoLinks));

    UniqueFd dir(::open(hostPath("/var/mobile").c_str(), O_PATH | O_DIRECTORY));
    EXPECT_TRUE(openUnder(dir.borrow(), "inside", O_RDONLY));
    // The path would end up back in the same folder, yet it fails because the walk may not pass
    // above its starting directory even briefly.
    EXPECT_FALSE(openUnder(dir.borrow(), "../mobile/inside", O_RDONLY));
    EXPECT_FALSE(openUnder(dir.borrow(), "evil", O_RDONLY));
    EXPECT_FALSE(openUnder(dir.borrow(), "/etc/passwd", O_RDONLY));
}

TEST_F(DeviceRootTest, AtomicWritesKeepModeAndInheritProtection) {
    stdfs::path dir = hostPath("/private/var/db/state");
    ASSERT_TRUE(makeDirectories(dir));
    ASSERT_TRUE(setProtectionClass(dir, ProtectionClass::UntilFirstUnlock));
    stdfs::path file = dir / "a.plist";
    ::umask(077);
    // Under umask 077 a plain create with 0644 would give 0600, so the mode check below shows that
    // the requested mode gets past the umask.
    auto first = writeFileAtomically(file, std::string_view("one"), 0644);
    ASSERT_TRUE(first) << first.error().description();
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("two"), 0644));
    ::umask(022);
    EXPECT_EQ(readFile(file).value(), (Bytes{'t', 'w', 'o'}));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No class was passed when writing a.plist, so it is expected to carry the one set on its
    // folder; the write of "b" names a class, which wins over the folder's.
    EXPECT_EQ(protectionClass(file).value(), ProtectionClass::UntilFirstUnlock);
    ASSERT_TRUE(writeFileAtomically(dir / "b", std::string_view("x"), 0600, ProtectionClass::Complete));
    EXPECT_EQ(protectionClass(dir / "b").value(), ProtectionClass::Complete);
    // No temporary files are left behind.
    int entries = 0;
    // A dot file counts as 100, so one leftover temporary would make the sum at least 102 instead
    // of 2 for a.plist and b.
    for (auto& e : stdfs::directory_iterator(dir)) entries += e.path().filename().string()[0] == '.' ? 100 : 1;
    EXPECT_EQ(entries, 2);
    EXPECT_FALSE(readFile(dir / "missing"));
    EXPECT_EQ(readFile(dir / "missing").error().code(), device_errno::kNoEntry);
    // The file holds three bytes, "two"; with 2 as the second argument the read must fail, not
    // return a shortened result.
    EXPECT_FALSE(readFile(file, 2));
}

TEST(ProtectionTest, ClassesOpenByLockState) {
    struct Case {
        ProtectionClass c;
        bool locked, unlockedSinceBoot, allowed;
    };
    // Complete follows the present lock state, while UntilFirstUnlock stays open when locked
    // again, provided there was one unlock since boot. The last two classes are expected to open
    // even when locked and never unlocked.
    const Case cases[] = {
        {ProtectionClass::Complete, true, true, false},
        {ProtectionClass::Complete, false, true, true},
        {ProtectionClass::UntilFirstUnlock, true, false, false},
        {ProtectionClass::UntilFirstUnlock, true, true, true},
        {ProtectionClass::CompleteUnlessOpen, true, false, true},
        {ProtectionClass::None, true, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protectionAllowsOpen(c.c, c.locked, c.unlockedSinceBoot), c.allowed) << static_cast<int>(c.c);
}

}  // namespace
}  // namespace common::fs
