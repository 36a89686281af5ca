#include "platform/appinstall/AppInstallation.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appinstall/testing/AppFixture.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/device/InProcessDevice.h"
#include "platform/security/Digest.h"

namespace {

using namespace platform::appinstall;
using platform::appinstall::testing::AppFixture;
using platform::appinstall::testing::Package;
using platform::appinstall::testing::PluginFixture;
using platform::appregistry::ApplicationWorkspace;
using platform::appregistry::GroupContainer;

// A placeholder bundle at `devicePath` that names `identifier`.
void writePlaceholder(const std::string& devicePath, const std::string& identifier) {
    const auto host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host);
    auto info = common::plist::writeXml(common::Value(common::Dictionary{
        {std::string(kBundleIdentifierKey), identifier}, {"CFBundleVersion", "3.1"}}));
    ASSERT_TRUE(info);
    ASSERT_TRUE(common::fs::writeFileAtomically(host / "Info.plist", *info));
}

common::Value customerOptions(const std::string& identifier) {
    return common::Value(common::Dictionary{{std::string(kBundleIdentifierKey), identifier},
                                            {std::string(kPackageTypeKey), std::string(kPackageTypeCustomer)}});
}

// Clients of the registry see what the installation daemon installed, built in or not.
TEST(AppInstallation, TheRegistryListsInstalledApps) {
    common::testing::TempDeviceRoot root;
    auto builtInAdded = AppInstallationForTesting::addBuiltInApplication("com.example.builtin", "2.0");
    ASSERT_TRUE(builtInAdded) << builtInAdded.error().description();
    writePlaceholder("/private/var/tmp/Staging/App.app", "com.example.app");
    const common::Value options(common::Dictionary{{std::string(kBundleIdentifierKey), "com.example.app"},
                                                   {std::string(kPackageTypeKey), std::string(kPackageTypePlaceholder)}});
    auto installed = installApplication("/private/var/tmp/Staging/App.app", options);
    ASSERT_TRUE(installed) << installed.error().description();

    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    auto builtIn = workspace.applicationProxyForIdentifier("com.example.builtin");
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->applicationType, "System");
    EXPECT_EQ(builtIn->bundleVersion, "2.0");
    auto app = workspace.applicationProxyForIdentifier("com.example.app");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->applicationType, "User");
    EXPECT_EQ(app->bundleVersion, "3.1");
    EXPECT_TRUE(app->isPlaceholder);
    EXPECT_FALSE(workspace.applicationProxyForIdentifier("com.example.app", platform::appregistry::Placeholders::Exclude));
    EXPECT_TRUE(workspace.applicationIsInstalled("com.example.app"));
    EXPECT_EQ(bundleProxyForIdentifier("com.example.app")->bundleType, "Placeholder");
}

TEST(AppInstallation, AFailedInstallIsNotListed) {
    common::testing::TempDeviceRoot root;
    writePlaceholder("/private/var/tmp/Staging/App.app", "com.example.other");
    const common::Value options(common::Dictionary{{std::string(kBundleIdentifierKey), "com.example.app"},
                                                   {std::string(kPackageTypeKey), std::string(kPackageTypePlaceholder)}});
    EXPECT_FALSE(installApplication("/private/var/tmp/Staging/App.app", options));
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.app"));
}

