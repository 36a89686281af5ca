// Certificate payloads through the service: a PKCS #12 identity asked for its password through the
// caller's interface, roots whose trust follows how they were installed (a device TLS client
// trusting the store then accepts or refuses a loopback server they issued), malformed payloads,
// and the keychain item and trust entry that go with the last payload using them.

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "common/fs/StateFile.h"
#include "platform/accounts/MailKeychainManager.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/CertificateWrapper.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/UserInput.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainIdentities.h"
#include "platform/security/Pkcs12.h"
#include "platform/security/SmimeTrust.h"
#include "platform/security/TrustStore.h"
#include "platform/testkit/tls/LoopbackTlsServer.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
namespace security = platform::security;

class TavrindCertificatesTest : public TavrindDeviceTest {
protected:
    static Dictionary certificateProfile(const std::string& identifier, Array payloads) {
        return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", identifier + "-UUID"},
                {"PayloadDisplayName", "Certificates " + identifier}, {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(std::move(payloads))}};
    }
    static Dictionary certificatePayload(std::string_view type, const std::string& uuid, common::Bytes data) {
        return {{"PayloadType", std::string(type)}, {"PayloadIdentifier", "com.example.certificate." + uuid}, {"PayloadUUID", uuid},
                {"PayloadVersion", Value::int64(1)}, {std::string(profiles::kCertificateFileNameKey), "identity.p12"},
                {"PayloadDisplayName", "A certificate"}, {"PayloadContent", Value(std::move(data))}};
    }
    std::string profileFile(const Dictionary& profile, const std::string& name) {
        auto bytes = common::plist::write(Value(profile), common::plist::Format::Xml);
        EXPECT_TRUE(bytes);
        const auto path = device_->root() / (name + ".mobileconfig");
        EXPECT_TRUE(common::fs::writeFileAtomically(path, *bytes, 0644));
        return "@data:" + path.string();
    }
    std::string silentInstaller() {
        return probe("tavrin-installer",
                     {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("SilentNonUIInstallation"), Value("Removal")})}},
                     std::string("com.example.installer"));
    }
    std::string interface() {
        return probe("tavrin-ui", {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("CustomUIInstallation")})}},
                     std::string("com.example.ui"));
    }
    static Call installSilently(const std::string& data) { return {profiles::kInstallProfileData, {Value(data), Value(false), Value(Dictionary{})}}; }
    static Call installInteractively(const std::string& data) { return {profiles::kInstallProfileData, {Value(data), Value(true), Value(Dictionary{})}}; }
    static Call removal(const std::string& identifier) { return {profiles::kRemoveProfile, {Value(identifier), Value::int64(1)}}; }
    std::optional<profiles::Profile> storedStub(const std::string& identifier) {
        auto bytes = common::fs::readFile(device_->host(std::string(profiles::kSystemProfileStorageDirectory) + "/" +
                                                        profiles::hashedFilenameWithExtension(identifier, "stub")));
        if (!bytes) return std::nullopt;
        auto parsed = profiles::Profile::profileWithData(*bytes);
        return parsed ? std::optional<profiles::Profile>(*parsed) : std::nullopt;
    }
    // The items of `itemClass` the daemon keeps in the system keychain.
    static std::vector<security::KeychainItem> systemItems(security::ItemClass itemClass) {
        security::KeychainOptions options;
        options.storePath = std::string(security::kSystemKeychainDevicePath);
        auto keychain = security::Keychain::open(std::move(options));
        EXPECT_TRUE(keychain);
        security::KeychainQuery query;
        query.itemClass = itemClass;
        query.limit = security::KeychainQuery::Limit::All;
        auto items = keychain ? (*keychain)->copyMatching(query) : common::Result<std::vector<security::KeychainItem>>(std::vector<security::KeychainItem>{});
        return items ? *items : std::vector<security::KeychainItem>{};
    }
    static std::optional<std::int64_t> innermostCode(const std::optional<common::Error>& error) {
        std::optional<std::int64_t> code;
        for (auto e = error; e; e = e->underlying()) code = e->code();
        return code;
    }
    // The code of the innermost error of the last reply among a probe run's lines.
    static std::optional<std::int64_t> innermostOfLastReply(const std::vector<Value>& lines) {
        if (lines.empty() || !lines.back().find("Reply")) return -1;
        return innermostCode(errorOf(profiles::kInstallProfileData, *lines.back().find("Reply")));
    }
    static std::vector<Value> uiCalls(const std::vector<Value>& lines, std::string_view selector) {
        std::vector<Value> calls;
        for (const Value& line : lines)
            if (line.find("UICall") && *line.find("UICall") == Value(std::string(selector))) calls.push_back(*line.find("Arguments"));
        return calls;
    }

    // A device TLS client that trusts the store's anchors for servers, against a loopback server.
    static bool deviceClientAcceptsServer(const security::TlsIdentity& server) {
        auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
        EXPECT_TRUE(store);
        security::TlsConfiguration serverSide;
        serverSide.identity = server;
        auto loopback = platform::testkit::LoopbackTlsServer::start(serverSide, [](security::TlsStream&, common::BorrowedFd) {});
        EXPECT_TRUE(loopback);
        security::TlsConfiguration client;
        client.serverName = "localhost";
        client.peerAnchors = (*store)->anchors(security::TrustPolicy::SslServer).value();
        // No anchor at all: no server is trusted.
        if (client.peerAnchors.empty()) return false;
        auto socket = (*loopback)->connect().value();
        auto stream = security::TlsStream::create(socket.borrow(), client);
        return stream && (*stream)->handshake();
    }
    static security::TrustSettings storedTrust(const security::Certificate& certificate, bool& present) {
        auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
        auto settings = (*store)->trustSettings(certificate);
        present = settings.has_value();
        return settings ? *settings : security::TrustSettings{};
    }
    // A user who reads the warnings and goes on.
    static Dictionary goesOnPastWarnings() {
        return {{std::string(profiles::kDidRequestShowUserWarnings), Value(Array{Value(Array{Value(true), Value()})})}};
    }
    static Value passwordAnswer(const char* password, bool preflight) {
        const Array answers{Value(Dictionary{{std::string(profiles::kIDUUIDKey), std::string(profiles::kCertificatePasswordPromptKey)},
                                             {std::string(profiles::kIDResponseKey), password}})};
        return Value(Array{preflight ? Value(answers) : Value(Array{Value(answers)}), Value(preflight), Value(0), Value()});
    }
};

