#include "KMBundleSession.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "KMBundleExtension.h"
#include "KMSessionPersistenceManager.h"
#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "KMTestSupport.h"
#include "SessionNames.h"
#include "platform/telemetry/TelemetryReader.h"

namespace kmevents {
namespace {

using platform::appregistry::ApplicationProxy;

ApplicationProxy storeApp(const char* id) {
    ApplicationProxy proxy;
    proxy.bundleIdentifier = id;
    proxy.bundleVersion = "12";
    proxy.shortVersionString = "1.2";
    proxy.applicationType = platform::appregistry::kUserApplicationType;
    proxy.deviceIdentifierForVendor = common::Uuid::random();
    proxy.itemID = 987654321;
    proxy.storeCohortMetadata = "cohort";
    proxy.storeFront = 143441;
    return proxy;
}

class KMBundleSessionTest : public ::testing::Test {
protected:
    // From the day the test began on: a report made after midnight counts too.
    std::int64_t scalar(const std::string& key) const {
        return platform::telemetry::scalarValueSince(key, firstDay_).value().value_or(0);
    }
    // "<position>" or "<position>/<duration>" of each analytics event of that name.
    static std::vector<std::string> events(const char* name) {
        std::vector<std::string> out;
        auto recorded = platform::telemetry::analyticsEvents(name);
        EXPECT_TRUE(recorded);
        for (const auto& event : recorded.value_or(std::vector<platform::telemetry::AnalyticsEvent>{})) {
            std::string text = *event.payload.stringAt("position");
            if (auto duration = event.payload.uint64At("duration")) text += "/" + std::to_string(*duration);
            EXPECT_EQ(*event.payload.stringAt("bundleID"), "com.example.a");
            EXPECT_EQ(event.payload.int64At("count"), 1);
            out.push_back(text);
        }
        return out;
    }
    common::testing::TempDeviceRoot root_;
    const std::int64_t firstDay_ = platform::telemetry::currentDay();
};

TEST_F(KMBundleSessionTest, TransitionsCountLaunchesActivationsAndTimeInEachPosition) {
    KMBundleSession session("com.example.a", false, storeApp("com.example.a"), false);
    using Strings = std::vector<std::string>;

    session.updateState(8, 100.0, 0);  // launched into the foreground
    EXPECT_EQ(scalar("appLaunchCount.com.example.a"), 1);
    EXPECT_EQ(scalar("appActivationCount.com.example.a"), 1);
    EXPECT_EQ(events("com.tamsor.appUsage.activation"), Strings{"foreground"});
    EXPECT_EQ(events("com.tamsor.appUsage.launch"), Strings{"foreground"});
    EXPECT_TRUE(events("com.tamsor.appUsage.session").empty());
    EXPECT_FALSE(session.activeSinceLastCheck());

    session.updateState(8, 103.0, 0);  // the same state again only moves the time base
    EXPECT_EQ(scalar("appActivationCount.com.example.a"), 1);
    session.updateState(4, 113.4, 0);
    EXPECT_EQ(scalar("appActiveTime.com.example.a"), 10);
    EXPECT_EQ(events("com.tamsor.appUsage.activation"), (Strings{"foreground", "background"}));
    EXPECT_EQ(events("com.tamsor.appUsage.session"), Strings{"foreground/10"});
    EXPECT_TRUE(session.activeSinceLastCheck());
    EXPECT_EQ(session.eventCount(), 0u);

    session.updateState(1, 113.8, 0);  // less than half a second in the background
    EXPECT_EQ(scalar("appBackgroundActiveTime.com.example.a"), 0);
    EXPECT_EQ(events("com.tamsor.appUsage.session"), (Strings{"foreground/10", "background/0"}));

    session.updateState(4, 200.0, 0);  // launched into the background
    session.updateState(1, 203.0, 0);
    EXPECT_EQ(scalar("appLaunchBackgroundCount.com.example.a"), 1);
    EXPECT_EQ(scalar("appBackgroundActiveTime.com.example.a"), 3);
    EXPECT_EQ(events("com.tamsor.appUsage.launch"), (Strings{"foreground", "background"}));
    EXPECT_EQ(scalar("appLaunchCount.com.example.a"), 1);
}

TEST_F(KMBundleSessionTest, ALaunchLearnsTheImageOfTheProcess) {
    KMBundleSession session("com.example.a", false, std::nullopt, false);
    session.updateState(8, 1.0, ::getpid());
    EXPECT_EQ(session.appstate().arch, kArchArm64);  // our own image is 64-bit
    EXPECT_NE(session.appstate().uuid, (std::array<std::uint8_t, 16>{}));
}

TEST_F(KMBundleSessionTest, RecordArraysRoundTripAndMistypedElementsAreSkippedInOrder) {
    KMBundleSession written("com.example.a", false, storeApp("com.example.a"), false);
    written.updateState(8, 1.0, ::getpid());
    auto read = KMBundleSession::fromRecordArray(written.recordArray());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bundleID(), "com.example.a");
    EXPECT_EQ(read->appstate().arch, written.appstate().arch);
    EXPECT_EQ(read->appstate().uuid, written.appstate().uuid);
    EXPECT_EQ(read->versionKey(), written.versionKey());
    EXPECT_EQ(read->vendorID(), written.vendorID());
    EXPECT_EQ(read->corrickID(), 987654321);
    EXPECT_EQ(read->cohort(), "cohort");
    EXPECT_EQ(read->storeFront(), 143441);
    EXPECT_EQ(read->is_beta(), written.is_beta());
    EXPECT_EQ(read->key(), written.key());
    EXPECT_EQ(read->appstate().state, 0u);