TEST(AppInstallation, ACustomerPackageIsMovedInWithItsPluginsGroupsAndExecutableHash) {
    common::testing::TempDeviceRoot root;
    const common::Bytes executable{'w', 'r', 'i', 's', 't'};
    AppFixture fixture("com.example.wristapp");
    fixture.executable(executable)
        .info(std::string(kTeamIdentifierInfoKey), "TEAM123456")
        .info(std::string(kWristelVersionInfoKey), "2.0")
        .groups({"group.com.example.app"})
        .plugin({.bundleIdentifier = "com.example.wristapp.watchkitextension",
                 .groups = {"group.com.example.second", "group.com.example.first"}})
        .plugin({.bundleIdentifier = "com.example.wristapp.widget", .protocol = "com.tamsor.widget"});
    ASSERT_TRUE(fixture.writePackage("/private/var/mobile/Library/Caches/Staging/app_x"));
    ASSERT_TRUE(fixture.prepareGroups());

    std::vector<common::Value> reports;
    ASSERT_TRUE(installApplication("/private/var/mobile/Library/Caches/Staging/app_x", customerOptions("com.example.wristapp"),
                                   [&](const common::Value& report) { reports.push_back(report); }));
    ASSERT_FALSE(reports.empty());
    std::int64_t last = -1;
    for (const common::Value& report : reports) {
        auto percent = report.int64At(kProgressPercentCompleteKey);
        ASSERT_TRUE(percent) << report.description();
        EXPECT_GT(*percent, last);
        last = *percent;
    }
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/private/var/mobile/Library/Caches/Staging/app_x/Payload/wristapp.app")));

    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.wristapp");
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->isPlaceholder);
    EXPECT_EQ(proxy->teamID, "TEAM123456");
    EXPECT_EQ(proxy->wristelVersion, "2.0");
    EXPECT_TRUE(proxy->isWristelApp);
    EXPECT_EQ(proxy->applicationType, platform::appregistry::kUserApplicationType);
    ASSERT_TRUE(proxy->bundleURL);
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*proxy->bundleURL + "/Info.plist")));
    EXPECT_EQ(proxy->groupContainerURLs,
              (std::vector<GroupContainer>{{"group.com.example.app", std::string(kGroupContainerRoot) + "/group.com.example.app"}}));
    ASSERT_EQ(proxy->fennixPlugins.size(), 2u);
    const auto& extension = proxy->fennixPlugins[0];
    EXPECT_EQ(extension.protocol, platform::appregistry::kWristelPluginProtocol);
    EXPECT_EQ(extension.bundleURL, *proxy->bundleURL + "/PlugIns/watchkitextension.appex");
    ASSERT_EQ(extension.groupContainerURLs.size(), 2u);
    EXPECT_EQ(extension.groupContainerURLs[0].groupIdentifier, "group.com.example.second");  // the order set
    EXPECT_EQ(proxy->fennixPlugins[1].protocol, "com.tamsor.widget");
    struct stat st {};
    ASSERT_EQ(::stat(common::fs::hostPath(extension.groupContainerURLs[0].path).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 501u);  // containers are the mobile user's

    auto metadata = KestorCopyAppMetadata("com.example.wristapp");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->wristelAppExecutableHash,
              platform::security::digest(platform::security::DigestAlgorithm::Sha256, executable));
    EXPECT_FALSE(KestorCopyAppMetadata("com.example.absent"));
}

TEST(AppInstallation, ScriptedFailuresAreReportedAsScripted) {
    common::testing::TempDeviceRoot root;
    struct Case {
        const char* what;
        InstallFailure failure;
        std::optional<common::Dictionary> report;
    };
    const Case cases[] = {
        {"described", {"BadBundle", 7, "The bundle is bad.", true, std::nullopt},
         common::Dictionary{{"Error", "BadBundle"}, {"ErrorDetail", common::Value::int64(7)}, {"ErrorDescription", "The bundle is bad."}}},
        {"without detail", {"BadBundle", std::nullopt, "The bundle is bad.", true, std::nullopt},
         common::Dictionary{{"Error", "BadBundle"}, {"ErrorDescription", "The bundle is bad."}}},
        {"not reported", {"BadBundle", 7, std::nullopt, false, std::nullopt}, std::nullopt},
    };
    AppFixture fixture("com.example.failing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fixture.writePackage("/private/var/tmp/pkg"));
        ASSERT_TRUE(AppInstallationForTesting::failInstalls("com.example.failing", c.failure));
        std::vector<common::Value> reports;
        auto installed = installApplication("/private/var/tmp/pkg", customerOptions("com.example.failing"),
                                            [&](const common::Value& report) { reports.push_back(report); });
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().details().at(std::string(common::kLegacyErrorStringKey)), common::Value("BadBundle"));
        if (c.report) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], common::Value(*c.report));
        } else {
            EXPECT_TRUE(reports.empty());
        }
        EXPECT_FALSE(applicationIsInstalled("com.example.failing"));
    }
}

