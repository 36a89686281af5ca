#include "platform/appinstall/AppInstallation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace {

using namespace platform::appinstall;
using platform::appregistry::ApplicationWorkspace;

// A placeholder bundle at `devicePath` that names `identifier`.
void writePlaceholder(const std::string& devicePath, const std::string& identifier) {
    const auto host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host);
    auto info = common::plist::writeXml(common::Value(common::Dictionary{
        {std::string(kBundleIdentifierKey), identifier}, {"CFBundleVersion", "3.1"}}));
    ASSERT_TRUE(info);
    ASSERT_TRUE(common::fs::writeFileAtomically(host / "Info.plist", *info));
}

// Clients of the registry see what the installation daemon installed, built in or not.
TEST(AppInstallation, TheRegistryListsInstalledApps) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(AppInstallationForTesting::addBuiltInApplication("com.example.builtin", "2.0"));
    writePlaceholder("/private/var/tmp/Staging/App.app", "com.example.app");
    const common::Value options(common::Dictionary{{std::string(kBundleIdentifierKey), "com.example.app"},
                                                   {std::string(kPackageTypeKey), std::string(kPackageTypePlaceholder)}});
    ASSERT_TRUE(installApplication("/private/var/tmp/Staging/App.app", options));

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
}

TEST(AppInstallation, AFailedInstallIsNotListed) {
    common::testing::TempDeviceRoot root;
    writePlaceholder("/private/var/tmp/Staging/App.app", "com.example.other");
    const common::Value options(common::Dictionary{{std::string(kBundleIdentifierKey), "com.example.app"},
                                                   {std::string(kPackageTypeKey), std::string(kPackageTypePlaceholder)}});
    EXPECT_FALSE(installApplication("/private/var/tmp/Staging/App.app", options));
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.app"));
}

}  // namespace
