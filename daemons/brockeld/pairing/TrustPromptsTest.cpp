/*
 * Exercises the trust and picture-transfer prompts against a scripted alert presenter, checking
 * the answer the host gets, the decision kept for the attach and the transactions left open.
 * Fixture tests start with a multiplexer host attached, then ask, answer or withdraw alerts by
 * index and ask again to see what was remembered. Alert indexes run in order of presentation
 * within a test, and trust state is read on the pairing queue. The last test needs no fixture and
 * covers only the shortening of names.
 */
#include "daemons/brockeld/pairing/TrustPrompts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {
namespace {

using platform::alerts::AlertButton;

class TrustPromptsTest : public testing::PairingTest {
protected:
    void SetUp() override {
        PairingTest::SetUp();
        connection_.store = store_;
        connection_.platform = &platform_;
        connection_.connection_type = kConnUSB;
        usb_host_connected(true);
        // Taken after the attach, because usb_host_connected(true) opens a transaction of its own;
        // held() then counts prompts and notices alone.
        baseline_ = platform::ipc::transactionCount();
    }
    // Open transactions beyond the attached host's.
    std::int64_t held() { return platform::ipc::transactionCount() - baseline_; }
    // Polls because an answer takes effect some time after answer() returns. Closing is checked
    // with held() directly instead, as it must be complete on return.
    bool settlesAt(std::int64_t count) {
        return testing::eventually([&] { return held() == count; });
    }

    conn_state connection_;
    std::int64_t baseline_ = 0;
};

TEST_F(TrustPromptsTest, AnOpenPromptHoldsTheDaemonUntilItIsAnsweredOrClosed) {
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    EXPECT_EQ(held(), 1) << "one prompt, one transaction";
    // Default is the refusing button of the trust prompt; Alternate is the one that allows.
    alerts_.answer(0, AlertButton::Default);
    EXPECT_TRUE(settlesAt(0)) << "ended at the answer";
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "UserDeniedPairing");

    // No detach comes first, so the transaction already held is kept and the baseline stays valid.
    // The new connection number is what makes the earlier refusal lapse.
    usb_host_connected(true);  // plugged in again: a new decision
    EXPECT_EQ(ask_user_to_trust_ptp(), "PTPDialogResponsePending");
    EXPECT_EQ(ask_user_to_trust(&connection_, std::nullopt), "PairingDialogResponsePending");
    EXPECT_EQ(held(), 2);
    close_prompts();
    EXPECT_EQ(held(), 0) << "ended when closed, not when the withdrawn alerts answer";
    // Alert 0 was answered above, 1 is the picture-transfer prompt and 2 the trust prompt. The
    // count is read again afterwards because a withdrawn alert that ended its transaction a second
    // time would take it to -1.
    EXPECT_TRUE(alerts_.waitFor(2)->withdrawn);
    EXPECT_EQ(held(), 0);
}

TEST_F(TrustPromptsTest, AllowingWhileLockedShowsTheFailedNoticeAndRecordsNothing) {
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    // Locked after the prompt opened but before the answer: the lock state that counts is the one
    // at the moment of allowing.
    platform_.lock = 1;
    alerts_.answer(0, AlertButton::Alternate);
    auto notice = alerts_.waitFor(1);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->alert.level, platform::alerts::AlertLevel::Caution);
    EXPECT_TRUE(settlesAt(1)) << "the prompt ended; the notice holds its own";
    alerts_.answer(1, AlertButton::Default);
    EXPECT_TRUE(settlesAt(0));
    // A trust_time other than 0 could open the unpaired picture-transfer window at the next
    // attach, so a failed allow must leave it at 0 too.
    pairing_queue().sync([] {
        EXPECT_EQ(pairing_trust_state().allowed_connection, 0u);
        EXPECT_EQ(pairing_trust_state().trust_time, 0u);
    });
    EXPECT_EQ(alerts_.count(), 2u) << "no passcode prompt";
}