TEST_F(TavrindCertificatesTest, AnArchiveWithoutItsPasswordAsksTheUserAndInstallsTheIdentityNamedByItsSubject) {
    boot();
    platform::testkit::TestCertificateAuthority authority;
    const security::TlsIdentity identity = authority.issueClient("Archived Identity");
    const common::Bytes archive = security::exportPkcs12(identity, "s3cret").value();
    const std::string data = profileFile(certificateProfile("com.example.identity", {Value(certificatePayload(profiles::kPkcs12CertificatePayloadType, "ID-UUID", archive))}), "identity");
    const std::string ui = interface();

    struct Case {
        const char* name;
        Dictionary script;
        std::optional<std::int64_t> failure;  // innermost code
    };
    Dictionary wrongThenRight = goesOnPastWarnings();
    wrongThenRight[std::string(profiles::kDidRequestUserInput)] = Value(Array{passwordAnswer("wrong", true)});
    wrongThenRight[std::string(profiles::kDidFinishPreflight)] = Value(Array{passwordAnswer("s3cret", true), passwordAnswer("s3cret", false)});
    Dictionary shortAnswer = goesOnPastWarnings();
    shortAnswer[std::string(profiles::kDidRequestUserInput)] = Value(Array{Value(Array{Value(Array{}), Value(false), Value(0), Value()})});
    Dictionary badShape = goesOnPastWarnings();
    badShape[std::string(profiles::kDidRequestUserInput)] = Value(Array{Value("not an answer")});
    const std::vector<Case> cases{{"one answer short", shortAnswer, 4004}, {"a reply of the wrong shape", badShape, 4004}, {"wrong, then right", wrongThenRight, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = runLines(ui, {installInteractively(data)}, Value(c.script));
        EXPECT_EQ(innermostOfLastReply(lines), c.failure) << json(Value(Array(lines.begin(), lines.end())));
        const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
        ASSERT_EQ(prompts.size(), 1u);
        // One payload, one field: the archive's password.
        const Value& fields = (*(*prompts[0].array())[0].array())[0];
        ASSERT_EQ(fields.array()->size(), 1u);
        EXPECT_EQ(*(*fields.array())[0].stringAt(profiles::kIDUUIDKey), "certificatePassword");
        EXPECT_EQ(*(*fields.array())[0].stringAt(profiles::kIDDescriptionKey), "Enter the password for the certificate “identity.p12”.");
        if (c.failure) {
            EXPECT_FALSE(storedStub("com.example.identity"));
            EXPECT_TRUE(systemItems(security::ItemClass::Identity).empty());
            continue;
        }
        // The wrong password was sent back for a retry, the right one passed.
        const auto preflights = uiCalls(lines, profiles::kDidFinishPreflight);
        ASSERT_EQ(preflights.size(), 2u);
        auto retry = profiles::decodeOptionalError((*preflights[0].array())[0]);
        ASSERT_TRUE(retry);
        EXPECT_EQ(retry->code(), 9000);
        EXPECT_EQ(profiles::errorTypeOf(*retry), profiles::ErrorType::NeedsRetry);
        EXPECT_FALSE(profiles::decodeOptionalError((*preflights[1].array())[0]));
    }
    auto stub = storedStub("com.example.identity");
    ASSERT_TRUE(stub);
    const profiles::Payload& payload = stub->payloads().front();
    EXPECT_EQ(payload.friendlyName, "Archived Identity");
    EXPECT_FALSE(payload.content.count("PayloadContent")) << "the stub keeps no key material";
    const auto persistentID = profiles::certificatePersistentID(payload);
    ASSERT_TRUE(persistentID);
    const auto identities = systemItems(security::ItemClass::Identity);
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0].persistentID, *persistentID);
    EXPECT_EQ(identities[0].accessGroup, profiles::kTamsorIdentitiesKeychainGroup);
    EXPECT_TRUE(security::identityOfItem(identities[0]).value().certificate == identity.certificate);

    // Removal leaves the identity without a payload: it goes.
    EXPECT_EQ(reply(silentInstaller(), removal("com.example.identity")), Value(Array{Value()}));
    EXPECT_TRUE(systemItems(security::ItemClass::Identity).empty());
}

