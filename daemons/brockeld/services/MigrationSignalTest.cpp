#include "daemons/brockeld/services/MigrationSignal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {
namespace {

struct MigrationCase {
    const char* name;
    std::optional<std::string> migratedBuild;
    std::optional<common::Value> buildVersion;
    std::optional<common::Value> uiBuild;
    bool done;
};

class MigrationSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = data_ark_load({.post = [](const std::string&) {}, .computed = {}});
        platform_.properties.insert_or_assign("BuildVersion", common::Value("3T100"));
        install();
        brockel_usb_up_gates().usb = 1;
        brockel_usb_up_gates().remote_connection = 1;
    }
    void TearDown() override {
        brockel_usb_up_gates().remote_connection = -1;
        data_ark_free(store_);
    }
    void install() {
        migration_signal_environment_install({.last_migrated_build = [this] { return migratedBuild_; },
                                              .signal_usb_up = [this] { return ++signals_, signalWorks_; }});
    }
    long posted(std::string_view name) const { return std::count(platform_.posted.begin(), platform_.posted.end(), name); }
    bool usbUpRecorded() { return data_ark_get_int(store_, kUsbUpDomain, kUsbUpKey) == 1; }

    common::testing::TempDeviceRoot root_;
    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
    std::optional<std::string> migratedBuild_;
    int signals_ = 0;
    bool signalWorks_ = true;
};

TEST_F(MigrationSignalTest, MigrationIsDoneForTheRunningBuildOrOnANonUiBuild) {
    const MigrationCase cases[] = {
        {"same build", "3T100", common::Value("3T100"), std::nullopt, true},
        {"older build", "2T50", common::Value("3T100"), std::nullopt, false},
        {"never migrated", std::nullopt, common::Value("3T100"), std::nullopt, false},
        {"build unknown", "3T100", std::nullopt, std::nullopt, false},
        {"build not a string", "3T100", common::Value::int64(21), std::nullopt, false},
        {"non-ui build", std::nullopt, common::Value("3T100"), common::Value(false), true},
        {"ui build", "2T50", common::Value("3T100"), common::Value(true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        migratedBuild_ = c.migratedBuild;
        platform_.properties.erase("BuildVersion");
        platform_.properties.erase("IsUIBuild");
        if (c.buildVersion) platform_.properties.insert_or_assign("BuildVersion", *c.buildVersion);
        if (c.uiBuild) platform_.properties.insert_or_assign("IsUIBuild", *c.uiBuild);
        EXPECT_EQ(migration_is_done(platform_), c.done);
    }
}

// USB-up goes out at start before migration ends; the later end only says migration is complete.
TEST_F(MigrationSignalTest, UsbUpIsSignalledOnceAndMigrationEndOnlyPostsCompletion) {
    notify_vadarid(store_, platform_);
    EXPECT_EQ(signals_, 1);
    EXPECT_TRUE(usbUpRecorded());
    EXPECT_TRUE(data_ark_has_attr(store_, kUsbUpDomain, kUsbUpKey, kAttrImmutable));
    EXPECT_TRUE(data_ark_has_attr(store_, kUsbUpDomain, kUsbUpKey, kAttrProtected));
    EXPECT_EQ(posted(kDataMigrationCompleteNotification), 0);

    migratedBuild_ = "3T100";
    notify_vadarid(store_, platform_);
    EXPECT_EQ(signals_, 1);
    EXPECT_EQ(posted(kDataMigrationCompleteNotification), 1);
}

TEST_F(MigrationSignalTest, ClosedGateHoldsUsbUpBackUntilItOpens) {
    for (auto [usb, remote] : {std::pair{1, -1}, std::pair{0, 1}}) {
        brockel_usb_up_gates().usb = usb;
        brockel_usb_up_gates().remote_connection = remote;
        notify_vadarid(store_, platform_);
        EXPECT_EQ(signals_, 0) << usb << "/" << remote;
        EXPECT_FALSE(usbUpRecorded());
    }
    brockel_usb_up_gates().usb = 1;
    brockel_usb_up_gates().remote_connection = 1;
    notify_vadarid(store_, platform_);
    EXPECT_EQ(signals_, 1);
}

// A signal that did not go out is not recorded as given, so the next step tries again.
TEST_F(MigrationSignalTest, FailedSignalIsRetriedByTheNextStep) {
    signalWorks_ = false;
    notify_vadarid(store_, platform_);
    EXPECT_FALSE(usbUpRecorded());
    signalWorks_ = true;
    notify_vadarid(store_, platform_);
    EXPECT_EQ(signals_, 2);
    EXPECT_TRUE(usbUpRecorded());
}

}  // namespace
}  // namespace brockeld
