// The cellular, access-point and global proxy payloads' handlers in process, over a fresh
// device root: radios the device lacks, the one managed cellular profile, the access points'
// dictionaries, the proxies dictionary of each proxy type, and a managed domain that cannot be
// written.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/ManagedDomains.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGCellularPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGNewGlobalHTTPProxyPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "platform/telephony/ManagedCellular.h"

namespace tavrind::testing {
namespace {

namespace profiles = platform::profiles;
namespace telephony = platform::telephony;
using common::Array;
using common::Dictionary;
using common::Value;

class TGCellularAndProxyHandlersTest : public ::testing::Test {
protected:
    std::shared_ptr<TGProfileHandler> profileWith(std::string_view type, Dictionary content, const std::string& uuid = "CELL-PAYLOAD") {
        return profileHandlerWithPayload(type, std::move(content), uuid);
    }
    common::Result<void> install(const std::shared_ptr<TGProfileHandler>& profile) {
        return profile->payloadHandlers().front()->installWithInstaller(installer_, {}, nullptr);
    }
    static std::optional<Dictionary> managed() {
        auto current = telephony::managedCellularProfile();
        EXPECT_TRUE(current);
        return current ? *current : std::nullopt;
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGCellularAndProxyHandlersTest, AccessPointDictionaries) {
    EXPECT_EQ(TGCellularPayloadHandler::apnDictionaryFromConfiguration({{"Name", "internet"}, {"Username", "u"}}),
              (Dictionary{{"apn", "internet"}, {"username", "u"}}));
    EXPECT_EQ(TGCellularPayloadHandler::apnDictionaryFromConfiguration({{"Name", "a"}, {"ProxyServer", "proxy.example"}}).at("ProxyConfiguration"),
              Value(Dictionary{{"HTTPEnable", Value::int64(1)}, {"HTTPSEnable", Value::int64(1)}, {"HTTPProxy", "proxy.example"}, {"HTTPSProxy", "proxy.example"}}));
    EXPECT_EQ(*TGCellularPayloadHandler::apnDictionaryFromConfiguration({{"ProxyServer", "p"}, {"ProxyPort", 8080}}).at("ProxyConfiguration").find("HTTPSPort"),
              Value(8080));
}

TEST_F(TGCellularAndProxyHandlersTest, OneManagedCellularProfileAndADeviceWithoutARadio) {
    const Dictionary content{{"AttachAPN", Value(Dictionary{{"Name", "attach"}})}, {"AccessPointNames", Value(Array{Value(Dictionary{{"Name", "data"}, {"Password", "pw"}})})}};
    // No radio: installed, nothing set; its removal clears the managed profile all the same.
    auto skipped = profileWith(profiles::kCellularPayloadType, content);
    ASSERT_TRUE(install(skipped));
    EXPECT_FALSE(managed());

    ASSERT_TRUE(telephony::setRadioCapabilities(true, false));
    auto first = profileWith(profiles::kCellularPayloadType, content);
    ASSERT_TRUE(install(first));
    const Dictionary expected{{"AttachAPN", Value(Dictionary{{"apn", "attach"}})}, {"AccessPointNames", Value(Array{Value(Dictionary{{"apn", "data"}, {"password", "pw"}})})}};
    EXPECT_EQ(managed(), expected);
    auto second = install(profileWith(profiles::kCellularPayloadType, {{"AccessPointNames", Value(Array{Value(Dictionary{{"Name", "other"}})})}}, "CELL-2"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), 36000);

    first->setAsideWithInstaller(installer_);
    EXPECT_FALSE(managed());
    ASSERT_TRUE(telephony::setManagedCellularProfile({{"AccessPointNames", Value(Array{})}}));
    first->remove();  // set aside: the replacing profile's settings stay
    EXPECT_EQ(managed(), (Dictionary{{"AccessPointNames", Value(Array{})}}));
    first->unsetAside();
    EXPECT_EQ(managed(), expected);
    skipped->remove();
    EXPECT_FALSE(managed());
}

TEST_F(TGCellularAndProxyHandlersTest, AccessPointDefaultsNeedAGSMRadioAndAreInstalledOnce) {
    const char* domain = TGNewAPNPayloadHandler::apnDomainName();
    const Dictionary content{{"DefaultsData", Value(Dictionary{{"accessPoints", Value(Array{Value("internet")})}})}};
    auto noGSM = profileWith(profiles::kAPNPayloadType, content);
    ASSERT_TRUE(install(noGSM));
    auto& handler = static_cast<TGNewAPNPayloadHandler&>(*noGSM->payloadHandlers().front());
    EXPECT_FALSE(handler.wasInstalled());
    EXPECT_FALSE(common::prefs::managedDomainValues(domain));
    ASSERT_TRUE(common::prefs::writeManagedDomain(domain, {{"other", 1}}));
    noGSM->setAsideWithInstaller(installer_);
    noGSM->unsetAside();
    noGSM->remove();
    EXPECT_EQ(common::prefs::managedDomainValues(domain), (Dictionary{{"other", 1}}));
    // Another payload's defaults are in place.
    auto refused = install(profileWith(profiles::kAPNPayloadType, content, "APN-2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 11001);
    ASSERT_TRUE(common::prefs::writeManagedDomain(domain, {}));

    ASSERT_TRUE(telephony::setRadioCapabilities(true, true));
    auto gsm = profileWith(profiles::kAPNPayloadType, content, "APN-3");
    ASSERT_TRUE(install(gsm));
    EXPECT_TRUE(static_cast<TGNewAPNPayloadHandler&>(*gsm->payloadHandlers().front()).wasInstalled());
    EXPECT_EQ(common::prefs::managedDomainValues(domain), (Dictionary{{"accessPoints", Value(Array{Value("internet")})}}));
    const auto resets = telephony::apnSettingsResetCount();
    gsm->didInstallOldGlobalRestrictions({}, {});
    EXPECT_EQ(telephony::apnSettingsResetCount(), resets + 1);
    gsm->remove();
    EXPECT_FALSE(common::prefs::managedDomainValues(domain));
}

TEST_F(TGCellularAndProxyHandlersTest, AManagedDomainThatCannotBeWrittenFailsThePayload) {
    ASSERT_TRUE(telephony::setRadioCapabilities(true, true));
    struct Case {
        std::string_view type;
        Dictionary content;
        std::string domain;
        std::int64_t code;
    };
    const Case cases[] = {
        {profiles::kAPNPayloadType, {{"DefaultsData", Value(Dictionary{{"accessPoints", Value(Array{Value("internet")})}})}}, TGNewAPNPayloadHandler::apnDomainName(), 11000},
        {profiles::kGlobalHTTPProxyPayloadType, {{"ProxyType", "Manual"}, {"ProxyServer", "proxy.example"}}, "com.tamsor.Tarnwick", 31001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type));
        // A folder where the domain's file goes: the write cannot replace it.
        ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(*common::prefs::managedProfileDomainPath(c.domain))));
        auto failed = install(profileWith(c.type, c.content));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), c.code);
    }
}

