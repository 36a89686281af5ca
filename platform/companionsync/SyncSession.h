#pragma once
// One change-sync session of a service: sending (this side's changes go to the peer) or
// receiving, delta or reset. The service makes it and drives it; its delegate supplies or
// applies the changes. Every call of the delegate runs on the session's target queue (the
// service's delegate queue unless set), one at a time.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "platform/companionsync/SyncTypes.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

namespace platform::companionsync {

class SyncService;
class SyncSession;

enum class EnqueueResult : std::int64_t { MoreChanges = 1, Finished = 2, Failed = 3 };

class SyncSessionDelegate {
public:
    virtual ~SyncSessionDelegate() = default;
    // Sending: hand changes to `enqueue` (false: refused, hand it again later) and say whether
    // more may follow. Called again as long as the answer is MoreChanges and there is room.
    using Enqueue = std::function<bool(const SyncChange&)>;
    virtual EnqueueResult enqueueChanges(SyncSession&, const Enqueue& enqueue, std::optional<common::Error>& error) = 0;
    // Receiving: apply one batch, in the sender's order; call `completion` exactly once.
    using ApplyCompletion = common::OnceCallback<void(bool, std::optional<common::Error>)>;
    virtual void applyChanges(SyncSession&, std::vector<std::shared_ptr<SyncChange>> changes, ApplyCompletion completion) = 0;
    // Receiving, in a session that declinesChanges, before the change is applied: false
    // declines it. It is then not applied, the session goes on, and the sender hands it again.
    virtual bool acceptChange(SyncSession&, const SyncChange&) { return true; }
    // Receiving a reset: empty the store before the first batch. The asynchronous form runs
    // when a delegate overrides it; by default it calls the synchronous one.
    virtual bool resetDataStore(SyncSession&, std::optional<common::Error>& error) = 0;
    virtual void resetDataStore(SyncSession& session, common::OnceCallback<void(bool, std::optional<common::Error>)> completion) {
        std::optional<common::Error> error;
        bool reset = resetDataStore(session, error);
        std::move(completion)(reset, std::move(error));
    }
    // Sending, when the session starts again from its first change: hand every change again
    // from the first one at the next enqueue.
    virtual void restartSession(SyncSession&) {}
    // Receiving, with canRollback: undo what the session applied, when it ends with an error
    // or before it starts again.
    virtual void rollbackSession(SyncSession&) {}
    virtual void didEnd(SyncSession&, const std::optional<common::Error>&) {}
    virtual void successfullySynced(SyncSession&) {}
};

class SyncSession : public std::enable_shared_from_this<SyncSession> {
public:
    const std::string& identifier() const { return identifier_; }
    bool isSending() const { return sending_; }
    bool isResetSync() const { return reset_; }
    std::int64_t protocolVersion() const { return protocolVersion_; }
    // The version the other side speaks: the sender's for a receiving session, the receiver's
    // (from its reply) for a sending one.
    std::int64_t peerProtocolVersion() const { return peerProtocolVersion_; }
    const common::Dictionary& sessionMetadata() const { return metadata_; }
    void setSessionMetadata(common::Dictionary metadata) { metadata_ = std::move(metadata); }

    std::weak_ptr<SyncSessionDelegate> delegate;
    std::shared_ptr<SyncSerializer> serializer;
    std::optional<Queue> targetQueue;
    // Where the session delegate's calls run: targetQueue when set, else the service's delegate
    // queue. Work a delegate defers to "its" queue goes here.
    Queue delegateQueue() const;
    std::size_t maxConcurrentMessages = 4;
    double fullSessionTimeout = 3600;  // seconds
    double perMessageTimeout = 300;    // seconds
    bool canRestart = true;
    bool canRollback = true;
    std::int64_t priority = 0;
    // Link send options added to this session's messages, over the service's own (setOptions).
    common::Dictionary options;
    // Receiving: the sender's session options.
    const common::Dictionary& peerOptions() const { return peerOptions_; }
    // Receiving, set by the start callback: this side may decline single changes
    // (acceptChange). The sender's enqueue then refuses each change until this side accepted
    // it, so the sender keeps it first in its own queue until it is taken.
    bool declinesChanges = false;

    bool wasCancelled() const { return cancelled_; }
    // The error the session fails with, from the moment it is known: a sender still handing
    // changes is asked once more and sees it there (what it offers then is refused), and the
    // delegate's didEnd and the service's sessionEnded see it too. None while all goes well.
    const std::optional<common::Error>& error() const { return error_; }
    std::uint64_t sentChangeCount() const { return sentChanges_; }
    std::uint64_t sentChangeBytes() const { return sentBytes_; }
    // Ends the session (both sides) with SessionCancelled.
    void cancel();
    // Ends the session (both sides) with `error`, whatever its domain and code.
    void fail(common::Error error);
    // Starts the session again from its first change (both sides), when both sides' canRestart
    // allow it; otherwise nothing changes.
    void restart();
    // How often the session started again.
    std::int64_t restartCount() const { return round_; }

private:
    friend class SyncService;
    enum class State { Starting, Running, Ended };

    SyncSession(SyncService& service, std::string identifier, bool sending, bool reset, std::int64_t protocolVersion);
    void onTarget(const std::function<void(SyncSessionDelegate&)>& call);

    SyncService& service_;
    const std::string identifier_;
    const bool sending_;
    const bool reset_;
    const std::int64_t protocolVersion_;
    std::int64_t peerProtocolVersion_;
    common::Dictionary metadata_;
    State state_ = State::Starting;
    bool cancelled_ = false;
    std::optional<common::Error> error_;
    bool peerCanRestart_ = false;
    std::int64_t round_ = 0;
    std::uint64_t sentChanges_ = 0;
    std::uint64_t sentBytes_ = 0;

    // Sending.
    // To a receiver that declines changes: the change offered last (its type and identifier) and the
    // receiver's answer to it.
    enum class Offer { None, Pending, Accepted, Declined };
    bool peerDeclinesChanges_ = false;
    Offer offer_ = Offer::None;
    common::Value offered_;
    std::int64_t nextIndex_ = 0;
    std::size_t unacknowledged_ = 0;
    bool enqueueFinished_ = false;
    bool enqueueAsked_ = false;
    bool enqueueing_ = false;  // within the delegate's enqueue call
    bool pumping_ = false;
    // Receiving.
    common::Dictionary peerOptions_;
    bool storeReset_ = false;
    bool applying_ = false;
    bool endReceived_ = false;
    std::deque<std::pair<std::int64_t, common::Array>> batches_;

    Timer sessionTimer_;
    Timer messageTimer_;
};

}  // namespace platform::companionsync
