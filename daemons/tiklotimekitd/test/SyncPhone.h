#pragma once
// The phone's end of the clock-face sync channel in tests: it accepts or refuses the wrist's
// sessions and records their changes (as bytes) and metadata, sends sessions of raw change
// bytes of its own, and records out-of-band data.

#include <vector>

#include "common/value/Value.h"
#include "platform/companionsync/SyncService.h"
#include "platform/testkit/Watched.h"

namespace tiklotimekitd::testing {

namespace sync = platform::companionsync;

// The phone: receives or sends sessions of raw change bytes.
struct PhoneState {
    bool refuse = false;
    std::vector<common::Bytes> received;
    std::vector<common::Dictionary> metadata;  // at each start
    std::vector<bool> resets;                  // at each start: a reset session
    std::vector<common::Dictionary> replies;   // a sending session's, at its first enqueue
    std::vector<common::Bytes> data;
    std::vector<std::optional<std::int64_t>> endings;
    std::size_t restartAfter = 0;  // the session starts again once, after this many changes sent or received
    std::size_t rollbacks = 0;
};

class Phone final : public sync::SyncServiceDelegate, public sync::SyncSessionDelegate, public sync::SyncSerializer,
                    public std::enable_shared_from_this<Phone> {
public:
    platform::testkit::Watched<PhoneState> state;
    std::vector<common::Bytes> toSend;  // set before the phone's service starts

    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>& error) override {
        if (state.update([](PhoneState& s) {
                if (s.refuse) s.endings.push_back(-1);
                return s.refuse;
            })) {
            error = common::Error("PhoneDomain", 1, "refused");
            return false;
        }
        session.delegate = weak_from_this();
        session.serializer = shared_from_this();
        state.update([&](PhoneState& s) {
            s.metadata.push_back(session.sessionMetadata());
            s.resets.push_back(session.isResetSync());
        });
        pending_ = toSend;
        firstEnqueue_ = true;
        changesSeen_ = 0;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        state.update([&](PhoneState& s) { s.endings.push_back(error ? std::optional<std::int64_t>(error->code()) : std::nullopt); });
    }
    void incomingData(sync::SyncService&, const common::Bytes& bytes, common::OnceCallback<void(bool, std::optional<common::Error>)> done) override {
        state.update([&](PhoneState& s) { s.data.push_back(bytes); });
        std::move(done)(true, std::nullopt);
    }
    sync::EnqueueResult enqueueChanges(sync::SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>&) override {
        if (firstEnqueue_) {
            firstEnqueue_ = false;
            state.update([&](PhoneState& s) { s.replies.push_back(session.sessionMetadata()); });
        }
        if (pending_.empty()) return sync::EnqueueResult::Finished;
        sync::UndecodedChange change(pending_.front(), sync::ChangeType::Modify);
        if (enqueue(change)) {
            pending_.erase(pending_.begin());
            countChange(session);
        }
        return sync::EnqueueResult::MoreChanges;
    }
    void restartSession(sync::SyncSession&) override { pending_ = toSend; }
    void rollbackSession(sync::SyncSession&) override {
        state.update([](PhoneState& s) { ++s.rollbacks; });
    }
    void applyChanges(sync::SyncSession& session, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion done) override {
        state.update([&](PhoneState& s) {
            for (const auto& c : changes) s.received.push_back(static_cast<sync::UndecodedChange&>(*c).data());
        });
        for (std::size_t i = 0; i < changes.size(); ++i) countChange(session);
        std::move(done)(true, std::nullopt);
    }
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override { return true; }
    std::optional<common::Bytes> dataFromChange(const sync::SyncChange& change) override {
        return static_cast<const sync::UndecodedChange&>(change).data();
    }
    // Kept as bytes: the test reads them.
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes&, sync::ChangeType) override { return nullptr; }

private:
    void countChange(sync::SyncSession& session) {
        const std::size_t restartAfter = state.snapshot().restartAfter;
        if (++changesSeen_ == restartAfter && session.restartCount() == 0) session.restart();
    }

    // On the phone's queue only.
    std::vector<common::Bytes> pending_;
    bool firstEnqueue_ = false;
    std::size_t changesSeen_ = 0;
};

}  // namespace tiklotimekitd::testing
