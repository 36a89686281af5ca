// Mail accounts end to end: the daemon in a booted device asks the installation's interface for
// the password, checks it with loopback IMAP and SMTP servers (a refused one is sent back for a
// retry), installs the pair with its keychain record, and puts the pair back when an update of
// its profile fails. No password reaches a stub, the account store or the log. S/MIME addresses
// sign and encrypt with the identity a certificate payload of the same profile installs.
#include <gmock/gmock.h>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Pkcs12.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/mail-servers/MailServers.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
namespace security = platform::security;
using common::Array;
using common::Dictionary;

// Both mail servers are started with this password, and the first test searches stub, account
// store and log for the same text, so it has to stay a string that nothing else there would
// contain.
constexpr const char* kRightPassword = "correct horse";

// Each test gets its own pair of live servers. Their ports go into the payload, so mailPayload()
// can be called only once SetUp has started them.
class TavrindMailAccountsTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        imap_ = peers::mail::MailServer::start({.protocol = peers::mail::Protocol::IMAP, .password = kRightPassword}).value();
        smtp_ = peers::mail::MailServer::start({.protocol = peers::mail::Protocol::SMTP, .password = kRightPassword}).value();
    }
    // Leaves out IncomingPassword on purpose: a test that wants to be asked uses the payload as it
    // is, and one that installs without questions adds the key. One password serves both servers,
    // because the outgoing one is declared the same. Two payloads from here differ only in what
    // the UUID brings with it.
    Dictionary mailPayload(const std::string& uuid) const {
        return payloadDictionary(profiles::kEmailAccountPayloadType, uuid,
                                 {{"EmailAccountType", "EmailTypeIMAP"}, {"EmailAccountDescription", "Work mail"}, {"EmailAccountName", "Ann"},
                                  {"EmailAddress", "ann@example.com"}, {"IncomingMailServerHostName", "localhost"},
                                  {"IncomingMailServerPortNumber", Value::int64(imap_->port())}, {"IncomingMailServerUsername", "ann"},
                                  {"IncomingMailServerAuthentication", "EmailAuthPassword"}, {"OutgoingMailServerHostName", "localhost"},
                                  {"OutgoingMailServerPortNumber", Value::int64(smtp_->port())}, {"OutgoingMailServerUsername", "ann"},
                                  {"OutgoingMailServerAuthentication", "EmailAuthPassword"}, {"OutgoingPasswordSameAsIncomingPassword", true}});
    }
    static Value passwordAnswer(const char* password, bool preflight) { return promptAnswer("TGEAPIncomingPassword", password, preflight); }
    std::vector<accounts::Account> stored(std::string_view type) const { return storedAccounts(type); }
    // The record is looked up by the payload's UUID, not by the account or the profile. The result
    // is false both for a missing record and for a keychain that does not open, so a false answer
    // says most next to a true one.
    static bool hasKeychainRecord(const std::string& payloadUUID) {
        auto keychain = security::Keychain::open(security::keychainOptionsAt(std::string(security::kSystemKeychainDevicePath)));
        return keychain && (*keychain)->copyFirst(security::passwordQuery("TGEmailAccount", payloadUUID)).has_value();
    }

    std::unique_ptr<peers::mail::MailServer> imap_, smtp_;
};

