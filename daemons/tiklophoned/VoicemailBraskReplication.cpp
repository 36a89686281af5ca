#include "daemons/tiklophoned/VoicemailBraskReplication.h"

#include <algorithm>

#include "daemons/tiklophoned/YPHLog.h"
#include "platform/companion/CompanionConstants.h"

namespace tiklophoned {

namespace sync = platform::companionsync;
namespace tr = platform::telephonyremote;

namespace {

std::string describe(const std::vector<SyncChangeEntry>& entries) {
    std::string text = "(";
    for (const SyncChangeEntry& entry : entries)
        text += (text.size() > 1 ? ", " : "") + std::string("{type ") + std::to_string(entry.type) + " " +
                (entry.record ? entry.record->voicemailDescription() : "") + "}";
    return text + ")";
}

}  // namespace

VoicemailBraskReplication::VoicemailBraskReplication()
    : vmSyncSessionManager_(std::make_shared<tr::YPHVMSyncSessionManager>()),
      vmSyncServiceQueue_(platform::Queue::serial("com.tamsor.revizidarav.VoicemailBraskReplication.vmSyncServiceQueue")) {}

std::shared_ptr<VoicemailBraskReplication> VoicemailBraskReplication::create(std::shared_ptr<SyncServiceRemoteDelegate> remoteDelegate) {
    std::shared_ptr<VoicemailBraskReplication> replication(new VoicemailBraskReplication);
    replication->syncServiceRemoteDelegate_ = std::move(remoteDelegate);
    replication->vmSyncSessionManager_->setVmSessionDelegate(replication);
    replication->vmSyncService_ = sync::SyncService::initWithService(std::string(kVoicemailSyncChannel), 0, false, {});
    replication->vmSyncService_->setDelegate(replication, replication->vmSyncServiceQueue_);
    replication->resume();
    replication->registerForNotifications();
    return replication;
}

VoicemailBraskReplication::~VoicemailBraskReplication() = default;

void VoicemailBraskReplication::resume() {
    if (auto resumed = vmSyncService_->resume(); !resumed)
        kYPHLog.error("%{public}s - Error resuming _vmSyncService:%@", "-[VoicemailBraskReplication resume]", resumed.error());
}

bool VoicemailBraskReplication::startSession(sync::SyncService& service, sync::SyncSession& session, std::optional<common::Error>&) {
    kYPHLog.info("%{public}s", "-[VoicemailBraskReplication service:startSession:error:]");
    kYPHLog.info("service: %{public}s", service.serviceName());
    kYPHLog.info("session: %{public}s", session.identifier());
    kYPHLog.info("session.state: %ld", static_cast<long>(session.isSending() ? 1 : 0));
    session.delegate = vmSyncSessionManager_;
    session.serializer = vmSyncSessionManager_;
    session.targetQueue = vmSyncServiceQueue_;
    session.options = common::Dictionary{{std::string(platform::companion::kSendMessageOptionAllowCloudDeliveryKey), common::Value(true)}};
    if (session.isSending()) {
        kYPHLog.info("%{public}s - _pendingSyncChanges:%{private}s", "-[VoicemailBraskReplication service:startSession:error:]",
                     describe(pendingSyncChanges_));
        currentSyncChanges_.clear();
        for (const SyncChangeEntry& entry : pendingSyncChanges_) {
            currentSyncChanges_.push_back(entry);
            vmSyncSessionManager_->enqueueVoicemailChanges({entry.record}, entry.type);
        }
    }
    return true;
}

void VoicemailBraskReplication::syncSession(sync::SyncSession&, std::vector<std::shared_ptr<tr::VoicemailSyncChange>> changes,
                                            Completion completion) {
    kYPHLog.info("%{public}s", "-[VoicemailBraskReplication syncSession:applyChanges:completion:]");
    for (const auto& change : changes) {
        const VoicemailRef& record = change->wrappedObject();
        if (!record || !syncServiceRemoteDelegate_) continue;
        bool stored = true;
        switch (change->rawChangeType()) {
        case 1: stored = syncServiceRemoteDelegate_->syncSessionVoicemailAdded(record); break;
        case 2: stored = syncServiceRemoteDelegate_->syncSessionVoicemailUpdated(record); break;
        case 3: syncServiceRemoteDelegate_->syncSessionVoicemailDeleted(record); break;
        default: break;
        }
        // A recording that could not be written fails the batch: the phone sends it again.
        if (!stored) {
            std::move(completion)(false, sync::syncError(sync::SyncError::ApplyFailed, "the voicemail recording could not be written"));
            return;
        }
    }
    std::move(completion)(true, std::nullopt);
}

bool VoicemailBraskReplication::syncSessionResetDataStore(sync::SyncSession&, std::optional<common::Error>&) {
    kYPHLog.info("%{public}s", "-[VoicemailBraskReplication syncSession:resetDataStoreWithError:]");
    if (syncServiceRemoteDelegate_) syncServiceRemoteDelegate_->syncSessionAllObjectsDeleted();
    return true;
}

void VoicemailBraskReplication::syncSessionDidEnd(sync::SyncSession& session, const std::optional<common::Error>& error) {
    const char* method = "-[VoicemailBraskReplication syncSession:didEndWithError:]";
    kYPHLog.info("%{public}s - error:%@", method, error ? error->description() : std::string("(null)"));
    if (session.wasCancelled() && session.isSending()) {
        kYPHLog.info("%{public}s - calling setHasChangesAvailable session.wasCancelled", method);
        vmSyncService_->setHasChangesAvailable();
    } else if (!error && session.isSending()) {
        for (const SyncChangeEntry& entry : currentSyncChanges_) {
            kYPHLog.info("%{public}s - success; removing from _pendingSyncChanges:%{private}s", method, describe({entry}));
            std::erase(pendingSyncChanges_, entry);
        }
        currentSyncChanges_.clear();
    }
    kYPHLog.info("%{public}s - done; _pendingSyncChanges:%{private}s", method, describe(pendingSyncChanges_));
    holdTransactionWhilePending();
}

void VoicemailBraskReplication::queueChange(const VoicemailRef& record, std::int64_t type) {
    std::weak_ptr<VoicemailBraskReplication> weak = weak_from_this();
    vmSyncServiceQueue_.async([weak, record, type] {
        auto self = weak.lock();
        if (!self) return;
        self->pendingSyncChanges_.push_back(SyncChangeEntry{record, type});
        self->holdTransactionWhilePending();
        self->vmSyncService_->setHasChangesAvailable();
    });
}

void VoicemailBraskReplication::holdTransactionWhilePending() {
    if (pendingSyncChanges_.empty()) pendingTransaction_.endTransaction();
    else pendingTransaction_.beginTransaction();
}

}  // namespace tiklophoned
