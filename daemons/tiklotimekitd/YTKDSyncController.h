#pragma once
// Keeps the face library and the complication sample data in step with the phone. As the sync
// observer of the library store and the remote-complications store it turns each change into a
// queued sync message and asks for a delta sync (or a reset sync when a store needs one); in an
// outgoing session it hands the messages out with payloads built from the stores at that moment;
// the phone's messages are queued during an incoming session and applied once it succeeded
// (again at start for a list left over), after which the library's validation hash may go to
// the phone. Local clients' requests for the phone arrive on the companion-relay service, one
// relay client per connection. All state lives on the controller's queue.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "daemons/tiklotimekitd/YTKDCompanionSyncWrapper.h"
#include "daemons/tiklotimekitd/YTKDComplicationStore.h"
#include "daemons/tiklotimekitd/YTKDComplicationStoreCoordinator.h"
#include "daemons/tiklotimekitd/YTKDMessageList.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Listener.h"

namespace tiklotimekitd {

// Reached after each delta message of the phone is applied and stored (for a test-only build to
// end the daemon halfway through a list).
inline constexpr std::string_view kAppliedIncomingMessageTestPoint = "applied-incoming-message";

class YTKDCompanionRelayClient;

class YTKDSyncController final : public YTKDSyncDelegate,
                                 public YTKDCollectionLifecycleObserver,
                                 public YTKDComplicationCollectionLifecycleObserver,
                                 public YTKDCollectionStoreSyncObserver,
                                 public YTKDComplicationStoreSyncObserver,
                                 public std::enable_shared_from_this<YTKDSyncController> {
public:
    // The daemon's one controller, started on first use.
    static std::shared_ptr<YTKDSyncController> sharedInstance();
    // A controller of its own, started (tests make one per device root).
    static std::shared_ptr<YTKDSyncController> create();

    const std::shared_ptr<YTKDCompanionSyncWrapper>& companionSyncWrapper() const { return wrapper_; }
    // Runs `callback` on the controller's queue after everything queued before it.
    void flush(common::OnceCallback<void()> callback);

    // Lifecycle notifications.
    void collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) override;
    void collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) override;
    void complicationCollectionStoreHasBeenCreated(std::shared_ptr<YTKDComplicationStore> store) override;
    void complicationCollectionStoreWillBePurged(std::shared_ptr<YTKDComplicationStore> store) override;

    // Store sync-observer callbacks.
    void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, std::optional<common::Uuid>, FacesByUUID,
                                         SeqId, Acknowledge acknowledge) override;
    void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid> selectedUUID, SeqId seqId) override;
    void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore&, common::Uuid uuid,
                                                              platform::clockface::FaceConfiguration configuration, SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid uuid,
                                                                  std::optional<std::string> resourceDirectory, SeqId seqId,
                                                                  Acknowledge acknowledge) override;
    void collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<platform::clockface::Face> face, common::Uuid uuid,
                                   SeqId seqId) override;
    void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t style, common::Uuid uuid, SeqId seqId,
                                             Acknowledge acknowledge) override;
    void collectionStoreDidUpgradeFace(YTKDCollectionStore&, platform::clockface::Face face, common::Uuid uuid, SeqId seqId) override;
    void collectionStoreDidSuppressNotificationForSeqId(YTKDCollectionStore&, SeqId seqId) override;
    void complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(YTKDComplicationStore&, SampleDataByClient, SeqId) override {}
    void complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore&, platform::clockface::ComplicationTemplate,
                                                             std::string clientIdentifier, std::int64_t family, SeqId seqId) override;
    void complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore&, std::string clientIdentifier,
                                                                   SeqId seqId) override;
    void complicationStoreDidSuppressNotificationForSeqId(YTKDComplicationStore&, SeqId seqId) override;

    // Sync delegate (on the wrapper's service queue).
    void outgoingSyncSessionDidStart(bool isResetSync) override;
    std::optional<YTKDSyncMessage> outgoingSyncSessionGetNextMessage() override;
    void outgoingSyncSessionDidEnd(bool success, const std::optional<common::Error>& error) override;
    void outgoingSyncSessionRestart() override;
    void incomingSyncSessionDidStart(bool isResetSync) override;
    bool incomingSyncSessionApplyMessage(const YTKDSyncMessage& message) override;
    bool incomingSyncSessionResetDataStore(std::optional<common::Error>& error) override;
    void incomingSyncSessionRollback() override;
    void incomingSyncSessionDidEnd(bool success, const std::optional<common::Error>& error) override;

