// The device-management payload through the service: it checks in with the identity of a sibling
// payload as TLS client certificate and leaves the client's configuration file; one management
// at a time; a failed check-in or a failed update leaves what was there before; removal checks
// out and uproots the client.

#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "daemons/tavrind/tests/TavrindBuiltInIdentity.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/StorePaths.h"
#include "common/plist/Base64.h"
#include "platform/security/Cms.h"
#include "platform/security/Keychain.h"
#include "platform/security/Pkcs12.h"
#include "platform/simfeed/Feed.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/mdm-server/MdmServer.h"
#include "tests/peers/ota-profile-server/OtaProfileServer.h"
#include "tests/peers/scep-server/ScepServer.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
namespace security = platform::security;

constexpr const char* kIdentityPassword = "identity-password";

class TavrindDeviceManagementTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        bootWithInstaller();
        server_ = peers::mdm::MdmServer::start(deviceAuthority_.root()).value();
        trustServer(server_->serverRoot(), "mdm-root");
    }
    // A PKCS #12 identity the server's authority issued.
    Value identityPayload(const std::string& uuid) {
        const auto archive = security::exportPkcs12(deviceAuthority_.issueClient("Managed Device"), kIdentityPassword).value();
        return Value(payloadDictionary(profiles::kPkcs12CertificatePayloadType, uuid,
                                       {{std::string(profiles::kCertificateFileNameKey), "device.p12"}, {"Password", kIdentityPassword}, {"PayloadContent", Value(archive)}}));
    }
    Value mdmPayload(const std::string& identityUUID, Dictionary overrides = {}) const {
        Dictionary content{{"PayloadDisplayName", "Management"}, {"IdentityCertificateUUID", identityUUID}, {"Topic", "com.example.mdm.topic"},
                           {"ServerURL", server_->url(peers::mdm::kServerPath)}, {"CheckInURL", server_->url()},
                           {"AccessRights", Value::int64(8191)}, {"CheckOutWhenRemoved", true}};
        for (auto& [key, value] : overrides) content[key] = value;
        return Value(payloadDictionary(profiles::kMDMPayloadType, "MDM-PAYLOAD", std::move(content)));
    }
    void trustServer(const security::Certificate& root, const std::string& name) {
        const Value payload(payloadDictionary(profiles::kRootCertificatePayloadType, name + "-ROOT", {{"PayloadContent", Value(root.toDer())}}));
        ASSERT_EQ(installProfile("com.example." + name, {payload}), installed("com.example." + name));
    }
    Value installManagement(Dictionary overrides = {}, const std::string& identifier = "com.example.mdm") {
        return installProfile(identifier, {identityPayload("MDM-IDENTITY"), mdmPayload("MDM-IDENTITY", std::move(overrides))});
    }
    std::optional<Dictionary> configurationFile() const {
        auto bytes = common::fs::readFile(device_->host(profiles::kMDMFilePath));
        if (!bytes) return std::nullopt;
        auto list = common::plist::read(*bytes);
        return list && list->dictionary() ? std::optional(*list->dictionary()) : std::nullopt;
    }
    static std::vector<std::string> clientEvents() {
        std::vector<std::string> events;
        for (const Value& record : platform::simfeed::records(profiles::kMDMClientFeed).value_or(std::vector<Value>{}))
            if (const Value* event = record.find("Event"); event && event->string()) events.push_back(*event->string());
        return events;
    }
    static bool containsInOrder(const std::vector<std::int64_t>& codes, std::vector<std::int64_t> wanted) {
        auto at = codes.begin();
        for (std::int64_t code : wanted) {
            at = std::find(at, codes.end(), code);
            if (at == codes.end()) return false;
        }
        return true;
    }
    static void storeEscrowSecret(const std::string& secret) {
        security::KeychainItem item;
        item.service = std::string(profiles::kMDMServiceKey);
        item.account = std::string(profiles::kMDMEscrowSecretAccountKey);
        item.data = common::Bytes(secret.begin(), secret.end());
        ASSERT_TRUE(security::Keychain::open().value()->add(item));
    }
    static std::optional<std::string> escrowSecret() {
        security::KeychainQuery query;
        query.service = std::string(profiles::kMDMServiceKey);
        query.account = std::string(profiles::kMDMEscrowSecretAccountKey);
        query.accessGroup = std::string();
        auto item = security::Keychain::open().value()->copyFirst(query);
        return item ? std::optional(std::string(item->data.begin(), item->data.end())) : std::nullopt;
    }

    platform::testkit::TestCertificateAuthority deviceAuthority_{"Managed Device Authority"};
    std::unique_ptr<peers::mdm::MdmServer> server_;
};

