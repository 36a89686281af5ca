// contactferryd as the phone meets it, in a booted device: the phone's reset session starts the
// daemon, which negotiates the encoding and saves the contacts; the first unlock and a phone's
// store reset.

#include "daemons/contactferryd/StatusReporter.h"
#include "daemons/contactferryd/test/ContactFerryDevice.h"
#include "platform/device/Device.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"

namespace contactferryd::testing {
namespace {

using ContactFerryEndToEndTest = ContactFerryDevice;

TEST_F(ContactFerryEndToEndTest, APhoneResetStartsTheDaemonWhichChoosesFastAndSavesTheContacts) {
    phone_->script([](auto& s) {
        s.metadata = {{"encoding", common::Array{std::string("pbuf"), std::string("fast")}}};
        s.toSend = {added("A", "Alpha"), added("B", "Beta"), added("C", "Gamma")};
    });
    phone_->startResetSession();
    auto session = phone_->endedSession(1);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->error);
    EXPECT_EQ(session->reply, (common::Dictionary{{"encoding", std::string("fast")}}));
    ASSERT_TRUE(daemonDone(1));
    auto all = stored();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].familyName, "Beta");
    EXPECT_TRUE(logged("Protected data available.", std::chrono::seconds(5)));
    EXPECT_EQ(shadowGuids(), (std::set<std::string>{"A", "B", "C"}));

    // Anyone may ask the status service; no session runs now.
    auto status = platform::ipc::Connection::toService(std::string(kStatusReporterService));
    status.activate();
    auto answer = status.sendWithReplySync(common::Dictionary{{std::string(kStatusRequestKey), std::string(kIsSyncingRequest)}});
    ASSERT_TRUE(answer) << answer.error().description();
    const common::Value* syncing = answer->find(kIsSyncingKey);
    ASSERT_TRUE(syncing && syncing->asBool());
    EXPECT_FALSE(*syncing->asBool());
    status.cancel();
}

TEST_F(ContactFerryEndToEndTest, LockedSinceBootTheDaemonWaitsForTheFirstUnlockBeforeItSyncs) {
    // A passcode, and the simulated device restarted: it boots locked.
    ASSERT_TRUE(device_.simulator().setPasscode("1234"));
    ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device_.simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));
    phone_->script([](auto& s) { s.toSend = {added("A", "Alpha")}; });
    phone_->startResetSession();
    ASSERT_TRUE(logged("Entered."));
    EXPECT_EQ(log().find("Protected data available."), std::string::npos);
    EXPECT_FALSE(phone_->waitForEndedSessions(1, std::chrono::milliseconds(0)));

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    ASSERT_TRUE(logged("Protected data available."));
    // The phone's request waited in the link; asked again, the session runs now. The waiting
    // request may run first: a reset session after it empties the store before it fills it
    // again, so the test waits for an ended session that left the contact in place.
    phone_->startResetSession();
    ASSERT_TRUE(platform::testkit::waitUntil(
        [&] {
            auto all = phone_->sessions();
            return !all.empty() && all.back().ended && !all.back().error && store().contactCount().value_or(0) == 1u;
        },
        std::chrono::seconds(60)));
}

TEST_F(ContactFerryEndToEndTest, TheDaemonTakesFastOverProtobufOverVCardFromWhatThePhoneOffers) {
    struct Case {
        const char* what;
        std::optional<common::Array> offered;
        const char* chosen;
    } cases[] = {
        {"protobuf and fast", common::Array{std::string("pbuf"), std::string("fast")}, "fast"},
        {"protobuf", common::Array{std::string("pbuf")}, "pbuf"},
        {"vCard", common::Array{std::string("vCard")}, "vCard"},
        {"nothing", std::nullopt, "vCard"},
    };
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phone_->script([&](auto& s) { s.metadata = c.offered ? common::Dictionary{{"encoding", *c.offered}} : common::Dictionary{}; });
        phone_->startResetSession();
        auto session = phone_->endedSession(++sessions);
        ASSERT_TRUE(session);
        EXPECT_FALSE(session->error);
        EXPECT_EQ(session->reply, (common::Dictionary{{"encoding", std::string(c.chosen)}}));
        // A sender with nothing to send is done at once; the daemon's side ends once its store
        // is reset. The next session starts after that.
        ASSERT_TRUE(daemonDone(sessions));
    }
}

TEST_F(ContactFerryEndToEndTest, APhoneResetEmptiesTheStoreTheShadowAndTheFavouritesBeforeItsChangesLand) {
    syncFromPhone({added("SYNCED", "Synced")});
    platform::contacts::SaveRequest existing;
    for (int i = 0; i < 300; ++i) existing.addContact(person("OLD" + std::to_string(i), "Old"));
    ASSERT_TRUE(store().execute(existing));
    std::filesystem::create_directories(device_.host("/var/mobile/Library/Preferences"));
    std::ofstream(device_.host(kSpeedDialPath)) << "<plist><array/></plist>";
    ASSERT_TRUE(stateFolder());
    std::ofstream(*stateFolder() / "Favorites.previous") << "<plist><array/></plist>";

    syncFromPhone({added("NEW", "New")});
    auto left = stored();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].identifier, "NEW");
    EXPECT_EQ(shadowGuids(), std::set<std::string>{"NEW"});
    EXPECT_FALSE(std::filesystem::exists(device_.host(kSpeedDialPath)));
    EXPECT_FALSE(std::filesystem::exists(*stateFolder() / "Favorites.previous"));
    EXPECT_TRUE(logged("...delete complete."));
}

}  // namespace
}  // namespace contactferryd::testing