// Two archives without their passwords, and an interface whose final answer is not a list of
// answers per payload (one payload short, or one payload's answers not a list): the installation
// is cancelled before either payload is staged.
TEST_F(TavrindCertificatesTest, AFinalAnswerNotOnePerPayloadCancelsTheInstallationBeforeAnythingIsStaged) {
    boot();
    platform::testkit::TestCertificateAuthority authority;
    const common::Bytes first = security::exportPkcs12(authority.issueClient("First Identity"), "one").value();
    const common::Bytes second = security::exportPkcs12(authority.issueClient("Second Identity"), "two").value();
    const std::string data = profileFile(certificateProfile("com.example.two-identities",
                                                            {Value(certificatePayload(profiles::kPkcs12CertificatePayloadType, "ID-1", first)),
                                                             Value(certificatePayload(profiles::kPkcs12CertificatePayloadType, "ID-2", second))}),
                                         "two-identities");
    const Value firstAnswers(Array{Value(Dictionary{{std::string(profiles::kIDUUIDKey), std::string(profiles::kCertificatePasswordPromptKey)},
                                                    {std::string(profiles::kIDResponseKey), "one"}})});
    struct Case {
        const char* name;
        Array finalAnswer;
    };
    const std::vector<Case> cases{
        {"one payload short", {firstAnswers}},
        {"the second payload's answers not a list", {firstAnswers, Value("two")}},
    };
    const std::string ui = interface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary script = goesOnPastWarnings();
        script[std::string(profiles::kDidRequestUserInput)] = Value(Array{Value(Array{Value(c.finalAnswer), Value(false), Value(0), Value()})});
        const auto lines = runLines(ui, {installInteractively(data)}, Value(script));
        ASSERT_FALSE(lines.empty());
        const Value* reply = lines.back().find("Reply");
        ASSERT_TRUE(reply) << json(lines.back());
        std::vector<std::int64_t> chain;
        for (auto e = errorOf(profiles::kInstallProfileData, *reply); e; e = e->underlying()) chain.push_back(e->code());
        EXPECT_EQ(chain, (std::vector<std::int64_t>{4001, 4001, 4004})) << json(*reply);
        // Both payloads were asked for at once, and the answer was never checked payload by payload.
        const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ((*prompts[0].array())[0].array()->size(), 2u);
        EXPECT_TRUE(uiCalls(lines, profiles::kDidFinishPreflight).empty());
        EXPECT_FALSE(storedStub("com.example.two-identities"));
        EXPECT_TRUE(systemItems(security::ItemClass::Identity).empty());
        EXPECT_TRUE(systemItems(security::ItemClass::Certificate).empty());
    }
}

