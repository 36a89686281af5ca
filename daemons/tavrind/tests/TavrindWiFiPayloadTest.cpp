// The Wi-Fi payload installed through the daemon as a client installs it: an enterprise network
// with its password in the keychain, a manual proxy with a network set and a credential of its
// own, the list of managed networks, a failed installation that keeps another network's
// password, and removal; installed interactively, a network without its password asks for it
// and trusts the profile's anchor certificates by their payload UUIDs; a network of a profile
// that also enrols over SCEP authenticates with the enrolled identity; a QoS policy alone gets
// a set of its own, and a proxy credential the credential storage refuses is a proxy error.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/netconfig/SystemPreferences.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/sqlite/Database.h"
#include "platform/url/URLCredentialStorage.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "platform/wifi/WiFiManagerClient.h"
#include "tests/peers/scep-server/ScepServer.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
namespace security = platform::security;

// Fixture that boots the device with the installer and a seeded network setup, then reads results
// back from the keychain, the Wi-Fi manager and the network preferences. The tests check those
// stores rather than trusting the install reply alone, so the seeded names SVC-WIFI, SVC-WIRED and
// en0 are part of what they compare: renaming one here means changing the expectations too.
class TavrindWiFiPayloadTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        bootWithInstaller({Value("WiFiNetworks")}, [this] {
            // The device's default set: its Wi-Fi service on en0 and a wired one.
            const Dictionary wifi{{"Interface", Value(Dictionary{{"Type", "IEEE80211"}, {"DeviceName", "en0"}})},
                                  {"Protocols", Value(Dictionary{{"Proxies", Value(Dictionary{})}})}};
            // ServiceOrder below lists the wired service first, the reverse of Services. A copied
            // set that puts its new Wi-Fi service at index 1 has therefore followed ServiceOrder
            // and kept the position; with equal lists the tests could not tell which one was used.
            const Dictionary wired{{"Interface", Value(Dictionary{{"Type", "Ethernet"}, {"DeviceName", "en1"}})}};
            write(platform::netconfig::kSystemPreferencesFile,
                  Value(Dictionary{{"CurrentSet", "SET-AUTO"},
                                   {"Sets", Value(Dictionary{{"SET-AUTO", Value(Dictionary{{"UserDefinedName", "Automatic"},
                                                                                           {"Services", Value(Array{Value("SVC-WIFI"), Value("SVC-WIRED")})},
                                                                                           {"ServiceOrder", Value(Array{Value("SVC-WIRED"), Value("SVC-WIFI")})}})}})},
                                   {"NetworkServices", Value(Dictionary{{"SVC-WIFI", Value(wifi)}, {"SVC-WIRED", Value(wired)}})}}));
            // The state starts with no networks, so a list of size one after an install is that
            // install's own network. The device name matches the DeviceName of SVC-WIFI above.
            write(platform::wifi::kStateFile, Value(Dictionary{{"Devices", Value(Array{Value("en0")})}, {"Networks", Value(Array{})}}));
        });
    }
    // Seeds one device file as a binary property list, creating its parent directories first
    // because the write needs them. The function returns void since the ASSERT macros demand it,
    // and a failed one leaves this function but not the caller.
    void write(const char* devicePath, const Value& value) {
        auto bytes = common::plist::writeBinary(value);
        ASSERT_TRUE(bytes);
        const auto host = device_->host(devicePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes, 0644));
    }
    static Value wifiPayload(const std::string& uuid, Dictionary content) {
        return Value(payloadDictionary(profiles::kWiFiPayloadType, uuid, std::move(content)));
    }
    // Opens the keychain afresh on each call, so it sees what the last install or removal stored.
    // The item is found by the SSID and not by the payload, which is why two profiles naming the
    // same network compete for one password. A keychain that does not open and a missing item both
    // give nullopt, and either fails a comparison with an expected password.
    static std::optional<std::string> networkPassword(const std::string& ssid) {
        auto keychain = platform::security::Keychain::open(platform::security::keychainOptionsAt(std::string(platform::security::kSystemKeychainDevicePath)));
        if (!keychain) return std::nullopt;
        auto item = (*keychain)->copyFirst(platform::security::passwordQuery(std::string("Belvo"), ssid));
        if (!item) return std::nullopt;
        return std::string(item->data.begin(), item->data.end());
    }
    // A client or a list that cannot be had comes back as an empty vector, the same as a device
    // with no networks. Callers keep the result in a local while they hold references or pointers
    // to its elements.
    static std::vector<platform::wifi::Network> networks() {
        auto client = platform::wifi::WiFiManagerClient::create();
        auto list = client ? client->copyNetworks() : std::nullopt;
        return list ? *list : std::vector<platform::wifi::Network>{};
    }
};

