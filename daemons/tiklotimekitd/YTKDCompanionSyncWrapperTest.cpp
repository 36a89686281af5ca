// The wrapper against the phone's side of the clock-face channel (the companion-sync framework
// on the phone's root, over the link's broker in this process).

#include "daemons/tiklotimekitd/YTKDCompanionSyncWrapper.h"

#include <gtest/gtest.h>

#include "common/archive/Decoder.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/test/SyncPhone.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Watched.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklotimekitd::testing {
namespace {

namespace sync = platform::companionsync;

// The sync controller's side: messages to hand out, what it was told.
struct ControllerState {
    // Handed out from the front, and each entry leaves the vector when it is taken.
    std::vector<YTKDSyncMessage> outgoing;
    // One entry per session event, in the order the callbacks came. The tests compare it by index,
    // so a new note in any callback shifts what they expect.
    std::vector<std::string> heard;
    // Types of the applied incoming messages. They stay out of heard so that heardCount counts
    // session events and not messages.
    std::vector<std::int64_t> applied;
};

// Stands in for the sync controller. What it records lives in one Watched state, so the test body
// can block until an asynchronous session has reached a given point.
class Controller final : public YTKDSyncDelegate {
public:
    platform::testkit::Watched<ControllerState> state;

    void outgoingSyncSessionDidStart(bool reset) override { note(reset ? "out start reset" : "out start delta"); }
    // Gives the wrapper the next message of a sending session. An empty optional means nothing is
    // left, which lets the session finish.
    std::optional<YTKDSyncMessage> outgoingSyncSessionGetNextMessage() override {
        return state.update([](ControllerState& s) -> std::optional<YTKDSyncMessage> {
            if (s.outgoing.empty()) return std::nullopt;
            // Copied before the erase, which would leave a reference to the front element
            // dangling.
            YTKDSyncMessage m = s.outgoing.front();
            s.outgoing.erase(s.outgoing.begin());
            return m;
        });
    }
    void outgoingSyncSessionDidEnd(bool success, const std::optional<common::Error>&) override { note(success ? "out end ok" : "out end failed"); }
    void outgoingSyncSessionRestart() override {}
    void incomingSyncSessionRollback() override {}
    void incomingSyncSessionDidStart(bool reset) override { note(reset ? "in start reset" : "in start delta"); }
    // Accepts whatever it is given, so a failed incoming session in these tests cannot come from
    // the delegate refusing a message.
    bool incomingSyncSessionApplyMessage(const YTKDSyncMessage& message) override {
        state.update([&](ControllerState& s) { s.applied.push_back(message.messageType); });
        return true;
    }
    bool incomingSyncSessionResetDataStore(std::optional<common::Error>&) override {
        note("reset store");
        return true;
    }
    void incomingSyncSessionDidEnd(bool success, const std::optional<common::Error>&) override { note(success ? "in end ok" : "in end failed"); }

    // Waits for exactly n entries, not at least n, so n must be a count at which the sessions come
    // to rest. A plain session adds two, its start and its end, so two sessions make 4.
    bool heardCount(std::size_t n) {
        return state.waitUntil([n](const ControllerState& s) { return s.heard.size() == n; });
    }

private:
    void note(std::string what) {
        state.update([&](ControllerState& s) { s.heard.push_back(std::move(what)); });
    }
};

class CompanionSyncWrapperTest : public TimeKitFixture {
protected:
    void SetUp() override {
        TimeKitFixture::SetUp();
        // The link is up before any test body runs, but neither sync end is created here; start()
        // does that.
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
    }
    // Both sync ends are released before the link, because the phone's service was opened on the
    // link's phone root.
    void TearDown() override {
        wrapper_.reset();
        phoneService_.reset();
        link_.reset();
    }
    // Called by each test and not by SetUp, so that outgoing messages, phone behaviour and
    // preferences can be put in place before anything resumes. On both ends the delegate is set
    // before resume, so no early session event is missed.
    void start() {
        wrapper_ = YTKDCompanionSyncWrapper::initAsMaster(true);
        ASSERT_TRUE(wrapper_);
        wrapper_->setDelegate(controller_);
        wrapper_->resume();
        phoneService_ = sync::SyncService::onPhoneSide(link_->phoneRoot(), std::string(kClockFaceSyncService), 0, false, {});
        ASSERT_TRUE(phoneService_);
        phoneService_->setDelegate(phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_->resume());
    }
    // A face order message with the two-byte payload "[]". Its type travels as 5, which is the
    // number the tests look for.
    static YTKDSyncMessage order() {
        YTKDSyncMessage m = YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(YTKDSyncMessageType::FaceOrder));
        m.payloadData = common::Bytes{'[', ']'};
        return m;
    }

