// The CalDAV, CardDAV and LDAP handlers and their account base, in process over a fresh device
// root: prompts, the account's contents and marks, finding an earlier version's account, the
// uniqueness refusal and the update that sets the old account aside, multi-user identity,
// removal with its data, the mapping of validation errors; the subscribed calendar and the
// Google account.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGDAVAccountPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGGmailAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/AccountValidation.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/UserInput.h"
#include "platform/testkit/Processes.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;

class TGAccountPayloadHandlersTest : public ::testing::Test {
protected:
    static TGDAVAccountPayloadHandler& handlerOf(const std::shared_ptr<TGProfileHandler>& profile) {
        return dynamic_cast<TGDAVAccountPayloadHandler&>(*profile->payloadHandlers().front());
    }
    static std::shared_ptr<TGProfileHandler> calDAV(Dictionary content, const std::string& uuid = "CAL-1", const std::string& profile = "com.example.profile") {
        return profileHandlerWithPayload(profiles::kCalDAVAccountPayloadType, std::move(content), uuid, profile);
    }
    common::Result<void> install(const std::shared_ptr<TGProfileHandler>& profile, Dictionary options = {}) {
        return profile->payloadHandlers().front()->installWithInstaller(installer_, options, nullptr);
    }
    static Dictionary davServer(const char* user = "ann") {
        return {{"CalDAVHostName", "dav.example.com"}, {"CalDAVUsername", user}, {"CalDAVPassword", "hunter2-secret"}};
    }
    static void writeStore(const Array& accounts) {
        const auto host = common::fs::hostPath(accounts::kStoreFile);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(Dictionary{{"Accounts", Value(accounts)}}))));
    }
    static void setMultiUserMode() {
        const auto host = common::fs::hostPath(profiles::kCloudConfigurationDetailsFilePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(Dictionary{{profiles::kCloudConfigurationUserModeKey, Value::int64(1)}}))));
    }
    static std::string storeText() {
        auto bytes = common::fs::readFile(common::fs::hostPath(accounts::kStoreFile));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGAccountPayloadHandlersTest, PromptsAskForWhatThePayloadLacks) {
    struct Case {
        std::string_view type;
        Dictionary content;
        std::vector<std::string> keys;
        std::int64_t flags;
    };
    for (const Case& c : {Case{profiles::kCalDAVAccountPayloadType, {{"CalDAVHostName", "h"}}, {"kCalDAVUsernameKey", "kCalDAVPasswordKey"}, 1},
                          Case{profiles::kCardDAVAccountPayloadType, {{"CardDAVHostName", "h"}, {"CardDAVUsername", ""}}, {"kCardDAVPasswordKey"}, 0},
                          Case{profiles::kLDAPAccountPayloadType, {{"LDAPAccountHostName", "h"}, {"LDAPAccountPassword", ""}}, {"kLDAPUsernameKey"}, 1},
                          Case{profiles::kCalDAVAccountPayloadType, {{"CalDAVHostName", "h"}, {"CalDAVUsername", ""}, {"CalDAVPassword", ""}}, {}, 1}}) {
        auto profile = profileHandlerWithPayload(c.type, c.content, "P-1");
        const Array fields = handlerOf(profile).userInputFields();
        std::vector<std::string> keys;
        for (const Value& field : fields) {
            keys.push_back(field.stringAt(profiles::kIDUUIDKey) ? *field.stringAt(profiles::kIDUUIDKey) : "");
            EXPECT_EQ(field.int64At(profiles::kIDFlagsKey).value_or(-1), c.flags) << c.type;
        }
        EXPECT_EQ(keys, c.keys) << c.type;
    }
}

