#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileFlags.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXTestSupport.h"

namespace kestor {
namespace {

namespace stdfs = std::filesystem;

std::string description(const common::Error& e) { return e.localizedDescription(); }

class KXFileManagerItemsTest : public testing::InstallationLibraryTest {
protected:
    void TearDown() override {
        KXFileManager::setRenameErrorForTesting(0);
        InstallationLibraryTest::TearDown();
    }
    KXFileManager& files = KXFileManager::defaultManager();
};

TEST_F(KXFileManagerItemsTest, RemovalReportsTheFirstRealErrorAndRemovesEverythingElse) {
    auto empty = files.removeItemAtURL("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(KXIsPosixError(empty.error(), 14));
    EXPECT_EQ(description(empty.error()), "nil url passed to -removeItemAtURL:error:");
    EXPECT_TRUE(files.removeItemAtURL("/private/var/mobile/none/deeper"));

    writeFile("/private/var/t/a/locked");
    writeFile("/private/var/t/b/free");
    if (!common::fs::setFileFlags(host("/private/var/t/a/locked"), common::fs::kUserImmutable))
        GTEST_SKIP() << "no immutable flag on this file system";
    auto removed = files.removeItemAtURL("/private/var/t");
    (void)common::fs::setFileFlags(host("/private/var/t/a/locked"), 0);
    ASSERT_FALSE(removed);
    EXPECT_TRUE(KXIsPosixError(removed.error(), common::device_errno::kPermission)) << removed.error().description();
    EXPECT_EQ(description(removed.error()), "removefile of /private/var/t failed: Operation not permitted");
    EXPECT_FALSE(stdfs::exists(host("/private/var/t/b")));
}

TEST_F(KXFileManagerItemsTest, DirectoriesGetTheirClassEvenWhenTheyExistAlready) {
    ASSERT_TRUE(files.createDirectoryAtURL("/private/var/t/d", true, 0755));
    ASSERT_TRUE(files.createDirectoryAtURL("/private/var/t/d", false, 0755, 4));
    EXPECT_EQ(files.dataProtectionClassOfItemAtURL("/private/var/t/d").value(), 4);
    writeFile("/private/var/t/file");
    auto onFile = files.createDirectoryAtURL("/private/var/t/file/x", true, 0755);
    ASSERT_FALSE(onFile);
    EXPECT_TRUE(description(onFile.error()).starts_with("mkpath_np of /private/var/t/file/x failed: "));
}

TEST_F(KXFileManagerItemsTest, ATemporaryDirectoryFailureNamesItsTemplate) {
    auto made = files.createTemporaryDirectoryInDirectoryURL("/private/var/t");
    ASSERT_FALSE(made);
    EXPECT_TRUE(KXIsInstallerError(made.error(), 4));
    EXPECT_EQ(made.error().details().at(std::string(kKXPathArgumentErrorKey)), common::Value("/private/var/t/temp.XXXXXX"));
    EXPECT_TRUE(KXIsPosixError(*made.error().underlying(), common::device_errno::kNoEntry));
    stdfs::create_directories(host("/private/var/t"));
    auto ok = files.createTemporaryDirectoryInDirectoryURL("/private/var/t");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->starts_with("/private/var/t/temp."));
}

struct MissingSourceCase {
    const char* name;
    std::function<common::Result<void>(KXFileManager&, const std::string&, const std::string&)> call;
    bool succeeds;
};

TEST_F(KXFileManagerItemsTest, MissingSourcesFailOnlyWhereTheOperationNeedsThem) {
    const MissingSourceCase cases[] = {
        {"copy", [](auto& f, auto& s, auto& d) { return f.copyItemAtURL(s, d); }, false},
        {"copyIfExists", [](auto& f, auto& s, auto& d) { return f.copyItemIfExistsAtURL(s, d); }, true},
        {"copyAlwaysClone", [](auto& f, auto& s, auto& d) { return f.copyItemAtURLAlwaysClone(s, d, true); }, true},
        {"move", [](auto& f, auto& s, auto& d) { return f.moveItemAtURL(s, d); }, false},
        {"moveIfExists", [](auto& f, auto& s, auto& d) { return f.moveItemIfExistsAtURL(s, d); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.call(files, "/private/var/t/none", "/private/var/t/dest");
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!result) {
            EXPECT_TRUE(KXIsPosixError(result.error(), common::device_errno::kNoEntry));
        }
        EXPECT_FALSE(stdfs::exists(host("/private/var/t/dest")));
    }
    writeFile("/private/var/t/src");
    stdfs::create_directories(host("/private/var/t/dir"));
    auto onDirectory = files.copyItemAtURL("/private/var/t/src", "/private/var/t/dir");
    ASSERT_FALSE(onDirectory);
    EXPECT_TRUE(KXIsPosixError(onDirectory.error(), 17));
    EXPECT_EQ(description(onDirectory.error()), "destination /private/var/t/dir exists and is a directory");
}

struct FallbackCase {
    const char* source;
    int renameErrno;
    bool sourceStays;
};

TEST_F(KXFileManagerItemsTest, AMoveThatCannotRenameCopiesAndKeepsTheSourceWhereItMust) {
    for (const FallbackCase& c : {FallbackCase{"/private/var/t/app", EXDEV, false}, FallbackCase{"/private/var/t/app", EROFS, true},
                                  FallbackCase{"/private/var/mobile/Library/ApplicationBackups/app", EXDEV, true},
                                  FallbackCase{"/System/Library/AppPlaceholders/app", EXDEV, true}}) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.renameErrno));
        writeFile(std::string(c.source) + "/Info.plist", "plist");
        stdfs::create_directories(host("/private/var/dest"));
        KXFileManager::setRenameErrorForTesting(c.renameErrno);
        ASSERT_TRUE(files.moveItemAtURL(c.source, "/private/var/dest/app"));
        KXFileManager::setRenameErrorForTesting(0);
        EXPECT_TRUE(stdfs::exists(host("/private/var/dest/app/Info.plist")));
        EXPECT_EQ(stdfs::exists(host(c.source)), c.sourceStays);
        stdfs::remove_all(host(c.source));
        stdfs::remove_all(host("/private/var/dest"));
    }
    writeFile("/private/var/t/app");
    KXFileManager::setRenameErrorForTesting(EACCES);
    auto refused = files.moveItemAtURL("/private/var/t/app", "/private/var/t/other");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(description(refused.error()).starts_with("rename of /private/var/t/app to /private/var/t/other failed: "));
}