TEST_F(TavrindDeviceManagementTest, InstallWritesTheConfigurationAndChecksInWithTheSiblingIdentity) {
    const Value got = installManagement({{"SignMessage", true}, {"ServerCapabilities", Value(Array{Value("com.example.cap")})}});
    ASSERT_EQ(got, installed("com.example.mdm")) << json(got);

    // The TLS handshake itself asked for the identity; the message is signed by it too.
    const auto messages = server_->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message.at("MessageType"), Value("Authenticate"));
    EXPECT_EQ(messages[0].message.at("Topic"), Value("com.example.mdm.topic"));
    ASSERT_TRUE(messages[0].signature);
    auto signature = common::plist::base64Decode(*messages[0].signature);
    ASSERT_TRUE(signature);
    auto signedContent = security::verifySignedData(*signature);
    ASSERT_TRUE(signedContent);
    EXPECT_EQ(signedContent->signers.at(0).commonName(), "Managed Device");

    const auto file = configurationFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->at(std::string(profiles::kMDMManagingProfileIdentifierKey)), Value("com.example.mdm"));
    EXPECT_EQ(file->at(std::string(profiles::kMDMCheckInURLKey)), Value(server_->url()));
    EXPECT_EQ(file->at(std::string(profiles::kMDMAccessRightsKey)), Value::int64(8191));
    EXPECT_EQ(file->at(std::string(profiles::kMDMSignMessageKey)), Value(true));
    EXPECT_EQ(file->at(std::string(profiles::kMDMUseDevelopmentZEPNKey)), Value(false));
    EXPECT_TRUE(file->at(std::string(profiles::kMDMIdentityPersistentRefKey)).data());
    EXPECT_TRUE(file->at(std::string(profiles::kMDMPushMagicKey)).string());
    EXPECT_EQ(file->at(std::string(profiles::kMDMServerCapabilitiesKey)), Value(Array{Value("com.example.cap")}));
    EXPECT_FALSE(file->count(std::string(profiles::kMDMControlURLKey)));
    EXPECT_EQ(clientEvents(), (std::vector<std::string>{"NotifyNewConfiguration", "ScheduleTokenUpdate"}));
}

TEST_F(TavrindDeviceManagementTest, ItChecksInWithTheIdentityASiblingSCEPPayloadEnrolled) {
    auto authority = peers::scep::ScepServer::start({}).value();
    auto server = peers::mdm::MdmServer::start(authority->caCertificate()).value();
    trustServer(server->serverRoot(), "scep-mdm-root");
    const Value scep(payloadDictionary(profiles::kSCEPPayloadType, "SCEP-IDENTITY",
                                       {{"PayloadContent", Value(Dictionary{{"URL", authority->url()}, {"Challenge", "let-me-in"}, {"Keysize", Value::int64(2048)},
                                                                            {"Subject", Value(Array{Value(Array{Value(Array{Value("CN"), Value("managed watch")})})})}})}}));
    Dictionary mdm = *mdmPayload("SCEP-IDENTITY").dictionary();
    mdm["CheckInURL"] = Value(server->url());
    const Value got = installProfile("com.example.mdm", {scep, Value(mdm)});
    ASSERT_EQ(got, installed("com.example.mdm")) << json(got);
    ASSERT_EQ(authority->issued().size(), 1u);
    EXPECT_EQ(server->messageTypes(), std::vector<std::string>{"Authenticate"});
    EXPECT_TRUE(server_->messages().empty());
}

