// The network-extension store: configurations made from payloads, their pending certificates,
// secrets kept out of the store, set aside, removal and the default configuration.
#include "platform/netext/ExtensionConfigurations.h"

#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"

namespace platform::netext {
namespace {

using common::Dictionary;
using common::Value;

constexpr std::string_view kVPN = "com.tamsor.vpn.managed";

// Each test gets a fresh fixture and with it its own root_, so it does not start from
// configurations another test stored. The helpers keep one order: lock, load, create from a
// payload, settle the certificates, set the payload info, update the default, save.
class ExtensionConfigurationsTest : public ::testing::Test {
protected:
    // Takes the lock before loading, so another handler that also locks cannot change the store in
    // between. The checks are EXPECT because ASSERT returns without a value and does not compile
    // in a function that returns one; hence the null tests, and a null result for a type without a
    // handler.
    std::unique_ptr<ProfileIngestionHandler> locked(std::string_view type = kVPN) {
        auto handler = ProfileIngestionHandler::forPayloadType(type);
        EXPECT_TRUE(handler);
        EXPECT_TRUE(handler && handler->lockConfigurations());
        if (handler) handler->loadConfigurationsForceReloadFromDisk();
        return handler;
    }
    // Ingests and saves a VPN payload; its identifier.
    std::string ingest(ProfileIngestionHandler& handler, Dictionary contents, const std::string& payloadUUID) {
        // True from this call does not yet mean there is a configuration: a skipped kind of VPN
        // also returns true. So the pointer is checked next, and an empty identifier returned
        // without one.
        EXPECT_TRUE(handler.createConfigurationFromPayload(NEPayload(std::move(contents)), kVPN));
        IngestedConfiguration* configuration = handler.ingestedConfiguration();
        EXPECT_TRUE(configuration);
        if (!configuration) return {};
        // An empty set is accepted only when the payload references no certificate, so payloads
        // given to this helper must not name one.
        EXPECT_TRUE(configuration->setCertificates({}));
        configuration->setPayloadInfoCommon(payloadUUID, "Example");
        handler.updateDefaultAfterAddingConfiguration();
        // Copied before saving, since the handler gives up its ingested configuration on a
        // successful save and the pointer must not be used afterwards.
        const std::string id = configuration->configurationIdentifier();
        EXPECT_TRUE(handler.saveIngestedConfiguration());
        return id;
    }
    // Reads the file itself instead of asking a handler, so the tests see what reached the disk.
    // An unreadable file and an absent key both give nullopt.
    static std::optional<Value> stored(const char* key) {
        auto store = common::plist::readFile(common::fs::hostPath(kExtensionConfigurationsFile));
        if (!store || !store->find(key)) return std::nullopt;
        return *store->find(key);
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(ExtensionConfigurationsTest, TypesWithoutAHandlerAndPayloadsThatAreNoConfiguration) {
    EXPECT_FALSE(ProfileIngestionHandler::forPayloadType("com.example.unknown"));
    auto handler = locked();
    // Another process (or handler) waits for the lock rather than sharing it.
    auto other = ProfileIngestionHandler::forPayloadType(kVPN);
    EXPECT_FALSE(other->lockConfigurations());
    // Without VPNType the contents make no VPN configuration; the next payload has one but comes
    // with a type other than the one this handler was made for. Both are refused with false.
    EXPECT_FALSE(handler->createConfigurationFromPayload(NEPayload(Dictionary{{"UserDefinedName", "x"}}), kVPN));
    EXPECT_FALSE(handler->createConfigurationFromPayload(NEPayload(Dictionary{{"VPNType", "IKEv2"}}), "com.tamsor.dnsProxy.managed"));
    // A kind of VPN this device does not run is skipped.
    EXPECT_TRUE(handler->createConfigurationFromPayload(NEPayload(Dictionary{{"VPNType", "Unheard"}}), kVPN));
    EXPECT_FALSE(handler->ingestedConfiguration());
    // The same second handler that failed above gets the lock once it is released, which shows
    // that the held lock was what stopped it.
    handler->unlockConfigurations();
    EXPECT_TRUE(other->lockConfigurations());
}

TEST_F(ExtensionConfigurationsTest, PendingCertificatesAndSecretsOfAnIngestedConfiguration) {
    auto handler = locked();
    NEPayload payload({{"VPNType", "IKEv2"},
                       {"PayloadDisplayName", "Office"},
                       {"IKEv2", Value(Dictionary{{"PayloadCertificateUUID", "CERT-1"}, {"ServerCertificateUUID", "CA-1"}})},
                       {"AuthName", "ann"}});
    // The password comes only through the postprocessed contents, apart from the plain ones, and
    // is later looked up as a secret under the same key.
    payload.setPostprocessedPayloadContents({{"AuthPassword", "s3cret"}});
    ASSERT_TRUE(handler->createConfigurationFromPayload(payload, kVPN));
    IngestedConfiguration* configuration = handler->ingestedConfiguration();
    ASSERT_TRUE(configuration);
    // Slots are named by section and role: PayloadCertificateUUID inside IKEv2 becomes
    // IKEv2.Identity with PayloadUUID CERT-1. The identity also carries an access group; the
    // server certificate does not.
    EXPECT_EQ(configuration->pendingCertificateInfo(),
              (Dictionary{{"IKEv2.Identity", Value(Dictionary{{"PayloadUUID", "CERT-1"}, {"AccessGroup", std::string(kIdentitiesAccessGroup)}})},
                          {"IKEv2.ServerCertificate", Value(Dictionary{{"PayloadUUID", "CA-1"}})}}));
    // Filling one of two pending slots is not enough: the call returns false, and the
    // configuration can still be completed by a second call with both.
    EXPECT_FALSE(configuration->setCertificates({{"IKEv2.Identity", {1}}}));
    EXPECT_TRUE(configuration->setCertificates({{"IKEv2.Identity", {1}}, {"IKEv2.ServerCertificate", {2}}}));
    configuration->setPayloadInfoIdentity(payload);
    configuration->setPayloadInfoCommon("P-1", "Example");
    configuration->setProfileInfo({{"TGPayloadUUID", "PROFILE"}});
    const std::string id = configuration->configurationIdentifier();
    ASSERT_TRUE(handler->saveIngestedConfiguration());
    EXPECT_FALSE(handler->ingestedConfiguration());

    auto record = handler->configurationWithIdentifier(id);
    ASSERT_TRUE(record);
    // Office is the payload's PayloadDisplayName, taken by setPayloadInfoIdentity, not the Example
    // passed to setPayloadInfoCommon.
    EXPECT_EQ(record->at("PayloadIdentity"), Value("Office"));
    EXPECT_EQ(*record->at("Payload").find("AuthName"), Value("ann"));
    EXPECT_FALSE(record->at("Payload").find("AuthPassword"));
    EXPECT_EQ(configurationSecret(id, "AuthPassword"), "s3cret");
    // Compared without order: what matters is that both certificates come back, not which slot is
    // listed first.
    EXPECT_THAT(handler->certificatesForConfigurationWithIdentifier(id), ::testing::UnorderedElementsAre(common::Bytes{1}, common::Bytes{2}));
    EXPECT_TRUE(handler->isInstalled("P-1"));
    EXPECT_FALSE(handler->isInstalled("P-2"));
    // The file holds no secret.
    auto bytes = common::fs::readFile(common::fs::hostPath(kExtensionConfigurationsFile));
    ASSERT_TRUE(bytes);
    // Searching the raw bytes finds the password under whatever key it was written, which a lookup
    // by key would miss.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("s3cret"), std::string::npos);

    ASSERT_TRUE(handler->removeConfigurationWithIdentifier(id));
    // Removal takes the secret along with the record, and a second removal of the same identifier
    // finds nothing and returns false.
    EXPECT_FALSE(configurationSecret(id, "AuthPassword"));
    EXPECT_FALSE(handler->removeConfigurationWithIdentifier(id));
}

TEST_F(ExtensionConfigurationsTest, SecretsInTheSectionsOfAVPNGoToTheKeychainByPath) {
    auto handler = locked();
    // SharedSecret occurs in both IKEv2 and IPSec with different values, so the bare key could not
    // tell them apart; the section in front of it does.
    const std::string id = ingest(*handler,
                                  {{"VPNType", "IKEv2"},
                                   {"IKEv2", Value(Dictionary{{"SharedSecret", "ike-psk"}, {"RemoteAddress", "vpn.example.com"}})},
                                   {"PPP", Value(Dictionary{{"AuthName", "ann"}, {"AuthPassword", "ppp-pw"}})},
                                   {"Proxies", Value(Dictionary{{"HTTPProxyPassword", "proxy-pw"}})},
                                   {"IPSec", Value(Dictionary{{"SharedSecret", "ipsec-psk"}})}},
                                  "P-1");
    auto bytes = common::fs::readFile(common::fs::hostPath(kExtensionConfigurationsFile));
    ASSERT_TRUE(bytes);
    const std::string file(bytes->begin(), bytes->end());
    const std::pair<std::string_view, std::string_view> secrets[] = {
        {"IKEv2.SharedSecret", "ike-psk"}, {"PPP.AuthPassword", "ppp-pw"}, {"Proxies.HTTPProxyPassword", "proxy-pw"}, {"IPSec.SharedSecret", "ipsec-psk"}};
    for (const auto& [path, secret] : secrets) {
        EXPECT_EQ(file.find(secret), std::string::npos) << path;
        EXPECT_EQ(configurationSecret(id, path), secret) << path;
    }
    auto record = handler->configurationWithIdentifier(id);
    ASSERT_TRUE(record);
    // AuthName sits beside AuthPassword in the same section: only the secret leaves the record,
    // the rest of the section stays.
    EXPECT_EQ(*record->at("Payload").find("PPP")->find("AuthName"), Value("ann"));
    EXPECT_EQ(*record->at("Payload").find("IKEv2")->find("RemoteAddress"), Value("vpn.example.com"));

    ASSERT_TRUE(handler->removeConfigurationWithIdentifier(id));
    for (const auto& [path, secret] : secrets) EXPECT_FALSE(configurationSecret(id, path)) << path;
}

TEST_F(ExtensionConfigurationsTest, SetAsideRemovalAndTheDefaultConfiguration) {
    auto handler = locked();
    const std::string first = ingest(*handler, {{"VPNType", "IPSec"}}, "P-1");
    const std::string second = ingest(*handler, {{"VPNType", "L2TP"}}, "P-2");
    // The default follows the configuration added last, because ingest updates it before each
    // save.
    EXPECT_EQ(stored("DefaultConfiguration"), Value(second));
    EXPECT_THAT(handler->managedConfigurationIdentifiers(), ::testing::ElementsAre(first, second));

    // The flag works in reverse: false sets the configuration aside and true brings it back, so
    // SetAside is stored as the opposite of the argument.
    ASSERT_TRUE(handler->setAsideConfigurationName(first, false));
    EXPECT_EQ(handler->configurationWithIdentifier(first)->at("SetAside"), Value(true));
    ASSERT_TRUE(handler->setAsideConfigurationName(first, true));
    EXPECT_EQ(handler->configurationWithIdentifier(first)->at("SetAside"), Value(false));
    EXPECT_FALSE(handler->setAsideConfigurationName("absent", false));

    ASSERT_TRUE(handler->removeConfigurationWithIdentifier(second));
    // Choosing a new default is a separate call made after the removal. With second gone it falls
    // back to first; with none left the key is absent.
    handler->updateDefaultAfterDeletingConfiguration();
    EXPECT_EQ(stored("DefaultConfiguration"), Value(first));
    ASSERT_TRUE(handler->removeConfigurationWithIdentifier(first));
    handler->updateDefaultAfterDeletingConfiguration();
    EXPECT_FALSE(stored("DefaultConfiguration"));
}

}  // namespace
}  // namespace platform::netext