TEST_F(TavrindMailAccountsTest, AWrongPasswordIsAskedAgainAndAFailedUpdatePutsThePairBack) {
    bootWithInstaller();
    // The script answers by callback. The first question gets "wrong"; the first finished
    // preflight, which carries the error, gets the right password for another preflight; the
    // second, which carries none, gets the same password with preflight off, and that lets the
    // real installation run.
    Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                      {std::string(profiles::kDidRequestUserInput), Value(Array{passwordAnswer("wrong", true)})},
                      {std::string(profiles::kDidFinishPreflight), Value(Array{passwordAnswer(kRightPassword, true), passwordAnswer(kRightPassword, false)})}};
    const auto lines = runLines(userInterface(), {interactiveInstall(profileDictionary("com.example.mail", {Value(mailPayload("MAIL-1"))}))}, Value(script));
    // The last line holds the reply to the install request; the lines before it hold the callbacks
    // that uiCalls() picks out below.
    ASSERT_TRUE(!lines.empty() && lines.back().find("Reply"));
    ASSERT_FALSE(errorOf(profiles::kInstallProfileData, *lines.back().find("Reply"))) << json(Value(Array(lines.begin(), lines.end())));
    const auto preflights = uiCalls(lines, profiles::kDidFinishPreflight);
    ASSERT_EQ(preflights.size(), 2u);
    // The first argument of the callback is the optional error: 7001, marked retryable, after the
    // refused password, and none after the accepted one.
    auto retry = profiles::decodeOptionalError((*preflights[0].array())[0]);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->code(), 7001);
    EXPECT_EQ(profiles::errorTypeOf(*retry), profiles::ErrorType::Retryable);
    EXPECT_FALSE(profiles::decodeOptionalError((*preflights[1].array())[0]));
    // One counted login per server covers the refused try, the accepted try and the installation
    // after it.
    EXPECT_EQ(imap_->logins(), 1u);
    EXPECT_EQ(smtp_->logins(), 1u);

    const auto incoming = stored(accounts::kAccountTypeIMAP);
    const auto outgoing = stored(accounts::kAccountTypeSMTP);
    ASSERT_EQ(incoming.size(), 1u);
    ASSERT_EQ(outgoing.size(), 1u);
    // The tag is made of protocol, host, user name and the profile's "Test ..." name. It contains
    // no payload UUID, so MAIL-1 and MAIL-2 would give the same tag.
    EXPECT_EQ(accounts::managedTagOf(incoming[0]), "imap|localhost|ann|Test com.example.mail");
    EXPECT_EQ(accounts::managedTagOf(outgoing[0]), "smtp|localhost|ann|Test com.example.mail");
    EXPECT_TRUE(hasKeychainRecord("MAIL-1"));

    // An update whose second payload fails leaves the first version's pair in place.
    Dictionary broken = payloadDictionary(profiles::kCalDAVAccountPayloadType, "CAL-X", {});
    // The same profile identifier makes this an update. The mail payload stands before the broken
    // one, so there is mail work to undo when the empty CalDAV payload fails.
    const Value failed = installProfile("com.example.mail", {Value(mailPayload("MAIL-2")), Value(broken)});
    ASSERT_FALSE(errorChain(failed).empty());
    EXPECT_EQ(errorChain(failed).back(), 17001);
    const auto restored = stored(accounts::kAccountTypeIMAP);
    // Exactly one account: the old one is neither lost nor doubled. As the tag cannot tell the two
    // versions apart, the keychain checks below do: the record of MAIL-1 is there and that of
    // MAIL-2 is not.
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(accounts::managedTagOf(restored[0]), "imap|localhost|ann|Test com.example.mail");
    EXPECT_EQ(stored(accounts::kAccountTypeSMTP).size(), 1u);
    EXPECT_TRUE(hasKeychainRecord("MAIL-1"));
    EXPECT_FALSE(hasKeychainRecord("MAIL-2"));

    // This has to run before removeProfile(), while the stub and the stored pair still exist to be
    // searched.
    for (const std::string& place : {text(stubFile("com.example.mail")), text(device_->host(accounts::kStoreFile)), daemonLog()})
        EXPECT_EQ(place.find(kRightPassword), std::string::npos);

    removeProfile("com.example.mail");
    EXPECT_TRUE(stored(accounts::kAccountTypeIMAP).empty());
    EXPECT_TRUE(stored(accounts::kAccountTypeSMTP).empty());
    EXPECT_FALSE(hasKeychainRecord("MAIL-1"));
}

