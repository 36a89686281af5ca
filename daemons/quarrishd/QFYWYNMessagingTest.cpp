// The request and reply layer against the real link's broker in this process, with the phone
// scripted by the phone peer; reply time-outs on virtual time.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/quarrishd/QFYWYNMessaging.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/test/InProcessLink.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/ipc/Transaction.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Processes.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;
using peers::phone::IncomingMessage;
using platform::testkit::Future;
using platform::testkit::waitUntil;

// The reply (its dictionary) or the error the handler got.
struct Outcome {
    std::optional<Dictionary> reply;
    std::optional<common::Error> error;
};

class RecordingDelegate final : public QFYWYNMessagingDelegate {
public:
    void incomingMessage(const QFYWYNMessage& message, const std::string& fromDevice) override {
        heard.set(std::pair{message, fromDevice});
    }
    Future<std::pair<QFYWYNMessage, std::string>> heard;
};

class QFYWYNMessagingTest : public ::testing::Test {
protected:
    // Each test its own channel: instances live for the process.
    void SetUp() override {
        channel_ = std::string("com.tamsor.private.ferrit.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        phone_ = link_.phone(channel_);
        ASSERT_TRUE(phone_);
        messaging_ = QFYWYNMessaging::messagerWithWYNServiceName(channel_);
        ASSERT_TRUE(messaging_);
        messaging_->setDelegate(delegate_);
    }
    Future<Outcome> request(Dictionary message, double timeout = 30.0) {
        Future<Outcome> outcome;
        messaging_->sendMessage(std::move(message), nullptr, 300, timeout, "test request",
                                QFYReplyHandler([outcome](std::optional<QFYWYNMessage> reply, std::optional<common::Error> error) {
                                    outcome.set(Outcome{reply ? std::optional(reply->message()) : std::nullopt, error});
                                }));
        return outcome;
    }
    std::optional<IncomingMessage> received() {
        return phone_->awaitMessage([](const IncomingMessage& m) { return m.kind == platform::companion::MessageKind::Dictionary; });
    }
    // Every block queued on the layer's queue so far has run.
    void settle() { messaging_->internalQueue().sync([] {}); }
    // The in-process broker holds a transaction for each request it answers, so the process's
    // count is read once that traffic is over: at rest it is the layer's alone.
    bool transactionsSettleAt(std::int64_t count) {
        settle();
        return waitUntil([&] { return platform::ipc::transactionCount() == count; });
    }

    platform::VirtualTime time_;
    testing::InProcessLink link_;
    std::string channel_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::shared_ptr<QFYWYNMessaging> messaging_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(QFYWYNMessagingTest, AReplyReachesItsRequestsHandlerAndReleasesTheTransaction) {
    ASSERT_TRUE(transactionsSettleAt(0));
    auto outcome = request({{"T", Value::uint8(19)}, {"BI", "com.example.app"}});
    auto asked = received();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->context.expectsPeerResponse);
    EXPECT_TRUE(transactionsSettleAt(1));
    ASSERT_TRUE(phone_->sendMessageResponse({{"ID", common::Bytes{7}}}, *asked));
    auto answered = outcome.get();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->error);
    EXPECT_EQ(Value(*answered->reply), Value(Dictionary{{"ID", common::Bytes{7}}}));
    EXPECT_TRUE(transactionsSettleAt(0));
    EXPECT_FALSE(delegate_->heard.ready());  // a reply is not a request
}

TEST_F(QFYWYNMessagingTest, ARequestUnansweredTimesOutAfterItsTimeOutPlus30WholeSeconds) {
    struct Case {
        double timeout;
        std::chrono::seconds waited;
    };
    for (const Case c : {Case{30.0, std::chrono::seconds(60)}, Case{2.5, std::chrono::seconds(32)}}) {
        SCOPED_TRACE(c.timeout);
        ASSERT_TRUE(transactionsSettleAt(0));
        auto outcome = request({{"T", Value::uint8(17)}}, c.timeout);
        auto asked = received();
        ASSERT_TRUE(asked);
        settle();
        time_.advance(c.waited - std::chrono::seconds(1));
        EXPECT_FALSE(outcome.ready());
        time_.advance(std::chrono::seconds(1));
        auto timedOut = outcome.get();
        ASSERT_TRUE(timedOut && timedOut->error);
        EXPECT_TRUE(timedOut->error->is(QFYErrorDomain, kQFYErrorNoReply));
        EXPECT_EQ(timedOut->error->localizedDescription(),
                  "Timed out waiting for a reply to test request message with ID " + asked->context.outgoingResponseIdentifier);
        EXPECT_TRUE(transactionsSettleAt(0));

        // Too late: nobody waits for it any more.
        common::log::Capture capture;
        ASSERT_TRUE(phone_->sendMessageResponse({{"IO", common::Bytes{1}}}, *asked));
        EXPECT_TRUE(capture.waitFor({.text = "but no reply handler available", .level = common::log::Level::Error}));
    }
}

