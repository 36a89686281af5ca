#pragma once
// The voicemail replication with the phone, over the companion-sync channel
// "com.tamsor.private.ferrit.voicemailsync" (not the master store): incoming sessions add,
// update and delete voicemails or reset them through the remote delegate; sending sessions
// return the wearer's actions (read as an update, trashed as a delete). Also the daemon's
// purgeable-space registration and trash event (VoicemailSpace.cpp).
//
// Every service and session call runs on the sync queue; the pending actions live there too,
// and a transaction is held while any wait for the phone.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/companionsync/SyncService.h"
#include "platform/ipc/Transaction.h"
#include "platform/telephonyremote/VoicemailSyncSessionManager.h"

namespace tiklophoned {

using platform::telephonyremote::VoicemailRef;

inline constexpr std::string_view kVoicemailSyncChannel = "com.tamsor.private.ferrit.voicemailsync";
inline constexpr std::string_view kTrashDatabaseNotification = "com.tamsor.tiklophone.vm.trash_db";
inline constexpr std::string_view kPurgeableRegistrationName = "com.tamsor.tiklophone.sarnex";

class SyncServiceRemoteDelegate {
public:
    virtual ~SyncServiceRemoteDelegate() = default;
    // False when the change could not be stored (its recording could not be written).
    virtual bool syncSessionVoicemailAdded(const VoicemailRef& record) = 0;
    virtual bool syncSessionVoicemailUpdated(const VoicemailRef& record) = 0;
    virtual void syncSessionVoicemailDeleted(const VoicemailRef& record) = 0;
    virtual void syncSessionAllObjectsDeleted() = 0;
};

struct SyncChangeEntry {
    VoicemailRef record;
    std::int64_t type = 0;
    friend bool operator==(const SyncChangeEntry& a, const SyncChangeEntry& b) { return a.record == b.record && a.type == b.type; }
};

class VoicemailBraskReplication final : public platform::companionsync::SyncServiceDelegate,
                                        public platform::telephonyremote::YPHVMSessionDelegate,
                                        public std::enable_shared_from_this<VoicemailBraskReplication> {
public:
    // Makes the replication with the delegate that applies the phone's changes, starts the
    // service (so no session arrives before the delegate is there), then registers the trash
    // event and the purgeable-space callbacks.
    static std::shared_ptr<VoicemailBraskReplication> create(std::shared_ptr<SyncServiceRemoteDelegate> remoteDelegate);
    ~VoicemailBraskReplication() override;

    platform::companionsync::SyncService* vmSyncService() const { return vmSyncService_.get(); }

    // Any thread: queue the wearer's action for the phone.
    void updateVoicemail(const VoicemailRef& record) { queueChange(record, 2); }
    void deleteVoicemail(const VoicemailRef& record) { queueChange(record, 3); }

    // Space (VoicemailSpace.cpp).
    std::int64_t maxReclaimableSpace();
    std::int64_t reclaimVoicemailSpaceAndResync();

    bool startSession(platform::companionsync::SyncService&, platform::companionsync::SyncSession& session,
                      std::optional<common::Error>& error) override;
    void serviceDidPairDevice(platform::companionsync::SyncService&) override { resume(); }
    void syncSession(platform::companionsync::SyncSession& session,
                     std::vector<std::shared_ptr<platform::telephonyremote::VoicemailSyncChange>> changes, Completion completion) override;
    bool syncSessionResetDataStore(platform::companionsync::SyncSession& session, std::optional<common::Error>& error) override;
    void syncSessionDidEnd(platform::companionsync::SyncSession& session, const std::optional<common::Error>& error) override;

private:
    VoicemailBraskReplication();
    void resume();
    void queueChange(const VoicemailRef& record, std::int64_t type);
    void holdTransactionWhilePending();
    void registerForNotifications();

    std::shared_ptr<platform::telephonyremote::YPHVMSyncSessionManager> vmSyncSessionManager_;
    platform::Queue vmSyncServiceQueue_;
    // On vmSyncServiceQueue_ only.
    std::vector<SyncChangeEntry> pendingSyncChanges_;
    std::vector<SyncChangeEntry> currentSyncChanges_;
    platform::ipc::NamedTransaction pendingTransaction_{"com.tamsor.tiklophone.pendingSyncChanges"};
    std::unique_ptr<platform::companionsync::SyncService> vmSyncService_;
    std::shared_ptr<SyncServiceRemoteDelegate> syncServiceRemoteDelegate_;
};

}  // namespace tiklophoned