TEST(AppInstallation, UninstallingPlaceholdersOnlyLeavesAFullApp) {
    common::testing::TempDeviceRoot root;
    const common::Dictionary placeholdersOnly{{std::string(kUninstallPlaceholdersOnlyKey), true}};
    auto placeholder = AppFixture("com.example.placeholder").install(Package::Placeholder);
    ASSERT_TRUE(placeholder) << placeholder.error().description();
    auto full = AppFixture("com.example.full").install();
    ASSERT_TRUE(full);

    EXPECT_TRUE(uninstallApplication("com.example.placeholder", placeholdersOnly));
    EXPECT_FALSE(applicationIsInstalled("com.example.placeholder"));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(*placeholder->bundleContainerURL)));
    EXPECT_TRUE(uninstallApplication("com.example.full", placeholdersOnly));
    EXPECT_TRUE(applicationIsInstalled("com.example.full"));
    EXPECT_TRUE(uninstallApplication("com.example.absent", placeholdersOnly));
    EXPECT_TRUE(uninstallApplication("com.example.full"));
    EXPECT_FALSE(applicationIsInstalled("com.example.full"));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(*full->dataContainerURL)));
    EXPECT_FALSE(uninstallApplication("../x"));

    auto log = AppInstallationForTesting::state();
    ASSERT_TRUE(log);
    const common::Value uninstalls(log->at("Uninstalls"));
    ASSERT_EQ(uninstalls.size(), 4u);
    EXPECT_EQ(uninstalls.array()->front().find("Options")->boolAt(kUninstallPlaceholdersOnlyKey), true);
}

TEST(AppInstallation, WristAppsAndRemovableSystemAppsAreToldApart) {
    common::testing::TempDeviceRoot root;
    struct Case {
        const char* what;
        AppFixture app;
        bool systemApp;
        bool wristApp;
    };
    const Case cases[] = {
        {"a wrist-app plug-in", AppFixture("com.example.plugin").plugin({.bundleIdentifier = "com.example.plugin.ext"}), false, true},
        {"a wrist-app version", AppFixture("com.example.version").info(std::string(kWristelVersionInfoKey), "1.0"), false, true},
        {"neither", AppFixture("com.example.plain").plugin({.bundleIdentifier = "com.example.plain.w", .protocol = "com.tamsor.widget"}),
         false, false},
        {"a system app", AppFixture("com.example.system"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.app.writePackage("/private/var/tmp/pkg"));
        common::Value options = customerOptions(c.app.bundleIdentifier());
        if (c.systemApp) options.set(std::string(kSystemAppInstallKey), true);
        ASSERT_TRUE(installApplication("/private/var/tmp/pkg", options));
        auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(c.app.bundleIdentifier());
        ASSERT_TRUE(proxy);
        EXPECT_EQ(proxy->isWristelApp, c.wristApp);
        EXPECT_EQ(proxy->applicationType, c.systemApp ? platform::appregistry::kSystemApplicationType
                                                      : platform::appregistry::kUserApplicationType);
        EXPECT_TRUE(proxy->isDeletable);
    }
    // A system app's placeholder is no installed version a full install would downgrade.
    ASSERT_TRUE(AppFixture("com.example.system2").writeBundle("/private/var/tmp/placeholder/System2.app"));
    common::Value placeholder = customerOptions("com.example.system2");
    placeholder.set(std::string(kPackageTypeKey), std::string(kPackageTypePlaceholder));
    placeholder.set(std::string(kSystemAppInstallKey), true);
    ASSERT_TRUE(installApplication("/private/var/tmp/placeholder/System2.app", placeholder));
    ASSERT_TRUE(AppFixture("com.example.system2").writePackage("/private/var/tmp/pkg"));
    common::Value full = customerOptions("com.example.system2");
    full.set(std::string(kSystemAppInstallKey), true);
    EXPECT_TRUE(installApplication("/private/var/tmp/pkg", full));
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.system2")->isPlaceholder);
}

TEST(AppInstallation, UserDataOnlyEmptiesTheDataContainerAndScriptedUninstallsFail) {
    common::testing::TempDeviceRoot root;
    auto app = AppFixture("com.example.data").install();
    ASSERT_TRUE(app);
    const auto documents = common::fs::hostPath(*app->dataContainerURL + "/Documents");
    ASSERT_TRUE(common::fs::writeFileAtomically(documents / "notes.txt", std::string_view("notes"), 0644));
    std::filesystem::create_directories(documents / "folder/inner");
    const common::Dictionary userDataOnly{{std::string(kUninstallUserDataOnlyKey), true}};
    ASSERT_TRUE(uninstallApplication("com.example.data", userDataOnly));
    EXPECT_TRUE(applicationIsInstalled("com.example.data"));
    EXPECT_TRUE(std::filesystem::is_directory(documents));
    EXPECT_TRUE(std::filesystem::is_empty(documents));

    ASSERT_TRUE(AppInstallationForTesting::failUninstalls("com.example.data"));
    auto failed = uninstallApplication("com.example.data", userDataOnly);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().details().at(std::string(common::kLegacyErrorStringKey)), common::Value("UninstallFailed"));
    EXPECT_FALSE(uninstallApplication("com.example.data"));
    EXPECT_TRUE(applicationIsInstalled("com.example.data"));
    ASSERT_TRUE(AppInstallationForTesting::clearInstallFailures("com.example.data"));
    EXPECT_TRUE(uninstallApplication("com.example.data"));
    EXPECT_FALSE(applicationIsInstalled("com.example.data"));
}

