/*
 * Drives one outgoing message queue through its public calls and checks what comes back through
 * the interfaces it talks to. The fixture owns the queue, a delegate that records probes and late
 * reports, and a default originator that records results; a few tests add a records double or a
 * log capture. A test enqueues a message, marks it written on an interface, then moves time on,
 * acknowledges, cancels or closes the interface. The order of those calls carries the meaning,
 * because answers are matched to messages by send order per interface. Time-outs are checked on
 * both sides of their limit, so the steps passed to advance matter to the second.
 */
#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/telephony/TelephonyManager.h"

namespace zepd {
namespace {

using namespace std::chrono_literals;

// Keeps what the queue reports so that a test can compare whole sequences. The queue holds it by
// raw pointer, so it has to outlive the queue.
class RecordingQueueDelegate final : public ZEPOutgoingMessageQueueDelegate {
public:
    bool shouldForceShortTimeouts() override { return twoChannels; }
    void outgoingMessageQueueRequestCriticalMessageFlush(std::uint16_t length) override { flushes.push_back(length); }
    // Copies only the identifier, because the reference points at an entry the queue owns and may
    // drop later.
    void outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(const ZEPQueuedOutgoingMessage& m) override {
        late.push_back(m.message.identifier);
    }
    void outgoingMessageQueueShortMessageTimeoutExceeded() override { ++shortExceeded; }
    // Off by default, so the forced two-second limit stays out of the tests that don't turn it on.
    bool twoChannels = false;
    std::vector<std::uint16_t> flushes;
    std::vector<std::uint64_t> late;
    int shortExceeded = 0;
};

// Results and answered grow together, one entry in each per result, so the same index in both
// gives a message and its code. A message answered twice would show up as an extra entry.
class SilentOriginator final : public ZEPOutgoingMessageOriginator {
public:
    void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                               const platform::push::OutgoingMessage& message) override {
        // Success arrives as an empty error and is stored as 0, which lets success and failure
        // codes share one list.
        results.push_back(error ? error->code() : 0);
        answered.push_back(message.identifier);
    }
    std::optional<common::Bytes> publicToken() const override { return std::nullopt; }
    // While name is unset this returns none, and the originator then stands for the messages of
    // every sender token.
    std::optional<std::string> tokenName() const override { return name; }
    bool isConnected() const override { return true; }
    std::string description() const override { return "silent"; }
    std::vector<std::int64_t> results;
    std::vector<std::uint64_t> answered;  // identifiers, in the order of their results
    std::optional<std::string> name;
};

class ZEPOutgoingMessageQueueTest : public testing::ZepdUnitFixture {
protected:
    // The base fixture comes up before the queue is built. Opening the connection starts the
    // critical-message clock at the present time; without it the time of the last acknowledgement
    // or reconnect would still be its initial 0.
    void SetUp() override {
        ZepdUnitFixture::SetUp();
        queue_ = std::make_unique<ZEPOutgoingMessageQueue>();
        queue_->setDelegate(&delegate_);
        queue_->handleConnectionOpened();
    }
    // The queue goes first, while the environment its timers and assertions depend on is still up.
    void TearDown() override {
        queue_.reset();
        ZepdUnitFixture::TearDown();
    }
    // Queued and written on NonCellular; `seconds` of its own time-out.
    void sendMessage(std::uint64_t identifier, bool critical, double seconds = 120) {
        // The message's own time-out stays unset, so the expiration date decides when it expires.
        // The priority also stays at its default, which the queue counts as eager.
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = identifier;
        m.critical = critical;
        m.expirationDate = common::dateFromUnix(common::nowUnix() + seconds);
        // A failed ASSERT leaves only this helper, not the calling test, which would carry on
        // without the message.
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
        // Marks every unsent message as written, not just the new one, so a test that wants an
        // earlier message to keep waiting can't use this helper. The loop runs over a returned
        // list of pointers, so marking entries doesn't disturb it.
        for (auto* queued : queue_->outgoingMessagesToSendForTokenState(nullptr)) queue_->handleSentOutgoingMessage(*queued, 1);
    }
    // Declared before the queue and therefore destroyed after it, so the queue's raw pointer stays
    // valid even where TearDown didn't reset the queue.
    RecordingQueueDelegate delegate_;
    std::shared_ptr<SilentOriginator> originator_ = std::make_shared<SilentOriginator>();
    std::unique_ptr<ZEPOutgoingMessageQueue> queue_;
};

TEST_F(ZEPOutgoingMessageQueueTest, AnOriginatorThatNamesATokenIsOfferedOnlyThatTokensUnsentMessages) {
    auto user = std::make_shared<SilentOriginator>();
    user->name = "userToken";
    auto other = std::make_shared<SilentOriginator>();
    other->name = "otherToken";
    for (std::uint64_t id : {1u, 2u, 3u}) {
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = id;
        // Messages 1 and 3 belong to the named user token, message 2 to the originator without a
        // name. The gap shows that filtering keeps queue order.
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), id == 2 ? originator_ : user));
    }
    auto identifiers = [](const std::vector<ZEPQueuedOutgoingMessage*>& messages) {
        std::vector<std::uint64_t> out;
        for (const auto* m : messages) out.push_back(m->message.identifier);
        return out;
    };
    EXPECT_EQ(identifiers(queue_->outgoingMessagesToSendForTokenState(user.get())), (std::vector<std::uint64_t>{1, 3}));
    // A name that no queued message carries gives an empty list; it doesn't fall back to offering
    // everything.
    EXPECT_TRUE(queue_->outgoingMessagesToSendForTokenState(other.get()).empty());
    // Without a token name (or an originator) every unsent message is offered.
    EXPECT_EQ(identifiers(queue_->outgoingMessagesToSendForTokenState(originator_.get())), (std::vector<std::uint64_t>{1, 2, 3}));
    // The first message offered to the user token is 1. Once it is in flight it is no longer
    // offered to anyone, which leaves 2 and 3.
    queue_->handleSentOutgoingMessage(*queue_->outgoingMessagesToSendForTokenState(user.get()).front(), 1);
    EXPECT_EQ(identifiers(queue_->outgoingMessagesToSendForTokenState(nullptr)), (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(ZEPOutgoingMessageQueueTest, AnUnansweredCriticalMessageIsProbedWithGrowingFlushesThenReported) {
    // The 120-second expiry lies far beyond the 41 seconds this test runs, so the late report can
    // come only from the probing.
    sendMessage(7, true);
    advance(10s);
    EXPECT_TRUE(delegate_.flushes.empty());  // late only once more than 10 s passed
    advance(1s);
    EXPECT_EQ(delegate_.flushes, std::vector<std::uint16_t>{128});
    // Probes go out at 11, 21 and 31 seconds, doubling from 128 to 256 to 512 bytes. The default
    // limit is three, so the next firing, at 41 seconds, reports the message instead of sending a
    // fourth.
    advance(10s);
    advance(10s);
    EXPECT_EQ(delegate_.flushes, (std::vector<std::uint16_t>{128, 256, 512}));
    EXPECT_TRUE(delegate_.late.empty());
    advance(10s);
    EXPECT_EQ(delegate_.late, std::vector<std::uint64_t>{7});
    // Reporting also sets the count back to zero, so a later round of probing starts from the
    // beginning.
    EXPECT_EQ(queue_->criticalMessageFlushCount(), 0u);
}

TEST_F(ZEPOutgoingMessageQueueTest, AnAcknowledgementEndsTheProbingAndOrdinaryMessagesAreNeverProbed) {
    // Written at 0 and still unanswered at 30 seconds, three times the critical limit, yet not
    // probed because it isn't critical.
    sendMessage(1, false);
    advance(30s);
    EXPECT_TRUE(delegate_.flushes.empty());
    sendMessage(2, true);
    // Message 2 has been in flight for 12 seconds here: past the 10-second limit, but not long
    // enough for a second probe.
    advance(12s);
    ASSERT_EQ(delegate_.flushes.size(), 1u);
    // Any acknowledgement on the connection (here the first message's) proves it alive.
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_EQ(queue_->criticalMessageFlushCount(), 0u);
    // Message 2 is now 21 seconds old and still unanswered, but only 9 seconds have passed since
    // the acknowledgement. The wait is counted from that later moment, so no probe goes out.
    advance(9s);
    EXPECT_EQ(delegate_.flushes.size(), 1u);
    EXPECT_TRUE(delegate_.late.empty());
}

TEST_F(ZEPOutgoingMessageQueueTest, WithTwoChannelsASlowMessageExceedsTheShortTimeout) {
    delegate_.twoChannels = true;
    sendMessage(1, false);
    advance(2s);
    EXPECT_EQ(delegate_.shortExceeded, 0);  // more than 2 s, not 2
    // Five seconds after sending, the two-second limit is long past, yet it is reported once, not
    // on each further timer firing. The message's own 120 seconds play no part.
    advance(3s);
    EXPECT_EQ(delegate_.shortExceeded, 1);
}

TEST_F(ZEPOutgoingMessageQueueTest, ACriticalMessageThatTimesOutAfterTwentySecondsIsReportedLate) {
    queue_->setNumberOfCriticalMessageFlushesBeforeDisconnecting(100);  // probing alone never reports
    sendMessage(9, true, 25);
    // Probing starts after about 11 seconds and repeats every 10, so about two probes fit into
    // this time, far below the limit of 100. The late report can therefore come only from the
    // 25-second time-out.
    advance(26s);
    EXPECT_EQ(originator_->results, std::vector<std::int64_t>{4});
    EXPECT_EQ(delegate_.late, std::vector<std::uint64_t>{9});
}

// Only a critical message whose own time-out is 20 seconds or more is reported late when it
// times out.
TEST_F(ZEPOutgoingMessageQueueTest, ATimedOutCriticalMessageIsReportedLateFromATwentySecondTimeoutOn) {
    queue_->setNumberOfCriticalMessageFlushesBeforeDisconnecting(100);  // probing alone never reports
    // The two sides of the 20-second limit: 19 must not be reported, 20 must.
    const std::pair<std::uint64_t, bool> cases[] = {{19, false}, {20, true}};
    for (const auto& [timeout, reported] : cases) {
        SCOPED_TRACE(timeout);
        delegate_.late.clear();
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        // The identifier equals the time-out, so the expected late list can be built from the case
        // value.
        m.identifier = timeout;
        m.critical = true;
        m.timeout = timeout;
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
        queue_->handleSentOutgoingMessage(*queue_->outgoingMessagesToSendForTokenState(nullptr).front(), 1);
        // Two seconds of slack, because the queue's timer may fire up to a second after the limit.
        advance(std::chrono::seconds(timeout + 2));
        // Results pile up over both cases, so only the newest entry is looked at.
        EXPECT_EQ(originator_->results.back(), 4);
        EXPECT_EQ(delegate_.late, reported ? std::vector<std::uint64_t>{timeout} : std::vector<std::uint64_t>{});
        // Without this the first case's message would still be in the queue, in flight on
        // interface 1, when the second case begins.
        queue_->handleConnectionClosedOnInterface(1);  // the timed-out message in flight goes
    }
}

TEST_F(ZEPOutgoingMessageQueueTest, TheRoundTripOfTheLastAcknowledgedMessageIsGivenWhereTheServerAskedForIt) {
    // Set before sending, since setting the flag also forgets any round trip already measured.
    queue_->setShouldReportLastReversePushRTT(true, 1);
    sendMessage(1, false);
    advance(1500ms);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_EQ(originator_->results, std::vector<std::int64_t>{0});
    // The time runs from the moment the message was marked sent to its acknowledgement, here the
    // 1500 ms just advanced. The other interface keeps its own value and still has none.
    EXPECT_EQ(queue_->lastReversePushRTTMillisecondsOnInterface(1), 1500u);
    EXPECT_FALSE(queue_->lastReversePushRTTMillisecondsOnInterface(0));
    // Told again (a new connected response), even with the same flag, it forgets the last one.
    queue_->setShouldReportLastReversePushRTT(true, 1);
    EXPECT_TRUE(queue_->shouldReportLastReversePushRTTOnInterface(1));
    EXPECT_FALSE(queue_->lastReversePushRTTMillisecondsOnInterface(1));
    // Where the server did not ask, nothing is given.
    sendMessage(2, false);
    // Turned off while message 2 is in flight. Its acknowledgement is still accepted and answered,
    // but no round trip can be read afterwards.
    queue_->setShouldReportLastReversePushRTT(false, 1);
    advance(500ms);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_FALSE(queue_->lastReversePushRTTMillisecondsOnInterface(1));
    // No message in flight there: nothing is answered.
    EXPECT_FALSE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 0));
}

