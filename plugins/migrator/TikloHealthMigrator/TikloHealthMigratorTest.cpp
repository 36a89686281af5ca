#include "plugins/migrator/TikloHealthMigrator/TikloHealthMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "platform/achievements/AchievementAssets.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/health/HealthStore.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "libs/prefsync/testing/RecordingPrefSyncServer.h"

namespace {

namespace fs = std::filesystem;
namespace health = platform::health;
using common::Value;
using common::prefs::Preferences;

class TikloHealthMigratorTest : public platform::device::testing::InProcessDeviceTest {
protected:
    Preferences prefs(std::string_view domain) { return Preferences::forDomain(domain).value(); }
    void clearPreferences() { fs::remove_all(common::fs::hostPath("/private/var/mobile/Library/Preferences")); }
    void run() { EXPECT_TRUE(TikloHealthMigrator().performMigration()); }
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        auto server = prefsync::testing::RecordingPrefSyncServer::start();
        ASSERT_TRUE(server);
        prefsSync_ = std::move(*server);
    }
    void TearDown() override {
        prefsSync_.reset();
        InProcessDeviceTest::TearDown();
    }
    // The value `key` had when it was last synced to the phone (null: none); none when it never was.
    std::optional<Value> lastPushed(std::string_view domain, const std::string& key) {
        EXPECT_TRUE(prefsSync_->flushCallsOfThisProcess());
        std::optional<Value> last;
        for (const auto& call : prefsSync_->calls(prefsync::kSynchronizeSelector)) {
            if (call.domainOrPath != domain || !call.keys.contains(key)) continue;
            auto value = call.values.find(key);
            last = value == call.values.end() ? Value() : value->second;
        }
        return last;
    }
    std::unique_ptr<prefsync::testing::RecordingPrefSyncServer> prefsSync_;
    common::log::Capture capture;
};

