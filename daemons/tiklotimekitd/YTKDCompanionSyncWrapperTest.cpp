// The wrapper against the phone's side of the clock-face channel (the companion-sync framework
// on the phone's root, over the link's broker in this process).

#include "daemons/tiklotimekitd/YTKDCompanionSyncWrapper.h"

#include <gtest/gtest.h>

#include "common/archive/Decoder.h"
#include "common/log/Capture.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklotimekitd::testing {
namespace {

namespace sync = platform::companionsync;
constexpr auto kWait = std::chrono::seconds(20);

// The sync controller's side: messages to hand out, what it was told.
class Controller final : public YTKDSyncDelegate {
public:
    std::vector<YTKDSyncMessage> outgoing;
    bool applyResult = true;

    std::vector<std::string> heard;
    std::vector<std::int64_t> applied;

    template <class P>
    bool waitUntil(P p) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, p);
    }
    void outgoingSyncSessionDidStart(bool reset) override { note(reset ? "out start reset" : "out start delta"); }
    std::optional<YTKDSyncMessage> outgoingSyncSessionGetNextMessage() override {
        std::lock_guard lock(mutex_);
        if (outgoing.empty()) return std::nullopt;
        YTKDSyncMessage m = outgoing.front();
        outgoing.erase(outgoing.begin());
        return m;
    }
    void outgoingSyncSessionDidEnd(bool success, const std::optional<common::Error>&) override { note(success ? "out end ok" : "out end failed"); }
    void incomingSyncSessionDidStart(bool reset) override { note(reset ? "in start reset" : "in start delta"); }
    bool incomingSyncSessionApplyMessage(const YTKDSyncMessage& message) override {
        std::lock_guard lock(mutex_);
        applied.push_back(message.messageType);
        changed_.notify_all();
        return applyResult;
    }
    bool incomingSyncSessionResetDataStore(std::optional<common::Error>&) override {
        note("reset store");
        return true;
    }
    void incomingSyncSessionDidEnd(bool success, const std::optional<common::Error>&) override { note(success ? "in end ok" : "in end failed"); }

    std::mutex mutex_;
    std::condition_variable changed_;

private:
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        heard.push_back(std::move(what));
        changed_.notify_all();
    }
};

// The phone: receives or sends sessions of raw change bytes.
class Phone final : public sync::SyncServiceDelegate, public sync::SyncSessionDelegate, public sync::SyncSerializer,
                    public std::enable_shared_from_this<Phone> {
public:
    bool refuse = false;
    std::vector<common::Bytes> toSend;

    std::vector<common::Bytes> received;
    std::vector<common::Dictionary> metadata;  // at each start
    std::vector<common::Dictionary> replies;   // a sending session's, at its first enqueue
    std::vector<common::Bytes> data;
    std::vector<std::optional<std::int64_t>> endings;

    template <class P>
    bool waitUntil(P p) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, p);
    }
    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>& error) override {
        if (refuse) {
            error = common::Error("PhoneDomain", 1, "refused");
            locked([&] { endings.push_back(-1); });
            return false;
        }
        session.delegate = weak_from_this();
        session.serializer = shared_from_this();
        locked([&] { metadata.push_back(session.sessionMetadata()); });
        pending_ = toSend;
        firstEnqueue_ = true;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        locked([&] { endings.push_back(error ? std::optional<std::int64_t>(error->code()) : std::nullopt); });
    }
    void incomingData(sync::SyncService&, const common::Bytes& bytes, common::OnceCallback<void(bool, std::optional<common::Error>)> done) override {
        locked([&] { data.push_back(bytes); });
        std::move(done)(true, std::nullopt);
    }
    sync::EnqueueResult enqueueChanges(sync::SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>&) override {
        if (firstEnqueue_) {
            firstEnqueue_ = false;
            locked([&] { replies.push_back(session.sessionMetadata()); });
        }
        if (pending_.empty()) return sync::EnqueueResult::Finished;
        sync::UndecodedChange change(pending_.front(), sync::ChangeType::Modify);
        if (enqueue(change)) pending_.erase(pending_.begin());
        return sync::EnqueueResult::MoreChanges;
    }
    void applyChanges(sync::SyncSession&, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion done) override {
        locked([&] {
            for (const auto& c : changes) received.push_back(static_cast<sync::UndecodedChange&>(*c).data());
        });
        std::move(done)(true, std::nullopt);
    }
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override { return true; }
    std::optional<common::Bytes> dataFromChange(const sync::SyncChange& change) override {
        return static_cast<const sync::UndecodedChange&>(change).data();
    }
    // Kept as bytes: the test reads them.
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes&, sync::ChangeType) override { return nullptr; }

    std::mutex mutex_;
    std::condition_variable changed_;

private:
    template <class F>
    void locked(F f) {
        std::lock_guard lock(mutex_);
        f();
        changed_.notify_all();
    }
    std::vector<common::Bytes> pending_;
    bool firstEnqueue_ = false;
};

class CompanionSyncWrapperTest : public TimeKitFixture {
protected:
    void SetUp() override {
        TimeKitFixture::SetUp();
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
    }
    void TearDown() override {
        wrapper_.reset();
        phoneService_.reset();
        link_.reset();
    }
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
    static YTKDSyncMessage order() {
        YTKDSyncMessage m = YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(YTKDSyncMessageType::FaceOrder));
        m.payloadData = common::Bytes{'[', ']'};
        return m;
    }

    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::shared_ptr<Controller> controller_ = std::make_shared<Controller>();
    std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::shared_ptr<YTKDCompanionSyncWrapper> wrapper_;
    std::unique_ptr<sync::SyncService> phoneService_;
};

