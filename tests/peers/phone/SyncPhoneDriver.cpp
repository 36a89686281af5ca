/*
 * Plays the phone in sync sessions according to a script and records what happened for the test to
 * read. The service calls the delegate on its queue; when a session starts, the delegate copies
 * the script and then works from that copy, sending the scripted changes and declining or failing
 * where told. Results go into a watched state shared with the test's thread, whose waits wake on
 * its updates. A script change therefore takes effect from the next session on.
 */
#include "tests/peers/phone/SyncPhoneDriver.h"

#include "platform/testkit/PhoneSyncService.h"
#include "platform/testkit/Watched.h"

namespace peers::phone {

namespace {

// Reduces a change to its type and bytes. An undecoded change gives its payload; for others the
// object identifier's characters stand in, so a test must know which of the two it is comparing.
SyncPhoneChange recorded(const sync::SyncChange& change) {
    if (auto* undecoded = dynamic_cast<const sync::UndecodedChange*>(&change)) return {change.changeType(), undecoded->data()};
    const std::string identifier = change.objectIdentifier();
    return {change.changeType(), common::Bytes(identifier.begin(), identifier.end())};
}

}  // namespace

// Every callback runs on the service's queue; the state is shared with the test's thread.
class SyncPhoneDriver::Delegate final : public sync::SyncServiceDelegate,
                                        public sync::SyncSessionDelegate,
                                        public sync::SyncSerializer,
                                        public std::enable_shared_from_this<Delegate> {
public:
    struct State {
        SyncPhoneScript script;
        std::vector<SyncPhoneSession> sessions;
    };
    platform::testkit::Watched<State> state;

    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>& error) override {
        // The session gets just a weak reference as its delegate, so something else must own this
        // object; the driver's delegate_ does. Both calls need the object to be held by a
        // shared_ptr already, as attach() arranges.
        session.delegate = weak_from_this();
        session.serializer = shared_from_this();
        // Copying the script and recording the session happen in one update, so the test's thread
        // cannot change the script between the two.
        const bool refused = state.update([&](State& s) {
            script_ = s.script;
            if (script_.refuseSessions) {
                SyncPhoneSession refused;
                refused.sending = session.isSending();
                refused.refused = true;
                refused.reset = session.isResetSync();
                // A refused session is recorded as already ended, so it counts in
                // waitForEndedSessions like one that ran.
                refused.ended = true;
                s.sessions.push_back(std::move(refused));
                return true;
            }
            if (session.isSending()) session.setSessionMetadata(script_.metadata);
            // Declared only for sessions the phone receives, and only if the script will decline
            // something.
            session.declinesChanges = !session.isSending() && script_.declineOffer > 0;
            SyncPhoneSession started;
            started.sending = session.isSending();
            started.reset = session.isResetSync();
            started.metadata = session.sessionMetadata();
            s.sessions.push_back(std::move(started));
            return false;
        });
        if (refused) {
            error = common::Error("PhoneSyncDriver", 1, "the phone refused the session");
            return false;
        }
        // Per-session progress starts over here, past the refusal branch. These fields are used on
        // the service's queue alone and need no lock.
        pending_ = script_.toSend;
        firstEnqueue_ = true;
        offers_ = 0;
        applied_ = 0;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        current([&](SyncPhoneSession& s) {
            s.ended = true;
            s.error = error;
        });
    }
    sync::EnqueueResult enqueueChanges(sync::SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>&) override {
        // The metadata is read again at the first enqueue and kept as `reply`, apart from the
        // `metadata` recorded at the start. exchange() clears the flag, so later calls leave it
        // alone.
        if (std::exchange(firstEnqueue_, false)) current([&](SyncPhoneSession& s) { s.reply = session.sessionMetadata(); });
        if (pending_.empty()) return sync::EnqueueResult::Finished;
        // Offers one change per call and removes it only once accepted; a rejected one stays in
        // front and is offered again next time. Two accepted changes take three calls:
        // MoreChanges, MoreChanges, then Finished on the empty list.
        if (enqueue(sync::UndecodedChange(pending_.front().data, pending_.front().type))) pending_.erase(pending_.begin());
        return sync::EnqueueResult::MoreChanges;
    }
    // Refills the list from the session's copy of the script, so changes already sent go out
    // again.
    void restartSession(sync::SyncSession&) override { pending_ = script_.toSend; }
    bool acceptChange(sync::SyncSession&, const sync::SyncChange& change) override {
        // declineOffer counts from 1. With 2, the first offer is accepted, the second recorded and
        // declined, and the third accepted. Zero declines nothing, because the counter is raised
        // before the comparison.
        if (++offers_ != script_.declineOffer) return true;
        current([&](SyncPhoneSession& s) { s.declined.push_back(recorded(change)); });
        return false;
    }
    void applyChanges(sync::SyncSession& session, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion done) override {
        // Recorded before a failure is injected, so the batch that triggers it still shows in
        // `received`.
        current([&](SyncPhoneSession& s) {
            for (const auto& change : changes) s.received.push_back(recorded(*change));
        });
        applied_ += changes.size();
        // The count runs across batches. With failAfter 3 and batches of two, the first reaches 2
        // and passes, and the second reaches 4 and fails the session.
        if (script_.failWith && applied_ >= script_.failAfter) {
            session.fail(sync::syncError(*script_.failWith, "injected by the phone"));
            // Once: the sessions after this one run as they would.
            script_.failWith.reset();
            // The shared script must be cleared as well as the local copy, or the next
            // startSession would copy the failure back in.
            state.update([](State& s) { s.script.failWith.reset(); });
        }
        std::move(done)(true, std::nullopt);
    }
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override {
        current([](SyncPhoneSession& s) { ++s.storeResets; });
        return true;
    }
    std::optional<common::Bytes> dataFromChange(const sync::SyncChange& change) override {
        // The unchecked cast relies on enqueueChanges, which sends nothing but UndecodedChange
        // objects. Sending another kind would require a change here too.
        return static_cast<const sync::UndecodedChange&>(change).data();
    }
    // Kept as bytes: the test decodes them.
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes&, sync::ChangeType) override { return nullptr; }