TEST_F(QFYWYNMessagingTest, TheTransactionLastsUntilTheLastOutstandingRequestEnds) {
    ASSERT_TRUE(transactionsSettleAt(0));
    auto first = request({{"T", Value::uint8(17)}});
    auto second = request({{"T", Value::uint8(19)}});
    auto askedFirst = received();
    auto askedSecond = received();
    ASSERT_TRUE(askedFirst && askedSecond);
    EXPECT_TRUE(transactionsSettleAt(1));
    ASSERT_TRUE(phone_->sendMessageResponse({}, *askedFirst));
    ASSERT_TRUE(first.get());
    EXPECT_TRUE(transactionsSettleAt(1));
    time_.advance(std::chrono::seconds(60));
    ASSERT_TRUE(second.get() && second.get()->error);
    EXPECT_TRUE(transactionsSettleAt(0));
}

TEST_F(QFYWYNMessagingTest, AFailedSendEndsItsRequestWithTheLinksError) {
    ASSERT_TRUE(phone_->failNextWristSends(platform::companion::LinkError::NoSpace, 2));
    auto outcome = request({{"T", Value::uint8(15)}});
    auto failed = outcome.get();
    ASSERT_TRUE(failed && failed->error);
    EXPECT_TRUE(failed->error->is(platform::companion::kErrorDomain, 27));
    common::log::Capture capture;
    messaging_->sendMessage({{"T", Value::uint8(4)}}, nullptr, 300, 30.0, "install notification", std::nullopt);
    EXPECT_TRUE(capture.waitFor({.text = "Error occurred sending message", .level = common::log::Level::Error}));
}

TEST_F(QFYWYNMessagingTest, RequestsOfThePhoneReachTheDelegateAndAreAnsweredOnlyWhenAsked) {
    ASSERT_TRUE(phone_->sendMessage({{"T", 1}}, {{std::string(platform::companion::kSendMessageOptionExpectsPeerResponseKey), true}}));
    auto heard = delegate_->heard.get();
    ASSERT_TRUE(heard);
    const auto& [message, from] = *heard;
    EXPECT_EQ(message.fromID(), from);
    EXPECT_EQ(Value(message.message()), Value(Dictionary{{"T", 1}}));
    messaging_->sendResponse({{"T", Value::uint8(2)}}, message, 200, 30.0, "reunion sync response");
    auto reply = received();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->context.incomingResponseIdentifier, message.wynContext().outgoingResponseIdentifier);
    EXPECT_FALSE(reply->context.expectsPeerResponse);

    common::log::Capture capture;
    const QFYWYNMessage notice({{"T", 3}}, platform::companion::MessageContext{"id", std::nullopt, from, false}, from);
    messaging_->sendResponse({{"T", Value::uint8(5)}}, notice, 300, 30.0, "deletion list reply");
    EXPECT_TRUE(capture.contains({.text = "Reply attempted to message that did not expect peer response",
                                  .level = common::log::Level::Error}));
    settle();
    EXPECT_FALSE(phone_->awaitMessage({}, std::chrono::milliseconds(200)));

    delegate_.reset();  // held weakly: gone
    ASSERT_TRUE(phone_->sendMessage({{"T", 3}}));
    EXPECT_TRUE(capture.waitFor({.text = "with no delegate set", .level = common::log::Level::Error}));
}

TEST_F(QFYWYNMessagingTest, OneInstancePerChannel) {
    EXPECT_EQ(QFYWYNMessaging::messagerWithWYNServiceName(channel_), messaging_);
    EXPECT_NE(QFYWYNMessaging::messagerWithWYNServiceName(channel_ + ".other"), messaging_);
    common::log::Capture capture;
    EXPECT_EQ(QFYWYNMessaging::messagerWithWYNServiceName(""), nullptr);
    EXPECT_TRUE(capture.contains({.text = "Failed to create WYNService for", .level = common::log::Level::Error}));
    EXPECT_EQ(QFYWYNMessaging::messagerWithWYNServiceName(""), nullptr);
}

}  // namespace
}  // namespace quarrishd