// A certificate file given as it is installs as the profile wrapping it: a certificate named by
// its subject from the start, an identity archive named by its certificate, and signed by it, once
// the archive is open.
TEST_F(TavrindCertificatesTest, ABareCertificateFileInstallsAsAProfileNamedAfterItsCertificate) {
    boot();
    platform::testkit::TestCertificateAuthority authority("Bare Root");
    const auto bare = [&](const common::Bytes& bytes, const std::string& name) {
        const auto path = device_->root() / name;
        EXPECT_TRUE(common::fs::writeFileAtomically(path, bytes, 0644));
        return "@data:" + path.string();
    };
    // As the daemon reads its store: the wrapper mark and the signers stay.
    const auto stored = [&](const std::string& identifier) -> std::optional<profiles::Profile> {
        auto bytes = common::fs::readFile(device_->host(std::string(profiles::kSystemProfileStorageDirectory) + "/" +
                                                        profiles::hashedFilenameWithExtension(identifier, "stub")));
        auto parsed = bytes ? profiles::Profile::profileWithStoredData(*bytes) : common::Result<profiles::Profile>(common::Unexpected(bytes.error()));
        return parsed ? std::optional(*parsed) : std::nullopt;
    };
    const std::string installer = silentInstaller();
    const common::Bytes root = authority.root().toDer();
    const std::string rootID = std::string(profiles::kCertificateWrapperIdentifierPrefix) +
                               profiles::hexString(security::digest(security::DigestAlgorithm::Sha256, root));
    ASSERT_EQ(reply(installer, installSilently(bare(root, "root.cer"))), Value(Array{Value(rootID), Value()})) << daemonLog();
    auto stub = stored(rootID);
    ASSERT_TRUE(stub);
    EXPECT_TRUE(stub->isCertificateWrapper());
    EXPECT_EQ(stub->friendlyName(), "Bare Root");
    EXPECT_TRUE(stub->signerCertificates().empty());
    ASSERT_EQ(systemItems(security::ItemClass::Certificate).size(), 1u);
    EXPECT_EQ(reply(installer, removal(rootID)), Value(Array{Value()}));
    EXPECT_FALSE(stored(rootID));
    EXPECT_TRUE(systemItems(security::ItemClass::Certificate).empty());

    const security::TlsIdentity identity = authority.issueClient("Bare Identity");
    const common::Bytes archive = security::exportPkcs12(identity, "s3cret").value();
    const std::string archiveID = std::string(profiles::kCertificateWrapperIdentifierPrefix) +
                                  profiles::hexString(security::digest(security::DigestAlgorithm::Sha256, archive));
    Dictionary script = goesOnPastWarnings();
    script[std::string(profiles::kDidRequestUserInput)] = Value(Array{passwordAnswer("s3cret", false)});
    const auto lines = runLines(interface(), {installInteractively(bare(archive, "identity.p12"))}, Value(script));
    EXPECT_EQ(innermostOfLastReply(lines), std::nullopt) << json(Value(Array(lines.begin(), lines.end())));
    stub = stored(archiveID);
    ASSERT_TRUE(stub);
    EXPECT_TRUE(stub->isCertificateWrapper());
    EXPECT_EQ(stub->friendlyName(), "Bare Identity");
    EXPECT_EQ(stub->signerCertificates(), std::vector<common::Bytes>{identity.certificate.toDer()});
    ASSERT_EQ(systemItems(security::ItemClass::Identity).size(), 1u);
    // Signed by its own certificate now, it is not replaced by the same file, which is not.
    const auto again = runLines(interface(), {installInteractively(bare(archive, "identity-again.p12"))}, Value(script));
    EXPECT_EQ(innermostOfLastReply(again), 4008) << json(Value(Array(again.begin(), again.end())));
    EXPECT_EQ(systemItems(security::ItemClass::Identity).size(), 1u);
    EXPECT_EQ(reply(installer, removal(archiveID)), Value(Array{Value()}));
    EXPECT_TRUE(systemItems(security::ItemClass::Identity).empty());
}