TEST_F(TavrindDeviceManagementTest, OnlyOneManagementAndNothingWrittenWhenInstallationFails) {
    struct Case {
        const char* name;
        std::function<Value()> install;
        std::function<void()> prepare;
        std::vector<std::int64_t> codes;
    };
    const std::vector<Case> cases{
        {"no identity under the UUID", [&] { return installProfile("com.example.mdm", {mdmPayload("NO-SUCH-IDENTITY")}); }, [] {}, {4001, 12005}},
        {"the check-in fails", [&] { return installManagement(); }, [&] { server_->setStatus(500); }, {4001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const Value got = c.install();
        EXPECT_TRUE(containsInOrder(errorChain(got), c.codes)) << json(got);
        EXPECT_FALSE(configurationFile());
        server_->setStatus(200);
    }

    ASSERT_EQ(installManagement(), installed("com.example.mdm"));
    const auto first = configurationFile();
    const Value second = installManagement({}, "com.example.mdm.second");
    EXPECT_TRUE(containsInOrder(errorChain(second), {4001, 12001})) << json(second);
    EXPECT_EQ(configurationFile(), first);
}

TEST_F(TavrindDeviceManagementTest, AReplacementMustKeepTheManagementItsServerAndItsRights) {
    ASSERT_EQ(installManagement(), installed("com.example.mdm"));
    struct Case {
        const char* name;
        std::function<Value()> replace;
        std::int64_t code;
    };
    const std::vector<Case> cases{
        {"without the management", [&] { return installProfile("com.example.mdm", {identityPayload("MDM-IDENTITY")}); }, 4015},
        {"another topic", [&] { return installManagement({{"Topic", "com.example.other"}}); }, 12012},
        {"another server", [&] { return installManagement({{"ServerURL", "https://localhost:1/elsewhere"}}); }, 12012},
        {"more rights, silently", [&] { return installManagement({{"AccessRights", Value::int64(8191 | 8192)}}); }, 12012},
    };
    const auto before = configurationFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value got = c.replace();
        // Refused by the installation step, which wraps its errors once before the installer does.
        EXPECT_EQ(errorChain(got), (std::vector<std::int64_t>{4001, 4001, c.code})) << json(got);
        EXPECT_EQ(configurationFile(), before);
    }
    // The same server with fewer rights replaces it: a new check-in, a new push magic.
    ASSERT_EQ(installManagement({{"AccessRights", Value::int64(1)}}), installed("com.example.mdm"));
    EXPECT_EQ(server_->messageTypes(), (std::vector<std::string>{"Authenticate", "Authenticate"}));
    const auto after = configurationFile();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->at(std::string(profiles::kMDMAccessRightsKey)), Value::int64(1));
    EXPECT_NE(after->at(std::string(profiles::kMDMPushMagicKey)), before->at(std::string(profiles::kMDMPushMagicKey)));

    // More rights are the user's to grant: through the user's interface the replacement goes in.
    const auto lines = runLines(userInterface(),
                                {interactiveInstall(profileDictionary("com.example.mdm", {identityPayload("MDM-IDENTITY"),
                                                                                          mdmPayload("MDM-IDENTITY", {{"AccessRights", Value::int64(8191 | 8192)}})}))},
                                Value(Dictionary{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()}}));
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().find("Reply")) << json(lines.back());
    EXPECT_EQ(*lines.back().find("Reply"), installed("com.example.mdm")) << json(Value(Array(lines.begin(), lines.end())));
    const auto granted = configurationFile();
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->at(std::string(profiles::kMDMAccessRightsKey)), Value::int64(8191 | 8192));
}

// An over-the-air update replaces the profile like any other installation: one that drops the
// management is refused and leaves the management as it was.
TEST_F(TavrindDeviceManagementTest, AnUpdateFromTheProfileServiceMustKeepTheManagement) {
    provisionBuiltInIdentity();
    auto service = peers::ota::OtaProfileServer::start(
                       {.finalProfile = profileDictionary("com.example.mdm", {identityPayload("MDM-IDENTITY"), mdmPayload("MDM-IDENTITY")})})
                       .value();
    trustServer(service->serverRoot(), "ota-root");
    const Dictionary serviceProfile{{"PayloadType", std::string(profiles::kProfileServicePayloadType)}, {"PayloadIdentifier", "com.example.service"},
                                    {"PayloadUUID", "SERVICE-UUID"}, {"PayloadVersion", Value::int64(1)},
                                    {"PayloadContent", Value(Dictionary{{"URL", service->url()}, {"DeviceAttributes", Value(Array{Value("UDID")})},
                                                                        {"Challenge", "enrol-me"}})}};
    auto bytes = common::plist::write(Value(serviceProfile), common::plist::Format::Xml);
    ASSERT_TRUE(bytes);
    const Value got = reply(client_, {profiles::kInstallProfileData, {dataArgument(*bytes), Value(false), Value(Dictionary{})}});
    ASSERT_EQ(got, installed("com.example.mdm")) << json(got);
    const auto before = configurationFile();
    ASSERT_TRUE(before);

    service->setFinalProfile(profileDictionary("com.example.mdm", {identityPayload("MDM-IDENTITY")}));
    const Value updated = reply(client_, {profiles::kUpdateProfileIdentifier, {Value("com.example.mdm"), Value(false)}});
    std::vector<std::int64_t> chain;
    for (auto e = errorOf(profiles::kUpdateProfileIdentifier, updated); e; e = e->underlying()) chain.push_back(e->code());
    EXPECT_EQ(chain, (std::vector<std::int64_t>{4013, 4001, 4015})) << json(updated);
    EXPECT_EQ(configurationFile(), before);
    auto kept = installedStub("com.example.mdm");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->containsPayloadOfType(profiles::kMDMPayloadType));
}