TEST_F(TGAccountPayloadHandlersTest, AnInstalledAccountCarriesTheMarksAndKeepsItsPasswordInTheKeychain) {
    Dictionary content = davServer();
    content["CalDAVPort"] = Value::int64(0);
    content["CalDAVPrincipalURL"] = "not a url";
    auto profile = calDAV(content);
    // The option as a client may send it: a number (the other accounts' tests send true).
    ASSERT_TRUE(install(profile, {{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), Value::int64(1)}}));
    EXPECT_TRUE(handlerOf(profile).isInstalled());

    const auto all = accounts::AccountStore().accounts();
    ASSERT_EQ(all.size(), 1u);
    const accounts::Account& account = all[0];
    EXPECT_EQ(account.accountType, accounts::kAccountTypeCalDAV);
    EXPECT_EQ(account.host, "dav.example.com");
    EXPECT_EQ(account.accountDescription, "dav.example.com");
    EXPECT_EQ(account.username, "ann");
    EXPECT_TRUE(account.authenticated);
    EXPECT_THAT(account.enabledDataclasses, ::testing::ElementsAre(accounts::kDataclassCalendars, accounts::kDataclassReminders));
    EXPECT_EQ(*account.accountProperty(kAccountPayloadUUIDKey), Value("CAL-1"));
    EXPECT_EQ(*account.accountProperty(kAccountProfileUUIDKey), Value("com.example.profile-UUID"));
    EXPECT_EQ(*account.accountProperty(kAccountProfileIdentifierKey), Value("com.example.profile"));
    EXPECT_EQ(*account.accountProperty(kAccountIsManagedKey), Value(true));
    EXPECT_EQ(account.accountProperty(accounts::kPropertyPort), nullptr);
    EXPECT_EQ(account.accountProperty(accounts::kPropertyPrincipalURL), nullptr);
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(account), "hunter2-secret");
    EXPECT_EQ(storeText().find("hunter2"), std::string::npos);
}

TEST_F(TGAccountPayloadHandlersTest, APayloadWithoutHostFailsBeforeAnyAccount) {
    for (auto [type, code] : {std::pair{profiles::kCalDAVAccountPayloadType, 17001}, {profiles::kCardDAVAccountPayloadType, 20001},
                              {profiles::kLDAPAccountPayloadType, 19001}, {profiles::kSubCalAccountPayloadType, 16001}}) {
        auto failed = install(profileHandlerWithPayload(type, {}, "P-1"));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), code);
    }
    EXPECT_TRUE(accounts::AccountStore().accounts().empty());
}

TEST_F(TGAccountPayloadHandlersTest, TheAccountOfAnEarlierVersionIsFoundByTheProfileAndPayloadIdentifiers) {
    auto profile = calDAV(davServer(), "CAL-2");
    auto stored = [](Dictionary marks) {
        accounts::Account account{std::string(accounts::kAccountTypeCalDAV)};
        account.identifier = "stored";
        account.properties = std::move(marks);
        return account.toValue();
    };
    struct Case {
        const char* what;
        Dictionary marks;
        bool found;
    };
    for (const Case& c : {Case{"same profile UUID, another payload UUID", {{std::string(kAccountProfileUUIDKey), "com.example.profile-UUID"}, {std::string(kAccountPayloadUUIDKey), "CAL-OLD"}}, false},
                          Case{"same identifiers, new UUIDs", {{std::string(kAccountProfileIdentifierKey), "com.example.profile"}, {std::string(kAccountPayloadIdentifierKey), "com.example.payload.CAL-2"}}, true},
                          Case{"same UUIDs", {{std::string(kAccountProfileUUIDKey), "com.example.profile-UUID"}, {std::string(kAccountPayloadUUIDKey), "CAL-2"}}, true}}) {
        writeStore({stored(c.marks)});
        EXPECT_EQ(handlerOf(profile).isInstalled(), c.found) << c.what;
    }
}