    // No store numbers: 0 reads as none. No architecture: the UUID text is not taken for it.
    auto sparse = KMBundleSession::fromRecordArray(common::Value(common::Array{
        "com.example.b", "not-a-uuid", "3", "", "", 0, "", 0, true, 7u}));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->appstate().arch, 0);  // "not-a-uuid" answers intValue with 0
    EXPECT_EQ(sparse->appstate().uuid, (std::array<std::uint8_t, 16>{}));
    EXPECT_FALSE(sparse->corrickID());
    EXPECT_FALSE(sparse->storeFront());
    EXPECT_FALSE(sparse->vendorID());
    EXPECT_TRUE(sparse->is_beta());
    EXPECT_EQ(sparse->key(), 7u);
    EXPECT_FALSE(KMBundleSession::fromRecordArray(common::Value("not an array")));
    EXPECT_TRUE(KMBundleSession("", false, std::nullopt, false).recordArray().isNull());
}

TEST_F(KMBundleSessionTest, BasicInfoIsHandedOverOncePerActivity) {
    ApplicationProxy noShort = storeApp("com.example.a");
    noShort.shortVersionString.reset();
    struct Case {
        std::optional<ApplicationProxy> proxy;
        const char* version;
        std::int64_t corrickId;
    } cases[] = {{storeApp("com.example.a"), "12 (1.2)", 987654321}, {noShort, "12", 987654321}, {std::nullopt, "???", 0}};
    for (const Case& c : cases) {
        KMBundleSession session("com.example.a", false, c.proxy, false);
        EXPECT_TRUE(session.copyBasicInfoSinceLastCheck().isNull());
        session.addEvent(8, 3, 1000);
        common::Value info = session.copyBasicInfoSinceLastCheck();
        EXPECT_EQ(*info.stringAt("bundle_id"), "com.example.a");
        EXPECT_EQ(*info.stringAt("version"), c.version);
        EXPECT_EQ(info.int64At("corrick_id"), c.corrickId);
        EXPECT_EQ(info.dataAt("uuid")->size(), 16u);
        EXPECT_EQ(info.int64At("arch"), 0);
        EXPECT_TRUE(session.copyBasicInfoSinceLastCheck().isNull());
    }
}

