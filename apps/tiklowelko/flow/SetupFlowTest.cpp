// The flow's tables: the flow map, the controller types with their trace points, the insignia.
#include "apps/tiklowelko/flow/SetupFlow.h"

#include <unistd.h>

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/log/Capture.h"
#include "platform/telemetry/TelemetryReader.h"

namespace tiklowelko {
namespace {

using ::testing::ElementsAre;

class SetupFlowTest : public testing::SetupAppTest {
protected:
    std::vector<std::uint32_t> flowTraces() {
        auto points = platform::telemetry::tracePoints(::getpid());
        std::vector<std::uint32_t> codes;
        if (points)
            for (const auto& p : *points)
                if (p.code >= 0x2BBA00A8 && p.code <= 0x2BBA00E0) codes.push_back(p.code);
        return codes;
    }
};

TEST_F(SetupFlowTest, TheFlowMapHasItsEightStepsAndIsNewOnEveryCall) {
    auto map = flowMap();
    EXPECT_EQ(map.size(), 8u);
    EXPECT_EQ(map.at(kLanguageScreen), kRegionScreen);
    EXPECT_EQ(map.at(kRegionScreen), kCompanionHandOffScreen);
    EXPECT_EQ(map.at(kBatteryScreen), kBringDevicesNearScreen);
    EXPECT_EQ(map.at(kBringDevicesNearScreen), kPairingScreen);
    EXPECT_EQ(map.at(kPairingScreen), kPlaceholderScreen);
    EXPECT_EQ(map.at(kUnlockChoiceScreen), kPlaceholderScreen);
    map[kLanguageScreen] = "Elsewhere";
    EXPECT_EQ(flowMap().at(kLanguageScreen), kRegionScreen);
    EXPECT_TRUE(preMagicCodeScreenClass(kRegionScreen));
    EXPECT_FALSE(preMagicCodeScreenClass(kPairingScreen));
}

TEST_F(SetupFlowTest, ControllerTypesNameTheirScreensAndPushesLeaveTheirTraces) {
    const std::vector<std::pair<std::uint64_t, std::string>> types = {
        {2, kPairingScreen}, {3, "OYTermsViewController"}, {4, "OYWristViewController"}, {18, "OYWristViewController"},
        {9, kPasscodeScreen}, {17, kPasscodeScreen}, {10, kFinishScreen}, {16, "OYUnlockManatoryViewController"},
        {99, kUnknownScreen}, {0, kUnknownScreen}, {12, kUnknownScreen}};
    common::log::Capture capture;
    for (const auto& [type, screen] : types) EXPECT_EQ(ViewControllerClassForControllerType(type, false), screen) << type;
    EXPECT_TRUE(flowTraces().empty());
    EXPECT_TRUE(capture.contains("ViewControllerClassForControllerType OYUnknownViewController"));
    for (std::uint64_t type : {3u, 5u, 6u, 7u, 9u, 19u}) ViewControllerClassForControllerType(type);
    EXPECT_THAT(flowTraces(), ElementsAre(0x2BBA00B0u, 0x2BBA00B8u, 0x2BBA00B4u, 0x2BBA00BCu, 0x2BBA00E0u));
}

}  // namespace
}  // namespace tiklowelko
