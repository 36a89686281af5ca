// The container and app migrators installed in a booted device, run by the daemon through the
// real plug-in wrapper after an upgrade: each in its own wrapper process, in whitelist order,
// working on the device root's files, installing through kestord with the real container manager.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "common/plist/PropertyList.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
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

// The legacy app is a signed ridar app, which kestord installs for the migrator (its
// verification for the migrator and the block-list skip need the wrapper's job entitlements).
TEST_F(KestorAppMigratorEndToEndTest, AnUpgradeMigratesContainersThenTheLegacyAppsThroughTheWrapper) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    // "base" holds the system's extension-point definitions.
    boot({"HolletMigrator", "KestorAppMigrator", "holletd", "base", "KestorHelperService", "kestord"});
    platform::testkit::CodeSigningAuthorities authorities;
    authorities.installAnchors();
    const auto container = device_->host("/private/var/mobile/Applications/C1");
    codefixtures::RidarApp legacy;
    legacy.identifier = "com.example.app";
    legacy.entitlements = {{"application-identifier", "TEAM.com.example.app"}};
    legacy.version = "2.0";
    auto made = codefixtures::makeSignedRidarApp(device_->host("/private/var/tmp/build").string(), legacy, authorities);
    ASSERT_TRUE(made) << made.error().description();
    std::filesystem::create_directories(container);
    std::filesystem::rename(*made, container / "Example.app");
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
    auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.app");
    ASSERT_TRUE(app && app->dataContainerURL && app->bundleURL) << logTextOfJobs("com.tamsor.mobile.kestord");
    EXPECT_FALSE(app->isPlaceholder);
    EXPECT_EQ(app->installType, 6u);
    EXPECT_TRUE(std::filesystem::exists(device_->host(*app->dataContainerURL + "/Documents/notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(device_->host(*app->bundleURL + "/Ridar")));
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