// Follows one network through its whole life: install, the record and its stores, a second profile
// that fails on the same SSID, then removal. The order matters, since the failing install needs
// the first network's password in place and the last checks need its proxy credential to have
// existed.
TEST_F(TavrindWiFiPayloadTest, AnEnterpriseNetworkWithAManualProxyInstallsIsListedAndGoes) {
    const std::string id = "com.example.wifi";
    const Dictionary eap{{"AcceptEAPTypes", Value(Array{Value::int64(25)})}, {"UserName", "ann"}};
    // The payload gives no proxy port, which is what makes the port 80 further down a default and
    // not an echo of the input. A successful reply pairs the profile's identifier with an empty
    // value where an error would be.
    ASSERT_EQ(installProfile(id, {wifiPayload("WIFI-1", {{"SSID_STR", "Office"}, {"EncryptionType", "WPA2"}, {"Password", "wifi-s3cret"},
                                                          {"EAPClientConfiguration", Value(eap)}, {"ProxyType", "Manual"},
                                                          {"ProxyServer", "proxy.example"}, {"ProxyUsername", "ann"}, {"ProxyPassword", "proxy-pw"},
                                                          {"MCCAndMNCs", Value(Array{Value("3100"), Value("3121")})}})}),
              Value(Array{Value(id), Value()})) << daemonLog();

    const auto list = networks();
    ASSERT_EQ(list.size(), 1u);
    const platform::wifi::Network& office = list[0];
    EXPECT_EQ(office.ssid(), "Office");
    EXPECT_EQ(*office.property(profiles::kPayloadUUIDKey), Value("WIFI-1"));
    EXPECT_EQ(*office.property("WPA_IE"), Value(Dictionary{{"IE_KEY_WPA_AUTHSELS", Value(Array{Value::int64(2)})}}));
    EXPECT_EQ(*office.property("EnterpriseProfile")->find("EAPClientConfiguration")->find("UserName"), Value("ann"));
    // The codes are not stored as given: "3100", ending in 0, comes back as "310F", while "3121"
    // is unchanged. The pair covers both outcomes.
    EXPECT_EQ(*office.property("MCCAndMNCs"), Value(Array{Value("310F"), Value("3121")}));
    EXPECT_EQ(networkPassword("Office"), "wifi-s3cret");

    // The network's own set: named by the SSID, a new Wi-Fi service in the default one's place.
    const platform::wifi::Network copy = office;
    // The network's record carries the identifier of its set, and this is the link from the Wi-Fi
    // side to the preferences. The set's name, service order and proxies below are all reached
    // through it.
    const Value* setID = copy.property("WiFiPreferenceCustomNetworksSettingsKey");
    ASSERT_TRUE(setID && setID->string());
    auto prefs = platform::netconfig::SystemPreferences::create("test");
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->setName(*setID->string()), "Office");
    const auto order = *prefs->serviceOrder(*setID->string());
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "SVC-WIRED");
    // The new service must differ from SVC-WIFI: putting the proxy on the shared service would
    // apply it to the default set as well, which the last proxy check rules out by finding no
    // HTTPProxy there.
    EXPECT_NE(order[1], "SVC-WIFI");
    const auto proxies = prefs->protocolConfiguration(order[1], "Proxies");
    ASSERT_TRUE(proxies);
    EXPECT_EQ(proxies->at("HTTPProxy"), Value("proxy.example"));
    EXPECT_EQ(proxies->at("HTTPPort"), Value::int64(80));
    EXPECT_EQ(proxies->at("HTTPProxyPassword"), Value(std::string()));
    EXPECT_FALSE(prefs->protocolConfiguration("SVC-WIFI", "Proxies")->count("HTTPProxy"));
    using platform::url::ProtectionSpace;
    const auto storage = platform::url::URLCredentialStorage::sharedCredentialStorage();
    // One payload credential is looked up under two protection spaces, HTTP and HTTPS proxy, with
    // the same host and the default port 80. The port is part of the key, so a change to the
    // default moves these lookups too.
    ASSERT_TRUE(storage.defaultCredential({"proxy.example", 80, ProtectionSpace::Type::HTTPProxy}));
    EXPECT_EQ(storage.defaultCredential({"proxy.example", 80, ProtectionSpace::Type::HTTPSProxy})->password, "proxy-pw");
    EXPECT_EQ(reply(client_, {profiles::kManagedWiFiNetworkNames, {}}), Value(Array{Value(Array{Value("Office")}), Value()}));

    // A network of the same name whose proxy credential has no server fails after its password
    // was stored; the other network's password is back.
    const Value failed = installProfile("com.example.wifi-bad", {wifiPayload("WIFI-2", {{"SSID_STR", "Office"}, {"Password", "other"},
                                                                                        {"ProxyType", "Manual"}, {"ProxyUsername", "bob"}})});
    const auto chain = errorChain(failed);
    // Guards the iterator arithmetic on the next line, which steps back three from the end. The
    // chain is compared from its tail, so outer errors wrapped around these three codes do not
    // matter to the test.
    ASSERT_GE(chain.size(), 3u) << json(failed);
    EXPECT_THAT(std::vector<std::int64_t>(chain.end() - 3, chain.end()), ::testing::ElementsAre(1009, 13000, 13005)) << json(failed);
    EXPECT_EQ(networkPassword("Office"), "wifi-s3cret");
    EXPECT_EQ(networks().size(), 1u);

    // Removing the first profile has to undo each store it touched: the network list, the proxy
    // credential and the managed names, whose reply goes back to an empty array and not to an
    // error.
    removeProfile(id);
    EXPECT_TRUE(networks().empty());
    EXPECT_FALSE(storage.defaultCredential({"proxy.example", 80, ProtectionSpace::Type::HTTPProxy}));
    EXPECT_EQ(reply(client_, {profiles::kManagedWiFiNetworkNames, {}}), Value(Array{Value(Array{}), Value()}));
}

