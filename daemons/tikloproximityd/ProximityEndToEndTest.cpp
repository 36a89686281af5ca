// tikloproximityd as the device starts it: at load, reading the user study's preference once.

#include <gtest/gtest.h>

#include <iostream>

#include "common/prefs/Preferences.h"
#include "daemons/tikloproximityd/LPTikloProximity.h"
#include "platform/separation/PlinkettFramework.h"
#include "platform/separation/SeparationRecord.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace tikloproximityd {
namespace {

namespace separation = platform::separation;
constexpr const char* kJobLabel = "com.tamsor.tikloproximityd";

std::vector<std::string> managerCalls() {
    std::vector<std::string> calls;
    for (auto& entry : separation::recordsOf(separation::kEventManager)) calls.push_back(std::string(entry["Call"].stringOr("")));
    return calls;
}

class ProximityEndToEndTest : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"tikloproximityd"};
        options.linkComponents = true;
        return options;
    }
    // Boots with the study's preference as given (none: absent) and waits for the daemon's start.
    void bootWithDataCollectionMode(std::optional<common::Value> mode) {
        if (mode) {
            auto domain = common::prefs::Preferences::forDomain(kUserStudyDomain);
            ASSERT_TRUE(domain);
            ASSERT_TRUE(domain->setValue(kDataCollectionModeKey, *mode));
        }
        ASSERT_TRUE(device_.boot());
        ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJobLabel), "SETUP COMP-SIDE DAEMON"));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "tikloproximityd:\n" << platform::testkit::readText(device_.jobLog(kJobLabel)) << "\n";
        device_.shutdown();
    }

    platform::testkit::Device device_{options()};
};

// With the preference on, the separation manager is made and configured in order, with mode 3
// and the wrist device's identifier, and monitors.
TEST_F(ProximityEndToEndTest, TheStudysPreferenceStartsMonitoringInMode3) {
    bootWithDataCollectionMode(common::Value(true));
    const std::vector<std::string> expected{"Created", "SetDelegate", "SetMode", "SetIdentifier", "SetProximityChangeHandler",
                                            "BeginMonitoring"};
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return managerCalls().size() >= expected.size(); }));
    EXPECT_EQ(managerCalls(), expected);
    auto calls = separation::recordsOf(separation::kEventManager);
    EXPECT_EQ(calls[1]["HasDelegate"], common::Value(true));
    EXPECT_EQ(calls[1]["HasQueue"], common::Value(false));
    EXPECT_EQ(calls[2]["Mode"].asInt64(), 3);
    EXPECT_EQ(calls[3]["Identifier"], common::Value(std::string(separation::kFindBraskIdentifier)));
    EXPECT_EQ(calls[4]["HasHandler"], common::Value(true));
}

// Absent or false, the daemon only runs: no manager, up to its end.
TEST_F(ProximityEndToEndTest, WithoutThePreferenceNoManagerIsMade) {
    bootWithDataCollectionMode(std::nullopt);
    device_.stopLauncher();
    EXPECT_EQ(managerCalls(), std::vector<std::string>{});
}

TEST_F(ProximityEndToEndTest, AFalsePreferenceMakesNoManager) {
    bootWithDataCollectionMode(common::Value(false));
    device_.stopLauncher();
    EXPECT_EQ(managerCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tikloproximityd