// A certificate payload's addresses, one at a time: only an address the user accepted the
// certificate for, where the trust store does not deny it and it may encipher keys, gets it as
// the address's S/MIME encryption certificate.
TEST_F(TavrindCertificatesTest, ACertificateEncryptsMailOnlyToAddressesTheUserAcceptedItFor) {
    boot();
    platform::testkit::TestCertificateAuthority authority("Mail Root");
    const auto mailCertificate = [&](const char* name, std::vector<std::string> addresses, std::uint32_t keyUsage) {
        security::CertificateProfile profile;
        profile.subject = {{"CN", name}};
        profile.subjectAltNames = std::move(addresses);
        profile.keyUsage = keyUsage;
        platform::testkit::setValidityAroundNow(profile);
        return authority.issue(profile).certificate;
    };
    const std::uint32_t kEncipher = security::kKeyUsageDigitalSignature | security::kKeyUsageKeyEncipherment;
    const security::Certificate ann = mailCertificate("Ann", {"ann@example.com", "ann@work.example"}, kEncipher);
    const security::Certificate signOnly = mailCertificate("Bob", {"bob@example.com"}, security::kKeyUsageDigitalSignature);
    const security::Certificate denied = mailCertificate("Cy", {"cy@example.com"}, kEncipher);
    // What the trust sheet records when the user accepts a certificate for an address.
    const auto accept = [](const security::Certificate& certificate, const std::string& address) {
        auto keychain = security::Keychain::open();
        ASSERT_TRUE(keychain);
        security::KeychainItem item;
        item.service = "com.tamsor.vouchel";
        item.account = "S/MIME: " + address + " - " + profiles::hexString(security::digest(security::DigestAlgorithm::Sha1, certificate.toDer()));
        item.data = security::smimeTrustExceptions({certificate});
        ASSERT_TRUE((*keychain)->add(item));
    };
    accept(ann, "ann@example.com");
    accept(signOnly, "bob@example.com");
    accept(denied, "cy@example.com");
    auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->setTrustSettings(denied, std::vector<security::TrustSetting>{{std::nullopt, security::TrustSettingsResult::Deny}}));

    const std::string data = profileFile(certificateProfile("com.example.mail-certificates",
                                                            {Value(certificatePayload(profiles::kPkcs1CertificatePayloadType, "ANN", ann.toDer())),
                                                             Value(certificatePayload(profiles::kPkcs1CertificatePayloadType, "BOB", signOnly.toDer())),
                                                             Value(certificatePayload(profiles::kPkcs1CertificatePayloadType, "CY", denied.toDer()))}),
                                         "mail-certificates");
    ASSERT_EQ(reply(silentInstaller(), installSilently(data)), Value(Array{Value("com.example.mail-certificates"), Value()})) << daemonLog();
    EXPECT_EQ(platform::accounts::encryptionCertificateForAddress("ann@example.com"), ann);
    for (const char* address : {"ann@work.example", "bob@example.com", "cy@example.com"})
        EXPECT_FALSE(platform::accounts::encryptionCertificateForAddress(address)) << address;
    EXPECT_EQ(logCount("Saving certificate as the S/MIME encryption certificate for"), 1u);
    EXPECT_EQ(logCount("Not using certificate for S/MIME because it doesn't have the Key Encipherment usage."), 1u);
    EXPECT_EQ(logCount("Not using certificate for S/MIME because we are denying this certificate."), 1u);
}