// Shows that a custom set does not depend on a proxy. The payload has no proxy keys, yet the
// record still names a set whose second service is new.
TEST_F(TavrindWiFiPayloadTest, AQoSPolicyAloneGivesTheNetworkASetOfItsOwnWithNoProxy) {
    const Dictionary qos{{"QoSMarkingEnabled", true}, {"QoSMarkingAllowListAppIdentifiers", Value(Array{Value("com.example.calls")})}};
    ASSERT_EQ(installProfile("com.example.wifi-qos", {wifiPayload("WIFI-QOS", {{"SSID_STR", "Lab"}, {"QoSMarkingPolicy", Value(qos)}})}),
              installed("com.example.wifi-qos"))
        << daemonLog();
    const auto list = networks();
    ASSERT_EQ(list.size(), 1u);
    const Value* setID = list[0].property("WiFiPreferenceCustomNetworksSettingsKey");
    ASSERT_TRUE(setID && setID->string());
    auto prefs = platform::netconfig::SystemPreferences::create("test");
    ASSERT_TRUE(prefs);
    const auto order = *prefs->serviceOrder(*setID->string());
    ASSERT_EQ(order.size(), 2u);
    const std::string service = order[1];
    EXPECT_NE(service, "SVC-WIFI");
    // Comparing an optional with a value is false when the optional is empty, so this demands that
    // the Proxies protocol exists on the new service and holds nothing, as on the seeded one.
    EXPECT_EQ(prefs->protocolConfiguration(service, "Proxies"), Dictionary{});
    // The policy is read from the stored file itself, as a key of the service's own dictionary,
    // beside its interface and protocols, and it must equal the payload's dictionary unchanged.
    auto bytes = common::fs::readFile(device_->host(platform::netconfig::kSystemPreferencesFile));
    ASSERT_TRUE(bytes);
    const auto stored = common::plist::read(*bytes);
    ASSERT_TRUE(stored);
    const Value* policy = stored->find("NetworkServices")->find(service)->find("QoSMarkingPolicy");
    ASSERT_TRUE(policy);
    EXPECT_EQ(*policy, Value(qos));
}

