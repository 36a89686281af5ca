#pragma once
// Connects the application store to the companion-sync framework: the plug-in is the master
// store of the app-registry sync service; it asks for delta or reset sessions, answers a
// session's start with the changes since the phone's last acknowledged anchor (or with every
// syncable app), and at the session's end persists the new anchor and trims the change log, or
// arms a throttled retry.

#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/companionsync/SyncService.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARApplicationStore.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncSignals.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARWorkspaceChangeLog.h"

namespace yar {

inline constexpr std::string_view kAppRegistrySyncService = "com.tamsor.private.ferrit.appregistrysync";
inline constexpr std::int64_t kAppRegistrySyncPriority = -20;
inline constexpr std::string_view kFullSyncNotification = "com.tamsor.tikloappregistry.fullsync";
inline constexpr std::string_view kPersistedUUIDKey = "YARApplicationWorkspaceObserverLSUUID";
inline constexpr std::string_view kPersistedSequenceNumberKey = "YARApplicationWorkspaceObserverLSSequenceNumber";
inline constexpr std::string_view YARSyncErrorDomain = "YARSyncErrorDomain";
inline constexpr std::int64_t kYARSyncErrorChangeLogTruncated = 3;
inline constexpr const char* YARSyncContextUUIDStringKey = "UUIDString";
inline constexpr const char* YARSyncContextSequenceNumberKey = "sequenceNumber";
inline constexpr const char* YARSyncContextChangeCountKey = "changeCount";

// One running session: feeds its records to the framework, the metadata record last.
class YARSyncSession final : public platform::companionsync::SyncSessionDelegate,
                             public std::enable_shared_from_this<YARSyncSession> {
public:
    static std::shared_ptr<YARSyncSession> make(platform::companionsync::SyncSession& session, std::optional<Changes> changes,
                                                YARWorkspaceChangeLogAnchor anchor);

    platform::companionsync::SyncSession& session() const { return *session_; }
    const YARWorkspaceChangeLogAnchor& anchor() const { return anchor_; }
    const std::deque<Change>& changeQueue() const { return changeQueue_; }

    platform::companionsync::EnqueueResult enqueueChanges(platform::companionsync::SyncSession&, const Enqueue& enqueue,
                                                          std::optional<common::Error>& error) override;
    // Offers the queue's records in order until one is declined (it stays first): MoreChanges
    // while records remain, Finished once the queue is empty.
    static platform::companionsync::EnqueueResult offerChanges(std::deque<Change>& queue, const Enqueue& enqueue);
    void applyChanges(platform::companionsync::SyncSession&, std::vector<std::shared_ptr<platform::companionsync::SyncChange>>,
                      ApplyCompletion completion) override;
    bool resetDataStore(platform::companionsync::SyncSession&, std::optional<common::Error>& error) override;
    void didEnd(platform::companionsync::SyncSession&, const std::optional<common::Error>& error) override;

private:
    YARSyncSession(std::shared_ptr<platform::companionsync::SyncSession> session, YARWorkspaceChangeLogAnchor anchor)
        : session_(std::move(session)), anchor_(anchor) {}

    std::shared_ptr<platform::companionsync::SyncSession> session_;
    YARWorkspaceChangeLogAnchor anchor_;
    std::deque<Change> changeQueue_;
};

class YARSyncCoordinator final : public platform::companionsync::SyncServiceDelegate,
                                 public YARApplicationStoreObserver,
                                 public YARSyncSignalSourceDelegate,
                                 public YARSyncThrottlerDelegate,
                                 public std::enable_shared_from_this<YARSyncCoordinator> {
public:
    static std::shared_ptr<YARSyncCoordinator> initWithApplicationStore(YARApplicationStore& store);
    ~YARSyncCoordinator() override;

    void setNeedsResetSync();
    void setHasChanges();
    static std::optional<YARWorkspaceChangeLogAnchor> persistedAnchor();
    static void persistSyncAnchor(const YARWorkspaceChangeLogAnchor& anchor);
    static int retryPolicyForError(const common::Error& error);

    void applicationStoreDidChange(YARApplicationStore&) override;
    void applicationStoreDidReset(YARApplicationStore&) override;
    void syncSignalSourceHasChanges(YARSyncSignalSource&) override;
    void syncSignalSourceNeedsReset(YARSyncSignalSource&) override;
    void syncThrottlerDidScheduleRetryWithTimeout(YARSyncThrottler&, double timeout) override;

    void serviceDidPairDevice(platform::companionsync::SyncService& service) override;
    bool startSession(platform::companionsync::SyncService&, platform::companionsync::SyncSession& session,
                      std::optional<common::Error>& error) override;
    void sessionEnded(platform::companionsync::SyncService&, platform::companionsync::SyncSession& session,
                      const std::optional<common::Error>& error) override;

private:
    explicit YARSyncCoordinator(YARApplicationStore& store) : applicationStore_(store) {}
    void start();
    void forceFullSync();

    YARApplicationStore& applicationStore_;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.tikloappregistry.sync");
    std::unique_ptr<platform::companionsync::SyncService> service_;
    std::shared_ptr<YARSyncSession> syncSession_;
    std::optional<YARWorkspaceChangeLogAnchor> lastSyncAnchor_;
    std::shared_ptr<YARSyncThrottler> throttler_;
    std::shared_ptr<YARSyncSignalSource> throttlerSource_;
    std::shared_ptr<YARSyncSignalSource> storeChangeSource_;
    platform::notify::Registration fullSyncRegistration_;
};

}  // namespace yar
