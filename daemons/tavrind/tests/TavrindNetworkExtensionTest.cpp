// Payloads that become network-extension configurations, installed through the daemon as a
// client installs them: each configuration is tagged with its payload and profile, secrets stay
// out of the store and the stub, PPTP is refused outside an interactive installation, and the
// configurations go with their profile; a store another holds fails an installation.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "common/prefs/ManagedDomains.h"
#include "platform/netconfig/DynamicStore.h"
#include "platform/netext/ExtensionConfigurations.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Keychain.h"
#include "platform/url/URLCredentialStorage.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

class TavrindNetworkExtensionTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        bootWithInstaller({Value("Corbane")}, {}, /*managing=*/true);
    }
    static Value payloadOf(std::string_view type, const std::string& uuid, Dictionary content) {
        content["PayloadOrganization"] = Value("Example Org");
        return Value(payloadDictionary(type, uuid, std::move(content)));
    }
    static std::optional<common::Error> innermost(const Value& reply) {
        std::optional<common::Error> last;
        for (auto e = errorOf(profiles::kInstallProfileData, reply); e; e = e->underlying()) last = *e;
        return last;
    }
    Array configurations() const {
        auto store = common::plist::readFile(device_->host(platform::netext::kExtensionConfigurationsFile));
        const Value* list = store ? store->find("Configurations") : nullptr;
        return list && list->array() ? *list->array() : Array{};
    }
};

TEST_F(TavrindNetworkExtensionTest, PayloadsBecomeTaggedConfigurationsAndGoWithTheirProfile) {
    const std::string id = "com.example.ne";
    const Value installed = installProfile(
        id, {payloadOf(profiles::kVPNPayloadType, "VPN-1", {{"VPNType", "IKEv2"}, {"UserDefinedName", "Office"}, {"AuthName", "ann"},
                                                             {"AuthPassword", "vpn-s3cret"}}),
             payloadOf(profiles::kDNSProxyPayloadType, "DNS-1", {{"AppBundleIdentifier", "com.example.dnsproxy"}}),
             payloadOf(profiles::kNetworkUsageRulesPayloadType, "USE-1",
                       {{"ApplicationRules", Value(Array{Value(Dictionary{{"AppIdentifierMatches", Value(Array{Value("com.example.*")})}})})}}),
             payloadOf(profiles::kWebContentFilterPayloadType, "FLT-1",
                       {{"FilterType", "Plugin"}, {"PluginConfiguration", Value(Dictionary{{"FilterBrowsers", true}})}})},
        // Network usage rules come only from a management server: here the profile manages itself.
        {{std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), id}});
    ASSERT_EQ(installed, Value(Array{Value(id), Value()})) << daemonLog();

    const Array stored = configurations();
    ASSERT_EQ(stored.size(), 4u);
    std::vector<std::string> uuids;
    for (const Value& c : stored) {
        uuids.push_back(c.stringAt("PayloadUUID") ? *c.stringAt("PayloadUUID") : "");
        EXPECT_EQ(*c.find("PayloadOrganization"), Value("Example Org"));
        EXPECT_EQ(*c.find("ProfileInfo"), Value(Dictionary{{std::string(profiles::kPayloadUUIDKey), id + "-UUID"}, {"TGPayloadIdentifier", id}}));
    }
    EXPECT_THAT(uuids, ::testing::ElementsAre("VPN-1", "DNS-1", "USE-1", "FLT-1"));
    EXPECT_EQ(*stored[2].find("Payload")->find("PayloadDisplayName"), Value("Payload USE-1"));
    // Each payload of the stub keeps its configuration's identifier; no password is in a file.
    const auto stub = stubFile(id);
    auto profile = installedStub(id);
    ASSERT_TRUE(profile);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(profile->payloads()[i].content.at("TGPersistentResourceID"), *stored[i].find("Identifier"));
    EXPECT_EQ(text(stub).find("vpn-s3cret"), std::string::npos);
    EXPECT_EQ(text(device_->host(platform::netext::kExtensionConfigurationsFile)).find("vpn-s3cret"), std::string::npos);
    EXPECT_EQ(platform::netext::configurationSecret(*stored[0].stringAt("Identifier"), "AuthPassword"), "vpn-s3cret");
    // The managed configurations the service reports.
    EXPECT_EQ(reply(client_, {profiles::kManagedTarnwickServiceIDs, {}}),
              Value(Array{Value(Array{*stored[0].find("Identifier"), *stored[1].find("Identifier"), *stored[2].find("Identifier"),
                                      *stored[3].find("Identifier")}),
                         Value()}));

    // PPTP installs only interactively; nothing of it reaches the store.
    const Value pptp = installProfile("com.example.pptp", {payloadOf(profiles::kVPNPayloadType, "VPN-2", {{"VPNType", "PPTP"}})});
    const auto refused = innermost(pptp);
    ASSERT_TRUE(refused) << json(pptp);
    EXPECT_EQ(refused->code(), 15000);
    EXPECT_EQ(refused->details().at(std::string(profiles::kErrorLocalizationKey)), Value("ERROR_VPN_PPTP_DEPRECATED"));
    EXPECT_EQ(configurations().size(), 4u);

    removeProfile(id);
    EXPECT_TRUE(configurations().empty());
    EXPECT_FALSE(platform::netext::configurationSecret(*stored[0].stringAt("Identifier"), "AuthPassword"));
}