TEST_F(KMBundleSessionTest, ARefreshWithChangedStoreMetadataTakesANewKey) {
    KMBundleSession session("com.example.a", false, storeApp("com.example.a"), false);
    ApplicationProxy same = storeApp("com.example.a");
    same.deviceIdentifierForVendor = session.vendorID();
    const auto key = session.key();
    session.refreshWithAppProxy(same);
    EXPECT_EQ(session.key(), key);

    ApplicationProxy moved = same;
    moved.storeFront = 143444;
    session.refreshWithAppProxy(moved);
    EXPECT_GT(session.key(), key);
    EXPECT_EQ(session.storeFront(), 143444);

    // Metadata the proxy lacks is dropped; lacking on both sides is no change.
    ApplicationProxy bare = moved;
    bare.itemID.reset();
    bare.storeCohortMetadata.reset();
    session.refreshWithAppProxy(bare);
    EXPECT_FALSE(session.corrickID());
    EXPECT_FALSE(session.cohort());
    bare.deviceIdentifierForVendor = session.vendorID();
    const auto bareKey = session.key();
    KMBundleSession copy = session;
    copy.refreshWithAppProxy(bare);
    EXPECT_GT(copy.key(), bareKey);  // a missing cohort counts as different, always
    ApplicationProxy cohortOnly = bare;
    cohortOnly.storeCohortMetadata = "cohort";
    session.refreshWithAppProxy(cohortOnly);
    const auto settled = session.key();
    session.refreshWithAppProxy(cohortOnly);
    EXPECT_EQ(session.key(), settled);
}

TEST_F(KMBundleSessionTest, InfoDescribesEachEventByCategoryAndEmptiesTheList) {
    ApplicationProxy beta = storeApp("com.example.a");
    beta.entitlements = common::Value(common::Dictionary{{"beta-reports-active", false}});
    KMBundleSession session("com.example.a", false, beta, false);
    EXPECT_TRUE(session.is_beta());
    const std::uint32_t end = 1'700'000'000;
    struct Case {
        std::uint32_t code;
        common::Dictionary expected;  // "date" is checked apart
    } cases[] = {
        {0x00008, {{"type", "app_session"}, {"duration", common::Value::uint32(30)}, {"state", "foregroundRunning"}}},
        {0x00007, {{"type", "app_session"}, {"duration", common::Value::uint32(30)}, {"state", "<unknown-7>"}}},
        {0x1C005, {{"type", "app_install"}, {"install_type", "automaticUpdate"}, {"is_update", true}, {"is_redownload", true}}},
        {0x30009, {{"type", "app_start_install"}, {"install_type", "<unknown-9>"}, {"is_update", false}, {"is_redownload", false}}},
        {0x22000, {{"type", "app_uninstall"}}},
        {0x20000, {{"type", "app_uninstall"}, {"not_user_initiated", true}}},
        {0x40000, {{"type", "app_install_fail"}}},
        {0x50000, {{"type", "app_install_cancel"}}},
    };
    for (const Case& c : cases) session.appendEvent({c.code, 30, end});
    session.appendEvent({0x60000, 0, end});  // categories past 5 are not described

    common::Value info = session.getInfo();
    EXPECT_EQ(session.eventCount(), 0u);
    const common::Array& described = *info.arrayAt("app_events");
    ASSERT_EQ(described.size(), std::size(cases));
    for (std::size_t i = 0; i < described.size(); ++i) {
        common::Dictionary entry = *described[i].dictionary();
        const std::uint32_t dated = cases[i].code >> 16 == 0 ? end - 30 : end;
        EXPECT_EQ(*entry.at("date").string(), formatSessionDate(dated)) << i;
        entry.erase("date");
        EXPECT_EQ(entry, cases[i].expected) << i;
    }
    EXPECT_EQ(*info.stringAt("app_bundleid"), "com.example.a");
    EXPECT_EQ(info.int64At("app_storefront"), 143441);
    EXPECT_EQ(info.int64At("app_corrickid"), 987654321);
    EXPECT_EQ(*info.stringAt("app_build_version"), "12");
    EXPECT_EQ(*info.stringAt("app_version"), "1.2");
    EXPECT_EQ(*info.stringAt("app_sessionreporter_key"), session.vendorID()->string());
    EXPECT_EQ(info.boolAt("app_is_beta"), true);
    EXPECT_FALSE(info.contains("app_arch"));  // no architecture known yet

    KMBundleSession bare("com.example.b", false, std::nullopt, false);
    common::Value empty = bare.getInfo();
    for (const char* key : {"app_cohort", "app_storefront", "app_build_version", "app_version", "app_sessionreporter_key", "app_corrickid"})
        EXPECT_EQ(*empty.stringAt(key), "") << key;
}

