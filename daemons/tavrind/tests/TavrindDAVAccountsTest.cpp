// CalDAV accounts end to end: the daemon in a booted device asks the installation's interface
// for the password, checks it with a loopback DAV server (a refused one is sent back for a
// retry), installs the marked account, keeps its hashed identifier across an update in
// multi-user mode and removes it with its data; a server that never answers holds the
// installation only until the device's clock has passed the wait.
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
#include "platform/profiles/UserInput.h"
#include "platform/testkit/Future.h"
#include "tests/peers/dav-server/DavServer.h"

namespace tavrind::testing {
namespace {

namespace accounts = platform::accounts;
using common::Array;
using common::Dictionary;

constexpr const char* kRightPassword = "correct horse";

class TavrindDAVAccountsTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        server_ = peers::dav::DavServer::start({.password = kRightPassword, .tls = false}).value();
    }
    void bootInMultiUserMode() {
        bootWithInstaller({}, [this] {
            const auto details = device_->host(profiles::kCloudConfigurationDetailsFilePath);
            ASSERT_TRUE(common::fs::makeDirectories(details.parent_path()));
            ASSERT_TRUE(common::fs::writeFileAtomically(details, *common::plist::writeBinary(Value(Dictionary{{profiles::kCloudConfigurationUserModeKey, Value::int64(1)}}))));
        });
    }
    Dictionary calDAV(const std::string& uuid, std::optional<std::string> password = std::nullopt) const {
        Dictionary content{{"CalDAVHostName", "localhost"}, {"CalDAVPort", Value::int64(server_->port())}, {"CalDAVUsername", "ann"},
                           {"CalDAVAccountDescription", "Team calendar"}};
        if (password) content["CalDAVPassword"] = *password;
        return payloadDictionary(profiles::kCalDAVAccountPayloadType, uuid, std::move(content));
    }
    static Value passwordAnswer(const char* password, bool preflight) { return promptAnswer("kCalDAVPasswordKey", password, preflight); }
    static std::optional<common::Error> lastInstallError(const std::vector<Value>& lines) {
        if (lines.empty() || !lines.back().find("Reply")) return common::Error("TestDomain", -1, Dictionary{});
        return errorOf(profiles::kInstallProfileData, *lines.back().find("Reply"));
    }
    std::vector<accounts::Account> storedAccounts() const { return TavrindPayloadDeviceTest::storedAccounts(accounts::kAccountTypeCalDAV); }
    std::string storeText() const { return text(device_->host(accounts::kStoreFile)); }

    std::unique_ptr<peers::dav::DavServer> server_;
};