TEST_F(ZEPOutgoingMessageQueueTest, RoundTripsOfInterfacesOtherThanTheTwoChannelsAreRefusedWithTheirLine) {
    // Capturing starts before the calls, so the lines they log are caught. Round trips are kept
    // for just two interfaces, so 4 and 9 must be turned away before they are used as an index.
    // The lines are compared word for word, including the double space in the last one.
    common::log::Capture capture;
    queue_->setShouldReportLastReversePushRTT(true, 4);
    EXPECT_FALSE(queue_->shouldReportLastReversePushRTTOnInterface(4));
    EXPECT_FALSE(queue_->lastReversePushRTTMillisecondsOnInterface(9));
    for (const char* line : {"ZEPOutgoingMessageQueue asked to set shouldReportLastReversePushRTT YES on invalid interface Proxy",
                             "ZEPOutgoingMessageQueue asked to return shouldReportLastReversePushRTT on invalid interface Proxy",
                             "ZEPOutgoingMessageQueue asked to get  _lastReversePushRTTMilliseconds on invalid interface UnknownInterface 9"})
        EXPECT_TRUE(capture.contains(line)) << line;
}

// Writes marks and deletions into a single list, so a test checks their order relative to each
// other as well as their presence.
class RecordingMessageRecords final : public ZEPOutgoingMessageRecords {
public:
    void markMessageWithGUIDAsSent(const std::string& guid, bool sent) override {
        calls.push_back((sent ? "sent " : "unsent ") + guid);
    }
    void deleteOutgoingMessageWithGUID(const std::string& guid) override { calls.push_back("delete " + guid); }
    std::vector<std::string> calls;
};