TEST_F(TavrindMailAccountsTest, SMIMEAddressesUseTheIdentityOfTheProfilesCertificatePayload) {
    bootWithInstaller();
    platform::testkit::TestCertificateAuthority authority;
    // The archive is locked with "s3cret", and the certificate payload must carry the same text as
    // its Password to be opened.
    const common::Bytes archive = security::exportPkcs12(authority.issueClient("Ann's mail identity"), "s3cret").value();
    Dictionary identity = payloadDictionary(profiles::kPkcs12CertificatePayloadType, "ID-1", {{"PayloadContent", Value(archive)}, {"Password", "s3cret"}});
    Dictionary mail = mailPayload("MAIL-1");
    // With the password in the payload the installation needs no interface to answer questions.
    mail["IncomingPassword"] = kRightPassword;
    mail["SMIMEEnabled"] = true;
    // Signing and encryption both refer to the certificate payload by its PayloadUUID, "ID-1"; the
    // daemon has to turn that into the keychain's persistent ID.
    mail["SMIMESigningIdentityUUID"] = "ID-1";
    mail["SMIMEEncryptionIdentityUUID"] = "ID-1";
    // The identity goes first and the mail payload second; the indexes 0 and 1 into the stub's
    // payloads below rely on this order.
    ASSERT_EQ(installProfile("com.example.mail", {Value(identity), Value(mail)}), installed("com.example.mail")) << daemonLog();

    auto stub = installedStub("com.example.mail");
    ASSERT_TRUE(stub);
    ASSERT_EQ(stub->payloads().size(), 2u);
    const auto persistentID = profiles::certificatePersistentID(stub->payloads()[0]);
    ASSERT_TRUE(persistentID);
    const auto incoming = stored(accounts::kAccountTypeIMAP);
    ASSERT_EQ(incoming.size(), 1u);
    // The account property maps a mail address to an identity, so the expected value is a
    // dictionary with the payload's EmailAddress as its one key.
    const Value byAddress(Dictionary{{"ann@example.com", Value(*persistentID)}});
    for (std::string_view property : {accounts::kMailPropertySigningIdentities, accounts::kMailPropertyEncryptionIdentities}) {
        const Value* references = incoming[0].accountProperty(property);
        ASSERT_TRUE(references) << property;
        EXPECT_EQ(*references, byAddress) << property;
    }
    const profiles::Payload& mailStub = stub->payloads()[1];
    // The mail payload's stub keeps the resolved persistent ID as well, under one key for signing
    // and one for encryption.
    for (const char* key : {"TGSMIMESigningIdentityPersistentID", "TGSMIMEEncryptionIdentityPersistentID"}) {
        ASSERT_TRUE(mailStub.content.count(key)) << key;
        EXPECT_EQ(mailStub.content.at(key), Value(*persistentID)) << key;
    }

    // An encryption identity no certificate payload of its profile provides: 7003, no account.
    Dictionary orphan = mailPayload("MAIL-2");
    orphan["IncomingPassword"] = kRightPassword;
    orphan["EmailAddress"] = "bob@example.com";
    orphan["SMIMEEnabled"] = true;
    orphan["SMIMEEncryptionIdentityUUID"] = "NO-SUCH-CERTIFICATE";
    const Value failed = installProfile("com.example.mail-orphan", {Value(orphan)});
    const auto chain = errorChain(failed);
    ASSERT_FALSE(chain.empty()) << json(failed);
    EXPECT_EQ(chain.back(), 7003) << json(failed);
    // The first profile is still installed, so one account, not zero, shows that the orphan added
    // nothing.
    EXPECT_EQ(stored(accounts::kAccountTypeIMAP).size(), 1u);
}

TEST_F(TavrindMailAccountsTest, AManagementServersProfileMarksBothAccountsManaged) {
    bootWithInstaller({}, {}, /*managing=*/true);
    Dictionary mail = mailPayload("MAIL-1");
    mail["IncomingPassword"] = kRightPassword;
    // The install option names the management server as the installer; the device was booted as
    // managed to match it.
    const Dictionary byServer{{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), true}};
    ASSERT_EQ(installProfile("com.example.mail", {Value(mail)}, byServer), installed("com.example.mail")) << daemonLog();
    for (std::string_view type : {accounts::kAccountTypeIMAP, accounts::kAccountTypeSMTP}) {
        const auto accountsOfType = stored(type);
        ASSERT_EQ(accountsOfType.size(), 1u) << type;
        // The mark is checked on the incoming and the outgoing account, since one payload makes
        // both.
        const Value* managed = accountsOfType[0].accountProperty("TGAccountIsManaged");
        ASSERT_TRUE(managed) << type;
        EXPECT_EQ(*managed, Value(true)) << type;
    }
    EXPECT_TRUE(hasKeychainRecord("MAIL-1"));
}

}  // namespace
}  // namespace tavrind::testing