private:
    using DeviceKey = std::optional<common::Uuid>;
    enum class Status { Library, Complication };

    YTKDSyncController();
    void start();
    void onQueueAsync(common::OnceCallback<void()> work);
    // Queues the store change's messages, keeps its sequence number, asks for a sync.
    void queueHandleStoreChange(Status status, std::vector<YTKDSyncMessage> messages, SeqId seqId);

    // On the queue.
    YTKDMessageList& queueOutgoingMessageList(const DeviceKey& device);
    YTKDMessageList& queueIncomingMessageList(const DeviceKey& device);
    YTKDStoreStatus& queueStoreStatus(const DeviceKey& device);
    YTKDStoreStatus& queueComplicationStoreStatus(const DeviceKey& device);
    std::shared_ptr<YTKDCollectionStore> queueCheckoutLibraryStore(const DeviceKey& device);
    std::shared_ptr<YTKDComplicationStore> queueCheckoutComplicationStore(const DeviceKey& device);
    void queueRelinquish(const std::shared_ptr<YTKDCollectionStore>& store, const std::shared_ptr<YTKDComplicationStore>& complications);
    void queueRequestSyncIfNecessary(bool forceDeltaRequest = false);
    void queueBeginGuardingOutgoingSessionRequest();
    void queueEndGuardingOutgoingSessionRequest();
    void queueAddPayloadToMessage(YTKDSyncMessage& message, YTKDCollectionStore& store, YTKDComplicationStore& complications);
    void queueClearSession();

    // The companion-relay service.
    void queueRunRelayServer();
    void queueAcceptRelayConnection(platform::ipc::Connection connection);

    // Applying the phone's messages and validating the library.
    void queueApplyIncomingMessageLists();
    void queueApplyIncomingMessageList(YTKDMessageList& list, YTKDCollectionStore& store, YTKDComplicationStore& complications,
                                       YTKDStoreStatus& storeStatus);
    bool queueApplyResetMessageList(YTKDMessageList& list, YTKDCollectionStore& store, YTKDComplicationStore& complications);
    bool queueApplyDeltaMessageList(YTKDMessageList& list, YTKDCollectionStore& store, YTKDComplicationStore& complications);
    void queueApplyDeltaMessage(const YTKDSyncMessage& message, YTKDCollectionStore& store, YTKDComplicationStore& complications);
    void queueValidateLibraryFaces();
    void queueExecuteIfSyncQueuesAreEmpty(common::OnceCallback<void()> block);

    platform::Queue queue_ = platform::Queue::serial("com.tamsor.ytkd.synccontroller");
    platform::QueueChecker checker_{queue_};
    std::shared_ptr<YTKDCompanionSyncWrapper> wrapper_;
    std::map<DeviceKey, std::unique_ptr<YTKDMessageList>> outgoingMessageLists_;
    std::map<DeviceKey, std::unique_ptr<YTKDMessageList>> incomingMessageLists_;
    std::map<DeviceKey, std::unique_ptr<YTKDStoreStatus>> storeStatuses_;
    std::map<DeviceKey, std::unique_ptr<YTKDStoreStatus>> complicationStoreStatuses_;
    std::map<DeviceKey, std::shared_ptr<YTKDCollectionStore>> stores_;
    std::map<DeviceKey, std::shared_ptr<YTKDComplicationStore>> complicationStores_;
    bool guardingOutgoingSessionRequest_ = false;
    // The session in progress.
    YTKDMessageList* sessionMessageList_ = nullptr;
    std::unique_ptr<YTKDMessageList> sessionResetList_;  // the list a reset session sends
    std::shared_ptr<YTKDCollectionStore> sessionStore_;
    std::shared_ptr<YTKDComplicationStore> sessionComplicationStore_;
    YTKDStoreStatus* sessionStoreStatus_ = nullptr;
    YTKDStoreStatus* sessionComplicationStoreStatus_ = nullptr;
    bool sessionIsResetSync_ = false;
    std::size_t estimatedNumberOfMessagesToSend_ = 0;
    std::size_t countOfSentMessages_ = 0;
    std::optional<YTKDMessageListEnumerator> outgoingSessionMessageEnumerator_;
    std::vector<std::shared_ptr<YTKDCompanionRelayClient>> relayClients_;
    platform::ipc::Listener relayListener_;
};

}  // namespace tiklotimekitd