// A message's store record follows it: marked sent when written, unsent when its connection
// closes, deleted with its result (an acknowledgement, a cancellation, a time-out) or its send
// error.
TEST_F(ZEPOutgoingMessageQueueTest, AStoredMessagesRecordIsMarkedAndDeletedByItsGuid) {
    // Lives only as long as this test body, while the queue lives until TearDown. That is why the
    // queue's pointer to it is cleared at the end.
    RecordingMessageRecords records;
    queue_->setMessageRecords(&records);
    auto enqueue = [&](std::uint64_t identifier, std::string guid, std::uint64_t timeout = 0) {
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = identifier;
        m.timeout = timeout;
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
        // Enqueueing takes no guid, so it is set on the queued entry afterwards. A new message
        // joins at the end, so the last unsent entry is the one just added.
        queue_->outgoingMessagesToSendForTokenState(nullptr).back()->guid = std::move(guid);
    };
    // Looks the entry up afresh on each call, because a reference to it is good only until the
    // queue lets the message go.
    auto unsent = [&](std::uint64_t identifier) -> ZEPQueuedOutgoingMessage& {
        for (auto* m : queue_->outgoingMessagesToSendForTokenState(nullptr))
            if (m->message.identifier == identifier) return *m;
        ADD_FAILURE() << identifier << " is not waiting";
        return *queue_->outgoingMessagesToSendForTokenState(nullptr).front();
    };
    enqueue(1, "acked");
    queue_->handleSentOutgoingMessage(unsent(1), 1);
    // Closing the interface unmarks the record but doesn't delete it, since the message waits to
    // be sent again. Only the acknowledgement after the second send deletes it.
    queue_->handleConnectionClosedOnInterface(1);
    queue_->handleSentOutgoingMessage(unsent(1), 1);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_EQ(records.calls, (std::vector<std::string>{"sent acked", "unsent acked", "sent acked", "delete acked"}));

    records.calls.clear();
    enqueue(2, "failed");
    queue_->handleErrorSendingOutgoingMessage(unsent(2), ZEPPushError(1, "write failed"));
    enqueue(3, "cancelled");
    queue_->cancelOutgoingMessageWithID(3, [](const ZEPOutgoingMessageOriginator&) { return true; });
    // Its own time-out is 3 seconds and it is never sent, so after 5 seconds it has expired and
    // its record is deleted without ever being marked.
    enqueue(4, "expired", 3);
    advance(5s);
    enqueue(5, "");  // in memory only: the store is told of no record
    queue_->handleSentOutgoingMessage(unsent(5), 1);
    EXPECT_EQ(records.calls, (std::vector<std::string>{"delete failed", "delete cancelled", "delete expired", "sent "}));
    // One code for each of the first four messages: acknowledged 0, write error 1, cancelled 3,
    // timed out 4. Message 5 is still in flight and adds none.
    EXPECT_EQ(originator_->results, (std::vector<std::int64_t>{0, 1, 3, 4}));
    queue_->setMessageRecords(nullptr);
}

