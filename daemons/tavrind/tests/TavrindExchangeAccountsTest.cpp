// Exchange accounts end to end: the daemon in a booted device asks the installation's interface
// for the password, checks the account with a loopback Exchange service (a refused password is
// sent back for a retry), runs the service's policy preflight while staging (a policy becomes the
// account's client restrictions, a wipe or a refusal fails the installation) and installs the
// marked account; a failed update leaves the old account and its credential, a good one hands
// the credential on. No password reaches a stub, the account store or the log.
#include <gmock/gmock.h>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/UserInput.h"
#include "platform/testkit/Future.h"
#include "tests/peers/eas-server/EasServer.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;
using peers::eas::Policy;

constexpr const char* kExchangePassword = "correct horse";

Dictionary passcodePolicyOfLength(std::int64_t length) {
    return {{std::string(profiles::kRestrictedValueKey),
             Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Dictionary{{"value", Value::int64(length)}}}}}};
}

class TavrindExchangeAccountsTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        server_ = peers::eas::EasServer::start({.password = kExchangePassword}).value();
    }
    Dictionary exchange(const std::string& uuid, std::optional<std::string> password = std::nullopt) const {
        Dictionary content{{"Host", server_->host()}, {"EmailAddress", "ann@example.com"}, {"UserName", "ann"}, {"AccountDescription", "Work"}};
        if (password) content["Password"] = *password;
        // Versions of the profile keep the payload's identifier and change its UUID.
        Dictionary payload = payloadDictionary(profiles::kEASAccountPayloadType, uuid, std::move(content));
        payload["PayloadIdentifier"] = "com.example.payload.eas";
        return payload;
    }
    static Value passwordAnswer(const char* password, bool preflight) { return promptAnswer("kEASPasswordKey", password, preflight); }
    std::vector<accounts::Account> stored() const { return storedAccounts(accounts::kAccountTypeExchange); }
    // The system client truths the policy set, by client UUID.
    Dictionary clientTruths() const {
        auto file = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
        Dictionary truths;
        if (file && file->dictionary())
            for (const auto& [uuid, entry] : *file->dictionary())
                if (entry.stringAt(profiles::kClientRestrictionsType) && *entry.stringAt(profiles::kClientRestrictionsType) == profiles::kEASAccountClientType)
                    truths[uuid] = entry;
        return truths;
    }
    void expectNoPasswordStored(const std::string& identifier) {
        for (const std::string& place : {text(stubFile(identifier)), text(device_->host(accounts::kStoreFile)), daemonLog()})
            EXPECT_EQ(place.find(kExchangePassword), std::string::npos);
    }

    std::unique_ptr<peers::eas::EasServer> server_;
};

