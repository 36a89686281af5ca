#pragma once
// The voicemail sync session manager: every voicemail sync session's delegate and serializer,
// on the wrist and on the phone. A change carries one voicemail record (with its body) and its
// change type; the manager turns it into session data and back (a binary property list of the
// record's message form with the body), hands the changes queued for the sending session in
// hand to the framework, and passes incoming changes, resets and ends to its session delegate.
// Used on the sessions' target queue only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/companionsync/SyncSession.h"
#include "platform/companionsync/SyncTypes.h"
#include "platform/telephonyremote/VoicemailRecord.h"

namespace platform::telephonyremote {

// One change of a session: its record (`wrappedObject`) and type (1 add, 2 update, 3 delete).
class VoicemailSyncChange final : public companionsync::SyncChange {
public:
    VoicemailSyncChange(VoicemailRef record, std::int64_t changeType) : record_(std::move(record)), type_(changeType) {}
    const VoicemailRef& wrappedObject() const { return record_; }
    std::int64_t rawChangeType() const { return type_; }
    std::string objectIdentifier() const override;
    // The framework's type; a type it does not know travels as a modification (the record's
    // own type goes inside the change data).
    companionsync::ChangeType changeType() const override {
        return type_ >= 1 && type_ <= 3 ? static_cast<companionsync::ChangeType>(type_) : companionsync::ChangeType::Modify;
    }

private:
    VoicemailRef record_;
    std::int64_t type_;
};

class YPHVMSessionDelegate {
public:
    virtual ~YPHVMSessionDelegate() = default;
    using Completion = common::OnceCallback<void(bool, std::optional<common::Error>)>;
    virtual void syncSession(companionsync::SyncSession& session, std::vector<std::shared_ptr<VoicemailSyncChange>> changes,
                             Completion completion) = 0;
    virtual bool syncSessionResetDataStore(companionsync::SyncSession& session, std::optional<common::Error>& error) = 0;
    virtual void syncSessionDidEnd(companionsync::SyncSession& session, const std::optional<common::Error>& error) = 0;
};

class YPHVMSyncSessionManager final : public companionsync::SyncSessionDelegate,
                                      public companionsync::SyncSerializer,
                                      public std::enable_shared_from_this<YPHVMSyncSessionManager> {
public:
    void setVmSessionDelegate(std::weak_ptr<YPHVMSessionDelegate> delegate) { delegate_ = std::move(delegate); }
    // Adds the records, with `changeType`, to the sending session in hand.
    void enqueueVoicemailChanges(const std::vector<VoicemailRef>& records, std::int64_t changeType);

    companionsync::EnqueueResult enqueueChanges(companionsync::SyncSession&, const Enqueue& enqueue,
                                                std::optional<common::Error>& error) override;
    void applyChanges(companionsync::SyncSession& session, std::vector<std::shared_ptr<companionsync::SyncChange>> changes,
                      ApplyCompletion completion) override;
    bool resetDataStore(companionsync::SyncSession& session, std::optional<common::Error>& error) override;
    void restartSession(companionsync::SyncSession&) override { next_ = 0; }
    void didEnd(companionsync::SyncSession& session, const std::optional<common::Error>& error) override;

    std::optional<common::Bytes> dataFromChange(const companionsync::SyncChange& change) override;
    std::shared_ptr<companionsync::SyncChange> changeFromData(const common::Bytes& data, companionsync::ChangeType type) override;

private:
    std::weak_ptr<YPHVMSessionDelegate> delegate_;
    std::vector<std::shared_ptr<VoicemailSyncChange>> outgoing_;
    std::size_t next_ = 0;
};

}  // namespace platform::telephonyremote