TEST_F(TGAccountPayloadHandlersTest, ADuplicateAccountIsRefusedUnlessTheUpdateSetItAside) {
    auto first = calDAV(davServer(), "CAL-1", "com.example.first");
    ASSERT_TRUE(install(first));
    auto duplicate = install(calDAV(davServer(), "CAL-9", "com.example.other"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().code(), 17002);
    EXPECT_EQ(duplicate.error().details().count("TGErrorIsPrimary"), 1u);
    EXPECT_EQ(accounts::AccountStore().accounts().size(), 1u);

    // The update of the first profile: its account is set aside, and the new version's account
    // of the same server and user is no duplicate of it.
    handlerOf(first).setAsideWithInstaller(installer_);
    ASSERT_TRUE(handlerOf(first).setAsideAccount());
    ASSERT_TRUE(install(calDAV(davServer(), "CAL-1B", "com.example.first")));
    EXPECT_EQ(accounts::AccountStore().accounts().size(), 2u);
}

TEST_F(TGAccountPayloadHandlersTest, SetAsideAccountsAreKeptOncePerKindAndAKindWithoutAnyHasNone) {
    installer_.addSetAsideAccountIdentifier("ACCOUNT-1", "SetAsideTestKind");
    installer_.addSetAsideAccountIdentifier("ACCOUNT-1", "SetAsideTestKind");
    installer_.addSetAsideAccountIdentifier("ACCOUNT-2", "SetAsideTestKind");
    EXPECT_EQ(installer_.setAsideAccountIdentifiersForPayloadClass("SetAsideTestKind"), (std::vector<std::string>{"ACCOUNT-1", "ACCOUNT-2"}));
    EXPECT_EQ(installer_.setAsideAccountIdentifiersForPayloadClass("SetAsideTestKindWithoutAny"), std::nullopt);
}

TEST_F(TGAccountPayloadHandlersTest, RemovalDeletesTheAccountWithItsDataAndCredential) {
    auto profile = calDAV(davServer());
    ASSERT_TRUE(install(profile));
    const accounts::Account account = accounts::AccountStore().accounts().front();
    handlerOf(profile).remove();
    // The deletion finishes after remove() returned: the record goes first, then the credential.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return accounts::AccountStore().accounts().empty() && !accounts::AccountStore().credentialForAccount(account); }));
    auto store = common::plist::readFile(common::fs::hostPath(accounts::kStoreFile));
    ASSERT_TRUE(store);
    const Value* performed = store->find(accounts::kPerformedDataclassActionsKey);
    ASSERT_TRUE(performed && performed->array());
    ASSERT_EQ(performed->array()->size(), 2u);
    for (const Value& action : *performed->array())
        EXPECT_EQ(action.int64At("Type"), static_cast<std::int64_t>(accounts::DataclassActionType::DeleteSyncData));
}

TEST_F(TGAccountPayloadHandlersTest, InMultiUserModeAnAccountOfTheSameServerAndUserIsReplacedAndOutlivesTheRollBack) {
    setMultiUserMode();
    auto first = calDAV(davServer());
    ASSERT_TRUE(install(first));
    const accounts::Account original = accounts::AccountStore().accounts().front();
    EXPECT_EQ(original.identifier, profiles::hashedIdentifier("caldav|dav.example.com|ann"));
    EXPECT_EQ(original.accountProperty("ShouldDoInitialAutodiscovery"), nullptr);

    auto replacing = calDAV(davServer(), "CAL-2", "com.example.second");
    ASSERT_TRUE(install(replacing));
    const auto all = accounts::AccountStore().accounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].objectID, original.objectID);
    EXPECT_EQ(*all[0].accountProperty("ShouldDoInitialAutodiscovery"), Value(true));
    EXPECT_TRUE(handlerOf(replacing).updatedOverInstalledAccount());
    // Rolling the second installation back leaves the account in place.
    handlerOf(replacing).remove();
    EXPECT_EQ(accounts::AccountStore().accounts().size(), 1u);
}

TEST_F(TGAccountPayloadHandlersTest, InMultiUserModeAFailedUpdateWithANewPasswordPutsTheOldPasswordBack) {
    setMultiUserMode();
    auto first = calDAV(davServer());
    ASSERT_TRUE(install(first));
    handlerOf(first).setAsideWithInstaller(installer_);

    Dictionary changed = davServer();
    changed["CalDAVPassword"] = "changed-secret";
    auto replacing = calDAV(changed, "CAL-2", "com.example.second");
    ASSERT_TRUE(install(replacing));
    ASSERT_EQ(accounts::AccountStore().credentialForAccount(accounts::AccountStore().accounts().front()), "changed-secret");

    // A later payload failed: the installer rolls the new account back and the old one returns.
    handlerOf(replacing).remove();
    handlerOf(first).unsetAside();
    const auto all = accounts::AccountStore().accounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(*all[0].accountProperty(kAccountPayloadUUIDKey), Value("CAL-1"));
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(all[0]), "hunter2-secret");
    EXPECT_EQ(storeText().find("secret"), std::string::npos);
}

