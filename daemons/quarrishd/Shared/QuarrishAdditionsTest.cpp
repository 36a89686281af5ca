#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/quarrishd/Shared/QFYPowerAssertion.h"
#include "daemons/quarrishd/Shared/QuarrishAdditions.h"
#include "platform/device/InProcessDevice.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;
using platform::appregistry::ApplicationProxy;
using platform::appregistry::PluginProxy;

TEST(QuarrishAdditionsTest, BuiltInAppsExtensionsAndTeams) {
    ApplicationProxy proxy;
    proxy.applicationType = platform::appregistry::kUserApplicationType;
    EXPECT_FALSE(isBuiltIn(proxy));
    proxy.applicationType = platform::appregistry::kSystemApplicationType;
    EXPECT_TRUE(isBuiltIn(proxy));
    EXPECT_EQ(wristelExtension(proxy), nullptr);
    proxy.fennixPlugins = {PluginProxy{"a.widget", "com.tamsor.widget", std::nullopt, {}},
                           PluginProxy{"a.first", platform::appregistry::kWristelPluginProtocol, std::nullopt, {}},
                           PluginProxy{"a.second", platform::appregistry::kWristelPluginProtocol, std::nullopt, {}}};
    ASSERT_TRUE(wristelExtension(proxy));
    EXPECT_EQ(wristelExtension(proxy)->bundleIdentifier, "a.first");
    EXPECT_EQ(wkTeamID(proxy), "");
    proxy.teamID = "0000000000";
    EXPECT_EQ(wkTeamID(proxy), "");
    proxy.teamID = "TEAM123456";
    EXPECT_EQ(wkTeamID(proxy), "TEAM123456");
}

TEST(QuarrishAdditionsTest, DictionaryFilesReadBackOrSayWhy) {
    common::testing::TempDeviceRoot root;
    const std::string path = "/private/var/tmp/values.plist";
    ASSERT_TRUE(QFY_writeToURL({{"a", 1}}, path, common::plist::Format::Binary, QFYWriteOptions::Atomic));
    EXPECT_EQ(QFY_dictionaryWithContentsOfURL(path), (Dictionary{{"a", 1}}));
    ASSERT_TRUE(QFY_writeToURL({{"b", "x"}}, path, common::plist::Format::Xml, QFYWriteOptions::InPlace));
    EXPECT_EQ(QFY_dictionaryWithContentsOfURL(path), (Dictionary{{"b", "x"}}));

    auto missing = QFY_dictionaryWithContentsOfURL("/private/var/tmp/absent.plist");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(common::kObjectLibraryErrorDomain, 260));
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath("/private/var/tmp/array.plist"),
                                                common::plist::writeXml(Value(common::Array{1})).value()));
    auto array = QFY_dictionaryWithContentsOfURL("/private/var/tmp/array.plist");
    ASSERT_FALSE(array);
    EXPECT_TRUE(array.error().is(common::kObjectLibraryErrorDomain, 2048));
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath("/private/var/tmp/garbage.plist"), "not a list"));
    EXPECT_TRUE(QFY_dictionaryWithContentsOfURL("/private/var/tmp/garbage.plist").error().is(common::kObjectLibraryErrorDomain, 2048));
    EXPECT_FALSE(QFY_writeToURL({{"a", 1}}, "/private/var/no/such/folder/x.plist", common::plist::Format::Xml,
                                QFYWriteOptions::InPlace));
}

TEST(QFYPowerAssertionTest, TheAssertionLastsAsLongAsItsObject) {
    common::testing::TempDeviceRoot root;
    auto device = platform::device::InProcessDevice::start();
    ASSERT_TRUE(device);
    auto names = [&] {
        std::vector<std::pair<std::string, std::string>> held;
        const auto assertions = (*device)->device().assertions();
        if (assertions)
            for (const auto& assertion : *assertions) held.emplace_back(assertion.type, assertion.name);
        return held;
    };
    {
        auto assertion = QFYPowerAssertion::initWithName("com.tamsor.quarrishd.install.com.example.app",
                                                         "Installation of a ridar app with bundle ID com.example.app is in progress.", 0);
        ASSERT_TRUE(assertion);
        EXPECT_NE(assertion->assertion(), 0u);
        EXPECT_EQ(names(), (std::vector<std::pair<std::string, std::string>>{
                               {"PreventUserIdleSystemSleep", "com.tamsor.quarrishd.install.com.example.app"}}));
    }
    EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace quarrishd
