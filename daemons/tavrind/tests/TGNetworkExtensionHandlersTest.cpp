// The network-extension payloads' handlers in process, over a fresh device root: the VPN
// prompts and answers, skipped payloads, missing certificates, removal without a
// configuration, a DNS proxy type the store does not take, and the built-in content filter.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGNetworkExtensionPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGVPNPayloadHandlers.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace tavrind::testing {
namespace {

namespace profiles = platform::profiles;
namespace netext = platform::netext;
using common::Array;
using common::Dictionary;
using common::Value;

// A certificate payload's handler that supplies `identity` to its siblings.
class IdentityPayloadHandler : public TGNewPayloadHandler {
public:
    IdentityPayloadHandler(profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner, IdentityRef identity)
        : TGNewPayloadHandler(std::move(payload), std::move(owner)), identity_(std::move(identity)) {}
    common::Result<IdentityRef> copyIdentityImmediatelyWithInteractionClient(const InteractionClientRef&) override { return identity_; }

private:
    IdentityRef identity_;
};

class IdentityProfileHandler : public TGProfileHandler {
public:
    static std::shared_ptr<IdentityProfileHandler> make(profiles::Profile profile, TGNewPayloadHandler::IdentityRef identity) {
        std::shared_ptr<IdentityProfileHandler> handler(new IdentityProfileHandler(std::move(profile), std::move(identity)));
        EXPECT_TRUE(handler->makePayloadHandlers());
        return handler;
    }

protected:
    std::unique_ptr<TGNewPayloadHandler> handlerForPayload(const profiles::Payload& payload) override {
        if (payload.type == "com.example.identity") return std::make_unique<IdentityPayloadHandler>(payload, weak_from_this(), identity_);
        return TGProfileHandler::handlerForPayload(payload);
    }

private:
    IdentityProfileHandler(profiles::Profile profile, TGNewPayloadHandler::IdentityRef identity)
        : TGProfileHandler(std::move(profile)), identity_(std::move(identity)) {}
    TGNewPayloadHandler::IdentityRef identity_;
};

class TGNetworkExtensionHandlersTest : public ::testing::Test {
protected:
    std::shared_ptr<TGProfileHandler> profileOf(std::string_view type, Dictionary content, const std::string& uuid = "NE-PAYLOAD") {
        return profileHandlerWithPayload(type, std::move(content), uuid, "com.example.ne-profile");
    }
    static TGNewPayloadHandler& payloadHandler(const std::shared_ptr<TGProfileHandler>& profile) { return *profile->payloadHandlers().front(); }
    common::Result<void> install(const std::shared_ptr<TGProfileHandler>& profile, Dictionary options = {}) {
        return payloadHandler(profile).installWithInstaller(installer_, options, nullptr);
    }
    static std::optional<std::string> resourceID(const std::shared_ptr<TGProfileHandler>& profile) {
        return static_cast<TGNEPayloadHandler&>(payloadHandler(profile)).persistentResourceID();
    }
    static std::unique_ptr<netext::ProfileIngestionHandler> store() {
        auto handler = netext::ProfileIngestionHandler::forPayloadType(netext::kNoPayloadType);
        handler->loadConfigurationsForceReloadFromDisk();
        return handler;
    }
    static Dictionary response(const char* key, const char* answer) {
        return {{std::string(profiles::kIDUUIDKey), key}, {std::string(profiles::kIDResponseKey), answer}};
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGNetworkExtensionHandlersTest, VPNPromptsAskForWhatIsRequiredAndAnswersReachTheConfiguration) {
    auto profile = profileOf(profiles::kVPNPayloadType, {{"VPNType", "IPSec"}, {"UserDefinedName", "Office"}, {"AuthName", "ann"},
                                                         {"AuthPasswordRequired", true}, {"PromptForVPNPINRequired", true},
                                                         {"SharedSecret", "given"}, {"SharedSecretRequired", true}});
    auto& vpn = payloadHandler(profile);
    std::vector<std::string> keys;
    for (const Value& field : vpn.userInputFields()) keys.push_back(*field.stringAt(profiles::kIDUUIDKey));
    EXPECT_THAT(keys, ::testing::ElementsAre("kVPNUserInputPassword", "kVPNUserInputPIN"));
    ASSERT_TRUE(vpn.preflightUserInputResponses(
        Array{Value(response("kVPNUserInputPassword", "pw")), Value(response("kVPNUserInputPIN", "1234")), Value(response("bogus", "x"))}));
    ASSERT_TRUE(install(profile));
    const auto id = resourceID(profile);
    ASSERT_TRUE(id);
    EXPECT_EQ(netext::configurationSecret(*id, "AuthPassword"), "pw");
    EXPECT_EQ(netext::configurationSecret(*id, "PromptForVPNPIN"), "1234");
    EXPECT_EQ(netext::configurationSecret(*id, "SharedSecret"), "given");
    EXPECT_TRUE(vpn.isInstalled());
    // An interactive installation lets PPTP through to the store.
    auto pptp = profileOf(profiles::kVPNPayloadType, {{"VPNType", "PPTP"}}, "NE-PPTP");
    EXPECT_FALSE(install(pptp));
    EXPECT_TRUE(install(pptp, {{std::string(profiles::kInstallProfileOptionIsInstalledInteractively), true}}));
}

TEST_F(TGNetworkExtensionHandlersTest, AnAlwaysOnVPNIsItsOwnKindAndIsEnabledOnlyOnceTheRestrictionsAreIn) {
    const auto enabled = [] {
        auto file = common::plist::readFile(common::fs::hostPath(netext::kExtensionConfigurationsFile));
        const Value* id = file ? file->find("AlwaysOnEnabled") : nullptr;
        return id ? *id : Value();
    };
    EXPECT_TRUE(TGVPNPayloadHandlerBase::managedServiceIDs().empty());
    auto profile = profileOf(profiles::kVPNPayloadType, {{"VPNType", "AlwaysOn"}, {"UserDefinedName", "Always"}}, "NE-ALWAYS");
    ASSERT_TRUE(install(profile));
    const auto id = resourceID(profile);
    ASSERT_TRUE(id);
    EXPECT_EQ(store()->configurationWithIdentifier(*id)->at("AlwaysOn"), Value(true));
    EXPECT_EQ(enabled(), Value());
    profile->didInstallOldGlobalRestrictions({}, {});
    EXPECT_EQ(enabled(), Value(*id));
    // Every managed configuration's identifier, the always-on one among them.
    auto other = profileOf(profiles::kVPNPayloadType, {{"VPNType", "L2TP"}}, "NE-L2TP");
    ASSERT_TRUE(install(other));
    EXPECT_THAT(TGVPNPayloadHandlerBase::managedServiceIDs(), ::testing::UnorderedElementsAre(Value(*id), Value(*resourceID(other))));
}

TEST_F(TGNetworkExtensionHandlersTest, SkippedPayloadsMissingCertificatesAndRemovalWithoutAConfiguration) {
    // The store skips a kind of VPN the device does not run: installed, but nothing to name.
    auto skipped = profileOf(profiles::kVPNPayloadType, {{"VPNType", "Unheard"}});
    ASSERT_TRUE(install(skipped));
    EXPECT_FALSE(resourceID(skipped));
    EXPECT_FALSE(payloadHandler(skipped).isInstalled());

    // A certificate no payload of the profile supplies.
    auto missing = profileOf(profiles::kVPNPayloadType, {{"VPNType", "IKEv2"}, {"IKEv2", Value(Dictionary{{"ServerCertificateUUID", "NOWHERE"}})}});
    auto refused = install(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 15003);
    EXPECT_TRUE(store()->lockConfigurations());  // the handler let the store go
    EXPECT_TRUE(store()->managedConfigurationIdentifiers().empty());

    // The default configuration is brought up to date even when there is nothing to remove.
    auto kept = profileOf(profiles::kVPNPayloadType, {{"VPNType", "L2TP"}}, "NE-KEPT");
    ASSERT_TRUE(install(kept));
    ASSERT_TRUE(install(profileOf(profiles::kVPNPayloadType, {{"VPNType", "L2TP"}}, "NE-OTHER")));
    auto handler = store();
    ASSERT_TRUE(handler->removeConfigurationWithIdentifier(store()->managedConfigurationIdentifiers().back()));
    payloadHandler(skipped).remove();
    auto file = common::plist::readFile(common::fs::hostPath(netext::kExtensionConfigurationsFile));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file->find("DefaultConfiguration"), Value(*resourceID(kept)));
}

TEST_F(TGNetworkExtensionHandlersTest, DNSProxyAndUsageRules) {
    // A DNS proxy of a type the store takes no payload of is refused, not fatal.
    profiles::Payload strangeType;
    strangeType.type = "com.example.dns";
    strangeType.uuid = "DNS-X";
    TGDNSProxyPayloadHandler strange(strangeType, {});
    auto refused = strange.installWithInstaller(installer_, {}, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 51000);

    auto dns = profileOf(profiles::kDNSProxyPayloadType, {{"AppBundleIdentifier", "com.example.dns"}});
    ASSERT_TRUE(install(dns));
    const std::string id = *resourceID(dns);
    payloadHandler(dns).setAside();
    EXPECT_EQ(store()->configurationWithIdentifier(id)->at("SetAside"), Value(true));
    payloadHandler(dns).unsetAside();
    EXPECT_EQ(store()->configurationWithIdentifier(id)->at("SetAside"), Value(false));
    // Without its required key the proxy makes no configuration.
    auto incomplete = install(profileOf(profiles::kDNSProxyPayloadType, {}, "DNS-2"));
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().code(), 51000);