TEST_F(TGAccountPayloadHandlersTest, LDAPSearchSettingsKeepTheirOrderAndScopes) {
    Array settings{Value(Dictionary{{"LDAPSearchSettingScope", "LDAPSearchSettingScopeBase"}, {"LDAPSearchSettingSearchBase", "dc=example"}}),
                   Value(Dictionary{{"LDAPSearchSettingScope", "LDAPSearchSettingScopeOneLevel"}}),
                   Value(Dictionary{{"LDAPSearchSettingDescription", "Everyone"}})};
    auto profile = profileHandlerWithPayload(profiles::kLDAPAccountPayloadType,
                                             {{"LDAPAccountHostName", "ldap.example.com"}, {"LDAPAccountUserName", "cn=ann"}, {"LDAPSearchSettings", Value(settings)}}, "LDAP-1");
    auto account = handlerOf(profile).accountFromPayload({});
    ASSERT_TRUE(account);
    const Value* searches = account->accountProperty("SearchSettings");
    ASSERT_TRUE(searches && searches->array());
    std::vector<std::int64_t> scopes;
    for (const Value& search : *searches->array()) scopes.push_back(search.int64At("Scope").value_or(-1));
    EXPECT_THAT(scopes, ::testing::ElementsAre(0, 1, 2));
    EXPECT_EQ(*(*searches->array())[0].find("SearchBase"), Value("dc=example"));
    EXPECT_THAT(account->enabledDataclasses, ::testing::ElementsAre(accounts::kDataclassDirectorySearch));
}

TEST_F(TGAccountPayloadHandlersTest, ValidationErrorsAskAgainGoOnOrEndTheInstallation) {
    struct Case {
        common::Error validation;
        std::int64_t code;
        profiles::ErrorType type;
        bool suggestion;
    };
    const std::string domain(accounts::kValidationErrorDomain);
    for (const Case& c : {Case{common::Error(domain, 102, Dictionary{}), 18002, profiles::ErrorType::Retryable, true},
                          Case{common::Error(domain, 101, Dictionary{}), 18001, profiles::ErrorType::Skippable, true},
                          Case{common::Error(domain, 100, Dictionary{}), 18000, profiles::ErrorType::Skippable, true},
                          Case{common::Error("OtherDomain", 7, std::string("it broke")), 18000, profiles::ErrorType::Fatal, false},
                          Case{common::Error("OtherDomain", 7, Dictionary{}), 18000, profiles::ErrorType::Fatal, true}}) {
        const common::Error mapped = TGDAVAccountPayloadHandler::errorFromValidationError(c.validation);
        EXPECT_EQ(mapped.domain(), "TGDAErrorDomain");
        EXPECT_EQ(mapped.code(), c.code) << c.validation.description();
        EXPECT_EQ(profiles::errorTypeOf(mapped), c.type) << c.validation.description();
        EXPECT_EQ(mapped.details().count("TGErrorSuggestion") == 1, c.suggestion) << c.validation.description();
        EXPECT_EQ(mapped.underlying(), c.validation);
    }
}

TEST_F(TGAccountPayloadHandlersTest, ASubscribedCalendarIsAPlainAccountOfTheFamily) {
    auto profile = profileHandlerWithPayload(profiles::kSubCalAccountPayloadType,
                                             {{"SubCalAccountHostName", "cal.example.com"}, {"SubCalAccountUsername", "ann"}, {"SubCalAccountPassword", "sub-secret"}}, "SUB-1");
    auto& handler = dynamic_cast<TGACAccountPayloadHandler&>(*profile->payloadHandlers().front());
    EXPECT_TRUE(handler.userInputFields().empty());
    ASSERT_TRUE(handler.installWithInstaller(installer_, {}, nullptr));
    const auto all = accounts::AccountStore().accounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].accountType, accounts::kAccountTypeSubscribedCalendar);
    EXPECT_EQ(all[0].accountDescription, "cal.example.com");
    EXPECT_THAT(all[0].enabledDataclasses, ::testing::ElementsAre(accounts::kDataclassCalendars));
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(all[0]), "sub-secret");
    EXPECT_EQ(storeText().find("sub-secret"), std::string::npos);
    EXPECT_EQ(handler.accountIdentifier(), profiles::hashedIdentifier("subcal|cal.example.com|ann"));
    EXPECT_TRUE(handler.isInstalled());
}