// A high-priority message is eager for a minute at most: then the queue gives the assertion and
// the dormancy token back, though the message still waits.
TEST_F(ZEPOutgoingMessageQueueTest, EagernessEndsAfterItsIntervalWhileTheMessageWaits) {
    // A 600-second time-out is longer than the 60-second eagerness interval, so eagerness must end
    // first, with the message still in flight.
    sendMessage(1, false, 600);
    EXPECT_TRUE(queue_->hasEagerMessages());
    // Looks for the queue's token among the values of all tokens held, since others may hold
    // tokens as well.
    auto tokenHeld = [] {
        auto tokens = platform::telephony::fastDormancyDisableTokens();
        return tokens && std::any_of(tokens->begin(), tokens->end(), [](const auto& t) {
                   return t.second == ZEPOutgoingMessageQueue::kFastDormancyDisableToken;
               });
    };
    EXPECT_TRUE(tokenHeld());
    advance(59s);
    EXPECT_TRUE(queue_->hasEagerMessages());
    advance(3s);  // the timer fires a second past the end of eagerness
    EXPECT_FALSE(queue_->hasEagerMessages());
    EXPECT_FALSE(tokenHeld());
    EXPECT_EQ(queue_->count(), 1u);
    EXPECT_TRUE(originator_->results.empty());
    // A message whose own time-out is shorter is eager only until then.
    platform::push::OutgoingMessage shortLived;
    shortLived.topic = "com.example.topic";
    shortLived.identifier = 2;
    // Eagerness ends at the earlier of the two limits, here 5 seconds rather than 60. The first
    // message stopped being eager before this, so the checks below depend on this message alone.
    shortLived.timeout = 5;
    ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(shortLived), originator_));
    EXPECT_TRUE(queue_->hasEagerMessages());
    advance(7s);
    EXPECT_FALSE(queue_->hasEagerMessages());
}