TEST_F(TavrindExchangeAccountsTest, AWrongPasswordIsAskedAgainAndTheServersPolicyBecomesTheAccountsRestrictionsUntilItGoes) {
    server_->setPolicy(Policy::Features, passcodePolicyOfLength(6));
    bootWithInstaller();
    Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                      {std::string(profiles::kDidRequestUserInput), Value(Array{passwordAnswer("wrong", true)})},
                      {std::string(profiles::kDidFinishPreflight), Value(Array{passwordAnswer(kExchangePassword, true), passwordAnswer(kExchangePassword, false)})}};
    const auto lines = runLines(userInterface(), {interactiveInstall(profileDictionary("com.example.eas", {Value(exchange("EAS-1"))}))}, Value(script));
    ASSERT_TRUE(!lines.empty() && lines.back().find("Reply"));
    ASSERT_FALSE(errorOf(profiles::kInstallProfileData, *lines.back().find("Reply"))) << json(Value(Array(lines.begin(), lines.end())));

    // The password first; then, the server's policy being in force, a new passcode, checked while
    // typed: too short ("wrong"), then one that complies.
    const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
    ASSERT_EQ(prompts.size(), 2u);
    const Value& fields = (*(*prompts[0].array())[0].array())[0];
    ASSERT_EQ(fields.array()->size(), 1u);
    EXPECT_EQ(*(*fields.array())[0].stringAt(profiles::kIDUUIDKey), "kEASPasswordKey");
    const Value& passcodeFields = (*(*prompts[1].array())[0].array())[0];
    ASSERT_EQ(passcodeFields.array()->size(), 1u);
    EXPECT_EQ(*(*passcodeFields.array())[0].stringAt(profiles::kIDUUIDKey), "0");
    const auto preflights = uiCalls(lines, profiles::kDidFinishPreflight);
    ASSERT_EQ(preflights.size(), 3u);
    EXPECT_TRUE(profiles::decodeOptionalError((*preflights[2].array())[0]));
    auto retry = profiles::decodeOptionalError((*preflights[0].array())[0]);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->code(), 21007);
    ASSERT_TRUE(retry->underlying());
    EXPECT_EQ(retry->underlying()->code(), 18002);
    EXPECT_EQ(profiles::errorTypeOf(*retry->underlying()), profiles::ErrorType::Retryable);
    EXPECT_FALSE(profiles::decodeOptionalError((*preflights[1].array())[0]));
    EXPECT_EQ(server_->acceptedValidations(), 1u);
    EXPECT_EQ(server_->provisions(), 1u);

    const auto accountsNow = stored();
    ASSERT_EQ(accountsNow.size(), 1u);
    const accounts::Account& account = accountsNow[0];
    EXPECT_EQ(*account.accountProperty(kAccountPayloadUUIDKey), Value("EAS-1"));
    EXPECT_EQ(*account.accountProperty(kAccountProfileIdentifierKey), Value("com.example.eas"));
    EXPECT_EQ(*account.accountProperty(kAccountPayloadIdentifierKey), Value("com.example.payload.eas"));
    EXPECT_EQ(account.username, "ann");
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(account), kExchangePassword);
    expectNoPasswordStored("com.example.eas");

    // The policy is the account's truth, and the device's effective settings follow it.
    const Dictionary truths = clientTruths();
    ASSERT_EQ(truths.size(), 1u);
    const Value* persistentUUID = account.accountProperty("PersistentUUID");
    ASSERT_TRUE(persistentUUID && persistentUUID->string());
    ASSERT_TRUE(truths.count(*persistentUUID->string()));
    EXPECT_EQ(*truths.at(*persistentUUID->string()).find(profiles::kClientRestrictionsTruth), Value(passcodePolicyOfLength(6)));
    EXPECT_EQ(profiles::RestrictionManager::shared().effectiveValueForSetting(profiles::kFeaturePasscodeMinimumLength), Value::int64(6));
    // The nag follows the passcode set while installing.
    const Value* compliant = truths.at(*persistentUUID->string()).find(profiles::kClientRestrictionsCompliant);
    ASSERT_TRUE(compliant);
    EXPECT_EQ(*compliant, Value(true));
    // The daemon keeps these truths itself: a client's orphan sweep leaves them.
    const std::string sweeper = probe("tavrin-client", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}});
    ASSERT_EQ(reply(sweeper, {profiles::kRemoveOrphanedClientRestrictions, {}}), Value(Array{Value()}));
    EXPECT_EQ(clientTruths().size(), 1u);

    removeProfile("com.example.eas");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return stored().empty(); }));
    EXPECT_TRUE(clientTruths().empty());
}

TEST_F(TavrindExchangeAccountsTest, WhatTheServersPolicyPreflightAnswersDecidesTheInstallation) {
    bootWithInstaller();
    struct Case {
        const char* what;
        Policy policy;
        std::optional<std::int64_t> error;  // the handler's code; none: installed
    } cases[] = {{"no policy", Policy::None, std::nullopt},
                 {"account-only wipe", Policy::AccountOnlyWipe, 21008},
                 {"remote wipe", Policy::RemoteWipe, 21001},
                 {"refused", Policy::Refuse, 21000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_->setPolicy(c.policy);
        const Value answer = installProfile("com.example.eas", {Value(exchange("EAS-1", std::string(kExchangePassword)))});
        if (!c.error) {
            EXPECT_EQ(answer, installed("com.example.eas"));
            EXPECT_EQ(stored().size(), 1u);
            removeProfile("com.example.eas");
            ASSERT_TRUE(platform::testkit::waitUntil([&] { return stored().empty(); }));
        } else {
            EXPECT_THAT(errorChain(answer), ::testing::Contains(*c.error));
            EXPECT_TRUE(stored().empty());
        }
        EXPECT_TRUE(clientTruths().empty());
    }
    EXPECT_EQ(logCount("Account-only wipe requested by server."), 1u);
    EXPECT_EQ(logCount("Got an unknown error back from my policy preflight"), 1u);
    expectNoPasswordStored("com.example.eas");
}

TEST_F(TavrindExchangeAccountsTest, AFailedUpdateKeepsTheOldAccountAndAGoodOneHandsItsCredentialOn) {
    bootWithInstaller();
    ASSERT_EQ(installProfile("com.example.eas", {Value(exchange("EAS-1", std::string(kExchangePassword)))}), installed("com.example.eas"));
    const auto first = stored();
    ASSERT_EQ(first.size(), 1u);

    // The update's second payload fails: the first version's account stays, with its password.
    Dictionary broken = payloadDictionary(profiles::kCalDAVAccountPayloadType, "CAL-X", {});
    const Value failed = installProfile("com.example.eas", {Value(exchange("EAS-2")), Value(broken)});
    ASSERT_FALSE(errorChain(failed).empty());
    EXPECT_EQ(errorChain(failed).back(), 17001);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return stored().size() == 1u; }));
    EXPECT_EQ(stored()[0].objectID, first[0].objectID);
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(stored()[0]), kExchangePassword);

    // An update without a password: the new account takes the old one's.
    ASSERT_EQ(installProfile("com.example.eas", {Value(exchange("EAS-2"))}), installed("com.example.eas"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto now = stored();
        return now.size() == 1u && *now[0].accountProperty(kAccountPayloadUUIDKey) == Value("EAS-2") &&
               accounts::AccountStore().credentialForAccount(now[0]) == kExchangePassword;
    })) << daemonLog();
    expectNoPasswordStored("com.example.eas");
}

