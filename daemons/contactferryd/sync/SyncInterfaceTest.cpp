// The sync interface between the wrist's and the phone's services over the link's broker in
// this process: the encoding negotiated both ways, the failure state and the estimates kept in
// the server state, retries after failures and new requests after collisions.

#include "daemons/contactferryd/sync/SyncInterface.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/testkit/Watched.h"
#include "tests/peers/phone/InProcessLink.h"

namespace contactferryd {
namespace {

struct PhoneHeard {
    std::vector<common::Dictionary> startMetadata;   // a received session's, at its start
    std::vector<common::Dictionary> replyMetadata;   // a sending session's, at its first enqueue
    std::vector<std::optional<std::int64_t>> endings;
    std::size_t changes = 0;
};

class NegotiatingPhone final : public sync::SyncServiceDelegate, public sync::SyncSessionDelegate, public sync::SyncSerializer,
                    public std::enable_shared_from_this<NegotiatingPhone> {
public:
    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) override {
        session.delegate = weak_from_this();
        session.serializer = shared_from_this();
        if (session.isSending()) session.setSessionMetadata(metadataToSend);
        else heard.update([&](PhoneHeard& h) { h.startMetadata.push_back(session.sessionMetadata()); });
        first_ = true;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        heard.update([&](PhoneHeard& h) { h.endings.push_back(error ? std::optional(error->code()) : std::nullopt); });
    }
    sync::EnqueueResult enqueueChanges(sync::SyncSession& session, const Enqueue&, std::optional<common::Error>&) override {
        if (first_) heard.update([&](PhoneHeard& h) { h.replyMetadata.push_back(session.sessionMetadata()); });
        first_ = false;
        return sync::EnqueueResult::Finished;
    }
    void applyChanges(sync::SyncSession& session, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion done) override {
        heard.update([&](PhoneHeard& h) { h.changes += changes.size(); });
        if (failWith) session.fail(*failWith);
        std::move(done)(true, std::nullopt);
    }
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override { return true; }
    std::optional<common::Bytes> dataFromChange(const sync::SyncChange&) override { return std::nullopt; }
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes& data, sync::ChangeType type) override {
        return std::make_shared<sync::UndecodedChange>(data, type);
    }

    platform::testkit::Watched<PhoneHeard> heard;
    common::Dictionary metadataToSend;
    std::optional<common::Error> failWith;

private:
    bool first_ = true;
};

class SyncInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/pairing"));
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/Library/Preferences"));
        interface_ = std::make_shared<ABSyncInterface>(
            std::make_unique<NDTServerState>(std::string("/var/mobile/pairing/ServerState.plist")),
            std::make_unique<ABSSyncController>(ABSContactsSyncManager(ABSContactsInterface::sharedInstance(), &shadow_),
                                                ABSFavoritesSyncManager(files_)),
            shadow_);
        ASSERT_TRUE(interface_->startService());
        phoneService_ = sync::SyncService::onPhoneSide(link_->phoneRoot(), std::string(kContactFerryService), 0, true, {});
        ASSERT_TRUE(phoneService_);
        phoneService_->setDelegate(phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_->resume());
    }
    void TearDown() override {
        interface_.reset();
        phoneService_.reset();
        link_.reset();
    }
    bool phoneEnded(std::size_t n) {
        return phone_->heard.waitUntil([n](const PhoneHeard& h) { return h.endings.size() == n; });
    }
    std::int32_t failures() {
        return interface_->queue().syncValue([&] { return interface_->serverState().getIntegerValue("failureCount", 0); });
    }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    ABSContactsShadow shadow_{[] { return std::optional<std::string>("/var/mobile/pairing/ABSABShadow.db"); }};
    ABSFavoritesFiles files_{.previous = std::string("/var/mobile/pairing/Favorites.previous")};
    std::shared_ptr<ABSyncInterface> interface_;
    std::shared_ptr<NegotiatingPhone> phone_ = std::make_shared<NegotiatingPhone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::unique_ptr<sync::SyncService> phoneService_;
};

TEST(RetryDelayTest, GrowsFourfoldAndAHalfUpToAboutTwoHours) {
    const std::pair<std::int32_t, std::int64_t> cases[] = {{1, 60}, {2, 296}, {3, 1459}, {4, 7198}, {9, 7198}};
    for (const auto& [failures, seconds] : cases) EXPECT_EQ(retryDelaySeconds(failures), seconds) << failures;
}

TEST_F(SyncInterfaceTest, TheReceiverChoosesFastThenProtobufThenVCard) {
    struct Case {
        const char* what;
        std::optional<common::Array> offered;
        const char* chosen;
    } cases[] = {
        {"pbuf and fast", common::Array{std::string("pbuf"), std::string("fast")}, "fast"},
        {"pbuf", common::Array{std::string("pbuf")}, "pbuf"},
        {"vCard", common::Array{std::string("vCard")}, "vCard"},
        {"nothing", std::nullopt, "vCard"},
    };
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phone_->metadataToSend = c.offered ? common::Dictionary{{"encoding", *c.offered}} : common::Dictionary{};
        phoneService_->setHasChangesAvailable();
        ASSERT_TRUE(phoneEnded(++n));
        EXPECT_EQ(phone_->heard.snapshot().replyMetadata.back(), (common::Dictionary{{"encoding", std::string(c.chosen)}}));
    }
}

TEST_F(SyncInterfaceTest, ASendingSessionOffersFastAndEndsTheFailureStateWhenItSucceeds) {
    common::log::Capture capture;
    interface_->service()->setHasChangesAvailable();
    ASSERT_TRUE(phoneEnded(1));
    EXPECT_EQ(phone_->heard.snapshot().startMetadata.back(), (common::Dictionary{{"encoding", common::Array{std::string("fast")}}}));
    ASSERT_TRUE(capture.waitFor("Done."));
    EXPECT_EQ(failures(), 0);
    EXPECT_EQ(interface_->queue().syncValue([&] { return interface_->serverState().getIntegerValue("sessionEdition", 0); }), 1);
    EXPECT_TRUE(capture.contains("Count was zero, not updating rate estimates."));
}

TEST_F(SyncInterfaceTest, ATimedOutSessionSchedulesARetryAndLeavesTheFailureStateThatRefusesDeltas) {
    phone_->failWith = sync::syncError(sync::SyncError::SessionTimedOut, "injected");
    common::log::Capture capture;
    interface_->service()->setHasChangesAvailable();
    ASSERT_TRUE(phoneEnded(1));
    ASSERT_TRUE(capture.waitFor("Done."));
    EXPECT_EQ(failures(), 1);
    EXPECT_TRUE(capture.contains("Scheduling a retry sync in 60 seconds."));
    EXPECT_TRUE(capture.contains("Allowing on-battery retry."));
    EXPECT_EQ(interface_->deltaRateEstimate(), 0.0);

    // In the failure state a delta is refused.
    interface_->service()->setHasChangesAvailable();
    ASSERT_TRUE(capture.waitFor("Delta sync request dropped as we are in failure state."));
    EXPECT_EQ(failures(), 1);
}

TEST_F(SyncInterfaceTest, ACollisionAsksForTheSameKindOfSessionInsteadOfARetry) {
    phone_->failWith = sync::syncError(sync::SyncError::Collision, "injected");
    common::log::Capture capture;
    interface_->service()->setHasChangesAvailable();
    ASSERT_TRUE(capture.waitFor("Requesting delta sync due to collision"));
    EXPECT_FALSE(capture.contains("Scheduling a retry sync"));
    phone_->failWith.reset();
}

}  // namespace
}  // namespace contactferryd