// The server answers each interface in order: a closed interface's messages in flight go back
// behind the waiting ones, and an answer on one interface is the oldest message sent there.
TEST_F(ZEPOutgoingMessageQueueTest, MessagesInFlightAreMatchedPerInterfaceAndAClosedOneQueuesThemAgainBehind) {
    for (std::uint64_t id : {1u, 2u, 3u}) {
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = id;
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
    }
    auto waiting = [&] {
        std::vector<std::uint64_t> ids;
        for (auto* m : queue_->outgoingMessagesToSendForTokenState(nullptr)) ids.push_back(m->message.identifier);
        return ids;
    };
    // Returns after the first match, so one call marks exactly one message as sent.
    auto send = [&](std::uint64_t id, std::int64_t interface) {
        for (auto* m : queue_->outgoingMessagesToSendForTokenState(nullptr))
            if (m->message.identifier == id) return queue_->handleSentOutgoingMessage(*m, interface);
        ADD_FAILURE() << id << " is not waiting";
    };
    send(1, 1);
    send(3, 1);
    // Messages 1 and 3 leave interface 1 and line up behind 2, which never left, and they keep
    // their own order: 2, 1, 3.
    queue_->handleConnectionClosedOnInterface(1);
    EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{2, 1, 3}));
    // Back to 3, the value an entry starts with, so no returned message still counts as in flight
    // on the closed interface.
    for (auto* m : queue_->outgoingMessagesToSendForTokenState(nullptr)) EXPECT_EQ(m->sendInterface, 3);

    // In flight now: 2 on interface 1, and 1 then 3 on interface 0. The answer on 0 belongs to 1,
    // although 2 was sent earlier on the other interface. The server's error 6 reaches the
    // originator of 2 unchanged, and 3 stays in the queue.
    send(2, 1);
    send(1, 0);
    send(3, 0);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 0));
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(ZEPPushError(6, "Server is busy"), 1));
    EXPECT_EQ(originator_->answered, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(originator_->results, (std::vector<std::int64_t>{0, 6}));
    EXPECT_EQ(queue_->count(), 1u);
}