TEST_F(TavrindDeviceManagementTest, RemovalChecksOutAndUproots) {
    ASSERT_EQ(installManagement(), installed("com.example.mdm"));
    storeEscrowSecret("escrowed");
    removeProfile("com.example.mdm");
    EXPECT_EQ(server_->messageTypes(), (std::vector<std::string>{"Authenticate", "CheckOut"}));
    EXPECT_FALSE(configurationFile());
    EXPECT_FALSE(escrowSecret());
    EXPECT_EQ(clientEvents(), (std::vector<std::string>{"NotifyNewConfiguration", "ScheduleTokenUpdate", "Uproot", "NotifyNewConfiguration"}));
}

TEST_F(TavrindDeviceManagementTest, WithoutACheckInURLItChecksInAtTheServerURLAndSkipsTheCheckOut) {
    ASSERT_EQ(installManagement({{"CheckInURL", ""}}), installed("com.example.mdm"));
    ASSERT_EQ(server_->http().requests().back().target, std::string(peers::mdm::kServerPath));
    removeProfile("com.example.mdm");
    EXPECT_EQ(server_->messageTypes(), (std::vector<std::string>{"Authenticate"}));
    EXPECT_EQ(logCount("Cannot check out because the Check-In URL is invalid."), 1u);
    EXPECT_EQ(clientEvents().at(2), "Uproot");
}

TEST_F(TavrindDeviceManagementTest, ACheckInURLThatDoesNotParseSkipsTheCheckOut) {
    ASSERT_EQ(installManagement(), installed("com.example.mdm"));
    // The stored payload's check-in URL, as a stub from elsewhere might hold it.
    auto stored = common::plist::readFile(stubFile("com.example.mdm"));
    ASSERT_TRUE(stored && stored->dictionary());
    Dictionary stub = *stored->dictionary();
    bool rewritten = false;
    for (Value& payload : *stub.at("PayloadContent").array())
        if (payload.stringAt("PayloadType") && *payload.stringAt("PayloadType") == profiles::kMDMPayloadType) {
            (*payload.dictionary())["CheckInURL"] = Value("not a url");
            rewritten = true;
        }
    ASSERT_TRUE(rewritten);
    auto bytes = common::plist::writeBinary(Value(stub));
    ASSERT_TRUE(bytes && common::fs::writeFileAtomically(stubFile("com.example.mdm"), *bytes, 0644));
    removeProfile("com.example.mdm");
    EXPECT_EQ(server_->messageTypes(), (std::vector<std::string>{"Authenticate"}));
    EXPECT_EQ(logCount("Cannot check out because the Check-In URL is invalid."), 1u) << daemonLog();
}

TEST_F(TavrindDeviceManagementTest, AFailedUpdateRestoresTheFileAndTheEscrowSecret) {
    ASSERT_EQ(installManagement(), installed("com.example.mdm"));
    storeEscrowSecret("escrowed");
    const auto before = configurationFile();

    // The new management checks in, then a malformed certificate after it fails the update.
    const Value broken(payloadDictionary(profiles::kRootCertificatePayloadType, "BROKEN", {{"PayloadContent", Value(common::Bytes{1, 2, 3})}}));
    const Value got = installProfile("com.example.mdm", {identityPayload("MDM-IDENTITY"), mdmPayload("MDM-IDENTITY", {{"CheckOutWhenRemoved", false}}), broken});
    ASSERT_TRUE(errorOf(profiles::kInstallProfileData, got)) << json(got);
    EXPECT_EQ(server_->messageTypes(), (std::vector<std::string>{"Authenticate", "Authenticate"}));
    EXPECT_EQ(configurationFile(), before);
    EXPECT_EQ(escrowSecret(), std::optional<std::string>("escrowed"));
    EXPECT_EQ(clientEvents().back(), "NotifyNewConfiguration");
}

}  // namespace
}  // namespace tavrind::testing
