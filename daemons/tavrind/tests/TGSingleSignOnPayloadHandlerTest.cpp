// The single sign-on payload's handler in process, over a fresh device root: the principal
// prompt and its check, the Kerberos account and its type, and the roll-back of a failed save.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;

class TGSingleSignOnPayloadHandlerTest : public ::testing::Test {
protected:
    static std::shared_ptr<TGProfileHandler> sso(Dictionary kerberos) {
        return profileHandlerWithPayload(profiles::kSingleSignOnPayloadType, {{"Name", "Corporate"}, {"Kerberos", Value(std::move(kerberos))}}, "SSO-1");
    }
    common::Result<void> install(const std::shared_ptr<TGProfileHandler>& profile) {
        return profile->payloadHandlers().front()->installWithInstaller(installer_, {}, nullptr);
    }
    static Array answer(const char* principal) {
        return {Value(Dictionary{{std::string(profiles::kIDUUIDKey), "KPrincipalName"}, {std::string(profiles::kIDResponseKey), principal}})};
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGSingleSignOnPayloadHandlerTest, ThePrincipalIsAskedForCheckedAndMadeTheAccountsUserName) {
    EXPECT_TRUE(install(profileHandlerWithPayload(profiles::kSingleSignOnPayloadType, {{"Name", "No Kerberos"}}, "SSO-0")));
    EXPECT_TRUE(accounts::AccountStore().accounts().empty());

    auto profile = sso({{"Realm", "EXAMPLE.COM"}, {"AppIdentifierMatches", Value(Array{Value("com.example.app")})}});
    auto& handler = *profile->payloadHandlers().front();
    ASSERT_EQ(handler.userInputFields().size(), 1u);
    auto refused = handler.preflightUserInputResponses(answer("ann@EXAMPLE.COM"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), 34003);
    EXPECT_EQ(profiles::errorTypeOf(refused.error()), profiles::ErrorType::NeedsRetry);
    ASSERT_TRUE(handler.preflightUserInputResponses(answer("ann")));
    handler.setUserInputResponses(answer("ann"));
    ASSERT_TRUE(install(profile));

    const auto all = accounts::AccountStore().accounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].username, "ann@EXAMPLE.COM");
    EXPECT_EQ(*all[0].accountProperty("domains"), Value(Array{Value("http://"), Value("https://")}));
    EXPECT_TRUE(all[0].accountType.starts_with("com.tamsor.account.kerberos.sso."));
    EXPECT_EQ(accounts::AccountStore().insertedAccountType(all[0].accountType)->accountTypeDescription, "Corporate");
    EXPECT_THAT(accounts::AccountStore().permissionsGrantedForAccountType(all[0].accountType), ::testing::ElementsAre("com.example.app"));
    // Without any principal the installation fails with 34002; with an identity no certificate
    // payload of the profile provides, with 34004 before any account type is made.
    auto missing = install(sso({{"Realm", "EXAMPLE.COM"}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), 34002);
    auto unknownIdentity = install(sso({{"Realm", "EXAMPLE.COM"}, {"PrincipalName", "bob"}, {"PayloadCertificateUUID", "NOWHERE"}}));
    ASSERT_FALSE(unknownIdentity);
    EXPECT_EQ(unknownIdentity.error().code(), 34004);
    EXPECT_EQ(accounts::AccountStore().accounts().size(), 1u);
}

TEST_F(TGSingleSignOnPayloadHandlerTest, AFailedSaveTakesTheInsertedTypeBack) {
    const auto host = common::fs::hostPath(accounts::kStoreFile);
    ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(Dictionary{{"FailSaves", true}}))));
    auto profile = sso({{"PrincipalName", "ann"}, {"Realm", "EXAMPLE.COM"}});
    auto failed = install(profile);
    ASSERT_FALSE(failed);
    // The payload names no type it took back.
    EXPECT_FALSE(profile->payloadHandlers().front()->payload().content.count("TGAccountTypeGUID"));
    EXPECT_EQ(failed.error().domain(), std::string(common::kPlatformErrorDomain));
    auto store = common::plist::readFile(host);
    ASSERT_TRUE(store);
    const Value* types = store->find("AccountTypes");
    EXPECT_TRUE(!types || types->array()->empty());
}

}  // namespace
}  // namespace tavrind::testing