TEST_F(CompanionSyncWrapperTest, ASendingSessionCarriesArchivedMessagesWithTheSenderVersion) {
    controller_->outgoing = {YTKDSyncMessage::messageOfType(0, common::Uuid::random()), order()};
    start();
    wrapper_->requestDeltaSync();
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(phone_->endings[0], std::nullopt);
    ASSERT_EQ(phone_->metadata.size(), 1u);
    EXPECT_EQ(phone_->metadata[0], (common::Dictionary{{"senderSyncVersion", 1}}));
    ASSERT_EQ(phone_->received.size(), 2u);
    // Each change is a keyed archive whose root is one sync message.
    auto first = YTKDSyncMessage::fromArchivedData(phone_->received[0]);
    auto second = YTKDSyncMessage::fromArchivedData(phone_->received[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->messageType, 0);
    EXPECT_EQ(second->messageType, 5);
    EXPECT_EQ(second->payloadData, common::Bytes({'[', ']'}));
    ASSERT_TRUE(controller_->waitUntil([&] { return controller_->heard.size() == 2; }));
    EXPECT_EQ(controller_->heard, (std::vector<std::string>{"out start delta", "out end ok"}));
}

TEST_F(CompanionSyncWrapperTest, IncomingMessagesApplyInOrderUntilOneDoesNotDecode) {
    phone_->toSend = {*order().archivedData(), common::Bytes{'j', 'u', 'n', 'k'}, *order().archivedData()};
    start();
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(controller_->waitUntil([&] { return controller_->heard.size() == 2; }));
    EXPECT_EQ(controller_->heard, (std::vector<std::string>{"in start delta", "in end failed"}));
    EXPECT_EQ(controller_->applied, std::vector<std::int64_t>{5});
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->endings.size() == 1; }));
    EXPECT_EQ(phone_->endings[0], static_cast<std::int64_t>(sync::SyncError::ApplyFailed));
    // The receiver's start added its version to the phone's metadata.
    ASSERT_TRUE(phone_->waitUntil([&] { return !phone_->replies.empty(); }));
    EXPECT_EQ(phone_->replies[0], (common::Dictionary{{"receiverSyncVersion", 1}}));
}

TEST_F(CompanionSyncWrapperTest, TwoFailedSessionsPutRequestsBehindAFixedBackoff) {
    auto faces = common::prefs::Preferences::forDomain(platform::clockface::kFacePreferencesDomain);
    ASSERT_TRUE(faces->setValue("YTKSyncBackoffPeriodInSeconds", 5));
    ASSERT_EQ(YTKDCompanionSyncWrapper::backoffPeriodSeconds(), 5);
    phone_->refuse = true;
    start();
    for (int i = 1; i <= 2; ++i) {
        wrapper_->requestDeltaSync();
        ASSERT_TRUE(controller_->waitUntil([&] { return controller_->heard.size() == static_cast<std::size_t>(2 * i); }));
    }
    EXPECT_EQ(controller_->heard[1], "out end failed");
    // The failure is counted once the delegate has heard of it.
    wrapper_->serviceQueue().sync([] {});
    phone_->refuse = false;
    common::log::Capture capture;
    wrapper_->requestDeltaSync();
    EXPECT_TRUE(capture.contains("backing off for 5 seconds before attempting sync"));
    wrapper_->requestDeltaSync();
    EXPECT_TRUE(capture.contains("delta sync already under backoff, no delta sync requested"));
    // Nothing reaches the service until the period has passed on the device's clock.
    EXPECT_FALSE(capture.contains("delta sync successfully requested"));
    platform::setDeviceClockAdvance({.continuous = std::chrono::seconds(5), .uptime = std::chrono::seconds(5)});
    ASSERT_TRUE(capture.waitFor("delta sync successfully requested"));
    ASSERT_TRUE(controller_->waitUntil([&] { return controller_->heard.size() == 6; }));
    EXPECT_EQ(controller_->heard[5], "out end ok");
}

TEST_F(CompanionSyncWrapperTest, OutOfBandMessagesCarryTheirTypeAndObjectAndNoneAreTakenIn) {
    start();
    common::log::Capture capture;
    wrapper_->sendOutOfBandMessage(common::Value("LibraryFaces"), static_cast<std::int64_t>(YTKDOutOfBandType::MemoryViewed));
    ASSERT_TRUE(phone_->waitUntil([&] { return phone_->data.size() == 1; }));
    auto archive = common::plist::read(phone_->data[0]);
    ASSERT_TRUE(archive);
    auto decoder = common::archive::Decoder::open(*archive);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->decodeInt64("com.tamsor.tiklotimekit.messageType").value_or(0), 2);
    auto object = decoder->decodeValue("com.tamsor.tiklotimekit.message");
    ASSERT_TRUE(object);
    EXPECT_EQ(*object, common::Value("LibraryFaces"));
    ASSERT_TRUE(capture.waitFor("sent memory viewed with collection identifier to companion"));

    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> accepted;
    };
    auto answer = std::make_shared<Answer>();
    phoneService_->sendData({1, 2, 3}, {}, [answer](bool ok, std::optional<common::Error>) {
        std::lock_guard lock(answer->mutex);
        answer->accepted = ok;
        answer->done.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    ASSERT_TRUE(answer->done.wait_for(lock, kWait, [&] { return answer->accepted.has_value(); }));
    EXPECT_FALSE(*answer->accepted);
}

}  // namespace
}  // namespace tiklotimekitd::testing