TEST_F(TGCellularAndProxyHandlersTest, TheProxiesOfEachProxyType) {
    struct Case {
        const char* name;
        Dictionary payload;
        Dictionary proxies;
    };
    const Case cases[] = {
        {"automatic without a PAC URL", {{"ProxyType", "Auto"}},
         {{"FallBackAllowed", Value::int64(0)}, {"HTTPEnable", Value::int64(0)}, {"HTTPSEnable", Value::int64(0)},
          {"ProxyAutoConfigEnable", Value::int64(1)}, {"HTTPProxyType", Value::int64(2)}, {"BypassAllowed", Value::int64(0)}}},
        {"manual without a port", {{"ProxyType", "Manual"}, {"ProxyServer", "proxy.example"}, {"ProxyCaptiveLoginAllowed", true}},
         {{"HTTPProxy", "proxy.example"}, {"HTTPSProxy", "proxy.example"}, {"HTTPPort", Value::int64(80)}, {"HTTPSPort", Value::int64(80)},
          {"HTTPEnable", Value::int64(1)}, {"HTTPSEnable", Value::int64(1)}, {"HTTPProxyType", Value::int64(1)}, {"BypassAllowed", Value::int64(1)}}},
        {"a profile's flags written as numbers", {{"ProxyType", "Auto"}, {"ProxyPACFallbackAllowed", Value::int64(1)}, {"ProxyCaptiveLoginAllowed", Value::int64(0)}},
         {{"FallBackAllowed", Value::int64(1)}, {"HTTPEnable", Value::int64(0)}, {"HTTPSEnable", Value::int64(0)},
          {"ProxyAutoConfigEnable", Value::int64(1)}, {"HTTPProxyType", Value::int64(2)}, {"BypassAllowed", Value::int64(0)}}},
        {"another type", {{"ProxyType", Value::int64(2)}}, {{"BypassAllowed", Value::int64(0)}}},
    };
    for (const Case& c : cases) {
        auto profile = profileWith(profiles::kGlobalHTTPProxyPayloadType, c.payload);
        auto& proxy = static_cast<TGNewGlobalHTTPProxyPayloadHandler&>(*profile->payloadHandlers().front());
        EXPECT_EQ(proxy.proxiesDictionary(), c.proxies) << c.name;
    }
    // A user name without a password asks for it, and the answer is the password.
    auto asking = profileWith(profiles::kGlobalHTTPProxyPayloadType, {{"ProxyType", "Manual"}, {"ProxyServer", "p"}, {"ProxyUsername", "ann"}});
    auto& handler = *asking->payloadHandlers().front();
    ASSERT_EQ(handler.userInputFields().size(), 1u);
    ASSERT_TRUE(handler.preflightUserInputResponses(
        Array{Value(Dictionary{{std::string(profiles::kIDUUIDKey), "password"}, {std::string(profiles::kIDResponseKey), "typed"}})}));
    EXPECT_TRUE(handler.userInputFields().empty());
}

}  // namespace
}  // namespace tavrind::testing
