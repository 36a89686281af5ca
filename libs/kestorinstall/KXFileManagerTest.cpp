/*
 * Checks listing, moving, removing and store-data capture through the shared file manager, against
 * a temporary device root. Tests name items by device path, and host() turns such a path into the
 * real location whenever a test touches the disk itself. Both fixtures hold a TempDeviceRoot for
 * the length of a test. Listing is covered from two sides: a parameterized suite varies what the
 * listed path is, and a plain test varies what lies inside the directory.
 */
#include "libs/kestorinstall/KXFileManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"

namespace {

namespace stdfs = std::filesystem;
using kestor::KXFileManager;

stdfs::path host(const std::string& devicePath) { return common::fs::hostPath(devicePath); }
// The parent folders come first because std::ofstream does not create them, and a failed open
// would pass silently here.
void writeFile(const std::string& devicePath, const std::string& text = "x") {
    stdfs::create_directories(host(devicePath).parent_path());
    std::ofstream(host(devicePath)) << text;
}

constexpr const char* kDirectory = "/private/var/mobile/Listing";

struct ListingCase {
    const char* name;
    const char* listed;  // below the mobile home
    // Empty when the listing must succeed, otherwise the POSIX code it must fail with.
    std::optional<int> error;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
};

class KXFileManagerListingTest : public ::testing::TestWithParam<ListingCase> {
protected:
    common::testing::TempDeviceRoot root;
};

TEST_P(KXFileManagerListingTest, OpensTheDirectoryItselfWithoutFollowingALink) {
    // The same tree is built for each case, so the cases differ only in the path they list.
    // "Missing" is the one name that is never created.
    writeFile(std::string(kDirectory) + "/file");
    writeFile("/private/var/mobile/regular");
    stdfs::create_directory_symlink("Listing", host("/private/var/mobile/LinkToListing"));
    auto listed = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(
        std::string("/private/var/mobile/") + GetParam().listed, kestor::Symlinks::Include);
    if (!GetParam().error) {
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed, std::vector<std::string>{std::string(kDirectory) + "/file"});
    } else {
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().is(common::kPosixErrorDomain, *GetParam().error)) << listed.error().description();
    }
}

// The last case expects "not a directory" although the link's target is one, which shows that the
// link itself was opened.
INSTANTIATE_TEST_SUITE_P(Directories, KXFileManagerListingTest,
                         ::testing::Values(ListingCase{"ADirectory", "Listing", std::nullopt},
                                           ListingCase{"Missing", "Missing", common::device_errno::kNoEntry},
                                           ListingCase{"ARegularFile", "regular", common::device_errno::kNotDirectory},
                                           ListingCase{"ALinkToADirectory", "LinkToListing",
                                                       common::device_errno::kNotDirectory}),
                         [](const auto& info) { return std::string(info.param.name); });

class KXFileManagerTest : public ::testing::Test {
protected:
    KXFileManager& files = KXFileManager::defaultManager();
    common::testing::TempDeviceRoot root;
};

TEST_F(KXFileManagerTest, SymbolicLinkEntriesCanBeLeftOut) {
    writeFile(std::string(kDirectory) + "/file");
    // The relative target resolves beside the link, so it reaches the sibling file inside the
    // temporary root.
    stdfs::create_symlink("file", host(std::string(kDirectory) + "/link"));
    auto all = files.urlsForItemsInDirectoryAtURL(kDirectory, kestor::Symlinks::Include);
    auto withoutLinks = files.urlsForItemsInDirectoryAtURL(kDirectory, kestor::Symlinks::Ignore);
    ASSERT_TRUE(all && withoutLinks);
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ(*withoutLinks, std::vector<std::string>{std::string(kDirectory) + "/file"});
}

TEST_F(KXFileManagerTest, MovingAMissingSourceDoesNothingAndRemovingAMissingItemSucceeds) {
    EXPECT_TRUE(files.moveItemIfExistsAtURL("/private/var/mobile/none", "/private/var/mobile/other"));
    EXPECT_FALSE(stdfs::exists(host("/private/var/mobile/other")));
    EXPECT_TRUE(files.removeItemAtURL("/private/var/mobile/none"));
}

TEST_F(KXFileManagerTest, AFailedCaptureItemStopsTheCaptureOnlyWhenFatal) {
    const std::string source = "/private/var/mobile/Source";
    const std::string destination = "/private/var/mobile/Destination";
    writeFile(source + "/Manifest.plist");
    writeFile(source + "/ZuvJSON");
    // A non-empty directory in the way of the first item.
    writeFile(destination + "/Manifest.plist/occupied");

    auto fatal = files.captureStoreDataFromDirectory(source, destination, kestor::StoreDataTransfer::Move,
                                                     kestor::CaptureFailure::Fatal);
    ASSERT_FALSE(fatal);
    EXPECT_EQ(fatal.error().details().at(std::string(common::kLegacyErrorStringKey)), common::Value("ManifestCaptureFailed"));
    // The second item is still in the source, so the capture stopped at the first failure.
    EXPECT_TRUE(stdfs::exists(host(source + "/ZuvJSON")));

    // This run reuses the state the first one left: the same directory is still in the way, but
    // the capture now goes on to the next item and reports success.
    EXPECT_TRUE(files.captureStoreDataFromDirectory(source, destination, kestor::StoreDataTransfer::Move,
                                                    kestor::CaptureFailure::NotFatal));
    EXPECT_TRUE(stdfs::exists(host(destination + "/ZuvJSON")));
    // The item that could not be moved stays in the source rather than being lost.
    EXPECT_TRUE(stdfs::exists(host(source + "/Manifest.plist")));
}

}  // namespace
