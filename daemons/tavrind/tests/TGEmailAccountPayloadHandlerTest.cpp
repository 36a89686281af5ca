// The mail account payload's handler in process over a fresh device root: its prompts, the two
// account descriptions it gives the mail framework, the pair it installs with the keychain
// record, and taking the pair down and back during an update.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGNewEmailAccountPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/accounts/MailValidation.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "platform/testkit/Ports.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;

Dictionary imapPayload() {
    return {{"EmailAccountType", "EmailTypeIMAP"}, {"EmailAccountDescription", "Work mail"}, {"EmailAccountName", "Ann"},
            {"EmailAddress", "ann@example.com"}, {"IncomingMailServerHostName", "imap.example.com"}, {"IncomingMailServerUsername", "ann"},
            {"IncomingMailServerAuthentication", "EmailAuthPassword"}, {"IncomingPassword", "in-secret"},
            {"IncomingMailServerIMAPPathPrefix", "INBOX"}, {"OutgoingMailServerHostName", "smtp.example.com"},
            {"OutgoingMailServerUsername", "ann"}, {"OutgoingMailServerAuthentication", "EmailAuthPassword"},
            {"OutgoingPasswordSameAsIncomingPassword", true}};
}

class TGEmailAccountPayloadHandlerTest : public ::testing::Test {
protected:
    static TGNewEmailAccountPayloadHandler& handlerOf(const std::shared_ptr<TGProfileHandler>& profile) {
        return dynamic_cast<TGNewEmailAccountPayloadHandler&>(*profile->payloadHandlers().front());
    }
    static std::shared_ptr<TGProfileHandler> mail(Dictionary content, const std::string& profile = "com.example.mail") {
        return profileHandlerWithPayload(profiles::kEmailAccountPayloadType, std::move(content), "MAIL-1", profile);
    }
    static std::string storeText() {
        auto bytes = common::fs::readFile(common::fs::hostPath(accounts::kStoreFile));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGEmailAccountPayloadHandlerTest, PromptsAskOnlyForWhatIsMissingAndNeeded) {
    auto without = [](std::initializer_list<const char*> keys, Dictionary extra = {}) {
        Dictionary content = imapPayload();
        for (const char* key : keys) content.erase(key);
        for (auto& [key, value] : extra) content[key] = value;
        return content;
    };
    const std::vector<std::pair<Dictionary, std::vector<std::string>>> cases{
        {imapPayload(), {}},
        {without({"IncomingPassword", "EmailAddress"}), {"TGEAPEmailAddress", "TGEAPIncomingPassword"}},
        {without({"IncomingPassword"}, {{"IncomingMailServerAuthentication", "EmailAuthNone"}}), {}},
        {without({"OutgoingPasswordSameAsIncomingPassword"}), {"TGEAPOutgoingPassword"}},
        {without({"OutgoingMailServerUsername"}, {{"OutgoingMailServerAuthentication", "EmailAuthNone"}}), {}},
    };
    for (const auto& [content, keys] : cases) {
        std::vector<std::string> asked;
        for (const Value& field : handlerOf(mail(content)).userInputFields()) asked.push_back(*field.stringAt(profiles::kIDUUIDKey));
        EXPECT_EQ(asked, keys);
    }
}

TEST_F(TGEmailAccountPayloadHandlerTest, TheAccountDescriptionsFollowThePayloadAndTheAnswers) {
    auto profile = mail(imapPayload());
    auto& handler = handlerOf(profile);
    const Array answers{Value(Dictionary{{std::string(profiles::kIDUUIDKey), "TGEAPIncomingPassword"}, {std::string(profiles::kIDResponseKey), "answered"}})};
    auto incoming = handler.incomingAccountInfo(answers, true);
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->at("MailAccountPassword"), Value("answered"));
    EXPECT_EQ(incoming->at("IMAPServerPathPrefix"), Value("INBOX"));
    EXPECT_EQ(incoming->count("MailAccountSSLEnabled"), 0u);
    EXPECT_EQ(incoming->at("MailAccountManagedTag"), Value("imap|imap.example.com|ann|Test com.example.mail"));
    // The outgoing server takes the incoming password.
    const Dictionary outgoing = handler.outgoingAccountInfo(answers);
    EXPECT_EQ(outgoing.at("MailAccountPassword"), Value("answered"));
    EXPECT_EQ(outgoing.at("DeliveryAccountShouldUseAuthentication"), Value::int64(1));