TEST(AppInstallation, CapabilitiesAreJudgedAgainstTheDeviceAndTheBlockList) {
    common::testing::TempDeviceRoot root;
    auto device = platform::device::InProcessDevice::start();
    ASSERT_TRUE(device);
    ASSERT_TRUE(AppInstallationForTesting::blockApplication("com.example.blocked"));
    using common::Array;
    using common::Dictionary;
    using common::Value;
    struct Case {
        const char* what;
        Value requirements;
        const char* app;
        std::optional<Dictionary> expected;
    };
    const Case cases[] = {
        {"all present", Value(Array{"arm64", "nfc"}), "com.example.app",
         Dictionary{{"CapabilitiesMatch", true}, {"AppBlacklisted", false}}},
        {"one absent", Value(Array{"arm64", "telephony", "gps"}), "com.example.app",
         Dictionary{{"CapabilitiesMatch", false}, {"AppBlacklisted", false}, {"MismatchedCapabilities", Array{"telephony", "gps"}}}},
        {"table", Value(Dictionary{{"nfc", true}, {"always-on-display", false}, {"arm64", false}}), "com.example.app",
         Dictionary{{"CapabilitiesMatch", false}, {"AppBlacklisted", false}, {"MismatchedCapabilities", Dictionary{{"arm64", false}}}}},
        {"blocked", Value(Array{"arm64"}), "com.example.blocked",
         Dictionary{{"CapabilitiesMatch", false}, {"AppBlacklisted", true}}},
        {"not a list", Value(5), "com.example.app", std::nullopt},
        {"a list of numbers", Value(Array{1}), "com.example.app", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KestorCheckCapabilitiesMatch(c.requirements, {{std::string(kBundleIdentifierKey), c.app}}), c.expected);
    }
}

TEST(AppInstallation, ProgressObjectsAreSharedAndTheirStateIsSavedForEveryProcess) {
    common::testing::TempDeviceRoot root;
    auto proxy = AppFixture("com.example.loading").install(Package::Placeholder);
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

    ASSERT_TRUE(uninstallApplication("com.example.loading"));
    EXPECT_FALSE(workspace.installPhaseFinishedForProgress(*progress));
    EXPECT_FALSE(workspace.installProgressForApplication(*proxy, 0));
    EXPECT_EQ(platform::appregistry::AppRegistrySimulator::installProgress("com.example.loading", 0), std::nullopt);
}

}  // namespace
