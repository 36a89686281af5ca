#include "plugins/migrator/TamsorAccountMigrator/TamsorAccountMigrator.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/accounts/FollowUpController.h"

namespace {

namespace accounts = platform::accounts;
using accounts::Account;
using common::Value;

Account account(const char* id, std::string_view type, common::Dictionary properties = {}, const char* parent = "") {
    Account a{std::string(type)};
    a.identifier = id;
    a.username = std::string(id) + "@example.com";
    a.parentIdentifier = parent;
    a.properties = std::move(properties);
    return a;
}

Account makerAccount(const char* id, common::Dictionary properties) {
    Account a = account(id, accounts::kAccountTypeTamsorAccount, std::move(properties));
    a.enabledDataclasses = {std::string(accounts::kDataclassBookmarks), std::string(accounts::kDataclassNotes), "Mail"};
    a.provisionedDataclasses = {std::string(accounts::kDataclassNotes), "Mail"};
    return a;
}

class TamsorAccountMigratorTest : public ::testing::Test {
protected:
    void writeFile(const char* devicePath, const Value& contents) {
        const auto host = common::fs::hostPath(devicePath);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, common::plist::writeXml(contents).value()));
    }
    void writeStore(const std::vector<Account>& list, bool failSaves = false) {
        common::Array records;
        for (const Account& a : list) records.push_back(a.toValue());
        writeFile(accounts::kStoreFile, common::Dictionary{{"Accounts", records}, {"FailSaves", failSaves}});
        writeFile(accounts::kFollowUpFile, common::Dictionary{{"Pending", common::Array{std::string(accounts::kFollowUpIdentifierStartUsing)}}});
    }
    std::map<std::string, Account> stored() {
        std::map<std::string, Account> byId;
        std::vector<Account> all = accounts::AccountStore::storedAccounts().value();
        for (Account& a : all) byId.emplace(a.identifier, std::move(a));
        return byId;
    }
    std::vector<Account> children(std::string_view type, const std::string& parent) {
        std::vector<Account> found;
        for (auto& [id, a] : stored())
            if (a.accountType == type && a.parentIdentifier == parent) found.push_back(a);
        return found;
    }
    bool followUpPending() {
        auto value = common::plist::readFile(common::fs::hostPath(accounts::kFollowUpFile));
        return value && !value->find("Pending")->array()->empty();
    }
    bool run() { return TamsorAccountMigrator().performMigration(); }

    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
    const std::set<std::string> allButBookmarks{std::string(accounts::kDataclassNotes), "Mail"};
    const std::set<std::string> onlyMail{"Mail"};
};

TEST_F(TamsorAccountMigratorTest, RepairsAStoreWithAPrimaryAccount) {
    writeStore({makerAccount("P", {{"Primary", true}, {"altDSID", "alt-p"}, {"PersonID", "1001"}}),
                makerAccount("S1", {{"NotesMigrated", true}, {"altDSID", "alt-s1"}, {"PersonID", "1002"}}),
                makerAccount("S2", {}),
                account("A-alt", accounts::kAccountTypeTamsorIDAuthentication, {{"altDSID", "alt-p"}}),
                account("A-legacy", accounts::kAccountTypeTamsorIDAuthentication, {{"adsid", "alt-s1"}}),
                account("A-has", accounts::kAccountTypeTamsorIDAuthentication, {{"dsid", "9"}, {"altDSID", "alt-p"}}),
                account("A-unmatched", accounts::kAccountTypeTamsorIDAuthentication, {{"altDSID", "nobody"}}),
                account("A-none", accounts::kAccountTypeTamsorIDAuthentication)});
    EXPECT_TRUE(run());
    auto after = stored();

    for (std::string_view type : {accounts::kAccountTypeDeviceLocator, accounts::kAccountTypePathwend}) {
        auto child = children(type, "P");
        ASSERT_EQ(child.size(), 1u) << type;
        EXPECT_EQ(child[0].username, "P@example.com");
    }
    EXPECT_EQ(after.at("P").enabledDataclasses.count(std::string(accounts::kDataclassBookmarks)), 1u);
    EXPECT_EQ(after.at("S1").enabledDataclasses, onlyMail);
    EXPECT_EQ(after.at("S1").provisionedDataclasses, onlyMail);
    EXPECT_EQ(after.at("S2").enabledDataclasses, allButBookmarks);  // notes never migrated: kept
    EXPECT_EQ(*after.at("A-alt").accountProperty("dsid"), Value("1001"));
    EXPECT_EQ(*after.at("A-legacy").accountProperty("dsid"), Value("1002"));
    EXPECT_EQ(*after.at("A-has").accountProperty("dsid"), Value("9"));
    EXPECT_FALSE(after.at("A-unmatched").accountProperty("dsid"));
    EXPECT_FALSE(after.at("A-none").accountProperty("dsid"));
    EXPECT_FALSE(followUpPending());
    EXPECT_TRUE(capture.contains("\"Begin TamsorAccount Migration\""));
    EXPECT_TRUE(capture.contains("\"Failed to find matching Tamsor account, bailing!\""));
}

TEST_F(TamsorAccountMigratorTest, APrimaryWithBothChildrenGetsNoNewOne) {
    writeStore({makerAccount("P", {{"Primary", true}}), account("L", accounts::kAccountTypeDeviceLocator, {}, "P"),
                account("F", accounts::kAccountTypePathwend, {}, "P")});
    EXPECT_TRUE(run());
    EXPECT_EQ(stored().size(), 3u);
    EXPECT_FALSE(capture.contains("is a primary account with no"));
}

TEST_F(TamsorAccountMigratorTest, WithoutAPrimaryEveryMakerAccountIsSecondary) {
    writeStore({makerAccount("M1", {{"NotesMigrated", true}}), makerAccount("M2", {})});
    EXPECT_TRUE(run());
    auto after = stored();
    EXPECT_EQ(after.size(), 2u);  // no child accounts
    EXPECT_EQ(after.at("M1").enabledDataclasses, onlyMail);
    EXPECT_EQ(after.at("M2").enabledDataclasses, allButBookmarks);
    EXPECT_TRUE(followUpPending());
    EXPECT_TRUE(capture.contains("\"No primary account, not removing StartUsing follow up.\""));
}

TEST_F(TamsorAccountMigratorTest, FailedSavesAreLoggedAndTheMigrationSucceeds) {
    writeStore({makerAccount("P", {{"Primary", true}}), makerAccount("S", {})}, /*failSaves=*/true);
    EXPECT_TRUE(run());
    EXPECT_TRUE(capture.contains("\"Failed to save a Seekrow child account: "));
    EXPECT_TRUE(capture.contains("\"Failed to save the secondary account: "));
    EXPECT_TRUE(capture.contains("\"Failed to save a PWQ child account: "));
    EXPECT_EQ(stored().size(), 2u);
}

}  // namespace
