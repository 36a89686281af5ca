// The convention as a daemon and the phone meet it: the link's broker in this process on its
// real sockets, the phone scripted, the wrist's messenger on its own messaging queue.
#include "libs/pairedmessaging/PairedMessenger.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/messages/systemsettings/SystemSettingsDeviceControl.msg.h"
#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/VirtualTime.h"
#include "tests/peers/phone/InProcessLink.h"

namespace pairedmessaging {
namespace {

namespace companion = platform::companion;
using namespace systemsettings;

constexpr const char* kChannel = "com.tamsor.private.ferrit.messengertest";
constexpr common::Log kMessengerLog{"com.tamsor.messengertest", "wyn"};

// The tests below use these numbers as literals: the send test expects 7, 0, 2 and 1 on the wire,
// and the scripted phone sends type 1 and waits for type 2. Renumbering an entry here means
// changing them too.
MessageTypeTable types() {
    MessageTypeTable table;
    table.add<YSSAirplaneModeMsg>(0).add<YSSUsageReqMsg>(1).add<YSSUsageRespMsg>(2).add<YSSSetDeviceNameReqMsg>(7);
    return table;
}

// The fixture and the timer test both build their messenger here; the send test expects this
// urgent priority on each message it receives.
std::shared_ptr<PairedMessenger> makeMessenger(platform::Queue queue) {
    return std::make_shared<PairedMessenger>(
        PairedMessenger::Options{.channel = kChannel, .types = types(), .priority = companion::kPriorityUrgent, .queue = queue},
        kMessengerLog);
}

// Gives -1 when the option is absent or not a number. No case expects -1, so a lost time-out fails
// the comparison instead of passing for 0.
double timeoutOf(const companion::IncomingMessage& message) {
    const auto found = message.options.find(std::string(companion::kSendMessageOptionTimeoutKey));
    return found == message.options.end() ? -1 : found->second.asDouble().value_or(-1);
}

class PairedMessengerTest : public ::testing::Test {
protected:
    // The link comes first, then the phone on it, then the messenger, so the phone is already
    // connected on the channel when the messenger starts. The handler is registered inside
    // start()'s callback.
    void SetUp() override {
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto phone = link_->connectPhone(kChannel);
        ASSERT_TRUE(phone) << phone.error().description();
        phone_ = std::move(*phone);
        messenger_ = makeMessenger(queue_);
        ASSERT_TRUE(messenger_->start({}, [&](PairedMessenger& m) {
            m.setHandler(1, [this](const Envelope& envelope) {
                // Stored before handled_ is signalled, so a test that has waited on handled_ reads
                // the value of that run.
                onQueue_ = queue_.isCurrent();
                // A body that does not parse skips the answer but still reaches the signal below,
                // which lets the malformed-request test wait for the handler without expecting a
                // response.
                if (auto request = messenger_->decodeRequest<YSSUsageReqMsg>(envelope)) {
                    messenger_->respondOn(work_, envelope, false, [] {
                        auto response = std::make_shared<YSSUsageRespMsg>();
                        // An arbitrary value that the request test looks for in the decoded
                        // answer.
                        response->setUsedStorageInBytes(12);
                        return std::static_pointer_cast<platform::pb::Message>(response);
                    });
                }
                handled_.signal();
            });
        }));
    }
    // Timers are cleared on the messaging queue, then the objects go in the reverse order of
    // SetUp: messenger, phone, link.
    void TearDown() override {
        queue_.sync([&] { timers_.clear(); });
        messenger_.reset();
        phone_.reset();
        link_.reset();
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    platform::Queue queue_ = platform::Queue::serial("test.wyn");
    platform::Queue work_ = platform::Queue::serial("test.work");
    std::shared_ptr<PairedMessenger> messenger_;
    // Counts handler runs, one signal each, so a wait of zero can show that no further run took
    // place.
    platform::Semaphore handled_{0};
    // Atomic because the handler writes it while running for the messenger and the test body reads
    // it from its own thread.
    std::atomic<bool> onQueue_ = false;
    TimerContainer timers_;
};

TEST_F(PairedMessengerTest, SendsCarryTheirTypeResponseFlagPriorityAndTimeOut) {
    YSSSetDeviceNameReqMsg name;
    name.setName("x");
    YSSAirplaneModeMsg airplane;
    airplane.setEnabled(true);
    // `send` is a closure, so each message goes out in its own loop pass, under the trace that
    // names its case.
    struct Case {
        const char* what;
        std::function<common::Result<std::string>()> send;
        std::uint16_t type;
        bool isResponse;
        double timeout;
    };
    // The two ends of the time-out rule: 5 and 3 arrive unchanged, while 0, or a response that
    // takes no time-out argument, arrives as kMaxMessageTimeout.
    const Case cases[] = {
        {"a message with time-out 5 keeps it", [&] { return messenger_->sendMessage(name, 5, false, "q", false); }, 7, false, 5},
        {"a message with time-out 0 gets the maximum", [&] { return messenger_->sendMessage(airplane, 0, false, "q", false); }, 0,
         false, companion::kMaxMessageTimeout},
        {"a response without a time-out gets the maximum",
         [&] { return messenger_->sendResponse(YSSUsageRespMsg(), "request-1", true); }, 2, true, companion::kMaxMessageTimeout},
        {"a request", [&] { return messenger_->sendRequest(YSSUsageReqMsg(), true, nullptr, nullptr, 3, false, false); }, 1,
         false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sent = c.send();
        ASSERT_TRUE(sent) << sent.error().description();
        // The identifier that the send returned picks the message out, so a case cannot be matched
        // with another case's message.
        auto received = phone_->awaitMessage([&](const companion::IncomingMessage& m) { return m.context.outgoingResponseIdentifier == *sent; });
        ASSERT_TRUE(received);
        EXPECT_EQ(received->type, c.type);
        EXPECT_EQ(received->isResponse, c.isResponse);
        EXPECT_EQ(received->priority, companion::kPriorityUrgent);
        EXPECT_EQ(timeoutOf(*received), c.timeout);
    }
}

TEST_F(PairedMessengerTest, ARequestIsHandledOnTheMessagingQueueAndAnsweredUnderItsIdentifier) {
    // An empty body is a valid protobuf with no fields set, so it decodes as a request.
    auto sent = phone_->sendProtobuf({}, 1);
    ASSERT_TRUE(sent);
    // The 20 seconds are only an upper limit; the wait ends at the signal.
    ASSERT_TRUE(handled_.waitFor(std::chrono::seconds(20)));
    EXPECT_TRUE(onQueue_);
    auto response = phone_->awaitMessage([](const companion::IncomingMessage& m) { return m.type == 2; });
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isResponse);
    // The identifier the phone got for its request must come back here; this is what ties the
    // answer to the question.
    EXPECT_EQ(response->context.incomingResponseIdentifier, *sent);
    auto decoded = YSSUsageRespMsg::fromData(response->data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->usedStorageInBytes(), 12u);
}

TEST_F(PairedMessengerTest, AMalformedRequestIsLoggedAndNotAnsweredAndAResponseReachesNoHandler) {
    common::log::Capture capture;
    // In the protobuf wire format a lone 0x08 announces a varint for field 1, and no value
    // follows, so parsing fails.
    ASSERT_TRUE(phone_->sendProtobuf({0x08}, 1));
    ASSERT_TRUE(handled_.waitFor(std::chrono::seconds(20)));
    EXPECT_TRUE(capture.waitFor("Could not parse incoming protobuf"));
    // Type 1 has a handler, so only the response flag can keep this message away from it.
    ASSERT_TRUE(phone_->sendResponse({}, 1, "whatever"));
    ASSERT_TRUE(phone_->sendProtobuf({}, 1));  // the next request is still handled, once
    ASSERT_TRUE(handled_.waitFor(std::chrono::seconds(20)));
    // Two signals were taken, for the malformed request and the last good one. A third would mean
    // the response had run the handler too.
    EXPECT_FALSE(handled_.waitFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(phone_->awaitMessage([](const companion::IncomingMessage& m) { return m.type == 2; }));
    // The single expected answer was taken above; anything arriving within 200 ms would be an
    // answer to the malformed request or to the response.
    EXPECT_FALSE(phone_->awaitMessage([](const companion::IncomingMessage&) { return true; }, std::chrono::milliseconds(200)));
}

TEST_F(PairedMessengerTest, NearbyFollowsTheLink) {
    EXPECT_TRUE(messenger_->isDefaultPairedDeviceNearby());
    ASSERT_TRUE(phone_->setLinkUp(false));
    EXPECT_FALSE(messenger_->isDefaultPairedDeviceNearby());
    YSSAirplaneModeMsg airplane;
    // The two sends differ only in the last argument: with true the message is refused while the
    // link is down, with false it is accepted.
    EXPECT_FALSE(messenger_->sendMessage(airplane, 10, false, "airplaneMode", true)) << "Bluetooth only while apart";
    EXPECT_TRUE(messenger_->sendMessage(airplane, 10, false, "airplaneMode", false));
}

// Each pending timer holds one transaction, so the count follows the timers: 2 after scheduling, 1
// after a cancel, 0 once the last has fired. Virtual time lets the 5-second timers run without
// waiting.
TEST(PairedMessengerTimerTest, TimersFireOnceAndLeaveBothContainers) {
    platform::VirtualTime time;
    auto queue = platform::Queue::serial("test.timers");
    auto messenger = makeMessenger(queue);
    TimerContainer timers;
    ReplyContainer replies;
    int fired = 0;
    bool gotReply = false;
    queue.sync([&] {
        // The reply container has no entry for this identifier, so scheduling is refused and no
        // transaction is opened.
        EXPECT_FALSE(messenger->scheduleTimer("absent", &replies, 1, [&](ReplyCallback) { ++fired; }, timers, "t"));
        EXPECT_EQ(platform::ipc::transactionCount(), 0);
        replies["a"] = [](const Envelope*) {};
        EXPECT_TRUE(messenger->scheduleTimer("a", &replies, 5, [&](ReplyCallback reply) { ++fired, gotReply = bool(reply); }, timers, "t"));
        // Without a reply container no entry is required, unlike the refused call above.
        EXPECT_TRUE(messenger->scheduleTimer("b", nullptr, 5, [&](ReplyCallback) { ++fired; }, timers, "t"));
        EXPECT_EQ(platform::ipc::transactionCount(), 2);
        messenger->cancelTimer("b", timers, "t");
        // Cancelling an unknown identifier must not lower the count; only "b" accounts for the
        // drop from 2 to 1.
        messenger->cancelTimer("unknown", timers, "t");
        EXPECT_EQ(platform::ipc::transactionCount(), 1);
    });
    time.advance(std::chrono::seconds(4));
    EXPECT_EQ(fired, 0);
    // 4 + 2 = 6 seconds passes the 5-second mark once; "b" was cancelled, so `fired` stops at 1.
    time.advance(std::chrono::seconds(2));
    queue.sync([&] {
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(gotReply);
        EXPECT_TRUE(timers.empty());
        EXPECT_TRUE(replies.empty());
        // Cancelling a timer that has already fired must change nothing: the count checked below
        // is still 0.
        messenger->cancelTimer("a", timers, "t");
    });
    EXPECT_EQ(platform::ipc::transactionCount(), 0);
}

}  // namespace
}  // namespace pairedmessaging