// A message cancelled while in flight is answered once, at the cancel; it keeps its place so the
// server's later answer still matches it, and that answer only removes it.
TEST_F(ZEPOutgoingMessageQueueTest, AMessageCancelledInFlightIsAnsweredOnceAndItsLateAcknowledgementRemovesIt) {
    sendMessage(1, false);
    sendMessage(2, false);
    common::log::Capture capture;
    queue_->cancelOutgoingMessageWithID(1, [](const ZEPOutgoingMessageOriginator&) { return true; });
    // The second cancel finds the message already cancelled and gives no further result.
    queue_->cancelOutgoingMessageWithID(1, [](const ZEPOutgoingMessageOriginator&) { return true; });
    EXPECT_EQ(originator_->results, std::vector<std::int64_t>{3});
    // Both entries are still there. Were message 1 removed at the cancel, the next
    // acknowledgement, which is meant for it, would be credited to message 2.
    EXPECT_EQ(queue_->count(), 2u);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_TRUE(capture.contains("late ack for outgoing message 1"));
    EXPECT_EQ(originator_->results, std::vector<std::int64_t>{3});
    // The next answer is the second message's.
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_EQ(originator_->answered, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(originator_->results, (std::vector<std::int64_t>{3, 0}));
    EXPECT_EQ(queue_->count(), 0u);
}

// An eager (high-priority) message, sent or not, holds the outgoing-message assertion and the
// fast-dormancy token until its answer; expensive networking keeps the assertion away unless the
// server turned that optimization off.
TEST_F(ZEPOutgoingMessageQueueTest, EagerMessagesHoldAnAssertionAndTheFastDormancyTokenUntilAnswered) {
    // Reads both holds from the simulated device and the telephony layer, as a pair of assertion
    // first and token second. The expected values in the cases use the same order.
    auto held = [&] {
        auto assertions = device().assertions();
        EXPECT_TRUE(assertions);
        const bool assertion = std::any_of(assertions->begin(), assertions->end(),
                                           [](const auto& a) { return a.name == "com.tamsor.zepd-outgoingmessage"; });
        auto tokens = platform::telephony::fastDormancyDisableTokens();
        EXPECT_TRUE(tokens);
        const bool token = std::any_of(tokens->begin(), tokens->end(),
                                       [](const auto& t) { return t.second == ZEPOutgoingMessageQueue::kFastDormancyDisableToken; });
        return std::pair{assertion, token};
    };
    struct Case {
        const char* name;
        std::int64_t priority;
        bool expensive;
        bool optimizationsDisabled;
        std::pair<bool, bool> whilePending;
    };
    // Expensive networking takes away only the assertion, never the token, so the third case
    // expects false and true.
    const Case cases[] = {
        {"eager", platform::push::kHighPriority, false, false, {true, true}},
        {"low priority", platform::push::kLowPriority, false, false, {false, false}},
        {"eager, expensive", platform::push::kHighPriority, true, false, {false, true}},
        {"eager, expensive, optimizations off", platform::push::kHighPriority, true, true, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expensive cases take en0 down and leave only pdp_ip0 with a poor link quality of 5.
        // The others keep en0 up and pdp_ip0 at 80.
        ASSERT_TRUE(device().setInterface("en0", !c.expensive));
        ASSERT_TRUE(device().setInterface("pdp_ip0", true));
        ASSERT_TRUE(device().setLinkQuality("pdp_ip0", c.expensive ? 5 : 80));
        // Set along with the interfaces before the message is queued, because queueing it is what
        // makes the queue work out its holds.
        queue_->setPowerOptimizationsForExpensiveNetworkingDisabled(c.optimizationsDisabled);
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = 1;
        m.priority = c.priority;
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
        EXPECT_EQ(held(), c.whilePending);
        queue_->handleSentOutgoingMessage(*queue_->outgoingMessagesToSendForTokenState(nullptr).front(), 1);
        EXPECT_EQ(held(), c.whilePending);
        ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
        // The acknowledgement empties the queue and releases both holds, so the next case starts
        // clean and can use identifier 1 again.
        EXPECT_EQ(held(), (std::pair{false, false}));
    }
}

// A message's own time-out wins over its expiration date; without either the default holds.
TEST_F(ZEPOutgoingMessageQueueTest, AMessagesOwnTimeoutDecidesWhenItTimesOut) {
    struct Case {
        std::uint64_t timeout;
        std::optional<double> expiresIn;
        std::chrono::seconds stillWaiting, timedOut;
    };
    // A time-out of 0 means none was given. The first case expires after 3 seconds despite an
    // expiry at 100, the second at its date after 7, the third at the default of 15. Each message
    // still waits at the exact limit and is gone two seconds later.
    const Case cases[] = {
        {3, 100.0, 3s, 5s},
        {0, 7.0, 7s, 9s},
        {0, std::nullopt, 15s, 17s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        originator_->results.clear();
        platform::push::OutgoingMessage m;
        m.topic = "com.example.topic";
        m.identifier = 2;
        m.timeout = c.timeout;
        if (c.expiresIn) m.expirationDate = common::dateFromUnix(common::nowUnix() + *c.expiresIn);
        ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
        advance(c.stillWaiting);
        EXPECT_TRUE(originator_->results.empty());
        advance(c.timedOut - c.stillWaiting);
        EXPECT_EQ(originator_->results, std::vector<std::int64_t>{4});
        // A message that was never sent leaves the queue as soon as it times out, since no later
        // server answer has to be matched to it.
        EXPECT_EQ(queue_->count(), 0u);
    }
}

// The acknowledgement ends the waits the message carries.
TEST_F(ZEPOutgoingMessageQueueTest, AnAcknowledgementEndsTheMessagesWaitCheckpoints) {
    using Trace = platform::push::OutgoingMessageCheckpointTrace;
    platform::push::OutgoingMessage m;
    m.topic = "com.example.topic";
    m.identifier = 3;
    // The trace is shared, so the checkpoints started below can still be watched after the message
    // has been moved into the queue.
    m.checkpointTrace = std::make_shared<Trace>();
    auto whole = m.checkpointTrace->start(std::string(Trace::kOutgoingMessage));
    auto wait = m.checkpointTrace->start(std::string(Trace::kWaitForACK));
    // A checkpoint of another name, to show that the acknowledgement ends only the waits it knows
    // and not the whole trace.
    auto other = m.checkpointTrace->start("Other");
    ASSERT_TRUE(queue_->enqueueOutgoingMessage(std::move(m), originator_));
    queue_->handleSentOutgoingMessage(*queue_->outgoingMessagesToSendForTokenState(nullptr).front(), 1);
    // Writing the message doesn't end the wait; only the server's answer does.
    EXPECT_FALSE(wait->endTime);
    ASSERT_TRUE(queue_->handleAcknowledgmentForOutgoingMessageWithResult(std::nullopt, 1));
    EXPECT_TRUE(whole->endTime);
    EXPECT_TRUE(wait->endTime);
    EXPECT_FALSE(other->endTime);
}

}  // namespace
}  // namespace zepd
