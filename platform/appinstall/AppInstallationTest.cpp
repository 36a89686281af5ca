#include "platform/appinstall/AppInstallation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace {

using namespace platform::appinstall;
using platform::appregistry::AppRegistrySimulator;
using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;

ApplicationProxy registered(const std::string& identifier, bool placeholder) {
    ApplicationProxy proxy;
    proxy.bundleIdentifier = identifier;
    proxy.applicationType = platform::appregistry::kUserApplicationType;
    proxy.isPlaceholder = placeholder;
    return proxy;
}

// Metadata of registered apps only; the executable's hash is kestord's to record.
TEST(AppInstallation, MetadataIsOfRegisteredAppsOnly) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(AppRegistrySimulator::install({registered("com.example.wristapp", false)}));
    auto metadata = KestorCopyAppMetadata("com.example.wristapp");
    ASSERT_TRUE(metadata) << metadata.error().description();
    EXPECT_FALSE(metadata->wristelAppExecutableHash);
    auto absent = KestorCopyAppMetadata("com.example.absent");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().details().at(std::string(common::kLegacyErrorStringKey)), common::Value("ApplicationNotInstalled"));
}

TEST(AppInstallation, ASafeHarborMovesTheDataOrFailsAsScripted) {
    common::testing::TempDeviceRoot root;
    const auto data = common::fs::hostPath("/private/var/tmp/harbored");
    std::filesystem::create_directories(data);
    std::ofstream(data / "data.txt") << "kept";
    EXPECT_FALSE(registerSafeHarbor("/private/var/tmp/harbored", "com.example.app", 3));
    EXPECT_FALSE(registerSafeHarbor("/private/var/tmp/harbored", "../escape", kAppDataContainerClass));
    ASSERT_TRUE(registerSafeHarbor("/private/var/tmp/harbored", "com.example.app", kAppDataContainerClass));
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(std::string(kSafeHarborRoot) + "/com.example.app/data.txt")));
    EXPECT_FALSE(std::filesystem::exists(data));
    auto state = AppInstallationForTesting::state();
    ASSERT_TRUE(state);
    const common::Value recorded(*state);
    ASSERT_TRUE(recorded.find("SafeHarbors") && recorded.find("SafeHarbors")->stringAt("com.example.app"));
    EXPECT_EQ(*recorded.find("SafeHarbors")->stringAt("com.example.app"), std::string(kSafeHarborRoot) + "/com.example.app");

    std::filesystem::create_directories(data);
    ASSERT_TRUE(AppInstallationForTesting::failSafeHarbors("com.example.other"));
    EXPECT_FALSE(registerSafeHarbor("/private/var/tmp/harbored", "com.example.other", kAppDataContainerClass));
    EXPECT_TRUE(std::filesystem::exists(data));
}

TEST(AppInstallation, ProgressObjectsAreSharedAndTheirStateIsSavedForEveryProcess) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(AppRegistrySimulator::install({registered("com.example.loading", true)}));
    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.loading");
    ASSERT_TRUE(proxy);
    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    auto progress = workspace.installProgressForApplication(*proxy, 0);
    ASSERT_TRUE(progress);
    EXPECT_EQ(workspace.installProgressForApplication(*proxy, 0), progress);
    EXPECT_NE(workspace.installProgressForApplication(*proxy, 1), progress);
    progress->setTotalUnitCount(1000);
    progress->setCompletedUnitCount(500);
    progress->setInstallState(platform::appregistry::kInstallStateLoading);
    auto saved = platform::appregistry::AppRegistrySimulator::installProgress("com.example.loading", 0);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((**saved).at("installState"), common::Value::int64(1));
    EXPECT_EQ((**saved).at("completedUnitCount"), common::Value::int64(500));
    EXPECT_EQ((**saved).at("phaseFinished"), common::Value(false));
    progress->setCompletedUnitCount(1000);
    EXPECT_TRUE(workspace.installPhaseFinishedForProgress(*progress));
    saved = platform::appregistry::AppRegistrySimulator::installProgress("com.example.loading", 0);
    EXPECT_EQ((**saved).at("completedUnitCount"), common::Value::int64(1000));
    EXPECT_EQ((**saved).at("phaseFinished"), common::Value(true));

    auto history = platform::appregistry::AppRegistrySimulator::installProgressHistory("com.example.loading", 0);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2u);  // the state's change and the phase's end; not the unit counts
    EXPECT_EQ(history->back().at("phaseFinished"), common::Value(true));

    ASSERT_TRUE(AppRegistrySimulator::uninstall({*proxy}));
    EXPECT_FALSE(workspace.installPhaseFinishedForProgress(*progress));
    EXPECT_FALSE(workspace.installProgressForApplication(*proxy, 0));
    EXPECT_EQ(platform::appregistry::AppRegistrySimulator::installProgress("com.example.loading", 0), std::nullopt);
}

}  // namespace