    Dictionary pop = imapPayload();
    pop["EmailAccountType"] = "EmailTypePOP";
    pop["IncomingMailServerUseSSL"] = true;
    auto popInfo = handlerOf(mail(pop)).incomingAccountInfo({}, true);
    ASSERT_TRUE(popInfo);
    EXPECT_EQ(popInfo->count("IMAPServerPathPrefix"), 0u);
    EXPECT_EQ(popInfo->at("MailAccountSSLEnabled"), Value::int64(1));
    EXPECT_EQ(popInfo->at("TGNewEmailAccountPayloadHandlerAccountType"), Value("pop"));
    // The account itself is of the POP type.
    ASSERT_TRUE(handlerOf(mail(pop)).installWithInstaller(installer_, {}, nullptr));
    const auto popAccounts = accounts::incomingMailAccounts();
    ASSERT_EQ(popAccounts.size(), 1u);
    EXPECT_EQ(popAccounts[0].accountType, accounts::kAccountTypePOP);
}

TEST_F(TGEmailAccountPayloadHandlerTest, TheInstalledPairKeepsItsPasswordsInTheKeychainAndComesBackAfterASetAside) {
    auto profile = mail(imapPayload());
    auto& handler = handlerOf(profile);
    ASSERT_TRUE(handler.installWithInstaller(installer_, {{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), Value(true)}}, nullptr));
    EXPECT_TRUE(handler.isInstalled());
    auto incoming = accounts::incomingMailAccounts();
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(accounts::managedTagOf(incoming[0]), "imap|imap.example.com|ann|Test com.example.mail");
    EXPECT_EQ(incoming[0].accountType, accounts::kAccountTypeIMAP);
    EXPECT_EQ(*incoming[0].accountProperty("TGAccountIsManaged"), Value(true));
    EXPECT_EQ(accounts::AccountStore().accountsWithAccountType(accounts::kAccountTypeSMTP).size(), 1u);
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(incoming[0]), "in-secret");
    EXPECT_EQ(storeText().find("in-secret"), std::string::npos);
    EXPECT_TRUE(keychainData("TGEmailAccount", "MAIL-1", true));
    EXPECT_EQ(accounts::MailAccount::activeAccounts().size(), 1u);

    handler.setAside();
    EXPECT_TRUE(accounts::AccountStore().accounts().empty());
    EXPECT_FALSE(keychainData("TGEmailAccount", "MAIL-1", true));
    handler.unsetAside();
    incoming = accounts::incomingMailAccounts();
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(*incoming[0].accountProperty("TGAccountIsManaged"), Value(true));
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(incoming[0]), "in-secret");
    EXPECT_TRUE(handler.isInstalled());

    handler.remove();
    EXPECT_TRUE(accounts::AccountStore().accounts().empty());
    EXPECT_FALSE(keychainData("TGEmailAccount", "MAIL-1", true));
}

TEST_F(TGEmailAccountPayloadHandlerTest, ValidatorErrorsAskAgainGoOnOrEndTheInstallation) {
    const std::string domain(accounts::kMailValidationErrorDomain);
    for (auto [code, ours, type] : {std::tuple{1043, 7000, profiles::ErrorType::Retryable}, {1045, 7000, profiles::ErrorType::Retryable},
                                    {1032, 7001, profiles::ErrorType::Retryable}, {1030, 7002, profiles::ErrorType::Skippable},
                                    {1999, 7002, profiles::ErrorType::Fatal}}) {
        const common::Error mapped = TGNewEmailAccountPayloadHandler::errorFromValidationError(common::Error(domain, code, std::string("the server said no")));
        EXPECT_EQ(mapped.domain(), "TGEmailErrorDomain");
        EXPECT_EQ(mapped.code(), ours) << code;
        EXPECT_EQ(profiles::errorTypeOf(mapped), type) << code;
        EXPECT_EQ(mapped.localizedDescription(), "the server said no");
    }
}

TEST_F(TGEmailAccountPayloadHandlerTest, AnUnreachableServerIsHandedOutAsASkippableError) {
    // Nothing listens on the incoming port: the user is told and may go on without the check.
    Dictionary content = imapPayload();
    content["IncomingMailServerHostName"] = "localhost";
    content["IncomingMailServerPortNumber"] = Value::int64(platform::testkit::freeLoopbackPort());
    auto profile = mail(content);
    auto checked = handlerOf(profile).preflightUserInputResponses({});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code(), 7002);
    EXPECT_EQ(profiles::errorTypeOf(checked.error()), profiles::ErrorType::Skippable);
    ASSERT_TRUE(checked.error().underlying());
    EXPECT_EQ(checked.error().underlying()->code(), accounts::kMailErrorConnectionFailed);
}

}  // namespace
}  // namespace tavrind::testing
