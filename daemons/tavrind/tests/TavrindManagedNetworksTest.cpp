// Managed network services and Wi-Fi networks, the app rules of the network-extension store
// after the managed apps are read again, and host certificates with their dependency records.

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/netext/ExtensionConfigurations.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/ManagedApps.h"
#include "platform/profiles/Profile.h"
#include "platform/security/Digest.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// The stores are laid down while the device boots and the daemon starts after that, so its first
// look already finds them. The client holds the entitlements these calls need, and the tests make
// a second, unentitled probe where a refusal is expected.
class TavrindManagedNetworksTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot([this] {
            const std::string uuidKey(profiles::kPayloadUUIDKey);
            // Three kinds of network: "Office" has a name and a payload UUID, "Home" has no UUID,
            // and the third has a UUID but no name to report. Only the first can appear in the
            // list of managed names.
            writePlist(platform::wifi::kStateFile,
                       Value(Dictionary{{"Networks", Value(Array{Value(Dictionary{{"SSID_STR", Value("Office")}, {uuidKey, Value("W1")}}),
                                                                 Value(Dictionary{{"SSID_STR", Value("Home")}}),  // joined by hand
                                                                 Value(Dictionary{{uuidKey, Value("W2")}})})}}));
            // "vpn-user" has no PayloadUUID and so counts as the user's own; "vpn-1" belongs to
            // payload P1, which the app attributes below refer to.
            writePlist(platform::netext::kExtensionConfigurationsFile,
                       Value(Dictionary{{"Configurations", Value(Array{Value(Dictionary{{"Identifier", Value("vpn-user")}}),
                                                                       Value(Dictionary{{"Identifier", Value("vpn-1")}, {"PayloadUUID", Value("P1")}})})}}));
            // com.example.a points to the VPN of payload P1; com.example.b is managed but names no
            // VPN.
            writePlist(profiles::kManagedAppAttributesFilePath,
                       Value(Dictionary{{"com.example.a", Value(Dictionary{{std::string(platform::netext::kAppAttributeVPNUUIDKey), Value("P1")}})},
                                        {"com.example.b", Value(Dictionary{})}}));
        });
        client_ = probe("tavrin-networks", {{std::string(profiles::kGetEntitlement), Value(Array{Value("Corbane"), Value("WiFiNetworks"), Value("ManagedApplications")})},
                                            {std::string(profiles::kSetEntitlement), Value(Array{Value("Certificates")})}});
        startDaemon(client_);
    }

    // The assertions leave only this helper when they fail; the calling test or boot step goes on
    // with the failure recorded.
    void writePlist(const char* devicePath, const Value& value) {
        const auto path = device_->host(devicePath);
        std::filesystem::create_directories(path.parent_path());
        auto bytes = common::plist::write(value, common::plist::Format::Binary);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(path, *bytes, 0644));
    }
    Value readPlist(const char* devicePath) const {
        auto value = common::plist::readFile(device_->host(devicePath));
        return value ? *value : Value();
    }

    std::string client_;
};

TEST_F(TavrindManagedNetworksTest, OnlyWhatAProfileInstalledIsListed) {
    // A reply is an array of the result and then the error, so a null second element means
    // success.
    EXPECT_EQ(reply(client_, {profiles::kManagedWiFiNetworkNames, {}}), Value(Array{Value(Array{Value("Office")}), Value()}));
    EXPECT_EQ(reply(client_, {profiles::kManagedTarnwickServiceIDs, {}}), Value(Array{Value(Array{Value("vpn-1")}), Value()}));

    const std::string other = probe("tavrin-no-networks");
    const Value refused = reply(other, {profiles::kManagedWiFiNetworkNames, {}});
    // A refusal fills the other slot: the result is null and the error has the code for a missing
    // entitlement.
    EXPECT_EQ(refused.array()->front(), Value());
    EXPECT_EQ(errorOf(profiles::kManagedWiFiNetworkNames, refused)->code(), profiles::kXPCErrorLacksEntitlement);
}

TEST_F(TavrindManagedNetworksTest, RereadingManagedAppsRewritesTheAppRulesOfTheNetworkStore) {
    ASSERT_EQ(reply(client_, {profiles::kRereadManagedAppAttributes, {}}), Value(Array{Value()}));
    const Value store = readPlist(platform::netext::kExtensionConfigurationsFile);
    // The rule is joined over the payload UUID: com.example.a names P1, P1 is the PayloadUUID of
    // "vpn-1", so "vpn-1" maps to that app. com.example.b has no VPN and shows up only in the list
    // of managed apps.
    EXPECT_EQ(*store.find("AppLayerVPNMappingRules"), Value(Dictionary{{"vpn-1", Value(Array{Value("com.example.a")})}})) << json(store);
    EXPECT_EQ(*store.find("ManagedAppRules"), Value(Array{Value("com.example.a"), Value("com.example.b")}));
    EXPECT_EQ(store.find("Configurations")->array()->size(), 2u) << "the configurations stay";
}

TEST_F(TavrindManagedNetworksTest, AHostCertificateIsKeptWithItsRelationToTheHost) {
    const common::Bytes certificate{0x30, 0x82, 0x01, 0x0a, 0x02};
    ASSERT_EQ(reply(client_, {profiles::kStoreCertificateData, {dataArgument(certificate), Value("host-1")}}), Value(Array{Value()}));
    // The store refers to a certificate by the hexadecimal SHA-256 digest of its bytes, so the
    // expected key is computed here the same way.
    const std::string reference = profiles::hexString(platform::security::digest(platform::security::DigestAlgorithm::Sha256, certificate));
    const Value stores = readPlist(profiles::kSystemDependencyStoragePath);
    // The relation is kept in both directions, certificate to hosts and host to certificates, and
    // each side holds a list.
    const Value* hosts = stores.find(profiles::kDMCertificateToHostIdentifierDependencyKey);
    ASSERT_TRUE(hosts && hosts->find(reference)) << json(stores);
    EXPECT_EQ(*hosts->find(reference), Value(Array{Value("host-1")}));
    EXPECT_EQ(*stores.find(profiles::kDMHostIdentifierToCertificateDependencyKey)->find("host-1"), Value(Array{Value(reference)}));

    const std::string other = probe("tavrin-no-certificates");
    // The same certificate for another host, from a client without the entitlement, must be
    // refused with the entitlement error.
    EXPECT_EQ(errorOf(profiles::kStoreCertificateData, reply(other, {profiles::kStoreCertificateData, {dataArgument(certificate), Value("host-2")}}))->code(),
              profiles::kXPCErrorLacksEntitlement);
}

}  // namespace
}  // namespace tavrind::testing