TEST_F(TrustPromptsTest, AnAnswerArrivingAfterTheDetachDecidesNothing) {
    // An alert service that answers late, after its prompt was withdrawn.
    auto late = std::make_shared<alert_completion>();
    // Keeps the completion for later and returns a withdraw function that does nothing. That
    // function is not empty, so the prompt counts as shown.
    pairing_env().present_alert = [late](const platform::alerts::Alert&, alert_completion done) {
        *late = std::move(done);
        return std::function<void()>([] {});
    };
    set_host_identifier("SYSTEM-OLD");
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    usb_host_disconnected(store_, true);
    usb_host_connected(true);
    // Both names are checked below: a late refusal could be charged to the host attached now or to
    // the one that was asked about.
    set_host_identifier("SYSTEM-NEW");
    ASSERT_TRUE(*late);
    (*late)(platform::alerts::AlertResponse{AlertButton::Default, {}});
    // The late answer has no signal of its own: it must not show within a generous moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        bool refused = true;
        pairing_queue().sync([&] { refused = is_untrusted_host("SYSTEM-NEW") || is_untrusted_host("SYSTEM-OLD"); });
        ASSERT_FALSE(refused);
        std::this_thread::yield();
    }
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending") << "the new attach is asked";
}

TEST_F(TrustPromptsTest, APromptThatCouldNotBeShownIsBuiltAgainAtTheNextAsk) {
    auto refusals = std::make_shared<int>(0);
    // An empty function in return means that no alert went up, so nothing is left open to answer
    // or withdraw.
    pairing_env().present_alert = [refusals](const platform::alerts::Alert&, alert_completion) {
        ++*refusals;
        return std::function<void()>();
    };
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    EXPECT_EQ(ask_user_to_trust_ptp(), "PTPDialogResponsePending");
    EXPECT_EQ(held(), 0) << "nothing open holds the daemon";
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    // Two trust asks and one picture-transfer ask make 3; had the first failure been taken for an
    // open prompt, the count would stop at 2.
    EXPECT_EQ(*refusals, 3) << "each ask tried again";

    pairing_env().present_alert = alerts_.presenter();
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), "PairingDialogResponsePending");
    EXPECT_TRUE(alerts_.waitFor(0));
    EXPECT_EQ(held(), 1);
}

TEST_F(TrustPromptsTest, AtTheLoginWindowPairingIsAllowedWithoutAPrompt) {
    pairing_env().login_window_showing = [] { return true; };
    // Undoes the attach from SetUp, so the answer cannot depend on a host being present.
    usb_host_disconnected(store_, true);
    EXPECT_EQ(ask_user_to_trust(&connection_, "Desk"), std::nullopt) << "even with no host attached";
    EXPECT_EQ(alerts_.count(), 0u);
}

TEST_F(TrustPromptsTest, PairingOnADeviceWithoutItsShellNeedsNoPrompt) {
    std::filesystem::remove_all(common::fs::hostPath(kHomeScreenShellPath));
    // Runs a whole pair request instead of calling the ask directly, to show that pairing without
    // a prompt still ends in a stored record.
    testing::ServedHost served(store_, &platform_, kConnUSB);
    auto reply = peers::host::requestPair(served.host(), *host_, "Desk", {});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->stringAt("Error")) << reply->description();
    EXPECT_TRUE(copy_pair_record_exists(common::Value(host_->hostId)));
    EXPECT_EQ(alerts_.count(), 0u);
}

TEST(HostNameTest, LongNamesAreCutToSixtyThreeUnitsBetweenComposedCharacters) {
    const std::string a62(62, 'a');
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    // After 62 letters one unit is left, so a two-unit character, whether a letter with its mark
    // or a surrogate pair, would reach 64 and is dropped whole. The joined sequence takes 2 + 1 +
    // 2 = 5 units: 60 + 5 = 65 is too long, and a plain cut at 63 would leave half of it. In the
    // last case 61 + 2 = 63 just fits.
    const Case cases[] = {
        {"short names stay", "Desk", "Desk"},
        {"exactly 63 units stay", std::string(63, 'b'), std::string(63, 'b')},
        {"100 letters", std::string(100, 'c'), std::string(63, 'c')},
        {"an accent after the 63rd letter", a62 + "e\u0301" + "xyz", a62},
        {"a mark outside the first combining row", a62 + "o\u0361" + "xyz", a62},
        {"a character of two units", a62 + "\U0001F600" + "xyz", a62},
        {"a joined sequence", std::string(60, 'a') + "\U0001F469\u200D\U0001F4BB" + "xyz", std::string(60, 'a')},
        {"composed characters that fit", std::string(61, 'a') + "e\u0301" + "xyz", std::string(61, 'a') + "e\u0301"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortened_host_name(c.name), c.shown) << c.what;
}

}  // namespace
}  // namespace brockeld