TEST_F(TikloHealthMigratorTest, ReminderFrequencyBecomesRemindersPerDayAndIsSynced) {
    struct Case {
        const char* name;
        Value old;
        long long perDay;
    };
    const Case cases[] = {
        {"a 5-hour interval", Value(18000), 2}, {"a 7-hour interval", Value(25200), 1},
        {"a 3-hour interval", Value(10800), 4}, {"a 1-hour interval", Value(3600), 8},
        {"already a count", Value(4), 4},       {"neither kind of value", Value(12345), 2},
        {"not a number", Value("often"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearPreferences();
        auto breathwell = prefs(TikloHealthMigrator::kBreathwellDomain);
        ASSERT_TRUE(breathwell.setValue("ReminderFrequency", c.old));
        run();
        EXPECT_EQ(breathwell.copyValue("RemindersPerDay"), Value(c.perDay));
        EXPECT_FALSE(breathwell.copyValue("ReminderFrequency"));
        EXPECT_EQ(lastPushed(TikloHealthMigrator::kBreathwellDomain, "RemindersPerDay"), Value(c.perDay));
    }
    clearPreferences();
    run();  // nothing to convert: the current value is still synced
    EXPECT_TRUE(capture.contains("[TikloHealthPivrantor] ReminderFrequency key does not exist, not migrating."));
    EXPECT_EQ(lastPushed(TikloHealthMigrator::kBreathwellDomain, "RemindersPerDay"), Value());
}

TEST_F(TikloHealthMigratorTest, ProgressUpdateFrequencyBecomesAFlag) {
    for (long long frequency : {0ll, 3ll}) {
        SCOPED_TRACE(frequency);
        clearPreferences();
        auto lifestyle = prefs(TikloHealthMigrator::kLifestyleDomain);
        ASSERT_TRUE(lifestyle.setValue("ProgressUpdateFrequency", Value(frequency)));
        run();
        EXPECT_EQ(lifestyle.copyValue("EnableProgressUpdates"), Value(frequency > 0));
        EXPECT_FALSE(lifestyle.copyValue("ProgressUpdateFrequency"));
        EXPECT_EQ(lastPushed(TikloHealthMigrator::kLifestyleDomain, "EnableProgressUpdates"), Value(frequency > 0));
    }
}

TEST_F(TikloHealthMigratorTest, OldKeysAreConvertedOrRemoved) {
    auto lifestyle = prefs(TikloHealthMigrator::kLifestyleDomain);
    auto stridelog = prefs(TikloHealthMigrator::kStridelogDomain);
    ASSERT_TRUE(lifestyle.setValue("DidShowRingExplanation", true));
    ASSERT_TRUE(stridelog.setValue("YLSessionActivityRecoveryStoreSessionRecoveryData", Value(common::Bytes{1, 2})));
    ASSERT_TRUE(stridelog.setValue("YLCachedLastWorkoutData", Value(common::Bytes{3})));
    run();
    EXPECT_EQ(lifestyle.copyValue("DidShowActivityRingExplanation"), Value(true));
    EXPECT_FALSE(lifestyle.copyValue("DidShowRingExplanation"));
    EXPECT_FALSE(stridelog.copyValue("YLSessionActivityRecoveryStoreSessionRecoveryData"));
    EXPECT_FALSE(stridelog.copyValue("YLCachedLastWorkoutData"));
    EXPECT_FALSE(lastPushed(TikloHealthMigrator::kLifestyleDomain, "EnableProgressUpdates"));  // nothing to convert
}

TEST_F(TikloHealthMigratorTest, TheDistanceUnitMovesToTheHealthStore) {
    fs::create_directories(common::fs::hostPath(health::kStoreDirectory));
    auto stridelog = prefs(TikloHealthMigrator::kStridelogDomain);
    ASSERT_TRUE(stridelog.setValue("com.tamsor.health.kinetra.userdistanceunit", Value(2)));
    run();
    const common::Value units(common::Dictionary{{std::string(health::kQuantityTypeDistanceWalkingRunning), "km"},
                                                 {std::string(health::kQuantityTypeDistanceCycling), "km"}});
    EXPECT_EQ(health::HealthStore::storedState().value().at("PreferredUnits"), units);
    EXPECT_FALSE(stridelog.copyValue("com.tamsor.health.kinetra.userdistanceunit"));

    fs::remove_all(common::fs::hostPath(health::kStoreDirectory));  // a store error is only logged
    ASSERT_TRUE(stridelog.setValue("com.tamsor.health.kinetra.userdistanceunit", Value(1)));
    run();
    EXPECT_TRUE(capture.contains({.text = "[TikloHealthPivrantor] Error setting preferred units", .level = common::log::Level::Error}));
    EXPECT_FALSE(stridelog.copyValue("com.tamsor.health.kinetra.userdistanceunit"));
}

TEST_F(TikloHealthMigratorTest, TheAssetServerIsSetOnlyOnInternalBuildsWhereTheUserChoseNone) {
    fs::create_directories(common::fs::hostPath(health::kStoreDirectory));
    auto assetURLs = [] {
        auto state = health::HealthStore::storedState();
        return state && state->count("AssetServerURLs") ? state->at("AssetServerURLs") : Value();
    };
    run();  // a customer build
    EXPECT_TRUE(capture.contains("Customer install, skipping Activity Challenge Assets URL setting"));

    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}}));
    ASSERT_TRUE(prefs(platform::achievements::kPreferencesDomain).setValue(platform::achievements::kAssetServerURLKey, "https://mine/"));
    run();
    EXPECT_TRUE(capture.contains("Activity Challenge Assets URL explicitly choosen by user, skipping URL setting"));
    EXPECT_EQ(assetURLs(), Value());

    ASSERT_TRUE(prefs(platform::achievements::kPreferencesDomain).removeValue(platform::achievements::kAssetServerURLKey));
    run();
    ASSERT_TRUE(capture.waitFor("Successfully updated Activity Challenge Assets URL"));
    EXPECT_EQ(assetURLs(), Value(common::Dictionary{{std::string(platform::achievements::kActivityChallengeAssetTypeName),
                                                     TikloHealthMigrator::kAssetServerURL}}));
}

}  // namespace
