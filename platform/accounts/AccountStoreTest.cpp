// The account store stand-in over a fresh device root: credentials live in the keychain and never
// in the record, a save with a stored object ID replaces that record, the uniqueness test by
// type, host and user, and a removal with data-class actions.
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/accounts/AccountStore.h"
#include "platform/dispatch/Semaphore.h"

namespace platform::accounts {
namespace {

template <class T>
common::Result<T> wait(const std::function<void(common::Completion<T>)>& call) {
    Semaphore done(0);
    std::optional<common::Result<T>> result;
    call([&](common::Result<T> outcome) {
        result.emplace(std::move(outcome));
        done.signal();
    });
    EXPECT_TRUE(done.waitFor(std::chrono::seconds(10)));
    return std::move(*result);
}

class AccountStoreTest : public ::testing::Test {
protected:
    common::Result<void> save(const Account& account) {
        return wait<void>([&](common::Completion<void> done) { store_.saveAccount(account, std::move(done)); });
    }
    bool canSave(const Account& account) {
        auto answer = wait<bool>([&](common::Completion<bool> done) { store_.canSaveAccount(account, std::move(done)); });
        return answer && *answer;
    }
    static Account dav(std::string host, std::string user) {
        Account account{std::string(kAccountTypeCalDAV)};
        account.host = std::move(host);
        account.username = std::move(user);
        return account;
    }
    std::string storeText() const {
        auto bytes = common::fs::readFile(common::fs::hostPath(kStoreFile));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    common::testing::TempDeviceRoot root_;
    AccountStore store_;
};

TEST_F(AccountStoreTest, ACredentialIsKeptInTheKeychainAndNeverInTheRecord) {
    Account account = dav("dav.example.com", "ann");
    account.accountDescription = "Team calendar";
    account.credential = "s3cret-Passw0rd";
    ASSERT_TRUE(save(account));
    auto stored = store_.accountsWithAccountType(kAccountTypeCalDAV);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].objectID.empty());
    EXPECT_EQ(stored[0].accountDescription, "Team calendar");
    EXPECT_EQ(stored[0].host, "dav.example.com");
    EXPECT_FALSE(stored[0].credential);
    EXPECT_EQ(store_.credentialForAccount(stored[0]), "s3cret-Passw0rd");
    EXPECT_EQ(storeText().find("s3cret"), std::string::npos);

    // A save without a credential keeps the stored one; a new identifier with the same object ID
    // replaces the record instead of adding one.
    stored[0].identifier = "renamed";
    stored[0].credential.reset();
    ASSERT_TRUE(save(stored[0]));
    auto again = store_.accounts();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].identifier, "renamed");
    EXPECT_EQ(store_.credentialForAccount(again[0]), "s3cret-Passw0rd");
}

TEST_F(AccountStoreTest, AnAccountIsUniqueByTypeHostAndUser) {
    Account stored = dav("dav.example.com", "ann");
    stored.identifier = "first";
    ASSERT_TRUE(save(stored));
    struct Case {
        const char* what;
        Account account;
        bool unique;
    };
    Account other = dav("DAV.example.com", "ann");
    Account listed = other;
    listed.setAccountProperty(kPropertyIdentifiersToIgnoreForUniquenessCheck, common::Value(common::Array{common::Value("first")}));
    Account itself = store_.accounts().front();
    Account contacts{std::string(kAccountTypeCardDAV)};
    contacts.host = "dav.example.com";
    contacts.username = "ann";
    for (const Case& c : {Case{"same host (any case) and user", other, false}, Case{"another user", dav("dav.example.com", "bob"), true},
                          Case{"another host", dav("cal.example.com", "ann"), true}, Case{"another type", contacts, true},
                          Case{"the duplicate is set aside", listed, true}, Case{"the stored account itself", itself, true}})
        EXPECT_EQ(canSave(c.account), c.unique) << c.what;
}

TEST_F(AccountStoreTest, RemovalPerformsTheChosenActionsAndTakesTheCredential) {
    Account account = dav("dav.example.com", "ann");
    account.setEnabled(true, kDataclassCalendars);
    account.credential = "pw";
    ASSERT_TRUE(save(account));
    Account stored = store_.accounts().front();
    auto offered = store_.dataclassActionsForAccountDeletion(stored);
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->count(std::string(kDataclassCalendars)), 1u);
    EXPECT_EQ(offered->at(std::string(kDataclassCalendars)).size(), 2u);

    std::map<std::string, DataclassAction> chosen{{std::string(kDataclassCalendars), {DataclassActionType::DeleteSyncData, true}}};
    ASSERT_TRUE(wait<void>([&](common::Completion<void> done) { store_.removeAccount(stored, chosen, std::move(done)); }));
    EXPECT_TRUE(store_.accounts().empty());
    EXPECT_FALSE(store_.credentialForAccount(stored));
    EXPECT_FALSE(store_.dataclassActionsForAccountDeletion(stored));
    EXPECT_NE(storeText().find(kPerformedDataclassActionsKey), std::string::npos);
    // A second removal finds nothing.
    EXPECT_FALSE(wait<void>([&](common::Completion<void> done) { store_.removeAccount(stored, {}, std::move(done)); }));
}

}  // namespace
}  // namespace platform::accounts