    // Usage rules without a display name are ingested under their UUID.
    auto rules = profileOf(profiles::kNetworkUsageRulesPayloadType, {}, "USE-UUID");
    ASSERT_TRUE(install(rules));
    EXPECT_EQ(*store()->configurationWithIdentifier(*resourceID(rules))->at("Payload").find("PayloadDisplayName"), Value("USE-UUID"));
    // The store held by another: 41000.
    auto holder = store();
    ASSERT_TRUE(holder->lockConfigurations());
    auto locked = install(profileOf(profiles::kNetworkUsageRulesPayloadType, {}, "USE-2"));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code(), 41000);
}

TEST_F(TGNetworkExtensionHandlersTest, APlugInFilterWhoseIdentityNoPayloadProvidesIs40001AndLetsTheStoreGo) {
    auto filter = profileOf(profiles::kWebContentFilterPayloadType, {{"FilterType", "Plugin"}, {"PluginConfiguration", Value(Dictionary{{"PayloadCertificateUUID", "NOWHERE"}})}}, "FLT-ID");
    auto refused = install(filter);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 40001);
    EXPECT_TRUE(store()->lockConfigurations());
    EXPECT_TRUE(store()->managedConfigurationIdentifiers().empty());
}

TEST_F(TGNetworkExtensionHandlersTest, ABuiltInContentFilterIsARecordOfItsProfile) {
    auto filter = profileOf(profiles::kWebContentFilterPayloadType, {{"FilterType", "BuiltIn"}}, "FLT-UUID");
    auto recorded = [] {
        return TGDependencyManager::sharedManager().dependentsOfParent("com.example.ne-profile",
                                                                       profiles::kDMProfileWithWebContentFilterToPayloadUUIDDependencyKey, true);
    };
    ASSERT_TRUE(install(filter));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"FLT-UUID"}));
    EXPECT_TRUE(store()->managedConfigurationIdentifiers().empty());
    filter->setAsideWithInstaller(installer_);
    EXPECT_FALSE(recorded().value_or(std::vector<std::string>{}).size());
    // The newer profile's record stays when the set-aside one goes.
    TGDependencyManager::sharedManager().addDependent("FLT-UUID", "com.example.ne-profile", profiles::kDMProfileWithWebContentFilterToPayloadUUIDDependencyKey);
    filter->remove();
    EXPECT_EQ(recorded(), (std::vector<std::string>{"FLT-UUID"}));
}