// SQLite refuses a trigger on a table that does not exist, so the keychain is opened once before
// the trigger is created on its items table.
TEST_F(TavrindWiFiPayloadTest, AProxyCredentialTheCredentialStorageRefusesFailsTheNetworkAsAProxyError) {
    // Only the credential storage's writes fail: the store refuses rows of its service.
    ASSERT_TRUE(security::Keychain::open(security::keychainOptionsAt(std::string(security::kSystemKeychainDevicePath))));
    {
        // The inner scope closes this connection before the install starts. The trigger stays
        // behind because it belongs to the database's schema, so it also fires for inserts made
        // through other connections. RAISE(ABORT) fails the insert, and the WHEN clause lets items
        // of other services through.
        platform::sqlite::Database store(std::string(security::kSystemKeychainDevicePath), {});
        ASSERT_TRUE(store.executeScript(std::string("CREATE TRIGGER refuse_credentials BEFORE INSERT ON items WHEN NEW.service = '") +
                                        platform::url::kCredentialStorageService + "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    const Value failed = installProfile("com.example.wifi-proxy", {wifiPayload("WIFI-P", {{"SSID_STR", "Office"}, {"ProxyType", "Manual"},
                                                                                          {"ProxyServer", "proxy.example"}, {"ProxyUsername", "ann"},
                                                                                          {"ProxyPassword", "proxy-pw"}})});
    const auto chain = errorChain(failed);
    ASSERT_GE(chain.size(), 3u) << json(failed);
    EXPECT_THAT(std::vector<std::int64_t>(chain.end() - 3, chain.end()), ::testing::ElementsAre(1009, 13000, 13005)) << json(failed);
    // The failure comes from the credential, yet the whole network must be absent: a refused proxy
    // credential may not leave a network listed without it. The error tail is the same as for a
    // proxy with no server, so the log line tells this case apart.
    EXPECT_TRUE(networks().empty());
    EXPECT_EQ(logCount("Cannot store the proxy credential."), 1u) << daemonLog();
}