TEST_F(TavrindCertificatesTest, ARootIsTrustedForServersOnlyWhenInstalledWithoutTheUserAndGoesWithItsLastPayload) {
    boot();
    platform::testkit::TestCertificateAuthority authority("Profile Root");
    const security::TlsIdentity server = authority.issueServer();
    const std::string installer = silentInstaller();
    const std::string root = profileFile(certificateProfile("com.example.root", {Value(certificatePayload(profiles::kRootCertificatePayloadType, "ROOT-UUID", authority.root().toDer()))}), "root");
    EXPECT_FALSE(deviceClientAcceptsServer(server));

    ASSERT_EQ(reply(installer, installSilently(root)), Value(Array{Value("com.example.root"), Value()}));
    bool present = false;
    EXPECT_EQ(storedTrust(authority.root(), present), security::TrustSettings{});
    EXPECT_TRUE(present);
    EXPECT_TRUE(deviceClientAcceptsServer(server));
    const auto certificates = systemItems(security::ItemClass::Certificate);
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0].accessGroup, profiles::kTamsorCertificatesKeychainGroup);
    EXPECT_EQ(profiles::certificatePersistentID(storedStub("com.example.root")->payloads().front()), certificates[0].persistentID);

    // The orphaned root leaves the keychain and the trust store.
    EXPECT_EQ(reply(installer, removal("com.example.root")), Value(Array{Value()}));
    EXPECT_TRUE(systemItems(security::ItemClass::Certificate).empty());
    storedTrust(authority.root(), present);
    EXPECT_FALSE(present);
    EXPECT_FALSE(deviceClientAcceptsServer(server));

    // Through the user interface: trusted for everything but servers.
    const auto lines = runLines(interface(), {installInteractively(root)}, Value(goesOnPastWarnings()));
    EXPECT_EQ(innermostOfLastReply(lines), std::nullopt) << json(Value(Array(lines.begin(), lines.end())));
    const security::TrustSettings partial = std::vector<security::TrustSetting>{
        {security::TrustPolicy::SslServer, security::TrustSettingsResult::Unspecified}, {std::nullopt, security::TrustSettingsResult::TrustRoot}};
    EXPECT_EQ(storedTrust(authority.root(), present), partial);
    EXPECT_TRUE(present);
    EXPECT_FALSE(deviceClientAcceptsServer(server));
}

TEST_F(TavrindCertificatesTest, PayloadsThatHoldNoUsableCertificateFailAndLeaveNothing) {
    boot();
    platform::testkit::TestCertificateAuthority authority;
    // The archive's DER; it is freed.
    const auto takeArchive = [](PKCS12* p12) {
        unsigned char* der = nullptr;
        const int length = p12 ? i2d_PKCS12(p12, &der) : 0;
        common::Bytes bytes(der, der + (length > 0 ? length : 0));
        OPENSSL_free(der);
        PKCS12_free(p12);
        return bytes;
    };
    // An archive of certificates only: no identity.
    const common::Bytes certificatesOnly = [&] {
        STACK_OF(X509)* chain = sk_X509_new_null();
        sk_X509_push(chain, authority.root().native());
        PKCS12* p12 = PKCS12_create("pw", nullptr, nullptr, nullptr, chain, 0, 0, 0, 0, 0);
        sk_X509_free(chain);
        return takeArchive(p12);
    }();
    ASSERT_FALSE(certificatesOnly.empty());
    // An archive of two identities: which one the payload means is not said.
    const common::Bytes twoIdentities = [&] {
        std::vector<security::TlsIdentity> identities;
        identities.push_back(authority.issueClient("One"));
        identities.push_back(authority.issueClient("Two"));
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        for (const security::TlsIdentity& identity : identities) {
            PKCS12_add_cert(&bags, identity.certificate.native());
            PKCS12_add_key(&bags, identity.key.native(), 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, "pw");
        }
        STACK_OF(PKCS7)* safes = nullptr;
        PKCS12_add_safe(&safes, bags, -1, 0, "pw");
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        PKCS12* p12 = PKCS12_add_safes(safes, 0);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        if (p12) PKCS12_set_mac(p12, "pw", -1, nullptr, 0, PKCS12_DEFAULT_ITER, nullptr);
        return takeArchive(p12);
    }();
    ASSERT_EQ(security::importPkcs12(twoIdentities, "pw").value().size(), 2u);
    Dictionary twoOfThem = certificatePayload(profiles::kPkcs12CertificatePayloadType, "TWO-UUID", twoIdentities);
    twoOfThem["Password"] = "pw";
    Dictionary otherEncoding = certificatePayload(profiles::kPkcs1CertificatePayloadType, "ENC-UUID", authority.root().toDer());
    otherEncoding[std::string(profiles::kCertificateDataEncodingKey)] = Value::int64(2);
    Dictionary noIdentity = certificatePayload(profiles::kPkcs12CertificatePayloadType, "NONE-UUID", certificatesOnly);
    noIdentity["Password"] = "pw";
    Dictionary wrongPassword = certificatePayload(profiles::kPkcs12CertificatePayloadType, "PW-UUID", security::exportPkcs12(authority.issueClient(), "right").value());
    wrongPassword["Password"] = "wrong";
    struct Case {
        const char* name;
        Dictionary payload;
        std::int64_t code;
    };
    const std::vector<Case> cases{
        {"encoding 2", otherEncoding, 9005},
        {"bytes that are no certificate", certificatePayload(profiles::kPemCertificatePayloadType, "BAD-UUID", common::Bytes{'n', 'o'}), 9005},
        {"an archive without an identity", noIdentity, 9001},
        {"an archive of two identities", twoOfThem, 9001},
        {"an archive with the wrong password", wrongPassword, 9000},
    };
    const std::string installer = silentInstaller();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value got = reply(installer, installSilently(profileFile(certificateProfile("com.example.bad", {Value(c.payload)}), "bad")));
        EXPECT_EQ(innermostCode(errorOf(profiles::kInstallProfileData, got)), c.code) << json(got);
        EXPECT_FALSE(storedStub("com.example.bad"));
        EXPECT_TRUE(systemItems(security::ItemClass::Certificate).empty());
        EXPECT_TRUE(systemItems(security::ItemClass::Identity).empty());
    }
}

