#include "daemons/zepd/daemon/SharedHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/log/Capture.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/ClientIdentity.h"
#include "platform/device/DeviceTestSupport.h"

namespace zepd {
namespace {

using Topics = std::set<std::string>;

TEST(SharedHelpersTest, AbsentCollectionsCountAsEmpty) {
    const Topics empty, a{"a"}, alsoA{"a"};
    EXPECT_TRUE(ZEPSetsAreEqual<std::string>(nullptr, &empty));
    EXPECT_TRUE(ZEPSetsAreEqual<std::string>(&empty, nullptr));
    EXPECT_TRUE(ZEPSetsAreEqual<std::string>(nullptr, nullptr));
    EXPECT_FALSE(ZEPSetsAreEqual<std::string>(nullptr, &a));
    EXPECT_TRUE(ZEPSetsAreEqual(&a, &alsoA));
    const common::Bytes noBytes;
    EXPECT_TRUE(ZEPDatasAreEqual(nullptr, &noBytes));
    const common::Array one{1};
    EXPECT_FALSE(ZEPArraysAreEqual(&one, nullptr));
}

TEST(SharedHelpersTest, DifferenceOfSets) {
    const Topics a{"a", "b"}, b{"b", "c"};
    Topics onlyInB{"untouched"}, onlyInA{"untouched"};
    EXPECT_FALSE(ZEPDifferenceSets<std::string>(nullptr, nullptr, onlyInB, onlyInA));
    EXPECT_EQ(onlyInB, Topics{"untouched"});
    EXPECT_TRUE(ZEPDifferenceSets(&a, &b, onlyInB, onlyInA));
    EXPECT_EQ(onlyInB, Topics{"c"});
    EXPECT_EQ(onlyInA, Topics{"a"});
    EXPECT_TRUE(ZEPDifferenceSets<std::string>(nullptr, &b, onlyInB, onlyInA));
    EXPECT_EQ(onlyInB, b);
    EXPECT_TRUE(onlyInA.empty());
}

class FixedPreferences final : public PreferenceSource {
public:
    std::optional<common::Value> value(std::string_view key) const override {
        auto it = values.find(std::string(key));
        return it == values.end() ? std::nullopt : std::optional<common::Value>(it->second);
    }
    void setValue(std::string_view, std::optional<common::Value>) override {}
    void synchronize() override {}
    std::map<std::string, common::Value> values;
};

TEST(SharedHelpersTest, InternalInstallNeedsAnInternalBuildNotForcedToProduction) {
    FixedPreferences preferences;
    EXPECT_FALSE(ZEPIsInternalInstall([] { return false; }, preferences));
    EXPECT_TRUE(ZEPIsInternalInstall([] { return true; }, preferences));
    preferences.values.emplace("ForceProductionConfiguration", true);
    EXPECT_FALSE(ZEPIsInternalInstall([] { return true; }, preferences));
    preferences.values["ForceProductionConfiguration"] = false;
    EXPECT_FALSE(ZEPIsInternalInstall([] { return false; }, preferences));
}

TEST(SharedHelpersTest, ClockAndRandomNumbers) {
    const double before = basic_system_time();
    EXPECT_GT(before, 0);
    EXPECT_GE(basic_system_time(), before);
    for (int i = 0; i < 100; ++i) EXPECT_LE(FastRandomUInt(), 0x7FFFFFFFu);
}

class SharedDeviceHelpersTest : public platform::device::testing::InProcessDeviceTest {};

TEST_F(SharedDeviceHelpersTest, TheDeviceSaysWhetherItIsAnAudioAccessoryOrAnInternalBuild) {
    const std::pair<common::Value, bool> classes[] = {{common::Value(7), true}, {common::Value(6), false},
                                                      {common::Value("7"), false}, {common::Value(), false}};
    for (const auto& [number, accessory] : classes) {
        ASSERT_TRUE(device_->setProperties({{"DeviceClassNumber", number}}));
        EXPECT_EQ(isAudioAccessory(), accessory) << number.description();
    }
    for (bool internal : {true, false}) {
        ASSERT_TRUE(device_->setProperties({{"InternalBuild", common::Value(internal)}}));
        EXPECT_EQ(ZEPDeviceIsInternalBuild(), internal);
    }
}

TEST_F(SharedDeviceHelpersTest, OnlyABooleanTrueOfALiveTaskIsAnEntitlement) {
    auto self = platform::ipc::Peer::self();
    ASSERT_TRUE(self);
    ASSERT_TRUE(platform::ipc::recordJobEntitlements(
        self->uniqueProcessId(), {{"com.example.yes", common::Value(true)}, {"com.example.word", common::Value("YES")}}));
    common::log::Capture capture;
    EXPECT_TRUE(ZEPAuditTokenTaskHasEntitlement(self->auditToken(), "com.example.yes"));
    EXPECT_FALSE(ZEPAuditTokenTaskHasEntitlement(self->auditToken(), "com.example.word"));
    EXPECT_FALSE(ZEPAuditTokenTaskHasEntitlement(self->auditToken(), "com.example.missing"));
    EXPECT_EQ(capture.count({.level = common::log::Level::Fault}), 0u);

    platform::ipc::AuditToken gone = self->auditToken();
    gone.words[7] += 1;  // another process that once had this pid
    EXPECT_FALSE(ZEPAuditTokenTaskHasEntitlement(gone, "com.example.yes"));
    EXPECT_TRUE(capture.contains({.text = "Unable to create security task from audit token.", .level = common::log::Level::Fault}));
    // A task that names no running process: its entitlements cannot be read.
    EXPECT_FALSE(ZEPTaskHasEntitlement(platform::ipc::Peer(), "com.example.yes"));
    EXPECT_TRUE(capture.contains({.text = "Unable to get entitlements for client task. Error: ", .level = common::log::Level::Fault}));
    platform::ipc::removeJobEntitlements(self->uniqueProcessId());
}

}  // namespace
}  // namespace zepd
