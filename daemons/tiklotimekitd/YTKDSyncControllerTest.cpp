// The sync controller with the real stores and coordinators, against the phone's end of the
// clock-face channel over the in-process link: wrist changes leave as sessions whose payloads
// are the stores' state, the phone's messages are applied without echo, reset lists are all or
// nothing, a list left over is applied at start, and the library hash goes out once a day.

#include "daemons/tiklotimekitd/YTKDSyncController.h"

#include <gtest/gtest.h>

#include "common/archive/Decoder.h"
#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"
#include "daemons/tiklotimekitd/test/SyncMessages.h"
#include "daemons/tiklotimekitd/test/SyncPhone.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"
#include "platform/testkit/Future.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklotimekitd::testing {
namespace {

namespace clockface = platform::clockface;
using Type = YTKDSyncMessageType;

common::Bytes addFace(const common::Uuid& uuid, std::int32_t style) { return addFaceMessage(uuid, faceOfStyle(style)); }
common::Bytes order(const std::vector<common::Uuid>& uuids) { return orderMessage(uuids); }
common::Bytes selected(const common::Uuid& uuid) { return selectMessage(uuid); }

class SyncControllerTest : public TimeKitFixture {
protected:
    void SetUp() override {
        TimeKitFixture::SetUp();
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        phoneService_ = sync::SyncService::onPhoneSide(link_->phoneRoot(), std::string(kClockFaceSyncService), 0, false, {});
        ASSERT_TRUE(phoneService_);
        phoneService_->setDelegate(phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_->resume());
        store_ = libraryStore();
        ASSERT_TRUE(store_);
    }
    void TearDown() override {
        controller_.reset();
        phoneService_.reset();
        link_.reset();
    }
    void start() {
        controller_ = YTKDSyncController::create();
        // The coordinator tells an observer of its stores before it answers a later check-out;
        // the controller then becomes the store's sync observer on its queue.
        ASSERT_EQ(libraryStore(), store_);
        flushController();
        flush(*store_);
    }
    static std::shared_ptr<YTKDCollectionStore> libraryStore() { return checkoutLibraryStore(); }
    // The store's pending observer calls, then the controller's queue.
    void settle() {
        flush(*store_);
        flushController();
    }
    void flushController() {
        platform::testkit::Future<void> done;
        controller_->flush([done] { done.set({}); });
        ASSERT_TRUE(done.get());
    }
    static std::size_t queued(std::string_view file) {
        return YTKDMessageList(YTKDSyncDeviceDirectory(std::nullopt) + "/" + std::string(file)).count();
    }
    static common::Dictionary storeStatus() {
        auto status = common::plist::readFile(common::fs::hostPath(YTKDSyncDeviceDirectory(std::nullopt) + "/store-status.plist"));
        return status && status->dictionary() ? *status->dictionary() : common::Dictionary{};
    }
    // The library validation that follows every successful session, asked for after the
    // session's work was done on the controller's queue.
    static bool validated(const common::log::Capture& capture) {
        return capture.waitFor("activity for identifier DailyLibraryHashValidation");
    }
    bool phoneHasEnded(std::size_t sessions) {
        return phone_->state.waitUntil([sessions](const PhoneState& s) { return s.endings.size() == sessions; });
    }

    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::unique_ptr<sync::SyncService> phoneService_;
    std::shared_ptr<YTKDCollectionStore> store_;
    std::shared_ptr<YTKDSyncController> controller_;
};

TEST_F(SyncControllerTest, AWristChangeLeavesInADeltaSessionWithTheStoresStateAndIsThenDropped) {
    start();
    common::log::Capture capture;
    const common::Uuid uuid = common::Uuid::random();
    store_->addFace(faceOfStyle(2), uuid);
    ASSERT_TRUE(phoneHasEnded(1));
    PhoneState phone = phone_->state.snapshot();
    EXPECT_EQ(phone.endings[0], std::nullopt);
    EXPECT_EQ(phone.resets, std::vector<bool>{false});
    EXPECT_EQ(phone.metadata[0], (common::Dictionary{{"senderSyncVersion", 1}}));
    ASSERT_EQ(typesOf(phone.received), (std::vector<std::int64_t>{0, 5}));
    auto added = YTKDSyncMessage::fromArchivedData(phone.received[0]);
    EXPECT_EQ(added->faceUUID, uuid);
    std::optional<std::string> unpacked;
    auto face = YTKDFaceFromArchiveData(added->payloadData, &unpacked);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->faceStyle(), 2);
    if (unpacked) std::filesystem::remove_all(common::fs::hostPath(*unpacked));
    EXPECT_EQ(YTKDUUIDsFromJSONData(YTKDSyncMessage::fromArchivedData(phone.received[1])->payloadData), std::vector<common::Uuid>{uuid});