TEST_F(TavrindDAVAccountsTest, AWrongPasswordIsAskedAgainAndTheAccountLivesUntilItsProfileGoes) {
    bootInMultiUserMode();
    Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                      {std::string(profiles::kDidRequestUserInput), Value(Array{passwordAnswer("wrong", true)})},
                      {std::string(profiles::kDidFinishPreflight), Value(Array{passwordAnswer(kRightPassword, true), passwordAnswer(kRightPassword, false)})}};
    const auto lines = runLines(userInterface(), {interactiveInstall(profileDictionary("com.example.dav", {Value(calDAV("CAL-1"))}))}, Value(script));
    ASSERT_FALSE(lastInstallError(lines)) << json(Value(Array(lines.begin(), lines.end())));

    const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
    ASSERT_EQ(prompts.size(), 1u);
    const Value& fields = (*(*prompts[0].array())[0].array())[0];
    ASSERT_EQ(fields.array()->size(), 1u);
    EXPECT_EQ(*(*fields.array())[0].stringAt(profiles::kIDUUIDKey), "kCalDAVPasswordKey");
    const auto preflights = uiCalls(lines, profiles::kDidFinishPreflight);
    ASSERT_EQ(preflights.size(), 2u);
    auto retry = profiles::decodeOptionalError((*preflights[0].array())[0]);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->code(), 18002);
    EXPECT_EQ(profiles::errorTypeOf(*retry), profiles::ErrorType::Retryable);
    EXPECT_FALSE(profiles::decodeOptionalError((*preflights[1].array())[0]));
    EXPECT_EQ(server_->acceptedRequests(), 1u);

    const auto first = storedAccounts();
    ASSERT_EQ(first.size(), 1u);
    const std::string hashed = profiles::hashedIdentifier("caldav|localhost|ann");
    EXPECT_EQ(first[0].identifier, hashed);
    EXPECT_EQ(*first[0].accountProperty(kAccountProfileIdentifierKey), Value("com.example.dav"));
    EXPECT_EQ(*first[0].accountProperty(kAccountPayloadUUIDKey), Value("CAL-1"));
    EXPECT_EQ(*first[0].accountProperty(kAccountProfileUUIDKey), Value("com.example.dav-UUID"));
    EXPECT_EQ(first[0].accountDescription, "Team calendar");
    // The password is the account's keychain item only.
    EXPECT_EQ(storeText().find(kRightPassword), std::string::npos);
    EXPECT_EQ(text(stubFile("com.example.dav")).find(kRightPassword), std::string::npos);
    EXPECT_EQ(daemonLog().find(kRightPassword), std::string::npos);

    // An update (a new payload) keeps the account and its identifier.
    ASSERT_EQ(installProfile("com.example.dav", {Value(calDAV("CAL-2", std::string(kRightPassword)))}), installed("com.example.dav"));
    auto updated = storedAccounts();
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].identifier, hashed);
    EXPECT_EQ(updated[0].objectID, first[0].objectID);
    EXPECT_EQ(*updated[0].accountProperty(kAccountPayloadUUIDKey), Value("CAL-2"));

    // Removal takes the account with its calendars and reminders.
    removeProfile("com.example.dav");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return storedAccounts().empty(); }));
    auto store = common::plist::readFile(device_->host(accounts::kStoreFile));
    const Value* performed = store ? store->find(accounts::kPerformedDataclassActionsKey) : nullptr;
    ASSERT_TRUE(performed && performed->array());
    std::vector<std::string> dataclasses;
    for (const Value& action : *performed->array()) {
        EXPECT_EQ(action.int64At("Type"), static_cast<std::int64_t>(accounts::DataclassActionType::DeleteSyncData));
        dataclasses.push_back(action.stringAt("Dataclass") ? *action.stringAt("Dataclass") : "");
    }
    EXPECT_THAT(dataclasses, ::testing::UnorderedElementsAre(accounts::kDataclassCalendars, accounts::kDataclassReminders));
}

TEST_F(TavrindDAVAccountsTest, AServerThatNeverAnswersHoldsTheInstallationUntilTheDeviceClockPassesTheWait) {
    server_ = peers::dav::DavServer::start({.tls = false, .silent = true}).value();
    bootWithInstaller();
    Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                      {std::string(profiles::kDidRequestUserInput), Value(Array{passwordAnswer(kRightPassword, true)})},
                      {std::string(profiles::kDidFinishPreflight), Value(Array{passwordAnswer(kRightPassword, false)})}};
    platform::testkit::Future<std::vector<Value>> ran;
    platform::Queue::global().async([this, interface = userInterface(), install = interactiveInstall(profileDictionary("com.example.dav", {Value(calDAV("CAL-1"))})), script,
                                     done = ran.completion()]() mutable { std::move(done)(runLines(interface, {install}, Value(script))); });
    // The installation waits on the server; only the device's clock moving past the wait frees it.
    const bool asked = server_->http().waitForRequests(1);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(ran.ready());
    if (asked) {
        EXPECT_THAT(device_->simulator().advanceClocks(61), platform::testkit::Succeeded());
    }

    auto lines = ran.get(std::chrono::seconds(60));
    ASSERT_TRUE(lines);
    // The check could not be made: the installation went on without it.
    EXPECT_FALSE(lastInstallError(*lines)) << json(Value(Array(lines->begin(), lines->end())));
    EXPECT_EQ(storedAccounts().size(), 1u);
    EXPECT_EQ(logCount("Swallowing skippable error"), 1u);
}

}  // namespace
}  // namespace tavrind::testing
