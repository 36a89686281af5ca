#pragma once
// The phone's end of the voicemail sync channel in tests, the master store: it sends the
// changes a test gives it (records with their bodies and change types) in its sending
// sessions, and records what the wrist sends back and how each session ended.

#include <optional>
#include <vector>

#include "platform/companionsync/SyncService.h"
#include "platform/telephonyremote/VoicemailSyncSessionManager.h"
#include "platform/testkit/Watched.h"

namespace tiklophoned::testing {

namespace sync = platform::companionsync;
namespace tr = platform::telephonyremote;

struct PhoneChange {
    tr::TikloPhoneVoicemailMeta record;
    std::int64_t type = 0;
};

struct PhoneState {
    std::vector<PhoneChange> received;                 // from the wrist, in order
    std::vector<PhoneChange> refused;                  // from the wrist in batches whose session the phone cancelled
    std::vector<bool> sendingResets;                   // each sending session of the phone: a reset?
    std::vector<std::optional<std::int64_t>> endings;  // each session's end: none, or the error code
};

class VoicemailPhone final : public sync::SyncServiceDelegate,
                             public tr::YPHVMSessionDelegate,
                             public std::enable_shared_from_this<VoicemailPhone> {
public:
    platform::testkit::Watched<PhoneState> state;

    // The changes of the phone's next sending session (set on the phone's queue).
    void setChanges(platform::Queue& queue, std::vector<PhoneChange> changes) {
        queue.sync([&] { toSend_ = std::move(changes); });
    }
    // The phone cancels the next `count` receiving sessions at their first batch, applying nothing.
    void cancelReceivingSessions(platform::Queue& queue, int count) {
        queue.sync([&] { cancelReceives_ = count; });
    }

    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) override {
        if (!manager_) {
            manager_ = std::make_shared<tr::YPHVMSyncSessionManager>();
            manager_->setVmSessionDelegate(weak_from_this());
        }
        session.delegate = manager_;
        session.serializer = manager_;
        if (session.isSending()) {
            state.update([&](PhoneState& s) { s.sendingResets.push_back(session.isResetSync()); });
            for (const PhoneChange& change : toSend_)
                manager_->enqueueVoicemailChanges({std::make_shared<tr::TikloPhoneVoicemailMeta>(change.record)}, change.type);
            toSend_.clear();
        }
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        state.update([&](PhoneState& s) { s.endings.push_back(error ? std::optional<std::int64_t>(error->code()) : std::nullopt); });
    }
    void syncSession(sync::SyncSession& session, std::vector<std::shared_ptr<tr::VoicemailSyncChange>> changes, Completion completion) override {
        const bool cancelling = cancelReceives_ > 0;
        state.update([&](PhoneState& s) {
            for (const auto& change : changes)
                (cancelling ? s.refused : s.received).push_back(PhoneChange{*change->wrappedObject(), change->rawChangeType()});
        });
        if (!cancelling) return std::move(completion)(true, std::nullopt);
        --cancelReceives_;
        session.cancel();
    }
    bool syncSessionResetDataStore(sync::SyncSession&, std::optional<common::Error>&) override { return true; }
    void syncSessionDidEnd(sync::SyncSession&, const std::optional<common::Error>&) override {}

private:
    // On the phone's queue only.
    std::shared_ptr<tr::YPHVMSyncSessionManager> manager_;
    std::vector<PhoneChange> toSend_;
    int cancelReceives_ = 0;
};

}  // namespace tiklophoned::testing