    // Declared ahead of the wrapper and the phone's service, so it would outlive them in
    // destruction too, since members are destroyed in reverse order.
    std::unique_ptr<peers::phone::InProcessLink> link_;
    // Exists from construction, as does the phone, so a test can fill either one before start().
    std::shared_ptr<Controller> controller_ = std::make_shared<Controller>();
    std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
    // Serial, so the phone delegate's callbacks that run on it come one at a time.
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::shared_ptr<YTKDCompanionSyncWrapper> wrapper_;
    std::unique_ptr<sync::SyncService> phoneService_;
};

// Follows two messages from the controller to the phone: types 0 and 5 go in, and the same two
// must come out of the archives in that order, within a single session.
TEST_F(CompanionSyncWrapperTest, ASendingSessionCarriesArchivedMessagesWithTheSenderVersion) {
    controller_->state.update([](ControllerState& s) { s.outgoing = {YTKDSyncMessage::messageOfType(0, common::Uuid::random()), order()}; });
    start();
    wrapper_->requestDeltaSync();
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.endings.size() == 1; }));
    PhoneState phone = phone_->state.snapshot();
    // An ending without a value is a session that closed with no error; a failed one holds the
    // error's code.
    EXPECT_EQ(phone.endings[0], std::nullopt);
    ASSERT_EQ(phone.metadata.size(), 1u);
    EXPECT_EQ(phone.metadata[0], (common::Dictionary{{"senderSyncVersion", 1}}));
    ASSERT_EQ(phone.received.size(), 2u);
    // Each change is a keyed archive whose root is one sync message.
    auto first = YTKDSyncMessage::fromArchivedData(phone.received[0]);
    auto second = YTKDSyncMessage::fromArchivedData(phone.received[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->messageType, 0);
    EXPECT_EQ(second->messageType, 5);
    EXPECT_EQ(second->payloadData, common::Bytes({'[', ']'}));
    // The phone's ending and the controller's ending are separate events, so the second needs its
    // own wait before heard is compared.
    ASSERT_TRUE(controller_->heardCount(2));
    EXPECT_EQ(controller_->state.snapshot().heard, (std::vector<std::string>{"out start delta", "out end ok"}));
}

TEST_F(CompanionSyncWrapperTest, IncomingMessagesApplyInOrderUntilOneDoesNotDecode) {
    // Good, undecodable, good. The third message would apply if the session went on past the
    // second, so a single 5 in applied proves that it stopped there.
    phone_->toSend = {*order().archivedData(), common::Bytes{'j', 'u', 'n', 'k'}, *order().archivedData()};
    start();
    // The phone announces its changes, and that starts the incoming session on the wrapper's side.
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(controller_->heardCount(2));
    EXPECT_EQ(controller_->state.snapshot().heard, (std::vector<std::string>{"in start delta", "in end failed"}));
    EXPECT_EQ(controller_->state.snapshot().applied, std::vector<std::int64_t>{5});
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.endings.size() == 1; }));
    // The phone learns the reason as well: a message that does not decode is reported to it as a
    // failure to apply.
    EXPECT_EQ(phone_->state.snapshot().endings[0], static_cast<std::int64_t>(sync::SyncError::ApplyFailed));
    // The receiver's start added its version to the phone's metadata.
    PhoneState phone = phone_->state.snapshot();
    ASSERT_EQ(phone.replies.size(), 1u);
    EXPECT_EQ(phone.replies[0], (common::Dictionary{{"receiverSyncVersion", 1}}));
}

