// ContactsOwner as the accounts daemon meets it: the bundle loaded by the accounts-daemon host
// from the device root, asked about accounts of the account store and told to carry out the
// chosen action, with its work read back from the legacy contacts database.

#include <gtest/gtest.h>

#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/accounts/AccountStore.h"
#include "platform/contacts/LegacyAddressBook.h"
#include "platform/testkit/AccountsDaemonHost.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"

namespace contactsowner::testing {
namespace {

namespace accounts = platform::accounts;
namespace legacy = platform::contacts::legacy;
using accounts::DataclassAction;
using Type = accounts::DataclassActionType;
using Question = platform::testkit::AccountsDaemonHost::Question;
using Actions = std::optional<std::vector<DataclassAction>>;

constexpr std::string_view kBundle = "/System/Library/Accounts/DataclassOwners/ContactsOwner.bundle";
const std::string kContacts(accounts::kDataclassContacts);

DataclassAction plain(Type type) { return {type, false}; }
DataclassAction destructive(Type type) { return {type, true}; }

struct AccountSpec {
    std::string identifier;
    std::string_view type;
    bool contactsEnabled = true;
    std::string parent = {};
    bool managed = false;
};

std::string describe(const Actions& actions) {
    if (!actions) return "none";
    std::string text = "[";
    for (const DataclassAction& action : *actions)
        text += std::to_string(static_cast<int>(action.type)) + (action.destructive ? "d" : "") + " ";
    return text + "]";
}

class ContactsOwnerEndToEndTest : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"ContactsOwner"};
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        auto book = legacy::AddressBook::open({});
        ASSERT_TRUE(book) << book.error().description();
        book_ = *book;
        local_ = book_->localSource()->value();
    }
    void TearDown() override {
        if (HasFailure() && host_) std::cerr << "accounts daemon host:\n" << platform::testkit::readText(host_->logPath()) << "\n";
        host_.reset();
        book_.reset();
        device_.shutdown();
    }

    void storeAccounts(const std::vector<AccountSpec>& specs) {
        common::Array records;
        for (const AccountSpec& spec : specs) {
            accounts::Account account{std::string(spec.type)};
            account.identifier = spec.identifier;
            account.username = spec.identifier + "@example.com";
            account.parentIdentifier = spec.parent;
            account.setEnabled(spec.contactsEnabled, accounts::kDataclassContacts);
            if (spec.managed) account.setAccountProperty(accounts::kPropertyManagedByProfile, true);
            records.push_back(account.toValue());
        }
        const auto host = common::fs::hostPath(accounts::kStoreFile);
        std::filesystem::create_directories(host.parent_path());
        auto bytes = common::plist::write(common::Value(common::Dictionary{{"Accounts", std::move(records)}}), common::plist::Format::Xml);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes, 0644));
    }
    platform::testkit::AccountsDaemonHost& host() {
        if (!host_) {
            auto started = platform::testkit::AccountsDaemonHost::start(std::string(kBundle));
            EXPECT_TRUE(started) << started.error().description();
            host_ = std::move(*started);
        }
        return *host_;
    }
    Actions ask(Question question, const std::string& account) {
        auto answer = host().actions(question, account, kContacts);
        EXPECT_TRUE(answer) << answer.error().description();
        return answer ? *answer : Actions();
    }
    bool perform(DataclassAction action, const std::string& account) {
        auto result = host().perform(action, account, kContacts);
        EXPECT_TRUE(result) << result.error().description();
        return result && *result;
    }
    // A contacts account already made for `identifier`, with one source holding `persons`.
    legacy::RecordID contactsAccountWith(const std::string& identifier, int persons) {
        const legacy::RecordID account = *book_->addAccount(identifier);
        const legacy::RecordID source = *book_->addSource(account);
        for (int i = 0; i < persons; ++i) EXPECT_TRUE(book_->addPerson(source, "Remote" + std::to_string(i), "Person"));
        EXPECT_TRUE(book_->save());
        return account;
    }
    void addLocalPersons(int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(book_->addPerson(local_, "Local" + std::to_string(i), "Person"));
        ASSERT_TRUE(book_->save());
    }
    void hideLocalSource() {
        ASSERT_TRUE(book_->setSourceEnabled(local_, false));
        ASSERT_TRUE(book_->save());
    }
    bool localShown() { return book_->sourceEnabled(local_).value_or(false); }
    std::int64_t localPersons() { return book_->personCount(local_).value_or(-1); }
    std::optional<legacy::RecordID> contactsAccount(const std::string& identifier) {
        return book_->accountWithIdentifier(identifier).value_or(std::nullopt);
    }

    platform::testkit::Device device_{options()};
    std::unique_ptr<platform::testkit::AccountsDaemonHost> host_;
    std::shared_ptr<legacy::AddressBook> book_;
    legacy::RecordID local_ = 0;
};