TEST_F(TavrindNetworkExtensionTest, AStoreHeldByAnotherFailsTheInstallationAndOnlyTheDNSProxyKeepsQuietAboutIt) {
    auto holder = platform::netext::ProfileIngestionHandler::forPayloadType(profiles::kDNSProxyPayloadType);
    ASSERT_TRUE(holder && holder->lockConfigurations());
    struct Case {
        std::string_view type;
        std::int64_t code;
        const char* lockLine;
        std::size_t lines;
    };
    for (const Case& c : {Case{profiles::kDNSProxyPayloadType, 51000, "DNSProxy: the network-extension store lock was not obtained", 0},
                          Case{profiles::kNetworkUsageRulesPayloadType, 41000, "NetworkUsageRules: the network-extension store lock was not obtained", 1}}) {
        SCOPED_TRACE(std::string(c.type));
        const std::string id = "com.example.locked." + std::to_string(c.code);
        const Value failed = installProfile(id, {payloadOf(c.type, "LOCKED-" + std::to_string(c.code), {{"AppBundleIdentifier", "com.example.dnsproxy"}})},
                                            {{std::string(profiles::kInstallProfileOptionManagingProfileIdentifier), id}});
        const auto error = innermost(failed);
        ASSERT_TRUE(error) << json(failed);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(logCount(c.lockLine), c.lines);
    }
    EXPECT_TRUE(configurations().empty());
}

TEST_F(TavrindNetworkExtensionTest, AGlobalManualProxyIsAManagedPreferenceWithItsCredential) {
    const platform::Queue queue = platform::Queue::serial("proxy change heard");
    auto heard = std::make_shared<std::atomic<int>>(0);
    auto registration = platform::notify::registerHandler(std::string(platform::netconfig::kDynamicStoreNotificationPrefix) +
                                                              platform::netconfig::DynamicStore::keyCreateProxies(),
                                                          queue, [heard] { ++*heard; });
    ASSERT_TRUE(registration);
    const std::string id = "com.example.proxy";
    ASSERT_EQ(installProfile(id, {payloadOf(profiles::kGlobalHTTPProxyPayloadType, "PROXY-1",
                                            {{"ProxyType", "Manual"}, {"ProxyServer", "proxy.example"}, {"ProxyUsername", "ann"},
                                             {"ProxyPassword", "proxy-s3cret"}})}),
              Value(Array{Value(id), Value()}));
    const auto proxies = common::prefs::managedDomainValues("com.tamsor.Tarnwick");
    ASSERT_TRUE(proxies);
    EXPECT_EQ(*proxies->at("Proxies").find("HTTPSProxy"), Value("proxy.example"));
    EXPECT_EQ(*proxies->at("Proxies").find("HTTPPort"), Value::int64(80));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return heard->load() >= 1; }));
    using platform::url::ProtectionSpace;
    const auto storage = platform::url::URLCredentialStorage::sharedCredentialStorage();
    for (auto type : {ProtectionSpace::Type::HTTPProxy, ProtectionSpace::Type::HTTPSProxy}) {
        const auto credential = storage.defaultCredential({"proxy.example", 80, type});
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->user, "ann");
        EXPECT_EQ(credential->password, "proxy-s3cret");
    }
    EXPECT_EQ(text(stubFile(id)).find("proxy-s3cret"), std::string::npos);
    EXPECT_EQ(text(device_->host("/private/var/Managed Preferences/mobile/com.tamsor.Tarnwick.plist")).find("proxy-s3cret"), std::string::npos);

    removeProfile(id);
    EXPECT_FALSE(common::prefs::managedDomainValues("com.tamsor.Tarnwick"));
    EXPECT_FALSE(storage.defaultCredential({"proxy.example", 80, ProtectionSpace::Type::HTTPProxy}));
    auto keychain = platform::security::Keychain::open(platform::security::keychainOptionsAt(std::string(platform::security::kSystemKeychainDevicePath)));
    ASSERT_TRUE(keychain);
    platform::security::KeychainQuery anyProxyCredential;
    anyProxyCredential.service = "TGGlobalProxy";
    EXPECT_FALSE((*keychain)->copyFirst(anyProxyCredential));
}

}  // namespace
}  // namespace tavrind::testing
