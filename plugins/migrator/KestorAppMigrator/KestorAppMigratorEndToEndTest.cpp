// The container and app migrators installed in a booted device, run by the daemon through the
// real plug-in wrapper after an upgrade: each in its own wrapper process, in whitelist order,
// working on the device root's files, the installation stand-in and the real container manager.

#include <filesystem>
#include <fstream>

#include "common/plist/PropertyList.h"
#include "platform/appinstall/AppInstallation.h"
#include "platform/migration/testing/MigrationTestSupport.h"

namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
using KestorAppMigratorEndToEndTest = MigrationDeviceTest;

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(KestorAppMigratorEndToEndTest, AnUpgradeMigratesContainersThenTheLegacyAppsThroughTheWrapper) {
    boot({"HolletMigrator", "KestorAppMigrator", "holletd"});
    const auto container = device_->host("/private/var/mobile/Applications/C1");
    auto info = common::plist::writeXml(common::Value(common::Dictionary{
        {"CFBundleIdentifier", "com.example.app"}, {"CFBundleExecutable", "App"}, {"CFBundleVersion", "2.0"}}));
    ASSERT_TRUE(info);
    writeFile(container / "Example.app/Info.plist", std::string(info->begin(), info->end()));
    writeFile(container / "Example.app/App", "binary");
    writeFile(container / "Documents/notes.txt", "mine");
    setBuilds(kBuildA, kBuildB);

    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedSuccessfully));
    // The wrapper holds the manager's migration entitlement; the manager ran its migration for the build.
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog("com.tamsor.holletd"), "Performing Data Migration on " + std::string(kBuildB)));
    EXPECT_EQ(logCount("com.tamsor.Hollet.HolletMigrator (HolletMigrator.migrator, user-agnostic) - Returned NO"), 0u);
    EXPECT_TRUE(std::filesystem::exists(
        device_->host(std::string(platform::appinstall::kDataContainerRoot) + "/com.example.app/Documents/notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(
        device_->host(std::string(platform::appinstall::kBundleContainerRoot) + "/com.example.app/Example.app/App")));
    EXPECT_FALSE(std::filesystem::exists(device_->host("/private/var/mobile/Applications")));
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildB);
}

TEST_F(KestorAppMigratorEndToEndTest, AMissingContainerManagerFailsTheRunButTheAppsStillMigrate) {
    boot({"HolletMigrator", "KestorAppMigrator"});  // no holletd to ask
    writeFile(device_->host("/private/var/mobile/Applications/C1/stray.txt"), "x");
    setBuilds(kBuildA, kBuildB);

    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedWithFailure));
    EXPECT_EQ(logCount("com.tamsor.Hollet.HolletMigrator (HolletMigrator.migrator, user-agnostic) - Returned NO"), 1u);
    EXPECT_EQ(logCount("com.tamsor.KestorAppMigrator (KestorAppMigrator.migrator, user-agnostic) - Returned NO"), 0u);
    EXPECT_FALSE(std::filesystem::exists(device_->host("/private/var/mobile/Applications")));
}

}  // namespace