TEST_F(ContactsOwnerEndToEndTest, OfferedActionsFollowTheAccountTypeAndWhatTheSourcesHold) {
    storeAccounts({{"maker", accounts::kAccountTypeTamsorAccount},
                   {"maker-card", accounts::kAccountTypeCardDAV, true, "maker"},
                   {"maker-full", accounts::kAccountTypeTamsorAccount},
                   {"maker-full-card", accounts::kAccountTypeCardDAV, true, "maker-full"},
                   {"gmail", accounts::kAccountTypeGmail},
                   {"exchange", accounts::kAccountTypeExchange},
                   {"carddav", accounts::kAccountTypeCardDAV},
                   {"ldap", accounts::kAccountTypeLDAP},
                   {"store", accounts::kAccountTypeMelodraStore}});
    contactsAccountWith("maker-full-card", 1);
    EXPECT_EQ(host().dataclasses().value_or(std::vector<std::string>{}), std::vector<std::string>{kContacts});

    const std::vector<DataclassAction> one{plain(Type::MergeSyncDataIntoLocalData)};
    const std::vector<DataclassAction> keepOrDelete{plain(Type::KeepLocalData), destructive(Type::DeleteLocalData), plain(Type::Cancel)};
    const std::vector<DataclassAction> deleteOrCancel{destructive(Type::DeleteSyncData), plain(Type::Cancel)};
    struct Case {
        const char* name;
        Question question;
        std::string account;
        Actions emptyLocal, fullLocal;
    };
    const Case cases[] = {
        {"maker enabling", Question::Enabling, "maker", one,
         std::vector{plain(Type::MergeLocalDataIntoSyncDataAndDisableLocal), plain(Type::Cancel)}},
        {"gmail enabling", Question::Enabling, "gmail", one, keepOrDelete},
        {"gmail adding", Question::Adding, "gmail", one, keepOrDelete},
        {"carddav enabling", Question::Enabling, "carddav", one, keepOrDelete},
        {"ldap enabling", Question::Enabling, "ldap", std::nullopt, std::nullopt},
        {"store enabling", Question::Enabling, "store", std::nullopt, std::nullopt},
        {"maker with empty sources disabling", Question::Disabling, "maker", std::vector{destructive(Type::DeleteSyncData)},
         std::vector{destructive(Type::DeleteSyncData)}},
        {"maker with contacts disabling", Question::Disabling, "maker-full",
         std::vector{destructive(Type::DeleteSyncData), plain(Type::MergeLocalDataIntoSyncData), plain(Type::Cancel)},
         std::vector{destructive(Type::DeleteSyncData), plain(Type::MergeLocalDataIntoSyncData), plain(Type::Cancel)}},
        {"maker with contacts deleting", Question::Deleting, "maker-full",
         std::vector{destructive(Type::DeleteSyncData), plain(Type::MergeLocalDataIntoSyncData), plain(Type::Cancel)},
         std::vector{destructive(Type::DeleteSyncData), plain(Type::MergeLocalDataIntoSyncData), plain(Type::Cancel)}},
        {"exchange disabling", Question::Disabling, "exchange", deleteOrCancel, deleteOrCancel},
        {"carddav disabling", Question::Disabling, "carddav", std::nullopt, std::nullopt},
        {"carddav deleting", Question::Deleting, "carddav", deleteOrCancel, deleteOrCancel},
        {"ldap deleting", Question::Deleting, "ldap", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(ask(c.question, c.account)), describe(c.emptyLocal)) << c.name << ", empty local source";
    // One group and no person is not empty.
    ASSERT_TRUE(book_->addGroup(local_, "Club"));
    ASSERT_TRUE(book_->save());
    for (const Case& c : cases) EXPECT_EQ(describe(ask(c.question, c.account)), describe(c.fullLocal)) << c.name << ", a group in the local source";
}

TEST_F(ContactsOwnerEndToEndTest, DeletingLocalDataMakesTheAccountFirstAndKeepsLocalContactsWhenThatFails) {
    storeAccounts({{"gmail", accounts::kAccountTypeGmail}});
    addLocalPersons(2);
    EXPECT_EQ(describe(ask(Question::Enabling, "gmail")),
              describe(std::vector{plain(Type::KeepLocalData), destructive(Type::DeleteLocalData), plain(Type::Cancel)}));

    ASSERT_TRUE(book_->failNext(legacy::Fault::CreateAccount, 1));
    EXPECT_FALSE(perform(destructive(Type::DeleteLocalData), "gmail"));
    EXPECT_EQ(localPersons(), 2) << "no account: the local contacts stay";
    EXPECT_TRUE(localShown());
    EXPECT_EQ(contactsAccount("gmail"), std::nullopt);

    EXPECT_TRUE(perform(destructive(Type::DeleteLocalData), "gmail"));
    EXPECT_TRUE(contactsAccount("gmail").has_value());
    EXPECT_EQ(localPersons(), 0);
    EXPECT_FALSE(localShown());
    EXPECT_NE(platform::testkit::readText(host().logPath())
                  .find("Created a com.tamsor.account.Gmail source and now disabling the AB local source to hide local AB data"),
              std::string::npos);
}

TEST_F(ContactsOwnerEndToEndTest, DisablingTheMakerAccountCanMoveItsContactsIntoTheLocalSource) {
    storeAccounts({{"maker", accounts::kAccountTypeTamsorAccount}, {"maker-card", accounts::kAccountTypeCardDAV, true, "maker"}});
    const legacy::RecordID account = contactsAccountWith("maker-card", 3);
    hideLocalSource();
    EXPECT_EQ(describe(ask(Question::Disabling, "maker")),
              describe(std::vector{destructive(Type::DeleteSyncData), plain(Type::MergeLocalDataIntoSyncData), plain(Type::Cancel)}));

    EXPECT_TRUE(perform(plain(Type::MergeLocalDataIntoSyncData), "maker"));
    EXPECT_EQ(localPersons(), 3);
    EXPECT_TRUE(localShown());
    EXPECT_EQ(contactsAccount("maker-card"), std::nullopt);
    EXPECT_EQ(book_->sourcesOfAccount(account).value_or(std::vector<legacy::RecordID>{0}), std::vector<legacy::RecordID>{});
    EXPECT_FALSE(perform(plain(Type::MergeLocalDataIntoSyncData), "maker")) << "no contacts account left";

    // A contacts account whose sources hold nothing moves nothing, successfully: it goes.
    contactsAccountWith("maker-card", 0);
    EXPECT_TRUE(perform(plain(Type::MergeLocalDataIntoSyncData), "maker"));
    EXPECT_EQ(contactsAccount("maker-card"), std::nullopt);
    EXPECT_EQ(localPersons(), 3);
    EXPECT_EQ(platform::testkit::readText(host().logPath()).find("Could not move contacts"), std::string::npos);
}

TEST_F(ContactsOwnerEndToEndTest, TheLocalSourceIsShownAgainOnlyWhenNoOtherTopLevelUnmanagedAccountBringsContacts) {
    storeAccounts({{"gmail", accounts::kAccountTypeGmail},
                   {"yahoo", accounts::kAccountTypeYahoo},
                   {"managed", accounts::kAccountTypeExchange, true, "", true},
                   {"child", accounts::kAccountTypeCardDAV, true, "yahoo"},
                   {"off", accounts::kAccountTypeHotmail, false}});
    EXPECT_TRUE(perform(plain(Type::MergeSyncDataIntoLocalData), "gmail"));
    EXPECT_TRUE(perform(plain(Type::MergeSyncDataIntoLocalData), "yahoo"));
    EXPECT_FALSE(localShown());

    // Yahoo still brings contacts: the local source stays hidden.
    EXPECT_TRUE(perform(destructive(Type::DeleteSyncData), "gmail"));
    EXPECT_FALSE(localShown());
    EXPECT_EQ(contactsAccount("gmail"), std::nullopt);
    // The daemon turns contacts off on the account once the owner has done its part.
    storeAccounts({{"gmail", accounts::kAccountTypeGmail, false},
                   {"yahoo", accounts::kAccountTypeYahoo},
                   {"managed", accounts::kAccountTypeExchange, true, "", true},
                   {"child", accounts::kAccountTypeCardDAV, true, "yahoo"},
                   {"off", accounts::kAccountTypeHotmail, false}});
    // Left: a managed account, a child and one with contacts off; none counts.
    EXPECT_TRUE(perform(destructive(Type::DeleteSyncData), "yahoo"));
    EXPECT_TRUE(localShown());
    EXPECT_FALSE(perform(destructive(Type::DeleteSyncData), "yahoo")) << "nothing left to remove";

    // An account a profile installed never hides the local source.
    EXPECT_TRUE(perform(plain(Type::MergeSyncDataIntoLocalData), "managed"));
    EXPECT_TRUE(contactsAccount("managed").has_value());
    EXPECT_TRUE(localShown());
}

TEST_F(ContactsOwnerEndToEndTest, OtherActionsKeepTheirPartsAndAChildCanBeTheSyncingAccount) {
    storeAccounts({{"maker", accounts::kAccountTypeTamsorAccount},
                   {"maker-card", accounts::kAccountTypeCardDAV, true, "maker"},
                   {"parent", accounts::kAccountTypeTamsorAccount},
                   {"first-child", accounts::kAccountTypeVRMX, true, "parent"},
                   {"second-child", accounts::kAccountTypeCardDAV, true, "parent"},
                   {"ldap", accounts::kAccountTypeLDAP},
                   {"store", accounts::kAccountTypeMelodraStore}});
    addLocalPersons(2);

    EXPECT_FALSE(perform(plain(Type::Cancel), "maker"));
    EXPECT_FALSE(perform(plain(Type::Cancel), "ldap"));
    EXPECT_FALSE(perform(plain(Type::MergeSyncDataIntoLocalData), "store"));
    EXPECT_FALSE(perform(plain(Type::KeepLocalData), "maker")) << "type 4 is not the maker account's";
    EXPECT_EQ(contactsAccount("maker-card"), std::nullopt);
    EXPECT_TRUE(localShown());

    // Type 4 makes the account and nothing else.
    EXPECT_TRUE(perform(plain(Type::KeepLocalData), "ldap"));
    EXPECT_TRUE(contactsAccount("ldap").has_value());
    EXPECT_EQ(localPersons(), 2);
    EXPECT_TRUE(localShown());

    // The maker type syncs no contacts itself; of the parent's children only the second does.
    EXPECT_TRUE(perform(plain(Type::MergeSyncDataIntoLocalData), "parent"));
    EXPECT_TRUE(contactsAccount("second-child").has_value());
    EXPECT_EQ(contactsAccount("parent"), std::nullopt);
    EXPECT_EQ(contactsAccount("first-child"), std::nullopt);
    EXPECT_FALSE(localShown());
    ASSERT_TRUE(book_->setSourceEnabled(local_, true));
    ASSERT_TRUE(book_->save());

    // Type 5 with no default source to be had: the account exists, the local source stays.
    ASSERT_TRUE(book_->failNext(legacy::Fault::CreateSource, 1));
    EXPECT_TRUE(perform(plain(Type::MergeLocalDataIntoSyncDataAndDisableLocal), "maker"));
    EXPECT_TRUE(contactsAccount("maker-card").has_value());
    EXPECT_EQ(localPersons(), 2);
    EXPECT_TRUE(localShown());
}

TEST_F(ContactsOwnerEndToEndTest, MergingLocalDataIntoTheMakerAccountMovesItAndHidesTheLocalSource) {
    storeAccounts({{"maker", accounts::kAccountTypeTamsorAccount}, {"maker-card", accounts::kAccountTypeCardDAV, true, "maker"}});
    addLocalPersons(2);
    ASSERT_TRUE(book_->addGroup(local_, "Family"));
    ASSERT_TRUE(book_->save());
    EXPECT_TRUE(perform(plain(Type::MergeLocalDataIntoSyncDataAndDisableLocal), "maker"));
    const auto account = contactsAccount("maker-card");
    ASSERT_TRUE(account);
    const auto source = book_->defaultSourceOfAccount(*account).value_or(std::nullopt);
    ASSERT_TRUE(source);
    EXPECT_EQ(book_->personCount(*source).value_or(0), 2);
    EXPECT_EQ(book_->groupCount(*source).value_or(0), 1);
    EXPECT_EQ(localPersons(), 0);
    EXPECT_FALSE(localShown());
}

}  // namespace
}  // namespace contactsowner::testing