TEST_F(TavrindCertificatesTest, FullTrustGoesBackToPartialOnlyWhenNoOtherFullyTrustingProfileUsesTheRoot) {
    boot();
    platform::testkit::TestCertificateAuthority authority("Shared Root");
    const std::string installer = silentInstaller();
    const security::TrustSettings partial = std::vector<security::TrustSetting>{
        {security::TrustPolicy::SslServer, security::TrustSettingsResult::Unspecified}, {std::nullopt, security::TrustSettingsResult::TrustRoot}};
    auto rootProfile = [&](const std::string& identifier) {
        return profileFile(certificateProfile(identifier, {Value(certificatePayload(profiles::kRootCertificatePayloadType, identifier + "-ROOT", authority.root().toDer()))}),
                           identifier);
    };
    struct Case {
        const char* name;
        bool secondInteractive;
        bool fullTrustAfterFirstGoes;
    };
    for (const Case& c : {Case{"the other profile trusts it fully", false, true}, Case{"the other profile was installed by the user", true, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reply(installer, installSilently(rootProfile("com.example.first"))), Value(Array{Value("com.example.first"), Value()}));
        if (c.secondInteractive) {
            const auto lines = runLines(interface(), {installInteractively(rootProfile("com.example.second"))}, Value(goesOnPastWarnings()));
            ASSERT_EQ(innermostOfLastReply(lines), std::nullopt);
        } else {
            ASSERT_EQ(reply(installer, installSilently(rootProfile("com.example.second"))), Value(Array{Value("com.example.second"), Value()}));
        }
        // Both payloads use the one keychain item; a fully trusted root keeps its trust.
        EXPECT_EQ(systemItems(security::ItemClass::Certificate).size(), 1u);
        bool present = false;
        EXPECT_EQ(storedTrust(authority.root(), present), security::TrustSettings{});

        EXPECT_EQ(reply(installer, removal("com.example.first")), Value(Array{Value()}));
        EXPECT_EQ(storedTrust(authority.root(), present), c.fullTrustAfterFirstGoes ? security::TrustSettings{} : partial);
        EXPECT_TRUE(present);
        EXPECT_EQ(systemItems(security::ItemClass::Certificate).size(), 1u);
        EXPECT_EQ(reply(installer, removal("com.example.second")), Value(Array{Value()}));
        storedTrust(authority.root(), present);
        EXPECT_FALSE(present);
        EXPECT_TRUE(systemItems(security::ItemClass::Certificate).empty());
    }
}

TEST_F(TavrindCertificatesTest, AWapiBlobOutlastsAFailedReplacementAndGoesWithItsProfile) {
    boot();
    platform::testkit::TestCertificateAuthority authority;
    const security::TlsIdentity identity = authority.issueClient("WAPI Station");
    common::Bytes pem = identity.certificate.toPem();
    const common::Bytes key = identity.key.toPem().value();
    pem.insert(pem.end(), key.begin(), key.end());
    const Dictionary wapi = certificatePayload(profiles::kWAPIIdentityCertificatePayloadType, "WAPI-UUID", pem);
    const std::string installer = silentInstaller();
    auto blob = [] {
        security::KeychainOptions options;
        options.storePath = std::string(security::kSystemKeychainDevicePath);
        auto keychain = security::Keychain::open(std::move(options)).value();
        security::KeychainQuery query;
        query.service = std::string(profiles::kWAPIIdentityKeychainService);
        query.account = "WAPI-UUID";
        auto item = keychain->copyFirst(query);
        return item ? std::optional(item->data) : std::nullopt;
    };
    ASSERT_EQ(reply(installer, installSilently(profileFile(certificateProfile("com.example.wapi", {Value(wapi)}), "wapi"))),
              Value(Array{Value("com.example.wapi"), Value()}));
    const auto stored = blob();
    ASSERT_TRUE(stored);
    const auto decoded = common::plist::read(*stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded->find("pemData"), Value(pem));
    EXPECT_EQ(*decoded->find("certData"), Value(identity.certificate.toDer()));
    const auto certificates = systemItems(security::ItemClass::Certificate);
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates[0].accessGroup, profiles::kTamsorIdentitiesKeychainGroup);
    EXPECT_EQ(storedStub("com.example.wapi")->payloads().front().content.count("PayloadContent"), 0u) << "the stub keeps no key material";

    // A replacement that fails sets the installed profile aside and back: its blob is there again.
    const Value failed = reply(installer, installSilently(profileFile(
        certificateProfile("com.example.wapi", {Value(wapi), Value(certificatePayload(profiles::kPemCertificatePayloadType, "BAD-UUID", common::Bytes{'x'}))}), "wapi-bad")));
    EXPECT_EQ(innermostCode(errorOf(profiles::kInstallProfileData, failed)), 9005) << json(failed);
    EXPECT_EQ(blob(), stored);
    EXPECT_EQ(systemItems(security::ItemClass::Certificate).size(), 1u);

    EXPECT_EQ(reply(installer, removal("com.example.wapi")), Value(Array{Value()}));
    EXPECT_FALSE(blob());
    EXPECT_TRUE(systemItems(security::ItemClass::Certificate).empty());
}