// Two failed sessions arm the backoff. The third request then waits out the period, the fourth
// joins it, and one session runs once the device's clock has moved on.
TEST_F(CompanionSyncWrapperTest, TwoFailedSessionsPutRequestsBehindAFixedBackoff) {
    auto faces = common::prefs::Preferences::forDomain(platform::clockface::kFacePreferencesDomain);
    // Written before start() and read back through the wrapper, so the 5 seconds expected below
    // come from this preference and not from a default.
    ASSERT_TRUE(faces->setValue("YTKSyncBackoffPeriodInSeconds", 5));
    ASSERT_EQ(YTKDCompanionSyncWrapper::backoffPeriodSeconds(), 5);
    // While this is set the phone turns sessions away, which makes each request end in failure.
    phone_->state.update([](PhoneState& s) { s.refuse = true; });
    start();
    // Each round waits for its own start and end, giving 2 entries and then 4, so the second
    // request cannot overlap the first session.
    for (std::size_t i = 1; i <= 2; ++i) {
        wrapper_->requestDeltaSync();
        ASSERT_TRUE(controller_->heardCount(2 * i));
    }
    EXPECT_EQ(controller_->state.snapshot().heard[1], "out end failed");
    // The failure is counted once the delegate has heard of it.
    wrapper_->serviceQueue().sync([] {});
    phone_->state.update([](PhoneState& s) { s.refuse = false; });
    // Opened after the two failures, so the checks below see log lines from the third request
    // onwards and not those of the earlier ones.
    common::log::Capture capture;
    wrapper_->requestDeltaSync();
    // Checked without waiting, so the line has to be logged before requestDeltaSync returns.
    EXPECT_TRUE(capture.contains("backing off for 5 seconds before attempting sync"));
    wrapper_->requestDeltaSync();
    EXPECT_TRUE(capture.contains("delta sync already under backoff, no delta sync requested"));
    // Nothing reaches the service until the period has passed on the device's clock.
    EXPECT_FALSE(capture.contains("delta sync successfully requested"));
    // Moves both clocks by the whole period, so the test need not sleep for five real seconds.
    platform::setDeviceClockAdvance({.continuous = std::chrono::seconds(5), .uptime = std::chrono::seconds(5)});
    ASSERT_TRUE(capture.waitFor("delta sync successfully requested"));
    // Six entries are the four from the failed sessions plus one start and one end. Two requests
    // under backoff therefore produced a single session, and index 5 is its ending.
    ASSERT_TRUE(controller_->heardCount(6));
    EXPECT_EQ(controller_->state.snapshot().heard[5], "out end ok");
}

// Checks both directions of out-of-band data: what the wrapper sends can be decoded on the phone,
// and what the phone sends is declined.
TEST_F(CompanionSyncWrapperTest, OutOfBandMessagesCarryTheirTypeAndObjectAndNoneAreTakenIn) {
    start();
    common::log::Capture capture;
    wrapper_->sendOutOfBandMessage(common::Value("LibraryFaces"), static_cast<std::int64_t>(YTKDOutOfBandType::MemoryViewed));
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.data.size() == 1; }));
    auto archive = common::plist::read(phone_->state.snapshot().data[0]);
    ASSERT_TRUE(archive);
    auto decoder = common::archive::Decoder::open(*archive);
    ASSERT_TRUE(decoder);
    // A missing key falls back to 0 and fails the comparison, since MemoryViewed travels as 2.
    EXPECT_EQ(decoder->decodeInt64("com.tamsor.tiklotimekit.messageType").value_or(0), 2);
    auto object = decoder->decodeValue("com.tamsor.tiklotimekit.message");
    ASSERT_TRUE(object);
    EXPECT_EQ(*object, common::Value("LibraryFaces"));
    ASSERT_TRUE(capture.waitFor("sent memory viewed with collection identifier to companion"));

    // The opposite direction. The completion must run, which the first assertion checks, and it
    // must report false.
    platform::testkit::Future<bool> answer;
    phoneService_->sendData({1, 2, 3}, {}, [answer](bool ok, std::optional<common::Error>) { answer.set(ok); });
    auto accepted = answer.get();
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(*accepted);
}

}  // namespace
}  // namespace tiklotimekitd::testing