TEST_F(TGNetworkExtensionHandlersTest, APendingIdentityIsCopiedForTheNetworkExtensionSide) {
    platform::testkit::TestCertificateAuthority authority;
    auto identity = std::make_shared<const platform::security::TlsIdentity>(authority.issueClient());
    auto keychain = openKeychain(true);
    ASSERT_TRUE(keychain);
    const Array payloads{Value(payloadDictionary("com.example.identity", "CERT-UUID", {})),
                         Value(payloadDictionary(profiles::kVPNPayloadType, "VPN-ID",
                                                 {{"VPNType", "IKEv2"}, {"IKEv2", Value(Dictionary{{"PayloadCertificateUUID", "CERT-UUID"}})}}))};
    auto profile = profiles::Profile::profileWithData(*common::plist::writeBinary(Value(profileDictionary("com.example.ne-identity", payloads))));
    ASSERT_TRUE(profile);
    auto handler = IdentityProfileHandler::make(*profile, identity);
    ASSERT_TRUE(handler->payloadHandlers()[1]->installWithInstaller(installer_, {}, nullptr));

    platform::security::KeychainQuery copies;
    copies.itemClass = platform::security::ItemClass::Identity;
    copies.label = "NE:CERT-UUID";
    copies.accessGroup = std::string(netext::kIdentitiesAccessGroup);
    auto copy = (*keychain)->copyFirst(copies);
    ASSERT_TRUE(copy);
    const auto id = static_cast<TGNEPayloadHandler&>(*handler->payloadHandlers()[1]).persistentResourceID();
    ASSERT_TRUE(id);
    EXPECT_THAT(store()->certificatesForConfigurationWithIdentifier(*id), ::testing::ElementsAre(copy->persistentID));
}

}  // namespace
}  // namespace tavrind::testing
