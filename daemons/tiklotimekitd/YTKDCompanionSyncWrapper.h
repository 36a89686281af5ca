#pragma once
// The daemon's end of the companion-sync framework for the clock-face channel: it owns the
// framework's service, is the delegate and serializer of every session, turns the sync
// controller's requests into reset and delta sessions (with a fixed back-off after two failed
// sessions in a row) and carries out-of-band messages to the phone. What a change holds is the
// sync delegate's business: the wrapper moves archived sync messages only.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/tiklotimekitd/YTKDSyncMessage.h"
#include "platform/companionsync/SyncService.h"
#include "platform/dispatch/Queue.h"

namespace tiklotimekitd {

inline constexpr std::string_view kClockFaceSyncService = "com.tamsor.private.ferrit.clockface.sync";

// The out-of-band message types.
enum class YTKDOutOfBandType : std::int64_t { LibraryValidation = 1, MemoryViewed = 2, UpNextLogCollection = 3 };

// The sync controller, as the wrapper calls it (on the service queue).
class YTKDSyncDelegate {
public:
    virtual ~YTKDSyncDelegate() = default;
    virtual void outgoingSyncSessionDidStart(bool isResetSync) = 0;
    virtual std::optional<YTKDSyncMessage> outgoingSyncSessionGetNextMessage() = 0;
    virtual void outgoingSyncSessionDidEnd(bool success, const std::optional<common::Error>& error) = 0;
    // The sending session starts again: the next message is the session's first again.
    virtual void outgoingSyncSessionRestart() = 0;
    virtual void incomingSyncSessionDidStart(bool isResetSync) = 0;
    virtual bool incomingSyncSessionApplyMessage(const YTKDSyncMessage& message) = 0;
    virtual bool incomingSyncSessionResetDataStore(std::optional<common::Error>& error) = 0;
    // The receiving session is rolled back (it failed, or starts again): what it delivered is dropped.
    virtual void incomingSyncSessionRollback() = 0;
    virtual void incomingSyncSessionDidEnd(bool success, const std::optional<common::Error>& error) = 0;
};

class YTKDCompanionSyncWrapper final : public platform::companionsync::SyncServiceDelegate,
                                       public platform::companionsync::SyncSessionDelegate,
                                       public platform::companionsync::SyncSerializer,
                                       public std::enable_shared_from_this<YTKDCompanionSyncWrapper> {
public:
    // `phoneRoot` puts the service on the phone's side of the link (the phone's peer in tests).
    static std::shared_ptr<YTKDCompanionSyncWrapper> initAsMaster(bool master, const std::optional<std::filesystem::path>& phoneRoot = std::nullopt);

    bool isMaster() const { return master_; }
    // Where every framework callback (and so every delegate call) runs.
    const platform::Queue& serviceQueue() const { return serviceQueue_; }
    void setDelegate(std::weak_ptr<YTKDSyncDelegate> delegate) { delegate_ = std::move(delegate); }
    // No device: the stores synced are the ones without a device UUID.
    std::optional<common::Uuid> pairedDevice() const { return std::nullopt; }

    void resume();
    // The caller waits only while the request is weighed.
    void requestResetSync();
    void requestDeltaSync();
    void sendOutOfBandMessage(const common::Value& message, std::int64_t type);

    // The back-off period ("YTKSyncBackoffPeriodInSeconds" of the face preferences, 60 s when
    // absent), read once per process.
    static std::int64_t backoffPeriodSeconds();

    // Framework callbacks.
    bool startSession(platform::companionsync::SyncService&, platform::companionsync::SyncSession&, std::optional<common::Error>&) override;
    void encounteredError(platform::companionsync::SyncService&, const common::Error& error, const common::Value& context) override;
    void incomingData(platform::companionsync::SyncService&, const common::Bytes&,
                      common::OnceCallback<void(bool, std::optional<common::Error>)> completion) override;
    void didSwitchFromPairingID(platform::companionsync::SyncService&, const std::optional<common::Uuid>& from,
                                const std::optional<common::Uuid>& to) override;
    platform::companionsync::EnqueueResult enqueueChanges(platform::companionsync::SyncSession&, const Enqueue& enqueue,
                                                          std::optional<common::Error>&) override;
    void applyChanges(platform::companionsync::SyncSession&, std::vector<std::shared_ptr<platform::companionsync::SyncChange>> changes,
                      ApplyCompletion completion) override;
    bool resetDataStore(platform::companionsync::SyncSession&, std::optional<common::Error>& error) override;
    void restartSession(platform::companionsync::SyncSession&) override;
    void rollbackSession(platform::companionsync::SyncSession&) override;
    void didEnd(platform::companionsync::SyncSession& session, const std::optional<common::Error>& error) override;
    std::optional<common::Bytes> dataFromChange(const platform::companionsync::SyncChange& change) override;
    std::shared_ptr<platform::companionsync::SyncChange> changeFromData(const common::Bytes& data, platform::companionsync::ChangeType) override;

private:
    enum class Kind { Reset, Delta };
    explicit YTKDCompanionSyncWrapper(bool master);

    // On the serial queue.
    void queueRequestSync(Kind kind, common::OnceCallback<void()> block);
    void queueResetSync();
    void queueDeltaSync();
    std::shared_ptr<YTKDSyncDelegate> delegate() const { return delegate_.lock(); }

    const bool master_;
    platform::Queue serviceQueue_ = platform::Queue::serial("com.tamsor.pairedsync.faces.YTKSyncServiceQueue");
    platform::Queue serialQueue_ = platform::Queue::serial("com.tamsor.pairedsync.faces.YTKSyncBackoffQueue");
    std::unique_ptr<platform::companionsync::SyncService> service_;
    std::weak_ptr<YTKDSyncDelegate> delegate_;
    // Request state, on the serial queue only.
    bool resetSyncRequested_ = false;
    std::uint32_t syncFailureCount_ = 0;
    bool syncBackoffOngoing_ = false;
    bool deltaSyncRequiredAfterBackoff_ = false;
    bool resetSyncRequiredAfterBackoff_ = false;
};

}  // namespace tiklotimekitd