TEST(KMBundleExtensionTest, AppsCountWhenTheUserInstalledThem) {
    struct Case {
        std::optional<std::string> type;
        bool counts;
    } cases[] = {{std::nullopt, false}, {"System", false}, {"Internal", false}, {"Hidden", false}, {"User", true}, {"Other", true}};
    for (const Case& c : cases) {
        ApplicationProxy proxy = storeApp("com.example.a");
        proxy.applicationType = c.type;
        EXPECT_EQ(is3rdParty(proxy), c.counts) << c.type.value_or("(none)");
    }
    ApplicationProxy proxy = storeApp("com.example.a");
    EXPECT_FALSE(isBeta(proxy));
    EXPECT_EQ(versionedKey(proxy), "com.example.a:12:1.2");
}

TEST_F(KMBundleSessionTest, VersionsAreTheSameOnlyWhenBothAreKnownAndEqual) {
    ApplicationProxy other = storeApp("com.example.b");
    other.shortVersionString = "1.3";
    ApplicationProxy unversioned = storeApp("com.example.a");
    unversioned.bundleVersion.reset();
    KMBundleSession session("com.example.a", false, storeApp("com.example.a"), false);
    KMBundleSession sameVersions("com.example.b", false, storeApp("com.example.b"), false);
    KMBundleSession newer("com.example.a", false, other, false);
    KMBundleSession bare("com.example.a", false, unversioned, false);
    EXPECT_TRUE(session.isSameVersion(&sameVersions));
    EXPECT_FALSE(session.isSameVersion(&newer));
    EXPECT_FALSE(session.isSameVersion(nullptr));
    EXPECT_FALSE(bare.isSameVersion(&bare));
    EXPECT_EQ(session.versionKey(), versionedKey(storeApp("com.example.a")));
    EXPECT_EQ(bare.versionKey(), versionedKey(unversioned));
}

TEST_F(KMBundleSessionTest, LogsAreMadeOnFirstSaveAppendedToAndTruncatedWithTheKeys) {
    const auto events = common::fs::hostPath(kSessionEventLogPath);
    const auto bundles = common::fs::hostPath(kSessionBundleLogPath);
    std::filesystem::remove_all(events.parent_path());
    KMSessionPersistenceManager::saveEventRecord("1 8 10 1700000000\n");
    KMSessionPersistenceManager::saveEventRecord("1 4 0 1700000001\n");
    KMSessionPersistenceManager::saveBundleRecord("[\"com.example.a\"]");
    EXPECT_EQ(testing::readText(events), "1 8 10 1700000000\n1 4 0 1700000001\n");
    EXPECT_EQ(testing::readText(bundles), "[\"com.example.a\"]\n");
    std::vector<std::string> lines;
    KMSessionPersistenceManager::readEventEntries([&](std::string_view line, bool& stop) {
        lines.emplace_back(line);
        stop = true;
    });
    EXPECT_EQ(lines, std::vector<std::string>{"1 8 10 1700000000\n"});

    KMSessionPersistenceManager::uniqueKey();
    KMSessionPersistenceManager::truncateEventLogWithBundleLog(false);
    EXPECT_FALSE(std::filesystem::exists(events));
    EXPECT_TRUE(std::filesystem::exists(bundles));
    EXPECT_GT(KMSessionPersistenceManager::uniqueKey(), 1u);
    KMSessionPersistenceManager::saveEventRecord("2 8 1 1\n");  // the forgotten handle is opened afresh
    EXPECT_EQ(testing::readText(events), "2 8 1 1\n");
    KMSessionPersistenceManager::truncateEventLogWithBundleLog(true);
    EXPECT_FALSE(std::filesystem::exists(bundles));
    EXPECT_EQ(KMSessionPersistenceManager::uniqueKey(), 1u);
}

}  // namespace
}  // namespace kmevents