// Covers what a non-interactive install cannot: the password is missing from the payload and
// arrives through a scripted user interface. The certificate payload comes first and the network
// second, and the answers, the prompts and the stub's payloads are all indexed in that order.
TEST_F(TavrindWiFiPayloadTest, AskedForItsPasswordANetworkTrustsTheProfilesAnchorsAndItsCredentialGoesWithTheProfile) {
    platform::testkit::TestCertificateAuthority authority("Wi-Fi Root");
    const common::Bytes der = authority.root().toDer();
    Dictionary root = payloadDictionary(profiles::kRootCertificatePayloadType, "ROOT-1", {{"PayloadContent", Value(der)}});
    // One anchor UUID names the certificate payload of this profile and the other names nothing,
    // so a single install shows both the resolved and the skipped case.
    const Dictionary eap{{"AcceptEAPTypes", Value(Array{Value::int64(25)})}, {"UserName", "ann"},
                         {"PayloadCertificateAnchorUUID", Value(Array{Value("ROOT-1"), Value("NOT-THERE")})}};
    const Value network = wifiPayload("WIFI-1", {{"SSID_STR", "Office"}, {"EncryptionType", "WPA2"}, {"EAPClientConfiguration", Value(eap)},
                                                 {"ProxyType", "Manual"}, {"ProxyServer", "proxy.example"}, {"ProxyUsername", "ann"},
                                                 {"ProxyPassword", "proxy-pw"}});
    // The final answer: nothing for the certificate, the password for the network.
    const Array answers{Value(Dictionary{{std::string(profiles::kIDUUIDKey), "PasswordUserInputKey"}, {std::string(profiles::kIDResponseKey), "wifi-s3cret"}})};
    // The first element holds one array of answers per payload, in profile order: empty for the
    // certificate at index 0, the password at index 1. Swapping the payloads without swapping
    // these would hand the password to the certificate.
    const Value finalAnswer(Array{Value(Array{Value(Array{}), Value(answers)}), Value(false), Value(0), Value()});
    const Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                            {std::string(profiles::kDidRequestUserInput), Value(Array{finalAnswer})}};
    // The script maps each interface call to the answer it gets. The run's last line must be the
    // reply, and the lines before it hold the calls that uiCalls picks out below.
    const auto lines = runLines(userInterface(), {interactiveInstall(profileDictionary("com.example.wifi", {Value(root), network}))}, Value(script));
    ASSERT_TRUE(!lines.empty() && lines.back().find("Reply"));
    ASSERT_FALSE(errorOf(profiles::kInstallProfileData, *lines.back().find("Reply"))) << json(Value(Array(lines.begin(), lines.end())));

    // The network's one prompt: its password.
    const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
    ASSERT_EQ(prompts.size(), 1u);
    // The prompt's first argument is grouped by payload like the answers, so it has two entries
    // although just the network asks for something.
    const Array& byPayload = *(*prompts[0].array())[0].array();
    ASSERT_EQ(byPayload.size(), 2u);
    ASSERT_EQ(byPayload[1].array()->size(), 1u);
    EXPECT_EQ(*(*byPayload[1].array())[0].stringAt(profiles::kIDUUIDKey), "PasswordUserInputKey");
    EXPECT_EQ(networkPassword("Office"), "wifi-s3cret");

    const auto list = networks();
    ASSERT_EQ(list.size(), 1u);
    const Value* configuration = list[0].property("EnterpriseProfile")->find("EAPClientConfiguration");
    ASSERT_TRUE(configuration);
    // Of the two anchors, the known one becomes the certificate's bytes and the unknown one is
    // dropped with a single log line, without failing the install. The UUID list itself stays
    // whole, with both entries.
    EXPECT_EQ(*configuration->find("TLSTrustedCertificates"), Value(Array{Value(der)}));
    EXPECT_EQ(*configuration->find("PayloadCertificateAnchorUUID"), Value(Array{Value("ROOT-1"), Value("NOT-THERE")}));
    EXPECT_EQ(logCount("referenced by this payload does not exist, skipping."), 1u);

    // Index 1 is the network payload. Its stub records the UUID under which the credential was
    // stored, and that UUID is the way to the keychain item below.
    auto stub = installedStub("com.example.wifi");
    ASSERT_TRUE(stub);
    const auto credential = payload::string(stub->payloads()[1], kCredentialUUIDKey);
    ASSERT_TRUE(credential);
    // Opens the keychain on each call, so the same check can be made before and after the removal.
    // A keychain that does not open counts as no credential, and the first call, which expects
    // true, shows that the lookup works.
    const auto credentialItem = [&] {
        auto keychain = platform::security::Keychain::open(platform::security::keychainOptionsAt(std::string(platform::security::kSystemKeychainDevicePath)));
        return keychain && (*keychain)->copyFirst(platform::security::passwordQuery(std::string("TGWiFiCredential"), *credential)).has_value();
    };
    EXPECT_TRUE(credentialItem());
    // The typed password belongs in the keychain; the stub file on disk must not contain its text.
    EXPECT_EQ(text(stubFile("com.example.wifi")).find("wifi-s3cret"), std::string::npos);

    removeProfile("com.example.wifi");
    EXPECT_TRUE(networks().empty());
    EXPECT_FALSE(credentialItem());
}