TEST_F(KXFileManagerItemsTest, ExistenceTestsSeeALinkItself) {
    stdfs::create_directories(host("/private/var/t"));
    stdfs::create_symlink("nowhere", host("/private/var/t/dangling"));
    EXPECT_TRUE(files.itemExistsAtURL("/private/var/t/dangling"));
    EXPECT_FALSE(files.itemDoesNotExistAtURL("/private/var/t/dangling"));
    std::optional<common::Error> error;
    EXPECT_FALSE(files.itemExistsAtURL("/private/var/t/none", &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(KXIsPosixError(*error, common::device_errno::kNoEntry));
    EXPECT_TRUE(files.itemDoesNotExistAtURL("/private/var/t/none"));
    EXPECT_EQ(files.destinationOfSymbolicLinkAtURL("/private/var/t/dangling").value(), "nowhere");
    auto classOfLink = files.dataProtectionClassOfItemAtURL("/private/var/t/dangling");
    ASSERT_FALSE(classOfLink);
    EXPECT_TRUE(description(classOfLink.error()).starts_with("Failed to open /private/var/t/dangling : "));
}

TEST_F(KXFileManagerItemsTest, BundleMarkersKeepTheirSizesAndTellAbsenceApart) {
    const std::string bundle = "/private/var/t/Example.app";
    stdfs::create_directories(host(bundle));
    EXPECT_FALSE(files.bundleAtURLIsPlaceholder(bundle));
    ASSERT_TRUE(files.markBundleAsPlaceholder(bundle));
    EXPECT_TRUE(files.bundleAtURLIsPlaceholder(bundle));

    EXPECT_EQ(files.installTypeForBundle(bundle).value(), 0u);
    ASSERT_TRUE(files.setInstallType(7, bundle));
    EXPECT_EQ(files.installTypeForBundle(bundle).value(), 7u);
    ASSERT_EQ(::setxattr(host(bundle).c_str(), "user.com.tamsor.kestord.installType", "1234", 4, 0), 0);
    auto shortType = files.installTypeForBundle(bundle);
    ASSERT_FALSE(shortType);
    EXPECT_EQ(description(shortType.error()), "getxattr for installType EA on " + bundle + " returned 4 (expected 8)");

    auto absent = files.uniqueInstallIDForBundle(bundle);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(KXIsPosixError(absent.error(), common::device_errno::kNoAttribute));
    EXPECT_FALSE(files.setUniqueInstallID("", bundle));
    ASSERT_TRUE(files.setUniqueInstallID("6B1A-install", bundle));
    EXPECT_EQ(files.uniqueInstallIDForBundle(bundle).value(), "6B1A-install");
}

TEST_F(KXFileManagerItemsTest, ANonFatalCaptureGoesOnPastAFailedItem) {
    const std::string source = "/private/var/t/Source", destination = "/private/var/t/Destination";
    for (const char* item : {"Manifest.plist", "MelodraArtwork", "MelodraMetadata.plist", "ZuvJSON"}) writeFile(source + "/" + item);
    writeFile(destination + "/MelodraArtwork/occupied");  // a non-empty directory in the way of item 1
    auto fatal = files.captureStoreDataFromDirectory(source, destination, StoreDataTransfer::Copy, CaptureFailure::Fatal);
    ASSERT_FALSE(fatal);
    EXPECT_TRUE(KXIsInstallerError(fatal.error(), 24));
    EXPECT_EQ(fatal.error().details().at(std::string(kKXLegacyErrorStringKey)), common::Value("MelodraArtworkCaptureFailed"));
    EXPECT_FALSE(stdfs::exists(host(destination + "/ZuvJSON")));
    ASSERT_TRUE(files.captureStoreDataFromDirectory(source, destination, StoreDataTransfer::Copy, CaptureFailure::NotFatal));
    for (const char* item : {"Manifest.plist", "MelodraMetadata.plist", "ZuvJSON"})
        EXPECT_TRUE(stdfs::exists(host(destination + "/" + item))) << item;
}

}  // namespace
}  // namespace kestor
