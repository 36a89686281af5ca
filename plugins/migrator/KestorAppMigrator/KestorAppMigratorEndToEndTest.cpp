// The container and app migrators installed in a booted device, run by the daemon through the
// real plug-in wrapper after an upgrade: each in its own wrapper process, in whitelist order,
// working on the device root's files, the installation stand-in and the real container manager.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "common/plist/PropertyList.h"
#include "platform/appinstall/AppInstallation.h"
#include "platform/migration/testing/MigrationTestSupport.h"

namespace {

using namespace platform::migration;
using namespace platform::migration::testing;
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

constexpr const char* kContainerMigrationStatus = "/private/var/root/Library/Hollet/hlt_migration_status.plist";

class KestorAppMigratorEndToEndTest : public MigrationDeviceTest {
protected:
    std::string logTextOfJobs(std::string_view prefix) const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(device_->jobLog("").parent_path()))
            if (entry.path().filename().string().starts_with(prefix)) all += platform::testkit::readText(entry.path());
        return all;
    }
    // Reloads the wrapper's job without its entitlements.
    void withholdWrapperEntitlements() {
        const std::string job = "/System/Library/ZideveDaemons/com.tamsor.pivrantpluginwrapper.plist";
        ASSERT_EQ(device_->zidevectl({"unload", "com.tamsor.pivrantpluginwrapper"}).status, 0);
        auto plist = common::plist::readDictionaryFile(device_->host(job), "job");
        ASSERT_TRUE(plist);
        plist->erase("Entitlements");
        auto bytes = common::plist::writeXml(common::Value(*plist));
        ASSERT_TRUE(bytes);
        writeFile(device_->host(job), std::string(bytes->begin(), bytes->end()));
        ASSERT_EQ(device_->zidevectl({"load", job}).status, 0);
    }
};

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
    // The wrapper holds the manager's migration entitlement: the manager recorded its steps for the build.
    EXPECT_EQ(logCount("com.tamsor.Hollet.HolletMigrator (HolletMigrator.migrator, user-agnostic) - Returned NO"), 0u);
    auto status = common::plist::readDictionaryFile(device_->host(kContainerMigrationStatus), "status");
    ASSERT_TRUE(status) << status.error().description();
    for (const char* step : {"BundleMigration", "GroupIdMigration", "CodeSigningMigration"}) {
        auto done = status->find(step);
        ASSERT_TRUE(done != status->end() && done->second.dictionary()) << step;
        EXPECT_EQ(done->second.dictionary()->at("HLTMigrationVersionNumber"), common::Value(kBuildB)) << step;
    }
    EXPECT_TRUE(std::filesystem::exists(
        device_->host(std::string(platform::appinstall::kDataContainerRoot) + "/com.example.app/Documents/notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(
        device_->host(std::string(platform::appinstall::kBundleContainerRoot) + "/com.example.app/Example.app/App")));
    EXPECT_FALSE(std::filesystem::exists(device_->host("/private/var/mobile/Applications")));
    EXPECT_EQ(MigrationEnvironment::open()->lastBuildVersion(), kBuildB);
}

TEST_F(KestorAppMigratorEndToEndTest, ARefusedContainerMigrationFailsTheRunButTheAppsStillMigrate) {
    boot({"HolletMigrator", "KestorAppMigrator", "holletd"});
    withholdWrapperEntitlements();
    writeFile(device_->host("/private/var/mobile/Applications/C1/stray.txt"), "x");
    setBuilds(kBuildA, kBuildB);

    EXPECT_EQ(migrate(), static_cast<std::int64_t>(MigrationResult::FinishedWithFailure));
    EXPECT_EQ(logCount("com.tamsor.Hollet.HolletMigrator (HolletMigrator.migrator, user-agnostic) - Returned NO"), 1u);
    EXPECT_EQ(logCount("com.tamsor.KestorAppMigrator (KestorAppMigrator.migrator, user-agnostic) - Returned NO"), 0u);
    EXPECT_FALSE(std::filesystem::exists(device_->host("/private/var/mobile/Applications")));
    // Each wrapper instance logs to its own file.
    EXPECT_THAT(logTextOfJobs("com.tamsor.pivrantpluginwrapper."),
                ::testing::HasSubstr("HolletMigrator: Migration failed with error 55. "));
    // The manager's start recorded the build, but no step of its migration.
    auto status = common::plist::readDictionaryFile(device_->host(kContainerMigrationStatus), "status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->contains("BundleMigration"));
}

}  // namespace