// The network names the SCEP payload by UUID in place of a certificate payload. The test ties
// three things together: the certificate the server issued, the identity stored in the keychain
// and the handle in the network's record.
TEST_F(TavrindWiFiPayloadTest, ANetworkAuthenticatesWithTheIdentityItsProfileEnrolledOverSCEP) {
    auto server = peers::scep::ScepServer::start({}).value();
    // Subject is nested three deep: a list of name parts, each a list of pairs of type and value.
    // Here it is one part with one pair, CN and "enrolled watch".
    const Dictionary enrolment{{"URL", server->url()}, {"Name", "Test CA"}, {"Challenge", "let-me-in"}, {"Keysize", Value::int64(2048)},
                               {"Subject", Value(Array{Value(Array{Value(Array{Value("CN"), Value("enrolled watch")})})})}};
    const Value scep(payloadDictionary(profiles::kSCEPPayloadType, "SCEP-1", {{"PayloadContent", Value(enrolment)}}));
    const Dictionary eap{{"AcceptEAPTypes", Value(Array{Value::int64(13)})}, {"UserName", "ann"}};
    const Value network = wifiPayload("WIFI-1", {{"SSID_STR", "Office"}, {"EncryptionType", "WPA2"}, {"EAPClientConfiguration", Value(eap)},
                                                 {"PayloadCertificateUUID", "SCEP-1"}});
    const Value got = installProfile("com.example.wifi-scep", {scep, network});
    ASSERT_EQ(got, installed("com.example.wifi-scep")) << json(got);

    // One enrolment; the network's record names the identity stored under the SCEP payload.
    ASSERT_EQ(server->issued().size(), 1u);
    // Asks for all identities of the group, since a single result could be some other identity.
    security::KeychainQuery query;
    query.itemClass = security::ItemClass::Identity;
    query.accessGroup = std::string(profiles::kTamsorIdentitiesKeychainGroup);
    query.limit = security::KeychainQuery::Limit::All;
    auto keychain = security::Keychain::open(security::keychainOptionsAt(std::string(security::kSystemKeychainDevicePath)));
    ASSERT_TRUE(keychain);
    auto items = (*keychain)->copyMatching(query);
    ASSERT_TRUE(items);
    std::optional<common::Bytes> enrolled;
    // A match needs both the payload's UUID as label and the very certificate the server issued.
    // The label alone would accept an identity left by something other than this enrolment.
    for (const auto& item : *items)
        if (item.label == "SCEP-1" && security::identityOfItem(item).value().certificate == server->issued().front()) enrolled = item.persistentID;
    ASSERT_TRUE(enrolled);
    const auto list = networks();
    ASSERT_EQ(list.size(), 1u);
    const Value* configuration = list[0].property("EnterpriseProfile")->find("EAPClientConfiguration");
    ASSERT_TRUE(configuration && configuration->find("TLSIdentityHandle"));
    // The record refers to the identity by its persistent ID, so the handle must be the same bytes
    // as those of the keychain item found above.
    EXPECT_EQ(*configuration->find("TLSIdentityHandle"), Value(*enrolled));

    removeProfile("com.example.wifi-scep");
    EXPECT_TRUE(networks().empty());
}

}  // namespace
}  // namespace tavrind::testing