private:
    // Applies to the newest recorded session and does nothing when there is none. This assumes
    // that callbacks belong to the session started last.
    void current(const std::function<void(SyncPhoneSession&)>& change) {
        state.update([&](State& s) {
            if (!s.sessions.empty()) change(s.sessions.back());
        });
    }

    // On the service's queue only: the script as the session started, and its progress.
    SyncPhoneScript script_;
    std::vector<SyncPhoneChange> pending_;
    bool firstEnqueue_ = false;
    std::size_t offers_ = 0;
    std::size_t applied_ = 0;
};

// Returns null when the service does not start, so callers must check before using the driver.
std::unique_ptr<SyncPhoneDriver> SyncPhoneDriver::attach(std::string service, bool asMasterStore) {
    auto delegate = std::make_shared<Delegate>();
    auto phone = platform::testkit::startPhoneSyncService(std::move(service), asMasterStore, delegate,
                                                          platform::Queue::serial("test.phone.sync"));
    if (!phone) return nullptr;
    return std::unique_ptr<SyncPhoneDriver>(new SyncPhoneDriver(std::move(delegate), std::move(phone)));
}

SyncPhoneDriver::SyncPhoneDriver(std::shared_ptr<Delegate> delegate, std::unique_ptr<sync::SyncService> service)
    : delegate_(std::move(delegate)), service_(std::move(service)) {}

SyncPhoneDriver::~SyncPhoneDriver() = default;

void SyncPhoneDriver::script(const std::function<void(SyncPhoneScript&)>& change) {
    delegate_->state.update([&](Delegate::State& s) { change(s.script); });
}

void SyncPhoneDriver::startResetSession() { service_->setNeedsResetSync(); }

void SyncPhoneDriver::startDeltaSession() { service_->setHasChangesAvailable(); }

void SyncPhoneDriver::askWristForSession(sync::SyncService::PeerSession kind) { service_->askPeerForSession(kind); }

// Returns a copy, which does not follow later progress.
std::vector<SyncPhoneSession> SyncPhoneDriver::sessions() const { return delegate_->state.snapshot().sessions; }

// Counts all sessions ended since attach, not since this call: after one finished session, waiting
// for the next means passing 2.
bool SyncPhoneDriver::waitForEndedSessions(std::size_t count, std::chrono::milliseconds timeout) const {
    return delegate_->state.waitUntil(
        [count](const Delegate::State& s) {
            std::size_t ended = 0;
            for (const auto& session : s.sessions) ended += session.ended ? 1 : 0;
            return ended >= count;
        },
        timeout);
}

// `count` is 1-based and picks among ended sessions in the order they started. If the first and
// third of three have ended, 2 gives the third. Zero passes the wait at once but matches no
// session, so it gives nullopt.
std::optional<SyncPhoneSession> SyncPhoneDriver::endedSession(std::size_t count, std::chrono::milliseconds timeout) const {
    if (!waitForEndedSessions(count, timeout)) return std::nullopt;
    auto all = sessions();
    std::size_t ended = 0;
    for (const auto& session : all)
        if (session.ended && ++ended == count) return session;
    return std::nullopt;
}

}  // namespace peers::phone
