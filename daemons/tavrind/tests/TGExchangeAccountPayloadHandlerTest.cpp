// The Exchange account handler in process, over a fresh device root: its prompts, the account it
// builds (type, identity, contents, no password with OAuth), and an identity from a SCEP payload
// of the profile, which skips the server checks because it does not exist before installation.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGNewEASAccountPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/UserInput.h"
#include "platform/testkit/Ports.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;

class TGExchangeAccountPayloadHandlerTest : public ::testing::Test {
protected:
    static std::shared_ptr<TGProfileHandler> profileOf(Array payloads) {
        auto bytes = common::plist::writeBinary(Value(profileDictionary("com.example.eas", std::move(payloads))));
        auto profile = profiles::Profile::profileWithData(*bytes);
        EXPECT_TRUE(profile);
        return profile ? TGProfileHandler::createHandler(*profile) : nullptr;
    }
    static std::shared_ptr<TGProfileHandler> exchange(Dictionary content) {
        return profileOf({Value(payloadDictionary(profiles::kEASAccountPayloadType, "EAS-1", std::move(content)))});
    }
    static TGNewEASAccountPayloadHandler& handlerOf(const std::shared_ptr<TGProfileHandler>& profile, std::size_t index = 0) {
        return dynamic_cast<TGNewEASAccountPayloadHandler&>(*profile->payloadHandlers().at(index));
    }

    common::testing::TempDeviceRoot root_;
    TGInstaller& installer_ = TGInstaller::sharedInstaller();
};

TEST_F(TGExchangeAccountPayloadHandlerTest, PromptsAskForWhatThePayloadLacks) {
    const common::Bytes archive{0x30, 0x82};
    struct Case {
        const char* what;
        Dictionary content;
        std::vector<std::pair<std::string, std::int64_t>> fields;  // key, flags
    } cases[] = {
        {"nothing but the host", {{"Host", "h"}}, {{"kEASEmailAddressKey", 0}, {"kEASUsernameKey", 0}, {"kEASPasswordKey", 0}}},
        {"no password", {{"Host", "h"}, {"EmailAddress", "a@b"}, {"UserName", "ann"}}, {{"kEASPasswordKey", 0}}},
        {"a certificate without its password or a user", {{"Host", "h"}, {"EmailAddress", "a@b"}, {"Certificate", Value(archive)}}, {{"kEASCertPasswordKey", 0}}},
        {"a certificate and a user", {{"Host", "h"}, {"EmailAddress", "a@b"}, {"Certificate", Value(archive)}, {"UserName", "ann"}},
         {{"kEASCertPasswordKey", 0}, {"kEASPasswordKey", 4}}},
        {"OAuth", {{"Host", "h"}, {"EmailAddress", "a@b"}, {"UserName", "ann"}, {"OAuth", true}}, {}},
    };
    for (const Case& c : cases) {
        const Array fields = handlerOf(exchange(c.content)).userInputFields();
        std::vector<std::pair<std::string, std::int64_t>> got;
        for (const Value& field : fields)
            got.emplace_back(field.stringAt(profiles::kIDUUIDKey) ? *field.stringAt(profiles::kIDUUIDKey) : "", field.int64At(profiles::kIDFlagsKey).value_or(-1));
        EXPECT_EQ(got, c.fields) << c.what;
    }
}

TEST_F(TGExchangeAccountPayloadHandlerTest, TheAccountIsOfTheHostsTypeAndTakesNoPasswordWithOAuth) {
    struct Case {
        const char* what;
        Dictionary content;
        std::string_view type;
        std::optional<std::string> credential;
    } cases[] = {
        {"a company server", {{"Host", "mail.example.com"}, {"EmailAddress", "a@b"}, {"UserName", "ann"}, {"Password", "pw"}}, accounts::kAccountTypeExchange, "pw"},
        {"the Hotmail service", {{"Host", "m.hotmail.com"}, {"EmailAddress", "a@b"}, {"Password", "pw"}}, accounts::kAccountTypeHotmail, "pw"},
        {"OAuth", {{"Host", "mail.example.com"}, {"EmailAddress", "a@b"}, {"Password", "pw"}, {"OAuth", true}}, accounts::kAccountTypeExchange, std::nullopt},
    };
    for (const Case& c : cases) {
        auto account = handlerOf(exchange(c.content)).accountFromPayload({});
        ASSERT_TRUE(account) << c.what;
        EXPECT_EQ(account->accountType, c.type) << c.what;
        EXPECT_EQ(account->credential, c.credential) << c.what;
        EXPECT_FALSE(account->provisionedDataclasses.count(std::string(accounts::kDataclassNotes))) << c.what;
        EXPECT_EQ(*account->accountProperty("TGAccountIdentifier"), Value("com.example.payload.EAS-1")) << c.what;
    }
    EXPECT_EQ(handlerOf(exchange({{"Host", "h"}, {"EmailAddress", "a@b"}, {"UserName", "ann"}})).unhashedAccountIdentifier(), "eas|a@b|h|ann");
    EXPECT_EQ(handlerOf(exchange({{"Host", "h"}})).unhashedAccountIdentifier(), std::nullopt);
}

TEST_F(TGExchangeAccountPayloadHandlerTest, AnIdentityFromASCEPPayloadSkipsTheServerChecksThatOtherwiseFail) {
    // Nothing listens on the account's host: a check that runs cannot reach it.
    const std::string host = "localhost:" + std::to_string(platform::testkit::freeLoopbackPort());
    const Dictionary content{{"Host", host}, {"EmailAddress", "a@b"}, {"UserName", "ann"}, {"Password", "pw"}, {"PayloadCertificateUUID", "SCEP-1"}};
    auto withSCEP = profileOf({Value(payloadDictionary(profiles::kSCEPPayloadType, "SCEP-1", {})),
                               Value(payloadDictionary(profiles::kEASAccountPayloadType, "EAS-1", content))});
    auto& configured = handlerOf(withSCEP, 1);
    EXPECT_TRUE(configured.preflightUserInputResponses({}));
    EXPECT_TRUE(configured.stageForInstallationWithInstaller(installer_, nullptr));

    Dictionary plain = content;
    plain.erase("PayloadCertificateUUID");
    auto withoutSCEP = exchange(plain);
    auto& unconfigured = handlerOf(withoutSCEP);
    auto checked = unconfigured.preflightUserInputResponses({});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code(), 21007);
    EXPECT_EQ(profiles::errorTypeOf(checked.error()), profiles::ErrorType::Skippable);
    ASSERT_TRUE(checked.error().underlying());
    EXPECT_EQ(checked.error().underlying()->code(), 18000);
    auto staged = unconfigured.stageForInstallationWithInstaller(installer_, nullptr);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code(), 21000);
    // The server could not be reached: the user may go on without the policy.
    EXPECT_EQ(profiles::errorTypeOf(staged.error()), profiles::ErrorType::Skippable);
}

}  // namespace
}  // namespace tavrind::testing
