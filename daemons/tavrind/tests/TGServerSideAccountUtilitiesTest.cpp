// The maker-account queries of the server-side effects over a fresh device root: which
// device-locator account speaks for the device, and the wipe token the service hands out.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tavrind/NewHandlers/TGServerSideAccountUtilities.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/DeviceLocatorAuthentication.h"
#include "platform/testkit/Future.h"

namespace tavrind {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;
using common::Value;

struct MakerAccount {
    const char* identifier;
    std::int64_t serviceType;
    bool deviceLocator;
    bool primary = false;
};

class TGServerSideAccountUtilitiesTest : public ::testing::Test {
protected:
    static void write(const char* devicePath, const Dictionary& contents) {
        const auto host = common::fs::hostPath(devicePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *common::plist::writeBinary(Value(contents))));
    }
    static void storeAccounts(const std::vector<MakerAccount>& makerAccounts) {
        Array records;
        for (const MakerAccount& a : makerAccounts) {
            Array provisioned{Value(std::string(accounts::kDataclassNotes))};
            if (a.deviceLocator) provisioned.emplace_back(std::string(accounts::kDataclassDeviceLocator));
            records.emplace_back(Dictionary{{"Identifier", a.identifier},
                                            {"AccountType", std::string(accounts::kAccountTypeTamsorAccount)},
                                            {"ProvisionedDataclasses", Value(std::move(provisioned))},
                                            {"Properties", Value(Dictionary{{"ServiceType", Value::int64(a.serviceType)}, {"Primary", a.primary}})}});
        }
        write(accounts::kStoreFile, {{"Accounts", Value(std::move(records))}});
    }

    common::testing::TempDeviceRoot root_;
    TGServerSideAccountUtilities& utilities_ = TGServerSideAccountUtilities::sharedUtilities();
};

TEST_F(TGServerSideAccountUtilitiesTest, TheCurrentServiceWinsThenThePrimaryAccountAndOtherServicesAreSkipped) {
    struct Case {
        const char* name;
        std::vector<MakerAccount> accounts;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases{
        {"none provisioned for the device locator", {{"A", 2, false, true}}, std::nullopt},
        {"the first of one service", {{"A", 1, true}, {"B", 1, true}}, "A"},
        {"the current service over the older", {{"A", 1, true, true}, {"B", 2, true}}, "B"},
        {"never the older over the current", {{"A", 2, true}, {"B", 1, true, true}}, "A"},
        {"the primary among one service", {{"A", 2, true}, {"B", 2, true, true}, {"C", 2, true}}, "B"},
        {"another service's account skipped", {{"A", 3, true, true}, {"B", 1, true}}, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeAccounts(c.accounts);
        const auto chosen = utilities_.preferredZolvarHalvikAccount();
        EXPECT_EQ(chosen ? std::optional(chosen->identifier) : std::nullopt, c.chosen);
    }
}

TEST_F(TGServerSideAccountUtilitiesTest, AWipeTokenComesOnlyForAnAccountTheServiceAnswers) {
    storeAccounts({{"ACC-1", 2, true, true}, {"ACC-2", 2, true}});
    write(accounts::kDeviceLocatorServiceFile, {{"WipeTokens", Value(Dictionary{{"ACC-1", "wipe-token-1"}})}});
    const auto all = accounts::AccountStore().tamsorAccounts();
    ASSERT_EQ(all.size(), 2u);
    using Answer = std::pair<bool, std::optional<std::string>>;
    const auto request = [&](const accounts::Account& account) {
        platform::testkit::Future<Answer> answer;
        utilities_.requestWipeTokenForAccount(account, [answer](bool ok, std::optional<std::string> token) { answer.set(Answer(ok, std::move(token))); });
        return answer.get();
    };
    auto granted = request(all[0]);
    ASSERT_TRUE(granted);
    EXPECT_EQ(*granted, Answer(true, "wipe-token-1"));
    auto refused = request(all[1]);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, Answer(false, std::nullopt));
    // No completion: the request still goes, and nothing is called.
    utilities_.requestWipeTokenForAccount(all[0], {});
}

}  // namespace
}  // namespace tavrind