class TGGmailAccountPayloadHandlerTest : public TGAccountPayloadHandlersTest {
protected:
    static std::shared_ptr<TGProfileHandler> google(Dictionary content) {
        return profileHandlerWithPayload(profiles::kGmailAccountPayloadType, std::move(content), "GOOGLE-1", "com.example.google");
    }
    static TGGmailAccountPayloadHandler& gmailOf(const std::shared_ptr<TGProfileHandler>& profile) {
        return dynamic_cast<TGGmailAccountPayloadHandler&>(*profile->payloadHandlers().front());
    }
    static std::vector<accounts::Account> googleAccounts() { return accounts::AccountStore().accountsWithAccountType(accounts::kAccountTypeGmail); }
};

TEST_F(TGGmailAccountPayloadHandlerTest, TheAccountIsNamedByItsManagedTagAndComesBackManagedAfterASetAside) {
    auto failed = gmailOf(google({})).installWithInstaller(installer_, {}, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), 47000);

    auto profile = google({{"EmailAddress", "ann@example.com"}, {"AccountName", "Ann"}});
    auto& handler = gmailOf(profile);
    ASSERT_TRUE(handler.installWithInstaller(installer_, {{std::string(profiles::kInstallProfileOptionIsInstalledByMDM), Value(true)}}, nullptr));
    ASSERT_EQ(googleAccounts().size(), 1u);
    const accounts::Account account = googleAccounts().front();
    EXPECT_EQ(accounts::managedTagOf(account), "google|ann@example.com|Test com.example.google");
    EXPECT_EQ(account.accountDescription, "ann@example.com");
    EXPECT_EQ(account.username, "ann@example.com");
    EXPECT_TRUE(handler.isInstalled());

    handler.setAside();
    EXPECT_TRUE(googleAccounts().empty());
    handler.unsetAside();
    ASSERT_EQ(googleAccounts().size(), 1u);
    EXPECT_EQ(*googleAccounts().front().accountProperty(kAccountIsManagedKey), Value(true));

    // A second account with the same tag goes with the first.
    accounts::Account twin = googleAccounts().front();
    twin.identifier = "twin";
    twin.objectID.clear();
    ASSERT_TRUE(waitForCompletion<void>([&](common::Completion<void> done) { accounts::AccountStore().saveAccount(twin, std::move(done)); }));
    ASSERT_EQ(googleAccounts().size(), 2u);
    handler.remove();
    EXPECT_TRUE(googleAccounts().empty());
    EXPECT_FALSE(handler.isInstalled());
}

// The account-store and server waits run on the device's uptime clock: an answer that comes once
// the clock has passed the wait is late, even when it reaches the wait before the deadline's own
// timer does (as a request's own time-out does when the clock skips past both).
TEST(TGPayloadHandlerWaitTest, AnAnswerThatComesOnceTheDeviceClockPassedTheWaitIsLate) {
    const auto late = waitForCompletion<bool>([](common::Completion<bool> done) {
        const auto now = platform::deviceClockAdvance();
        platform::setDeviceClockAdvance({now.continuous + std::chrono::seconds(61), now.uptime + std::chrono::seconds(61)});
        std::move(done)(true);
    }, std::chrono::seconds(60));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(common::PlatformError::Timeout));
    EXPECT_EQ(waitForCompletion<bool>([](common::Completion<bool> done) { std::move(done)(true); }, std::chrono::seconds(60)), true);
}

}  // namespace
}  // namespace tavrind::testing
