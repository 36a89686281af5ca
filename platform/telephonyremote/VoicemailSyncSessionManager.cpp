#include "platform/telephonyremote/VoicemailSyncSessionManager.h"

#include "common/plist/PropertyList.h"

namespace platform::telephonyremote {

namespace sync = platform::companionsync;

std::string VoicemailSyncChange::objectIdentifier() const { return record_ ? std::to_string(record_->identifier) : std::string(); }

void YPHVMSyncSessionManager::enqueueVoicemailChanges(const std::vector<VoicemailRef>& records, std::int64_t changeType) {
    for (const VoicemailRef& record : records) outgoing_.push_back(std::make_shared<VoicemailSyncChange>(record, changeType));
}

sync::EnqueueResult YPHVMSyncSessionManager::enqueueChanges(sync::SyncSession&, const Enqueue& enqueue, std::optional<common::Error>&) {
    while (next_ < outgoing_.size()) {
        if (!enqueue(*outgoing_[next_])) return sync::EnqueueResult::MoreChanges;
        ++next_;
    }
    return sync::EnqueueResult::Finished;
}

void YPHVMSyncSessionManager::applyChanges(sync::SyncSession& session, std::vector<std::shared_ptr<sync::SyncChange>> changes,
                                           ApplyCompletion completion) {
    auto delegate = delegate_.lock();
    if (!delegate) {
        std::move(completion)(false, sync::syncError(sync::SyncError::ApplyFailed, "no session delegate"));
        return;
    }
    std::vector<std::shared_ptr<VoicemailSyncChange>> voicemails;
    for (auto& change : changes) {
        auto voicemail = std::dynamic_pointer_cast<VoicemailSyncChange>(change);
        // Bytes that are no voicemail record: the batch cannot be applied as sent.
        if (!voicemail) {
            std::move(completion)(false, sync::syncError(sync::SyncError::ApplyFailed, "a change that is no voicemail record"));
            return;
        }
        voicemails.push_back(std::move(voicemail));
    }
    delegate->syncSession(session, std::move(voicemails), std::move(completion));
}

bool YPHVMSyncSessionManager::resetDataStore(sync::SyncSession& session, std::optional<common::Error>& error) {
    auto delegate = delegate_.lock();
    return delegate && delegate->syncSessionResetDataStore(session, error);
}

void YPHVMSyncSessionManager::didEnd(sync::SyncSession& session, const std::optional<common::Error>& error) {
    // What was queued belonged to the session that ended; the delegate queues again.
    if (session.isSending()) {
        outgoing_.clear();
        next_ = 0;
    }
    if (auto delegate = delegate_.lock()) delegate->syncSessionDidEnd(session, error);
}

std::optional<common::Bytes> YPHVMSyncSessionManager::dataFromChange(const sync::SyncChange& change) {
    const auto* voicemail = dynamic_cast<const VoicemailSyncChange*>(&change);
    if (!voicemail || !voicemail->wrappedObject()) return std::nullopt;
    common::Value message{common::Dictionary{}};
    voicemail->wrappedObject()->attachToXpcObject(message, true);
    message.set("change_type", common::Value::int64(voicemail->rawChangeType()));
    auto bytes = common::plist::writeBinary(message);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::shared_ptr<sync::SyncChange> YPHVMSyncSessionManager::changeFromData(const common::Bytes& data, sync::ChangeType type) {
    auto message = common::plist::readBinary(data);
    if (!message || !message->isDictionary()) return nullptr;
    // The sender's own type travels inside, so types the framework does not know arrive as sent.
    const std::int64_t changeType = message->int64At("change_type").value_or(static_cast<std::int64_t>(type));
    return std::make_shared<VoicemailSyncChange>(TikloPhoneVoicemailMeta::voicemailWithMessage(*message), changeType);
}

}  // namespace platform::telephonyremote