TEST_F(TavrindExchangeAccountsTest, InMultiUserModeTheAccountKeepsItsIdentityAndEachVersionItsOwnPolicy) {
    server_->setPolicy(Policy::Features, passcodePolicyOfLength(6));
    bootWithInstaller({}, [this] {
        const auto details = device_->host(profiles::kCloudConfigurationDetailsFilePath);
        ASSERT_TRUE(common::fs::makeDirectories(details.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(details, *common::plist::writeBinary(Value(Dictionary{{profiles::kCloudConfigurationUserModeKey, Value::int64(1)}}))));
    });
    ASSERT_EQ(installProfile("com.example.eas", {Value(exchange("EAS-1", std::string(kExchangePassword)))}), installed("com.example.eas"));
    const auto first = stored();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].identifier, profiles::hashedIdentifier("eas|ann@example.com|" + server_->host() + "|ann"));
    const auto truthOf = [](const accounts::Account& account) { return *account.accountProperty("PersistentUUID")->string(); };
    ASSERT_TRUE(clientTruths().count(truthOf(first[0])));

    // A failed update puts the first version's account back, with its policy.
    Dictionary broken = payloadDictionary(profiles::kCalDAVAccountPayloadType, "CAL-X", {});
    EXPECT_THAT(errorChain(installProfile("com.example.eas", {Value(exchange("EAS-2")), Value(broken)})), ::testing::Contains(17001));
    auto restored = stored();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(*restored[0].accountProperty(kAccountPayloadUUIDKey), Value("EAS-1"));
    EXPECT_EQ(clientTruths().size(), 1u);
    EXPECT_TRUE(clientTruths().count(truthOf(restored[0])));

    // A good one replaces the account in place; only the new version's policy is left.
    ASSERT_EQ(installProfile("com.example.eas", {Value(exchange("EAS-2"))}), installed("com.example.eas"));
    const auto updated = stored();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].identifier, first[0].identifier);
    EXPECT_EQ(updated[0].objectID, first[0].objectID);
    EXPECT_EQ(*updated[0].accountProperty(kAccountPayloadUUIDKey), Value("EAS-2"));
    EXPECT_EQ(accounts::AccountStore().credentialForAccount(updated[0]), kExchangePassword);
    const Dictionary truths = clientTruths();
    ASSERT_EQ(truths.size(), 1u);
    EXPECT_TRUE(truths.count(truthOf(updated[0])));
    expectNoPasswordStored("com.example.eas");
}

TEST_F(TavrindExchangeAccountsTest, APolicyPreflightThatNeverAnswersEndsOnceTheDeviceClockPassesItsWait) {
    server_ = peers::eas::EasServer::start({.password = kExchangePassword, .silentProvision = true}).value();
    bootWithInstaller();
    platform::testkit::Future<Value> ran;
    platform::Queue::global().async([this, payload = exchange("EAS-1", std::string(kExchangePassword)), done = ran.completion()]() mutable {
        std::move(done)(installProfile("com.example.eas", {Value(payload)}));
    });
    // The account check (answered) comes first; the preflight's wait is armed before its request
    // goes out, so only once the server has that request does the clock move past it.
    const bool asked = platform::testkit::waitUntil([&] {
        const auto requests = server_->http().requests();
        return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.target.ends_with("?Cmd=Provision"); });
    }, std::chrono::seconds(20));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(ran.ready());
    if (asked) {
        EXPECT_THAT(device_->simulator().advanceClocks(61), platform::testkit::Succeeded());
    }
    auto answer = ran.get(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    // No policy came: the account installs without restrictions.
    EXPECT_EQ(*answer, installed("com.example.eas"));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(clientTruths().empty());
}

}  // namespace
}  // namespace tavrind::testing
