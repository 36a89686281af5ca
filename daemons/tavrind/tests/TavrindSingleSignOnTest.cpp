// The single sign-on payload through the daemon: the principal the installation's interface
// answers is checked (one that names a realm of its own is asked for again) and becomes the
// Kerberos account's user name; an account the store refuses to save leaves neither the
// account nor its type behind.
#include <gmock/gmock.h>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "platform/testkit/Future.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;

constexpr const char* kKerberosTypePrefix = "com.tamsor.account.kerberos.sso.";

class TavrindSingleSignOnTest : public TavrindPayloadDeviceTest {
protected:
    static Value ssoPayload(Dictionary kerberos) {
        return Value(payloadDictionary(profiles::kSingleSignOnPayloadType, "SSO-1", {{"Name", "Corporate"}, {"Kerberos", Value(std::move(kerberos))}}));
    }
    static Value principalAnswer(const char* principal, bool preflight) { return promptAnswer("KPrincipalName", principal, preflight); }
    // The store's Kerberos accounts, and the account types clients inserted.
    std::vector<accounts::Account> kerberosAccounts() const {
        auto out = storedAccounts();
        std::erase_if(out, [](const accounts::Account& account) { return !account.accountType.starts_with(kKerberosTypePrefix); });
        return out;
    }
    std::size_t insertedTypes() const {
        auto store = common::plist::readFile(device_->host(accounts::kStoreFile));
        const Value* types = store ? store->find("AccountTypes") : nullptr;
        return types && types->array() ? types->array()->size() : 0;
    }
};

TEST_F(TavrindSingleSignOnTest, APrincipalWithARealmIsAskedForAgainAndTheAnswerNamesTheAccountUntilItsProfileGoes) {
    bootWithInstaller();
    const Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                            {std::string(profiles::kDidRequestUserInput), Value(Array{principalAnswer("ann@OTHER.REALM", true)})},
                            {std::string(profiles::kDidFinishPreflight), Value(Array{principalAnswer("ann", true), principalAnswer("ann", false)})}};
    const Dictionary kerberos{{"Realm", "EXAMPLE.COM"}, {"AppIdentifierMatches", Value(Array{Value("com.example.app")})}};
    const auto lines = runLines(userInterface(), {interactiveInstall(profileDictionary("com.example.sso", {ssoPayload(kerberos)}))}, Value(script));
    ASSERT_TRUE(!lines.empty() && lines.back().find("Reply")) << json(Value(Array(lines.begin(), lines.end())));
    ASSERT_FALSE(errorOf(profiles::kInstallProfileData, *lines.back().find("Reply"))) << json(Value(Array(lines.begin(), lines.end())));

    const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
    ASSERT_EQ(prompts.size(), 1u);
    const Value& fields = (*(*prompts[0].array())[0].array())[0];
    ASSERT_EQ(fields.array()->size(), 1u);
    EXPECT_EQ(*(*fields.array())[0].stringAt(profiles::kIDUUIDKey), "KPrincipalName");
    const auto preflights = uiCalls(lines, profiles::kDidFinishPreflight);
    ASSERT_EQ(preflights.size(), 2u);
    auto retry = profiles::decodeOptionalError((*preflights[0].array())[0]);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->code(), 34003);
    EXPECT_EQ(profiles::errorTypeOf(*retry), profiles::ErrorType::NeedsRetry);
    EXPECT_FALSE(profiles::decodeOptionalError((*preflights[1].array())[0]));

    const auto installedAccounts = kerberosAccounts();
    ASSERT_EQ(installedAccounts.size(), 1u);
    EXPECT_EQ(installedAccounts[0].username, "ann@EXAMPLE.COM");
    EXPECT_EQ(insertedTypes(), 1u);
    EXPECT_THAT(accounts::AccountStore().permissionsGrantedForAccountType(installedAccounts[0].accountType), ::testing::ElementsAre("com.example.app"));

    // Removal starts the account's and the type's removals without waiting for them.
    removeProfile("com.example.sso");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return kerberosAccounts().empty() && insertedTypes() == 0; }));
}

TEST_F(TavrindSingleSignOnTest, AnAccountTheStoreRefusesToSaveTakesItsInsertedTypeBackAndNothingIsInstalled) {
    bootWithInstaller({}, [this] {
        const auto store = device_->host(accounts::kStoreFile);
        ASSERT_TRUE(common::fs::makeDirectories(store.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(store, *common::plist::writeBinary(Value(Dictionary{{"FailSaves", true}}))));
    });
    const Value failed = installProfile("com.example.sso", {ssoPayload({{"PrincipalName", "ann"}, {"Realm", "EXAMPLE.COM"}})});
    const auto chain = errorChain(failed);
    ASSERT_FALSE(chain.empty()) << json(failed);
    EXPECT_EQ(chain.front(), 4001) << json(failed);
    auto cause = errorOf(profiles::kInstallProfileData, failed);
    while (cause && cause->underlying()) cause = cause->underlying();
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->domain(), std::string(common::kPlatformErrorDomain)) << json(failed);
    EXPECT_EQ(insertedTypes(), 0u);
    EXPECT_TRUE(kerberosAccounts().empty());
    EXPECT_FALSE(installedStub("com.example.sso"));
}

}  // namespace
}  // namespace tavrind::testing
