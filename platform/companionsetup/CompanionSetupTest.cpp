#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/companionsetup/PerformanceMonitor.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/ViewPathActions.h"

namespace platform::companionsetup {
namespace {

using CompanionSetupTest = device::testing::InProcessDeviceTest;

TEST_F(CompanionSetupTest, AttributesComeFromTheProfileOnEveryCall) {
    auto& attributes = DeviceAttributes::sharedDeviceController();
    EXPECT_EQ(attributes.edition(), 1);
    EXPECT_EQ(attributes.materialKeyColor(), ui::Color::rgb(1.0, 149.0 / 255, 0.0));
    ASSERT_TRUE(device_->setProperties({{kEditionKey, 3}, {kMaterialKey, 7}, {kMaterialKeyColorKey, common::Array{0.1, 0.2, 0.3}}}));
    EXPECT_EQ(attributes.edition(), 3);
    EXPECT_EQ(attributes.materialKeyColor(), ui::Color::rgb(0.1, 0.2, 0.3));
    EXPECT_EQ(attributes.resourceString("Loop", AttributeMask::Size), "Loop-s1");
    EXPECT_EQ(attributes.resourceString("Outro2", 5), "Outro2-e3-s1");
    EXPECT_EQ(attributes.resourceString("Outro2", 6), "Outro2-m7-s1");
    EXPECT_EQ(attributes.resourceString("overlay", 2, 9, 4), "overlay-s9");
    EXPECT_EQ(attributes.resourceString("", 4), std::nullopt);
}

TEST_F(CompanionSetupTest, QueriesAnswerFromTheBuildAndTheTable) {
    EXPECT_FALSE(OYIsInternalInstall());
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}}));
    EXPECT_TRUE(OYIsInternalInstall());
    EXPECT_EQ(OYStringRepresentationFromInteger(7), "7");
    EXPECT_EQ(OYStringRepresentationFromInteger(10), "A");
    EXPECT_EQ(OYStringRepresentationFromInteger(35), "Z");
    EXPECT_EQ(OYStringRepresentationFromInteger(36), "36");
    EXPECT_EQ(OYStringRepresentationFromInteger(-1), "-1");
    EXPECT_EQ(OYStringRepresentationFromInteger(OYGetVersionNumber()).size(), 1u);
}

TEST_F(CompanionSetupTest, TheVersionComesFromTheInstalledBundleOfTheLibrary) {
    const auto info = common::fs::hostPath(std::string(OYCalvrenSupportBundlePath) + "/Info.plist");
    EXPECT_EQ(OYCalvrenSupportVersion(), std::nullopt);  // not installed
    std::filesystem::create_directories(info.parent_path());
    struct Case {
        common::Dictionary info;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {{{"CFBundleIdentifier", OYCalvrenSupportBundleIdentifier}, {OYCalvrenVersionKey, "4.2"}}, "4.2"},
        {{{"CFBundleIdentifier", OYCalvrenSupportBundleIdentifier}, {OYCalvrenVersionKey, "4.3"}}, "4.3"},
        {{{"CFBundleIdentifier", OYCalvrenSupportBundleIdentifier}}, std::nullopt},
        {{{"CFBundleIdentifier", "com.tamsor.other"}, {OYCalvrenVersionKey, "4.2"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(common::fs::writeFileAtomically(info, common::plist::writeXml(common::Value(c.info)).value()));
        EXPECT_EQ(OYCalvrenSupportVersion(), c.version) << common::Value(c.info).description();
    }
}

class Documented : public runtime::Object {
    WRIST_RUNTIME_ROOT_CLASS(Documented)
};

TEST_F(CompanionSetupTest, AutomationBlocksReachTheDriverAndDocumentationIsWritten) {
    EXPECT_FALSE(AutomationManager::OYAutomationTesting());
    auto prefs = common::prefs::Preferences::forDomain(kAutomationDomain);
    ASSERT_TRUE(prefs && prefs->setValue(kAutomationTestingKey, true));
    EXPECT_TRUE(AutomationManager::OYAutomationTesting());

    int taps = 0;
    auto& manager = AutomationManager::sharedAutomationUtilManager();
    manager.executeBlock({{OYAutomationStringDummyButton, [&] { ++taps; }}}, "OYMagnetViewController:DefaultView");
    auto block = ui::ViewPathActions::shared().find("OYMagnetViewController", OYAutomationStringDummyButton);
    ASSERT_TRUE(block);
    block();
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(ui::ViewPathActions::shared().find("OYMagnetView", OYAutomationStringDummyButton));

    const_cast<runtime::Class&>(Documented::runtimeClass()).addClassMethod("documentationDescription", [](const runtime::Class&, const common::Array&) {
        return common::Value("Placeholder.  Does nothing");
    });
    manager.addClass("Documented");
    ASSERT_TRUE(manager.generateDocumentation(common::Value(common::Dictionary{{"Documented", "Next"}})));
    auto written = common::plist::readFile(common::fs::hostPath(kDocumentationPath));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written->find("Classes")->find("Documented")->find("documentationDescription")->string(),
              "Placeholder.  Does nothing");
}

TEST_F(CompanionSetupTest, PerformanceFiguresAreKeptOnlyWhileTheirSwitchIsOn) {
    auto& monitor = ResponsePerformanceMonitor::shareMonitor();
    auto& reporter = AggregateReporter::shared();
    const auto activitiesBefore = monitor.finishedActivities().size();
    const auto timingsBefore = reporter.timings().size();
    monitor.beginMacroActivity("Off", 1.0);
    monitor.endMacroActivity("Off", 2.0);
    reporter.pushTiming(7, 1.5);
    EXPECT_EQ(monitor.finishedActivities().size(), activitiesBefore);
    EXPECT_EQ(reporter.timings().size(), timingsBefore);

    auto prefs = common::prefs::Preferences::forDomain(OYCalvrenConnectionIdentifier);
    ASSERT_TRUE(prefs && prefs->setValue(OYCalvrenLogPerformanceMetricsKey, true));
    EXPECT_TRUE(OYLogPerformanceMetrics());
    monitor.beginMacroActivity("Scroll", 10.0);
    monitor.endMacroActivity("Never begun", 11.0);
    monitor.endMacroActivity("Scroll", 12.5);
    monitor.endMacroActivity("Scroll", 13.0);  // ended once
    reporter.pushTiming(7, 1.5);
    auto activities = monitor.finishedActivities();
    ASSERT_EQ(activities.size(), activitiesBefore + 1);
    EXPECT_EQ(activities.back(), std::make_pair(std::string("Scroll"), 2.5));
    auto timings = reporter.timings();
    ASSERT_EQ(timings.size(), timingsBefore + 1);
    EXPECT_EQ(timings.back(), std::make_pair(std::int64_t{7}, 1.5));
}

}  // namespace
}  // namespace platform::companionsetup