    ASSERT_TRUE(validated(capture));
    EXPECT_EQ(queued("outgoing-messages.plist"), 0u);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(common::fs::hostPath(YTKDSyncPayloadDirectory()), ec));
    // The status holds the number of the last change sent.
    EXPECT_NE(storeStatus().find("sequence-id"), storeStatus().end());
}

TEST_F(SyncControllerTest, AFailedOutgoingSessionKeepsEveryMessageAndAsksAgain) {
    phone_->state.update([](PhoneState& s) { s.refuse = true; });
    start();
    common::log::Capture capture;
    store_->addFace(faceOfStyle(2), common::Uuid::random());
    // Every session fails, so no interleaving may drop a message.
    ASSERT_TRUE(phoneHasEnded(2));
    EXPECT_EQ(queued("outgoing-messages.plist"), 2u);
}

TEST_F(SyncControllerTest, APhoneDeltaIsAppliedInOrderWithoutEchoSkippingAMessageThatDoesNotDecode) {
    const common::Uuid uuid = common::Uuid::random();
    // The order arrives without a payload: it changes nothing, the selection after it still applies.
    phone_->toSend = {addFace(uuid, 2), archived(YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(Type::FaceOrder))), selected(uuid)};
    start();
    common::log::Capture capture;
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(validated(capture));
    EXPECT_EQ(store_->orderedUUIDs(), std::vector<common::Uuid>{uuid});
    EXPECT_EQ(store_->selectedUUID(), uuid);
    auto face = store_->faceForUUID(uuid);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->faceStyle(), 2);
    EXPECT_EQ(queued("incoming-messages.plist"), 0u);
    EXPECT_EQ(queued("outgoing-messages.plist"), 0u);
    EXPECT_EQ(phone_->state.snapshot().metadata.size(), 1u);
}

TEST_F(SyncControllerTest, AResetListReplacesTheLibraryAsAWhole) {
    const common::Uuid old = common::Uuid::random(), a = common::Uuid::random(), b = common::Uuid::random();
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), old);
    phone_->toSend = {resetMarker(), addFace(a, 2), addFace(b, 1), order({b, a}), selected(a)};
    start();
    common::log::Capture capture;
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(validated(capture));
    EXPECT_EQ(store_->orderedUUIDs(), (std::vector<common::Uuid>{b, a}));
    EXPECT_EQ(store_->selectedUUID(), a);
    EXPECT_FALSE(store_->faceForUUID(old));
    EXPECT_EQ(queued("incoming-messages.plist"), 0u);
    EXPECT_FALSE(capture.contains("requesting reset sync"));
}

TEST_F(SyncControllerTest, APhoneRestartingTheWristsSessionGetsEveryMessageAgainFromTheFirst) {
    phone_->state.update([](PhoneState& s) { s.restartAfter = 1; });
    start();
    common::log::Capture capture;
    const common::Uuid uuid = common::Uuid::random();
    store_->addFace(faceOfStyle(2), uuid);
    ASSERT_TRUE(phoneHasEnded(1));
    PhoneState phone = phone_->state.snapshot();
    EXPECT_EQ(phone.endings[0], std::nullopt);
    // The first round broke off after its first message; the controller's cursor went back.
    EXPECT_EQ(typesOf(phone.received), (std::vector<std::int64_t>{0, 0, 5}));
    EXPECT_TRUE(capture.contains("outgoing session restarts: sending its 2 messages again from the first"));
    ASSERT_TRUE(validated(capture));
    EXPECT_EQ(queued("outgoing-messages.plist"), 0u);
}

TEST_F(SyncControllerTest, APhoneResetStartedAgainIsRolledBackFirstAndThenAppliedOnce) {
    const common::Uuid old = common::Uuid::random(), a = common::Uuid::random(), b = common::Uuid::random();
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), old);
    phone_->toSend = {resetMarker(), addFace(a, 2), addFace(b, 1), order({b, a}), selected(a)};
    phone_->state.update([](PhoneState& s) { s.restartAfter = 3; });
    start();
    common::log::Capture capture;
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(validated(capture));
    // Without the rollback the list would hold the first round's messages before a second reset marker.
    EXPECT_TRUE(capture.contains("incoming session rolled back: dropping the"));
    EXPECT_EQ(store_->orderedUUIDs(), (std::vector<common::Uuid>{b, a}));
    EXPECT_EQ(store_->selectedUUID(), a);
    EXPECT_FALSE(store_->faceForUUID(old));
    EXPECT_EQ(queued("incoming-messages.plist"), 0u);
    EXPECT_EQ(phone_->state.snapshot().endings, std::vector<std::optional<std::int64_t>>{std::nullopt});
}