// An archive that carries its password asks the user nothing; its payload takes the identity's
// subject as its name, while a plain certificate's payload keeps its own.
TEST_F(TavrindCertificatesTest, AnArchiveWithItsPasswordAsksNothingAndOnlyAnIdentityRenamesItsPayload) {
    boot();
    platform::testkit::TestCertificateAuthority authority;
    const security::TlsIdentity identity = authority.issueClient("Archived Identity");
    Dictionary archive = certificatePayload(profiles::kPkcs12CertificatePayloadType, "ID-UUID", security::exportPkcs12(identity, "s3cret").value());
    archive["Password"] = "s3cret";
    Dictionary root = certificatePayload(profiles::kPkcs1CertificatePayloadType, "ROOT-UUID", authority.root().toDer());
    root["PayloadDisplayName"] = "The company's root";
    const std::string data = profileFile(certificateProfile("com.example.carried", {Value(archive), Value(root)}), "carried");
    const auto lines = runLines(interface(), {installInteractively(data)}, Value(goesOnPastWarnings()));
    EXPECT_EQ(innermostOfLastReply(lines), std::nullopt) << json(Value(Array(lines.begin(), lines.end())));
    EXPECT_TRUE(uiCalls(lines, profiles::kDidRequestUserInput).empty());
    auto stub = storedStub("com.example.carried");
    ASSERT_TRUE(stub);
    ASSERT_EQ(stub->payloads().size(), 2u);
    EXPECT_EQ(stub->payloads()[0].friendlyName, "Archived Identity");
    EXPECT_EQ(stub->payloads()[1].friendlyName, "The company's root");
    EXPECT_EQ(systemItems(security::ItemClass::Identity).size(), 1u);
}

}  // namespace
}  // namespace tavrind::testing
