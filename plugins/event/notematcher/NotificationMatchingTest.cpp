/*
 * Runs the notification-matching module in this process behind a fake event host. A test adds
 * subscriptions through the host, posts notes directly to a centre, and compares the fires the
 * host recorded once both centres have been flushed. The module's observers live at the
 * process-wide centres, so each test has to give back what it subscribed before the module is
 * initialised again.
 */
#include <gtest/gtest.h>

#include "daemons/Occurrel/test/FakeEventHost.h"
#include "platform/notecenter/NoteCenter.h"

extern "C" void init_notification_matching(event_module* module);

namespace {

using occurrel::testing::FakeEventHost;
using occurrel::testing::FiredEvent;
using platform::notecenter::Note;
using platform::notecenter::NoteCenter;

constexpr const char* kTelephony = "com.tamsor.CTTelephonyCenter";
constexpr const char* kDistributed = "com.tamsor.notebroadd.matching";

class NotificationMatchingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_notification_matching(FakeEventHost::module("com.tamsor.xpc.notematcher")); }
    void TearDown() override {
        // Removal goes through the module, which takes its observer off the centre. It has to come
        // before the new init, whose stream records start with empty lists and could not find an
        // observer left by the old ones.
        for (auto& [stream, token] : added_) FakeEventHost::remove(stream, token);
        FakeEventHost::reset();
        init_notification_matching(FakeEventHost::module("com.tamsor.xpc.notematcher"));
    }

    void subscribe(const char* stream, std::uint64_t token, common::Dictionary descriptor) {
        FakeEventHost::add(stream, token, common::Value(std::move(descriptor)));
        added_.emplace_back(stream, token);
    }
    // Every fire after both centres delivered what was posted so far.
    static std::vector<FiredEvent> fires() {
        NoteCenter::telephony().flush();
        NoteCenter::distributed().flush();
        return FakeEventHost::fires();
    }

    // What TearDown still has to remove; a test that removes a subscription itself brings this
    // list into line.
    std::vector<std::pair<std::string, std::uint64_t>> added_;
};

TEST_F(NotificationMatchingTest, EachStreamFiresForItsOwnCentreWithNameObjectAndUserInfo) {
    struct Case {
        const char* stream;
        NoteCenter& (*center)();
    } cases[] = {{kTelephony, &NoteCenter::telephony}, {kDistributed, &NoteCenter::distributed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        // Starts the round with no recorded fires, so the count of one below also holds for the
        // second centre.
        FakeEventHost::reset();
        init_notification_matching(FakeEventHost::module("com.tamsor.xpc.notematcher"));
        subscribe(c.stream, 7, {{"Name", "Changed"}});
        c.center().post({"Changed", common::Value("sim1"), common::Dictionary{{"Slot", 1}}});
        auto fired = fires();
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].stream, c.stream);
        EXPECT_EQ(fired[0].token, 7u);
        EXPECT_EQ(fired[0].event, common::Value(common::Dictionary{
                                      {"Name", "Changed"}, {"Object", "sim1"}, {"UserInfo", common::Dictionary{{"Slot", 1}}}}));
        FakeEventHost::remove(c.stream, 7);
        added_.clear();
    }
}

TEST_F(NotificationMatchingTest, ANoteWithoutObjectOrUserInfoCarriesTheNameOnly) {
    subscribe(kTelephony, 1, {{"Name", "Bare"}});
    NoteCenter::telephony().post({"Bare", std::nullopt, std::nullopt});
    auto fired = fires();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].event, common::Value(common::Dictionary{{"Name", "Bare"}}));
}

TEST_F(NotificationMatchingTest, SubscriptionsWithTheSameNameBothFireAndAnObjectNarrowsTheMatch) {
    subscribe(kDistributed, 1, {{"Name", "Changed"}});
    subscribe(kDistributed, 2, {{"Name", "Changed"}});
    subscribe(kDistributed, 3, {{"Name", "Changed"}, {"Object", "sim2"}});
    // stringEntry gives null for the number, so the observer is added without an object.
    subscribe(kDistributed, 4, {{"Name", "Changed"}, {"Object", 5}});  // not a string: any object
    NoteCenter::distributed().post({"Changed", common::Value("sim1"), std::nullopt});
    // A multiset leaves the order of the fires open but still shows a double one: {1, 1, 2, 4}
    // would fail. Token 3 is missing because it asks for sim2 and the note carries sim1.
    std::multiset<std::uint64_t> tokens;
    for (const auto& fire : fires()) tokens.insert(fire.token);
    EXPECT_EQ(tokens, (std::multiset<std::uint64_t>{1, 2, 4}));
}

TEST_F(NotificationMatchingTest, ADescriptorWithoutAStringNameNeverFiresAndStillRemoves) {
    subscribe(kTelephony, 1, {});
    subscribe(kTelephony, 2, {{"Name", 12}});
    // These two posts would be heard if a missing name were taken as empty text or the number 12
    // as the text "12".
    NoteCenter::telephony().post({"", std::nullopt, std::nullopt});
    NoteCenter::telephony().post({"12", std::nullopt, std::nullopt});
    EXPECT_TRUE(fires().empty());
    // The module lists a subscription before it checks the name, so these tokens are found and
    // erased although no observer was added for them.
    FakeEventHost::remove(kTelephony, 1);
    FakeEventHost::remove(kTelephony, 2);
    added_.clear();
}

TEST_F(NotificationMatchingTest, ARemovedSubscriptionNoLongerFires) {
    subscribe(kTelephony, 1, {{"Name", "Changed"}});
    subscribe(kTelephony, 2, {{"Name", "Changed"}});
    FakeEventHost::remove(kTelephony, 1);
    FakeEventHost::remove(kTelephony, 99);  // unknown: nothing happens
    NoteCenter::telephony().post({"Changed", std::nullopt, std::nullopt});
    auto fired = fires();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].token, 2u);
    // Shows that the removal reached the centre and not just the module's own list.
    EXPECT_EQ(NoteCenter::telephony().observationCount(), 1u);
    added_ = {{kTelephony, 2}};
}

}  // namespace