TEST_F(SyncControllerTest, AResetListWithoutAnOrderChangesNothingAndTheWristSendsAResetInstead) {
    const common::Uuid kept = common::Uuid::random();
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), kept);
    store_->withoutNotifyingSyncObserverSetSelectedUUID(kept);
    phone_->toSend = {resetMarker(), addFace(common::Uuid::random(), 2)};
    start();
    common::log::Capture capture;
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(capture.waitFor("unsuccessful reset sync! no faces added. not applying changes, will request new reset sync."));
    ASSERT_TRUE(capture.waitFor("requesting reset sync (needed for collection: YES, complication: NO)"));
    // The wrist, as master, sends its whole library: each face in order, the order, the selection.
    ASSERT_TRUE(phoneHasEnded(2));
    PhoneState phone = phone_->state.snapshot();
    EXPECT_EQ(phone.resets, (std::vector<bool>{false, true}));
    ASSERT_EQ(typesOf(phone.received), (std::vector<std::int64_t>{0, 5, 4}));
    EXPECT_EQ(YTKDSyncMessage::fromArchivedData(phone.received[0])->faceUUID, kept);
    EXPECT_EQ(YTKDUUIDFromData(YTKDSyncMessage::fromArchivedData(phone.received[2])->payloadData), kept);
    EXPECT_EQ(store_->orderedUUIDs(), std::vector<common::Uuid>{kept});
    // The guard ends after the status was cleared.
    ASSERT_TRUE(capture.waitFor("end activity 'outgoing-sync-session-activity'"));
    EXPECT_EQ(storeStatus()["needs-reset-sync"], common::Value(false));
}

TEST_F(SyncControllerTest, AnIncomingListLeftOverByAnEndedDaemonIsAppliedAtStart) {
    const common::Uuid uuid = common::Uuid::random(), other = common::Uuid::random();
    {
        YTKDMessageList left(YTKDSyncDeviceDirectory(std::nullopt) + "/incoming-messages.plist");
        for (const common::Bytes& bytes : {addFace(uuid, 2), selected(uuid)}) left.enqueueMessage(*YTKDSyncMessage::fromArchivedData(bytes));
        // The first message was applied before the daemon ended.
        left.dequeueFirstMessage();
    }
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(1), other);
    store_->withoutNotifyingSyncObserverAddFace(faceOfStyle(2), uuid);
    store_->withoutNotifyingSyncObserverSetSelectedUUID(other);
    start();
    settle();
    EXPECT_EQ(store_->selectedUUID(), uuid);
    EXPECT_EQ(queued("incoming-messages.plist"), 0u);
}

TEST_F(SyncControllerTest, TheLibraryHashGoesToThePhoneAfterASessionAtMostOnceIn22Hours) {
    start();
    common::log::Capture capture;
    store_->addFace(faceOfStyle(2), common::Uuid::random());
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.data.size() == 1; }));
    platform::testkit::Future<std::string> hash;
    store_->flushAndComputeValidationHashWithObserverCallback([hash](std::string h) { hash.set(std::move(h)); });
    auto expected = hash.get();
    ASSERT_TRUE(expected);
    auto archive = common::plist::read(phone_->state.snapshot().data[0]);
    ASSERT_TRUE(archive);
    auto decoder = common::archive::Decoder::open(*archive);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->decodeInt64("com.tamsor.tiklotimekit.messageType").value_or(0), 1);
    EXPECT_EQ(decoder->decodeValue("com.tamsor.tiklotimekit.message").value_or(common::Value()), common::Value(*expected));

    // A later session within the interval sends none; one after it does.
    auto daemonPrefs = common::prefs::Preferences::forDomain(clockface::kDaemonPreferencesDomain);
    for (double ago : {79100.0, 79300.0}) {
        ASSERT_TRUE(daemonPrefs->setValue("DateOfLastActivity_DailyLibraryHashValidation", common::Date{common::now().seconds - ago}));
        common::log::Capture later;
        store_->addFace(faceOfStyle(2), common::Uuid::random());
        ASSERT_TRUE(validated(later));
        const std::size_t sent = ago > 79200 ? 2 : 1;
        ASSERT_TRUE(phone_->state.waitUntil([sent](const PhoneState& s) { return s.data.size() == sent; })) << ago;
    }
}

}  // namespace
}  // namespace tiklotimekitd::testing
