// kestord's start-up through the launcher: the once-per-boot and once-per-upgrade work, the
// staging wipe of every start, and serving without the helper.

#include <fstream>

#include "daemons/kestord/KestordTestSupport.h"
#include "common/fs/DeviceRoot.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceModels.h"
#include "platform/ipc/Peer.h"

namespace kestor::testing {
namespace {

constexpr const char* kLastBuildInfo = "/private/var/kestord/Library/Kestor/LastBuildInfo.plist";
constexpr const char* kReboot = "Reboot detected";
constexpr const char* kNoBuildInfo = "Did not find last build info; we must be upgrading from pre-8.0 or this is an erase install.";

class KestordBootTest : public KestordDeviceTest {
protected:
    // Any call starts the daemon; the capability check needs no entitlement.
    Value ping() { return reply(probe("kestor-ping"), {pi::kCheckCapabilities, {Value(common::Array{}), Value()}}); }
    Value systemVersion() { return *device_->simulator().property("SystemVersion"); }

    // Whether holletd holds a code-signing record for `identifier`.
    static bool holdsSigningRecord(const std::string& identifier) {
        std::uint64_t error = 0;
        return platform::containermanager::container_copy_code_signing_info_for_identifier(identifier, &error).has_value();
    }
    static void recordSigning(const std::string& identifier) {
        ASSERT_EQ(platform::containermanager::container_set_code_signing_info_for_identifier(
                      identifier, Value(common::Dictionary{{"SignerIdentity", "Example Developer"}}), {}),
                  1u);
        ASSERT_TRUE(holdsSigningRecord(identifier));
    }
};

// holletd's code-signing records of apps without a bundle container go with the upgrade work
// alone: at the first start without a build record and after a build change, never at a restart
// in the same boot nor at a boot of the same build.
TEST_F(KestordBootTest, TheUpgradeWorkDropsHolletsCodeSigningRecordsOfAppsWithoutBundles) {
    const std::string id = "com.example.gone";
    boot();
    entitleForHollet();
    recordSigning(id);
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_FALSE(holdsSigningRecord(id)) << "the first start of an erase install keeps a stale record";

    recordSigning(id);
    stopDaemon();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_TRUE(holdsSigningRecord(id)) << "a restart in the same boot";
    reboot();
    entitleForHollet();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_TRUE(holdsSigningRecord(id)) << "a boot of the same build";

    ASSERT_TRUE(device_->simulator().setProperties({{"BuildVersion", "9T900"}}));
    reboot();
    entitleForHollet();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_FALSE(holdsSigningRecord(id)) << "an upgrade keeps a stale record";
}

TEST_F(KestordBootTest, TheFirstStartOfABootDoesTheUpgradeWorkAndRecordsTheBuild) {
    boot();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_EQ(logCount(kReboot), 1u);
    EXPECT_EQ(logCount(kNoBuildInfo), 1u);
    EXPECT_EQ(logCount("Upgrade to the new home directory structure, but still some old data to move"), 1u);
    // The helper was asked for both migrations: the content migration wrote its marker, the
    // system-app migration ran (over no old containers).
    EXPECT_NE(helperLog().find("Migration successfully completed."), std::string::npos) << helperLog();
    EXPECT_NE(helperLog().find("Migrating system app data containers"), std::string::npos) << helperLog();
    EXPECT_EQ(logCount("Failed migrating old system app containers in the helper service:"), 0u);
    EXPECT_EQ(logCount("Error clearing holletd's cache"), 0u);
    EXPECT_GT(device_->listedPid("com.tamsor.holletd"), 0) << "the code-signing cache was never asked to be invalidated";
    auto recorded = plistAt(kLastBuildInfo);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(Value(*recorded), systemVersion());
    EXPECT_EQ(logCount("Recorded current system version as " + std::string(platform::device::models::kCustomerBuild) + " (User)"), 1u);
    for (const char* folder : {"/private/var/kestord/Library/Logs/Kestor", kDataDirectory, "/private/var/kestord/Library/Kestor/BackedUpState",
                               kStagingRoot}) {
        struct stat st {};
        ASSERT_EQ(::stat(host(folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, 33u) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    EXPECT_TRUE(stdfs::exists(host("/private/var/kestord/Library/Logs/Kestor/kestor.log")));
}

TEST_F(KestordBootTest, ARestartInTheSameBootOnlyWipesStagingAndABootWithTheSameBuildSkipsTheUpgrade) {
    boot();
    ASSERT_TRUE(ping().isDictionary());
    ASSERT_EQ(logCount(kReboot), 1u);
    std::ofstream(host(std::string(kStagingRoot) + "/left-over")) << "staged";

    stopDaemon();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_EQ(logCount(kReboot), 1u);
    EXPECT_EQ(logCount(kNoBuildInfo), 1u);
    EXPECT_EQ(logCount("Upgrade to the new home directory structure"), 1u);
    EXPECT_FALSE(stdfs::exists(host(std::string(kStagingRoot) + "/left-over")));
    EXPECT_TRUE(stdfs::is_directory(host(kStagingRoot)));

    reboot();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_EQ(logCount(kReboot), 2u);
    const std::string build(platform::device::models::kCustomerBuild);
    EXPECT_EQ(logCount("Current build version (" + build + " / User) equal to last version recorded (" + build + " / User); skipping upgrade"), 1u);
    EXPECT_EQ(logCount("Recorded current system version"), 1u);
    // The migration marker is there now: no second content migration.
    EXPECT_EQ(logCount("Upgrade to the new home directory structure"), 1u);
}

TEST_F(KestordBootTest, AChangedBuildIsAnUpgradeAndAnUnreadableRecordCountsAsOne) {
    boot();
    ASSERT_TRUE(ping().isDictionary());
    ASSERT_TRUE(device_->simulator().setProperties({{"BuildVersion", "9T900"}}));
    reboot();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_EQ(logCount("Detected upgrade from " + std::string(platform::device::models::kCustomerBuild) + " (User) to 9T900 (User)"), 1u);
    auto recorded = plistAt(kLastBuildInfo);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(Value(*recorded), systemVersion());

    // A record without a build version.
    std::ofstream(host(kLastBuildInfo), std::ios::trunc) << "<plist><dict><key>ReleaseType</key><string>User</string></dict></plist>";
    reboot();
    ASSERT_TRUE(ping().isDictionary());
    EXPECT_EQ(logCount("Could not get build version from last build info dictionary; assuming this is an upgrade"), 1u);
    EXPECT_EQ(logCount("Recorded current system version as 9T900 (User)"), 2u);
}

TEST_F(KestordBootTest, WithoutTheHelperStartUpLogsItsFailuresAndStillServes) {
    boot({"holletd", "kestord"});
    const Value answer = ping();
    ASSERT_TRUE(answer.isDictionary()) << "no reply";
    EXPECT_NE(errorCode(answer), 2);
    EXPECT_EQ(logCount("Error migrating the library directory for kestord:"), 1u);
    EXPECT_EQ(logCount("Failed to remove staging directory at"), 1u);
    EXPECT_EQ(logCount("Failed migrating old system app containers in the helper service:"), 1u);
    EXPECT_TRUE(stdfs::is_directory(host(kStagingRoot)));
}

}  // namespace
}  // namespace kestor::testing
