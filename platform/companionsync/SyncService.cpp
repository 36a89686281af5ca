/*
 * Carries sync sessions between the stores of two paired devices: one side opens a session, its
 * changes cross in numbered batches, and the other side answers each as it is applied or declined.
 * Public calls, timers and link callbacks all do their work on one service queue, which guards
 * `session_`, the pending flags and the buffer, and at most one session runs at a time. A sender
 * goes through startSending, handleStartReply, pump and handleChangesReply, a receiver through
 * handleStart, handleChanges and applyNext; both finish in end, which looks for pending work
 * again. Outgoing messages pass through send, which falls back to the disk buffer. setDelegate
 * belongs before resume, which hands the queue to the link.
 */
#include "platform/companionsync/SyncService.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/Service.h"
#include "platform/companionsync/CompanionSyncProtocol.h"

namespace platform::companionsync {

namespace {

const common::Log kSyncServiceLog{"com.tamsor.platform.companionsync", "service"};

using wire::Kind;

// The pointer leads into `d` itself, so it is good only while the dictionary lives unchanged; null
// means the key is missing.
const common::Value* field(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// A missing key and a value that is no integer look the same to the caller, which picks its own
// default with value_or.
std::optional<std::int64_t> integer(const common::Dictionary& d, std::string_view key) {
    const common::Value* v = field(d, key);
    return v ? v->asInt64() : std::nullopt;
}

// Absent or not a boolean reads as false, so a peer that leaves a flag out has that feature off.
bool flag(const common::Dictionary& d, std::string_view key) {
    const common::Value* v = field(d, key);
    return v && v->asBool().value_or(false);
}

// An empty `session` leaves the key out. Requests and data travel that way, outside any session,
// and the constructor tells by this key which buffered messages outlive the process.
common::Dictionary message(Kind kind, const std::string& session) {
    common::Dictionary m{{std::string(wire::kKind), common::Value::int64(static_cast<std::int64_t>(kind))}};
    if (!session.empty()) m[std::string(wire::kSession)] = session;
    return m;
}

// The empty Timer matters as much as the cancel: send starts a replay timer only when it finds
// none set.
void stop(Timer& timer) {
    if (timer) timer.cancel();
    timer = Timer();
}

// How often the buffer is tried while the link says nothing.
constexpr std::chrono::seconds kReplayInterval{30};

// Fractions survive down to the nanosecond, the rest is cut off: 0.5 gives 500000000. The product
// has to fit in 64 bits.
std::chrono::nanoseconds seconds(double s) { return std::chrono::nanoseconds(static_cast<std::int64_t>(s * 1e9)); }

}  // namespace

common::Error syncError(SyncError code, std::string description) {
    return common::Error(std::string(kErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

// The link's delegate: incoming data goes to the service's queue.
class SyncService::Link final : public companion::ServiceDelegate {
public:
    Link(SyncService& service, std::weak_ptr<bool> alive) : service_(service), alive_(std::move(alive)) {}
    // On the service's queue, where `alive` is cleared. The delegate is held meanwhile: it may
    // own the service, which must outlive the work.
    void incomingData(companion::Service&, const common::Bytes& data, const companion::MessageContext&) override {
        if (auto alive = alive_.lock(); alive && *alive) {
            auto held = service_.delegate();
            service_.receive(data);
        }
    }
    // The link takes messages again: the buffered ones go first.
    void spaceDidBecomeAvailable(companion::Service&) override {
        if (auto alive = alive_.lock(); alive && *alive) {
            auto held = service_.delegate();
            service_.replay();
        }
    }

private:
    // A bare reference, valid only while `alive_` can be locked and holds true, so both callbacks
    // check that before they touch it.
    SyncService& service_;
    std::weak_ptr<bool> alive_;
};

// Null when no link can be made for `service`. The messages an earlier process left are loaded
// here already, but nothing goes out before resume.
std::unique_ptr<SyncService> SyncService::initWithService(std::string service, std::int64_t priority, bool asMasterStore,
                                                          const common::Dictionary& options) {
    auto link = companion::Service::create(service);
    if (!link) return nullptr;
    std::unique_ptr<SyncService> created(new SyncService(std::move(link), std::move(service), priority, asMasterStore, options,
                                                         common::fs::hostPath(std::string(kSyncCachesFolder))));
    // Only a service made here watches the registry for pairing changes, which resume sets up.
    created->wristSide_ = true;
    return created;
}

// The other end of the same service, with its caches folder under `phoneRoot`. It leaves
// wristSide_ alone, so resume sets up no pairing observers for it.
std::unique_ptr<SyncService> SyncService::onPhoneSide(const std::filesystem::path& phoneRoot, std::string service, std::int64_t priority,
                                                      bool asMasterStore, const common::Dictionary& options) {
    auto link = companion::Service::createOnPhoneSide(phoneRoot, service);
    if (!link) return nullptr;
    return std::unique_ptr<SyncService>(new SyncService(std::move(link), std::move(service), priority, asMasterStore, options,
                                                        common::fs::hostPathIn(phoneRoot, kSyncCachesFolder)));
}

SyncService::SyncService(std::unique_ptr<companion::Service> link, std::string name, std::int64_t priority, bool master,
                         const common::Dictionary& options, const std::filesystem::path& cachesFolder)
    : name_(std::move(name)), priority_(priority), master_(master), link_(std::move(link)) {
    linkDelegate_ = std::make_shared<Link>(*this, alive_);
    std::optional<common::fs::ProtectionClass> protection;
    // A value that is no integer or lies outside 1 to 4 is ignored: 7, say, is never cast, and the
    // buffer is made with no protection class asked for.
    if (const common::Value* cls = field(options, kServiceOptionDiskBufferProtectionClass);
        cls && cls->asInt64() && *cls->asInt64() >= 1 && *cls->asInt64() <= 4)
        protection = static_cast<common::fs::ProtectionClass>(*cls->asInt64());
    buffer_ = std::make_unique<MessageBuffer>(cachesFolder, name_, protection);
    // A session's messages left by an earlier process would open a session no one drives.
    buffer_->dropIf([](const common::Bytes& bytes) {
        // Bytes that no longer parse go as well. Requests, data and data replies have no session
        // key, so they stay and leave with the first replay.
        auto value = common::plist::read(bytes);
        return !value || value->stringAt(wire::kSession) != nullptr;
    });
}

// This can run on the queue itself, when a piece of work held the delegate that was the service's
// last owner. A sync would then wait for itself, so the flag is cleared directly. From elsewhere
// the sync also waits for work in progress, so nothing is using the link when it is released.
SyncService::~SyncService() {
    // Work on the queue uses the link: stop it first; incoming data queued later is dropped.
    if (queue_.isCurrent()) *alive_ = false;
    else queue_.sync([this] { *alive_ = false; });
    link_.reset();
}

// Brings work from any thread to the queue that guards the service's state. The flag is captured
// weakly: a block that outlives the service finds it gone or false and drops `work` uncalled, with
// everything it captured.
void SyncService::onQueue(common::OnceCallback<void()> work) {
    queue_.async([this, alive = std::weak_ptr<bool>(alive_), work = std::move(work)]() mutable {
        if (auto a = alive.lock(); !a || !*a) return;
        // A delegate that owns the service and lets go of it within the work frees it after.
        auto held = delegate();
        std::move(work)();
    });
}

// Writes both members directly, because queue_ is the very thing onQueue posts to. Call it before
// resume and before any other call that posts work.
void SyncService::setDelegate(std::weak_ptr<SyncServiceDelegate> delegate, Queue queue) {
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

// Posted, so messages sent by work queued earlier still go with the old options. The options are
// not stored with a buffered message, which goes with those in force when it is replayed.
void SyncService::setOptions(common::Dictionary options) {
    onQueue([this, options = std::move(options)]() mutable { sendOptions_ = std::move(options); });
}

// Attaches to the link once; a repeated call skips that step, and after a failed attach a later
// call tries again. The error comes back to the caller at once, while replaying and the first
// session follow on the queue.
common::Result<void> SyncService::resume() {
    {
        // A second delegate would hear every message twice; a failed attach keeps none.
        std::lock_guard lock(attachMutex_);
        if (!linkAttached_) {
            auto attached = link_->addDelegate(linkDelegate_, queue_);
            if (!attached) {
                link_->removeDelegate(linkDelegate_.get());
                return attached;
            }
            linkAttached_ = true;
        }
    }
    // The check for existing observations keeps a second resume from registering them twice, which
    // would report each pairing notice twice.
    if (wristSide_ && pairingObservations_.empty()) observePairing();
    // resumed_ has to be set first, since startSending does nothing without it.
    onQueue([this] {
        resumed_ = true;
        replay();
        startSending();
    });
    return {};
}

// Calls collapse into one flag: ten of them during a running session lead to one further session
// after it. Before resume the flag simply waits.
void SyncService::setHasChangesAvailable() {
    onQueue([this] {
        deltaPending_ = true;
        startSending();
    });
}

void SyncService::setNeedsResetSync() {
    onQueue([this] {
        // Only the master can open the session that is needed, so the other side asks for it and
        // keeps no flag of its own. On the master the flag stays until a session can start.
        if (!master_) {
            // The master's reset session carries the whole store here.
            if (resumed_) send(message(Kind::RequestReset, {}));
            return;
        }
        resetPending_ = true;
        startSending();
    });
}

// The peer turns this into its own pending flag, reset or delta, and becomes the sender. Unlike
// RequestReset, it is honoured whichever side is the master.
void SyncService::askPeerForSession(PeerSession kind) {
    onQueue([this, kind] {
        if (!resumed_) return;
        common::Dictionary m = message(Kind::RequestSession, {});
        m[std::string(wire::kIsReset)] = kind == PeerSession::Reset;
        send(std::move(m));
    });
}

// Sends one block of data outside any session. The completion waits under a random identifier
// until a DataReply names it, so true means the peer's delegate accepted the data. When neither
// the link nor the buffer takes the message, it is called right away with the error.
void SyncService::sendData(common::Bytes data, const common::Dictionary& options, DataCompletion completion) {
    onQueue([this, data = std::move(data), options, completion = std::move(completion)]() mutable {
        std::string id = common::Uuid::random().string();
        common::Dictionary m = message(Kind::Data, {});
        m[std::string(wire::kIdentifier)] = id;
        m[std::string(wire::kData)] = std::move(data);
        // The prefix keeps a caller's keys apart from the protocol's own: an option "ttl" travels
        // as "SYOption.ttl".
        for (const auto& [key, value] : options) m.emplace("SYOption." + key, value);
        std::optional<common::Error> failure;
        if (!send(std::move(m), &failure)) return std::move(completion)(false, failure);
        // Registering after the send loses no reply, because incoming messages are handled on this
        // same queue and so wait until this work is done.
        dataCompletions_.emplace(std::move(id), std::move(completion));
    });
}

// The present pairing is recorded before the observers are added, so the first notice is compared
// with the pairing at the time of resume and not with nothing.
void SyncService::observePairing() {
    auto& registry = companion::PairedDeviceRegistry::shared();
    auto device = registry.activePairedDevice();
    if (device && *device) pairingID_ = (*device)->pairingId;
    registry.startObservingNotices();
    auto& center = NotificationCenter::defaultCenter();
    // Another phone becoming the active one switches the pairing as well, without a new pairing.
    for (auto [notice, didPair] : {std::pair{companion::YEPairedDeviceRegistryDeviceDidPairNotification, true},
                                   std::pair{companion::YEPairedDeviceRegistryDeviceDidUnpairNotification, false},
                                   std::pair{companion::YEPairedDeviceRegistryDeviceDidBecomeActive, false}})
        pairingObservations_.push_back(center.addObserver(notice, nullptr, std::nullopt, [this, didPair = didPair](const Notification&) {
            // The comparison is posted because pairingID_ is read and changed on the queue,
            // wherever the notice arrives.
            onQueue([this, didPair] { pairingChanged(didPair); });
        }));
}

// The notice only prompts a look at the registry; what counts is whether the active pairing's
// identifier differs from the recorded one. If two notices describe one switch from A to B, the
// first to see B reports it and the second finds nothing changed.
void SyncService::pairingChanged(bool didPair) {
    auto device = companion::PairedDeviceRegistry::shared().activePairedDevice();
    std::optional<common::Uuid> now = device && *device ? std::optional<common::Uuid>((*device)->pairingId) : std::nullopt;
    auto d = delegate();
    if (now != pairingID_) {
        auto before = std::exchange(pairingID_, now);
        kSyncServiceLog.log("%{public}s: the pairing changed from %@ to %@", name_, before, now);
        if (d) d->didSwitchFromPairingID(*this, before, now);
    }
    // Comes after the switch was reported, so the delegate knows the new pairing before it hears
    // that a device was paired. Notices of unpairing or of a new active device never get here with
    // `didPair` set.
    if (didPair && now && d) d->serviceDidPairDevice(*this);
}

// Empty when the lookup fails or no device is active. A device without a build version still gives
// a target, only with that member left unset.
std::optional<TargetableDevice> SyncService::targetableDevice() const {
    auto device = companion::PairedDeviceRegistry::shared().activePairedDevice();
    if (!device || !*device) return std::nullopt;
    TargetableDevice target;
    if (const common::Value* build = (*device)->property(companion::kPairedDevicePropertySystemBuildVersion); build && build->string()) target.systemBuildVersion = *build->string();
    return target;
}

// One attempt on the link, without buffering. Session options win over the service's for the same
// key: {a: 1, b: 2} with a session's {b: 3} is sent as {a: 1, b: 3}. The merge works on a copy, so
// sendOptions_ stays as it was.
common::Result<std::string> SyncService::transmit(const common::Bytes& bytes, const common::Dictionary* sessionOptions) {
    if (!sessionOptions || sessionOptions->empty())
        return link_->sendData(bytes, {std::string(companion::kDefaultPairedDevice)}, priority_, sendOptions_);
    common::Dictionary options = sendOptions_;
    for (const auto& [key, value] : *sessionOptions) options[key] = value;
    return link_->sendData(bytes, {std::string(companion::kDefaultPairedDevice)}, priority_, options);
}

// True means that the link took the message or the buffer keeps it, not that it arrived;
// startSending and pump arm a timer for the answer they need. False means the message is lost,
// with the reason in `failure` when the caller gave one.
bool SyncService::send(common::Dictionary m, std::optional<common::Error>* failure) {
    // Messages of an urgent session wait in the high buffer.
    const common::Value* sessionID = field(m, wire::kSession);
    // The identifier must match, not merely exist: a reply refusing some other session names that
    // session, and must not borrow the priority or options of the one running here.
    const bool ofSession = session_ && sessionID && sessionID->string() && *sessionID->string() == session_->identifier();
    const bool urgent = ofSession && session_->priority > 0;
    const common::Dictionary* sessionOptions = ofSession ? &session_->options : nullptr;
    auto bytes = common::plist::writeBinary(common::Value(std::move(m)));
    auto fail = [&](const common::Error& cause) {
        common::Error error = syncError(SyncError::LinkUnavailable, "the link did not take the message").setUnderlying(cause);
        kSyncServiceLog.error("%{public}s: cannot send: %@", name_, cause);
        if (failure) *failure = error;
        return false;
    };
    if (!bytes) return fail(bytes.error());
    // Older messages get their chance first. If any remain, this one joins them in the buffer even
    // though the link might take it now, as it would otherwise overtake them.
    replay();
    if (buffer_->empty()) {
        auto sent = transmit(*bytes, sessionOptions);
        if (sent) return true;
        // A request the link can never take is not kept for later.
        const common::Error& cause = sent.error();
        if (cause.domain() == companion::kErrorDomain &&
            (cause.code() == static_cast<std::int64_t>(companion::LinkError::InvalidRequest) ||
             cause.code() == static_cast<std::int64_t>(companion::LinkError::NotEntitled)))
            return fail(cause);
        kSyncServiceLog.log("%{public}s: the link did not take a message (%@); buffering it", name_, cause);
    }
    if (auto kept = buffer_->append(*bytes, urgent); !kept) return fail(kept.error());
    // One repeating timer serves the whole buffer until replay finds it empty. It is the fallback:
    // the link's notice of free space and every later send replay as well. The block captures a
    // bare `this`, hence the check of the flag.
    if (!replayTimer_) replayTimer_ = Timer::start(queue_, kReplayInterval, Repeat::Repeating, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (auto a = alive.lock(); a && *a) replay();
        });
    return true;
}

void SyncService::replay() {
    // Draining stops at the first message the link does not take, which stays at the front, so the
    // order holds. The messages go without session options, since only their bytes were kept.
    if (!buffer_->empty()) buffer_->drain([this](const common::Bytes& bytes) { return transmit(bytes).has_value(); });
    if (buffer_->empty()) stop(replayTimer_);
}

void SyncService::reportError(const common::Error& error, common::Value context) {
    if (auto d = delegate()) d->encounteredError(*this, error, context);
}

// Sorts a message in two steps. The first switch handles kinds that need no running session; what
// falls through must name the session in session_ or is dropped. Bytes that are no dictionary with
// an integer kind are reported to the delegate and get no answer.
void SyncService::receive(const common::Bytes& bytes) {
    auto value = common::plist::read(bytes);
    const common::Dictionary* m = value ? value->dictionary() : nullptr;
    auto kind = m ? integer(*m, wire::kKind) : std::nullopt;
    if (!kind) return reportError(syncError(SyncError::MalformedMessage, "a message that is no sync message"), common::Value());
    const common::Value* sessionID = field(*m, wire::kSession);
    std::string id = sessionID && sessionID->string() ? *sessionID->string() : std::string();
    switch (static_cast<Kind>(*kind)) {
    case Kind::StartSession: return handleStart(*m);
    case Kind::RequestReset:
        // A store that is not the master ignores the request, as it has no authority to replace
        // the peer's data.
        if (master_) {
            resetPending_ = true;
            startSending();
        }
        return;
    case Kind::RequestSession:
        (flag(*m, wire::kIsReset) ? resetPending_ : deltaPending_) = true;
        return startSending();
    case Kind::Data: return handleData(*m);
    case Kind::DataReply: {
        const common::Value* ident = field(*m, wire::kIdentifier);
        auto it = ident && ident->string() ? dataCompletions_.find(*ident->string()) : dataCompletions_.end();
        // No completion is known for a repeated reply, nor for data that an earlier process
        // buffered and this one sent.
        if (it == dataCompletions_.end()) return;
        // Taken out of the map before it runs, so it runs once, even if the same reply comes
        // again.
        auto completion = std::move(it->second);
        dataCompletions_.erase(it);
        return std::move(completion)(flag(*m, wire::kAccepted), std::nullopt);
    }
    default: break;
    }
    // The rest belongs to the running session; anything else is stale.
    if (!session_ || session_->identifier() != id) return;
    // Holds the session through the handler: end clears session_, which may be the last other
    // reference while the handler still uses it.
    std::shared_ptr<SyncSession> session = session_;
    switch (static_cast<Kind>(*kind)) {
    case Kind::StartReply: return handleStartReply(*session, *m);
    case Kind::Changes: return handleChanges(*session, *m);
    case Kind::ChangesReply: return handleChangesReply(*session, *m);
    case Kind::EndSession: return handleEnd(*session, *m);
    case Kind::RestartSession: return restartSession(*session, integer(*m, wire::kRound).value_or(0), false);
    default: return reportError(syncError(SyncError::MalformedMessage, "a message of an unknown kind"), common::Value(*kind));
    }
}

// Opens a session for whatever is pending. Before resume, during another session or without a
// delegate it returns with the flags untouched, so a later call finds the work still waiting; end
// posts such a call.
void SyncService::startSending() {
    if (!resumed_ || session_ || (!deltaPending_ && !resetPending_)) return;
    auto d = delegate();
    if (!d) return;
    // A reset carries everything a delta would.
    const bool reset = resetPending_;
    // Cleared before the delegate is asked, so a change announced from now on sets the flag anew
    // and gets a session of its own. If the delegate declines, the work is not offered again until
    // something new is asked for.
    resetPending_ = false;
    deltaPending_ = false;
    auto session = std::shared_ptr<SyncSession>(new SyncSession(*this, common::Uuid::random().string(), true, reset, wire::kProtocolVersionCurrent));
    // Set before the delegate sees the session; the start message reads the priority only after
    // startSession, so it carries whatever stands there then.
    if (reset) session->priority = priority_;
    std::optional<common::Error> refusal;
    if (!d->startSession(*this, *session, refusal)) {
        kSyncServiceLog.log("%{public}s: the delegate declined a sending session: %@", name_, refusal);
        return;
    }
    // Must be in place before the start message is sent, since send looks here for the session's
    // options and priority, and receive matches the peer's reply against it.
    session_ = session;
    // The timer holds the session weakly and so does not prolong its life. It runs from here to
    // the end of the session; a restart does not give it fresh time.
    session->sessionTimer_ = Timer::start(queue_, seconds(session->fullSessionTimeout), Repeat::Once, [this, weak = std::weak_ptr(session)] {
        if (auto s = weak.lock(); s && s->state_ != SyncSession::State::Ended)
            end(*s, syncError(SyncError::SessionTimedOut, "the session took longer than its full-session time-out"), true);
    });
    common::Dictionary start = message(Kind::StartSession, session->identifier());
    start[std::string(wire::kIsReset)] = reset;
    start[std::string(wire::kProtocolVersion)] = common::Value::int64(session->protocolVersion());
    start[std::string(wire::kMetadata)] = session->sessionMetadata();
    start[std::string(wire::kPriority)] = common::Value::int64(session->priority);
    start[std::string(wire::kCanRestart)] = session->canRestart;
    if (!session->options.empty()) start[std::string(wire::kOptions)] = session->options;
    std::optional<common::Error> failure;
    // No end message goes out, because the start never left and the peer knows of no session.
    if (!send(std::move(start), &failure)) return end(*session, failure, false);
    // The same timer that later guards the batches covers the wait for the start reply.
    armMessageTimer(*session);
}

void SyncService::handleStart(const common::Dictionary& m) {
    const common::Value* idValue = field(m, wire::kSession);
    if (!idValue || !idValue->string()) return reportError(syncError(SyncError::MalformedMessage, "a session without identifier"), common::Value());
    const std::string id = *idValue->string();
    // Answers under the identifier of the session being refused, so the peer can match it.
    // session_ is left alone.
    auto refuse = [&](const common::Error& error) {
        common::Dictionary reply = message(Kind::StartReply, id);
        reply[std::string(wire::kAccepted)] = false;
        reply[std::string(wire::kError)] = error.toValue();
        send(std::move(reply));
    };
    if (session_) {
        // Both sides started: the master's session goes on; a session already running refuses.
        const bool mineStarting = session_->isSending() && session_->state_ == SyncSession::State::Starting;
        // Suppose both sides start at once. The master's own session is still starting, yet it
        // refuses the other; the side that is not the master gives up its own session and goes on
        // to accept the master's. A session that is past starting, or that is being received,
        // refuses newcomers whoever is the master.
        if (!mineStarting || master_) return refuse(syncError(SyncError::Collision, "a session of this service is already running"));
        // The master is not told: it refuses this side's session by itself, and that refusal then
        // names a session no longer running here and is dropped.
        end(*session_, syncError(SyncError::Collision, "the master store started a session at the same time"), false);
    }
    auto d = delegate();
    if (!d) return refuse(syncError(SyncError::SessionRefused, "no one receives sessions"));
    // A start message without a version counts as the first protocol version. The constructor
    // keeps it as the peer's version, by which applyNext chooses how to decode changes.
    auto session = std::shared_ptr<SyncSession>(
        new SyncSession(*this, id, false, flag(m, wire::kIsReset), integer(m, wire::kProtocolVersion).value_or(wire::kProtocolVersionFirst)));
    // What the sender said about the session is filled in before startSession, so the delegate can
    // decide with it at hand.
    if (const common::Value* meta = field(m, wire::kMetadata); meta && meta->dictionary()) session->setSessionMetadata(*meta->dictionary());
    session->priority = integer(m, wire::kPriority).value_or(0);
    session->peerCanRestart_ = flag(m, wire::kCanRestart);
    if (const common::Value* options = field(m, wire::kOptions); options && options->dictionary())
        session->peerOptions_ = *options->dictionary();
    std::optional<common::Error> refusal;
    // session_ is still empty at this point, so a refusal has no session to take down.
    if (!d->startSession(*this, *session, refusal))
        return refuse(refusal.value_or(syncError(SyncError::SessionRefused, "the receiver declined the session")));
    session_ = session;
    session->state_ = SyncSession::State::Running;
    session->sessionTimer_ = Timer::start(queue_, seconds(session->fullSessionTimeout), Repeat::Once, [this, weak = std::weak_ptr(session)] {
        if (auto s = weak.lock(); s && s->state_ != SyncSession::State::Ended)
            end(*s, syncError(SyncError::SessionTimedOut, "the session took longer than its full-session time-out"), true);
    });
    common::Dictionary reply = message(Kind::StartReply, id);
    reply[std::string(wire::kAccepted)] = true;
    reply[std::string(wire::kMetadata)] = session->sessionMetadata();
    // Our own version, not an echo of the sender's: the sender compares it with its own to choose
    // the form in which it writes changes for us.
    reply[std::string(wire::kProtocolVersion)] = common::Value::int64(wire::kProtocolVersionCurrent);
    reply[std::string(wire::kCanRestart)] = session->canRestart;
    // Makes the sender offer its changes one at a time and wait for the verdict on each, as pump
    // does. Left out when false, which the sender reads the same way.
    if (session->declinesChanges) reply[std::string(wire::kDeclinesChanges)] = true;
    std::optional<common::Error> failure;
    if (!send(std::move(reply), &failure)) return end(*session, failure, false);
    // A reset empties the store before any batch is applied.
    session->storeReset_ = !session->isResetSync();
    // For a reset session this first empties the store; for a delta without batches yet it does
    // nothing until handleChanges calls it again.
    applyNext(*session);
}

// applying_ bars applyNext while the delegate is at work, so batches that arrive meanwhile only
// queue up. The answer is brought back to the service's queue before it touches the session.
void SyncService::resetStore(SyncSession& session) {
    session.applying_ = true;
    auto self = session.shared_from_this();
    // The round is captured as it was when the reset was asked for. If it was asked for in round 0
    // and answered after a restart to round 1, storeReset_ stays false and applyNext asks once
    // more.
    session.onTarget([this, self, round = session.round_](SyncSessionDelegate& delegate) {
        delegate.resetDataStore(*self, [this, self, round](bool reset, std::optional<common::Error> error) {
            onQueue([this, self, round, reset, error = std::move(error)]() mutable {
                if (self->state_ == SyncSession::State::Ended) return;
                self->applying_ = false;
                // The session started again meanwhile: its round resets the store once more.
                if (self->round_ != round) return applyNext(*self);
                if (!reset) return end(*self, error.value_or(syncError(SyncError::ApplyFailed, "the data store could not be reset")), true);
                self->storeReset_ = true;
                applyNext(*self);
            });
        });
    });
}

// Serves both a restart asked for here (`tellPeer` true) and one the peer announces. Only a higher
// round counts: if both sides restart from round 0 at once, each moves to 1 and ignores the
// other's message, as 1 is not above 1.
void SyncService::restartSession(SyncSession& session, std::int64_t round, bool tellPeer) {
    if (session.state_ != SyncSession::State::Running || round <= session.round_) return;
    // Both sides have to support it. A local wish that cannot be met is only logged and the
    // session goes on; a peer that restarted anyway has already left the current round, so the
    // session cannot continue.
    if (!session.canRestart || !session.peerCanRestart_) {
        if (tellPeer) return kSyncServiceLog.log("%{public}s: session %{public}s cannot start again", name_, session.identifier());
        return end(session, syncError(SyncError::MalformedMessage, "the peer restarted a session that cannot start again"), true);
    }
    // From here on, batches and replies with the old number are recognised as stale by
    // handleChanges and handleChangesReply.
    session.round_ = round;
    kSyncServiceLog.log("%{public}s: session %{public}s starts again from its first change (round %ld)", name_, session.identifier(), round);
    if (tellPeer) {
        common::Dictionary again = message(Kind::RestartSession, session.identifier());
        again[std::string(wire::kRound)] = common::Value::int64(round);
        std::optional<common::Error> failure;
        if (!send(std::move(again), &failure)) return end(session, failure, false);
    }
    if (session.isSending()) {
        // The window is emptied along with the index, because replies of the old round will be
        // dropped without being counted. If the old count stayed at the maximum, pump would never
        // send again.
        session.nextIndex_ = 0;
        session.unacknowledged_ = 0;
        session.enqueueFinished_ = false;
        session.offer_ = SyncSession::Offer::None;
        stop(session.messageTimer_);
        session.onTarget([&](SyncSessionDelegate& delegate) { delegate.restartSession(session); });
        return pump(session);
    }
    // Only waiting batches are thrown away. applying_ keeps its value, since a delegate still busy
    // with an old batch will answer later; that answer clears it and finds the round changed.
    session.batches_.clear();
    session.endReceived_ = false;
    if (session.canRollback) session.onTarget([&](SyncSessionDelegate& delegate) { delegate.rollbackSession(session); });
    // A reset session empties its store again before the first batch of the new round. A delta
    // session keeps storeReset_ true and goes straight on.
    if (session.isResetSync()) session.storeReset_ = false;
    applyNext(session);
}

// Takes the sender from Starting to Running. The state check makes this happen once, so a repeated
// reply has no effect.
void SyncService::handleStartReply(SyncSession& session, const common::Dictionary& m) {
    if (!session.isSending() || session.state_ != SyncSession::State::Starting) return;
    if (!flag(m, wire::kAccepted)) {
        const common::Value* error = field(m, wire::kError);
        auto refusal = error ? common::Error::fromValue(*error) : std::nullopt;
        return end(session, refusal.value_or(syncError(SyncError::SessionRefused, "the peer declined the session")), false);
    }
    // The receiver's metadata replaces ours before the first change.
    if (const common::Value* meta = field(m, wire::kMetadata); meta && meta->dictionary()) session.setSessionMetadata(*meta->dictionary());
    // A receiver that names no version speaks the first one.
    session.peerProtocolVersion_ = integer(m, wire::kProtocolVersion).value_or(wire::kProtocolVersionFirst);
    // A peer that leaves these out is taken to support neither restarts nor declining.
    session.peerCanRestart_ = flag(m, wire::kCanRestart);
    session.peerDeclinesChanges_ = flag(m, wire::kDeclinesChanges);
    session.state_ = SyncSession::State::Running;
    // The wait for this reply is over; the timer is armed again with each batch that is sent.
    stop(session.messageTimer_);
    pump(session);
}

// Asks the delegate for changes until the window is full, a change is refused or nothing is left.
// With a window of 2, two changes go out, and the next acknowledgement brings the count to 1 and
// starts the asking again. pumping_ keeps the loop from being entered twice, and stays set across
// the posted retry below so that a reply in between starts no second loop.
void SyncService::pump(SyncSession& session) {
    if (session.state_ != SyncSession::State::Running || session.pumping_) return;
    session.pumping_ = true;
    auto self = session.shared_from_this();
    while (session.state_ == SyncSession::State::Running && !session.enqueueFinished_ &&
           session.unacknowledged_ < session.maxConcurrentMessages) {
        bool refused = false, accepted = false;
        std::size_t taken = 0;
        // Valid only during the enqueueChanges call it is passed to, as it refers to this loop's
        // locals. True means the change is taken; after false the delegate has to hand over the
        // same change again later.
        SyncSessionDelegate::Enqueue enqueue = [this, &session, &refused, &accepted, &taken](const SyncChange& change) {
            // The change is written first; a full window refuses it after that.
            auto data = !session.serializer ? std::nullopt
                        : session.peerProtocolVersion_ < wire::kProtocolVersionCurrent
                            ? session.serializer->dataFromChangeForProtocolVersion(change, session.peerProtocolVersion_)
                            : session.serializer->dataFromChange(change);
            // A deletion marker the serializer does not write travels as its identifier.
            const auto* deleted = data ? nullptr : dynamic_cast<const DeletedObject*>(&change);
            // Without a serializer only deletions can travel. The state is checked for every
            // change, because a failed send ends the session while the delegate may still be
            // handing over more in the same call.
            if ((!data && !deleted) || session.unacknowledged_ >= session.maxConcurrentMessages ||
                session.state_ != SyncSession::State::Running) {
                refused = true;
                return false;
            }
            // Counts towards sentBytes_ as the serialized change alone, so a deletion sent by its
            // identifier adds 0.
            const std::size_t size = data ? data->size() : 0;
            common::Dictionary entry{{std::string(wire::kChangeType), common::Value::int64(static_cast<std::int64_t>(change.changeType()))}};
            if (data) entry[std::string(wire::kChangeData)] = std::move(*data);
            else entry[std::string(wire::kDeletedSyncId)] = deleted->objectIdentifier();
            // A receiver that declines changes takes a change only once it accepted it: the
            // change is offered (sent) and refused here until that answer came for it.
            // The change handed again is known by its type and identifier, not its bytes: a
            // serializer may write a send time or a number drawn anew into each writing.
            using Offer = SyncSession::Offer;
            // Take a change A. The first call sends it, marks it Pending and answers false. When
            // the peer accepts, handleChangesReply sets Accepted and pumps; A is handed over
            // again, matches `offered_` and gets true without a second sending. Had the peer
            // declined it, the next change handed over would go out as a new offer.
            if (session.peerDeclinesChanges_) {
                const common::Value identity(common::Array{common::Value::int64(static_cast<std::int64_t>(change.changeType())), change.objectIdentifier()});
                if (session.offer_ == Offer::Pending) {
                    refused = true;
                    return false;
                }
                if (session.offer_ == Offer::Accepted && session.offered_ == identity) {
                    session.offer_ = Offer::None;
                    accepted = true;
                    ++taken;
                    return true;
                }
                session.offer_ = Offer::Pending;
                session.offered_ = identity;
            }
            common::Dictionary batch = message(Kind::Changes, session.identifier());
            batch[std::string(wire::kRound)] = common::Value::int64(session.round_);
            batch[std::string(wire::kIndex)] = common::Value::int64(session.nextIndex_);
            batch[std::string(wire::kChanges)] = common::Array{std::move(entry)};
            std::optional<common::Error> failure;
            if (!send(std::move(batch), &failure)) {
                refused = true;
                // This runs inside the delegate's enqueueChanges. enqueueing_ is set, so end does
                // not call enqueueChanges again, and the loop notices the changed state once the
                // call returns.
                end(session, failure, false);
                return false;
            }
            // Counted only after the link or the buffer has the message, so the window never waits
            // for a batch that was not sent.
            ++session.nextIndex_;
            ++session.unacknowledged_;
            ++session.sentChanges_;
            session.sentBytes_ += size;
            armMessageTimer(session);
            if (session.peerDeclinesChanges_) {
                refused = true;
                return false;
            }
            accepted = true;
            ++taken;
            return true;
        };
        // Failed is the starting value on purpose: when the session's delegate is gone, onTarget
        // calls nothing, and the session ends with an error instead of looping.
        EnqueueResult result = EnqueueResult::Failed;
        std::optional<common::Error> error;
        // enqueueAsked_ stays set, while enqueueing_ spans just this call. end reads both to
        // decide whether the delegate still has to learn of a failure through one more call.
        session.enqueueAsked_ = session.enqueueing_ = true;
        session.onTarget([&](SyncSessionDelegate& delegate) { result = delegate.enqueueChanges(session, enqueue, error); });
        session.enqueueing_ = false;
        // Each call's answer and what it handed over; a call that ends without a refusal ended
        // where the delegate chose to, which shows how it groups its changes.
        kSyncServiceLog.info("%{public}s: session %{public}s: enqueue answered %lld, %lld taken%{public}s", name_, session.identifier(),
                             static_cast<long long>(result), static_cast<long long>(taken), std::string(refused ? ", then one refused" : ""));
        if (session.state_ != SyncSession::State::Running) break;
        if (result == EnqueueResult::Failed) {
            session.pumping_ = false;
            return end(session, error.value_or(syncError(SyncError::ChangesUnavailable, "the sender could not enqueue its changes")), true);
        }
        if (result == EnqueueResult::Finished) session.enqueueFinished_ = true;
        // A refusal waits for an acknowledgement; an answer that gave nothing asks again later.
        if (refused) break;
        if (!accepted && result == EnqueueResult::MoreChanges) {
            // Posted rather than looped, so other work on the queue gets its turn while the
            // delegate has nothing to give. `self` keeps the session until then, and pump returns
            // at once if it has ended.
            onQueue([this, self] {
                self->pumping_ = false;
                pump(*self);
            });
            return;
        }
    }
    session.pumping_ = false;
    // A delegate with no changes at all answers Finished on the first call, and the session ends
    // here successfully without a batch.
    finishIfDrained(session);
}

// The condition for a successful end differs by side. A sender needs every batch answered, and
// then tells the peer. A receiver needs the sender's end message, no batch in work and none
// waiting, and ends without a word, since the sender is done already.
void SyncService::finishIfDrained(SyncSession& session) {
    if (session.state_ != SyncSession::State::Running) return;
    if (session.isSending()) {
        if (session.enqueueFinished_ && session.unacknowledged_ == 0) end(session, std::nullopt, true);
        return;
    }
    if (session.endReceived_ && !session.applying_ && session.batches_.empty()) end(session, std::nullopt, false);
}

// Restarted with each batch sent and with each reply that leaves others outstanding, so it
// measures the silence since the last of these, not the age of one batch.
void SyncService::armMessageTimer(SyncSession& session) {
    stop(session.messageTimer_);
    session.messageTimer_ = Timer::start(queue_, seconds(session.perMessageTimeout), Repeat::Once, [this, weak = session.weak_from_this()] {
        if (auto s = weak.lock(); s && s->state_ != SyncSession::State::Ended)
            end(*s, syncError(SyncError::MessageTimedOut, "the peer did not answer within the per-message time-out"), true);
    });
}

// Only queues the batch. The reply goes out from applyNext once the delegate has dealt with it, so
// the sender's window counts batches not yet applied, and a slow receiver slows the sender.
void SyncService::handleChanges(SyncSession& session, const common::Dictionary& m) {
    if (session.isSending() || session.state_ != SyncSession::State::Running) return;
    // A batch sent before the sender heard of a restart still has the old round. It gets no reply,
    // and the sender does not count on one after its own restart.
    if (integer(m, wire::kRound).value_or(0) != session.round_) return;
    const common::Value* changes = field(m, wire::kChanges);
    auto index = integer(m, wire::kIndex);
    if (!changes || !changes->array() || !index)
        return end(session, syncError(SyncError::MalformedMessage, "a batch without changes"), true);
    session.batches_.emplace_back(*index, *changes->array());
    applyNext(session);
}

// Moves the receiver one step on: the store's reset if still due, otherwise the oldest batch,
// otherwise the check whether the session is done. One batch at a time is with the delegate, and
// its answer calls this again, so batches are applied in the order they came.
void SyncService::applyNext(SyncSession& session) {
    if (session.applying_ || session.state_ != SyncSession::State::Running) return;
    if (!session.storeReset_) return resetStore(session);
    if (session.batches_.empty()) return finishIfDrained(session);
    auto [index, entries] = std::move(session.batches_.front());
    session.batches_.pop_front();
    std::vector<std::shared_ptr<SyncChange>> changes;
    // The changes keep the order of the entries. A deletion that came as an identifier needs no
    // serializer here, just as it needed none to be sent.
    for (const common::Value& entry : entries) {
        const common::Dictionary* e = entry.dictionary();
        if (const common::Value* deleted = e ? field(*e, wire::kDeletedSyncId) : nullptr; deleted && deleted->string()) {
            changes.push_back(std::make_shared<DeletedObject>(*deleted->string()));
            continue;
        }
        const common::Value* data = e ? field(*e, wire::kChangeData) : nullptr;
        auto type = static_cast<ChangeType>(e ? integer(*e, wire::kChangeType).value_or(2) : 2);
        common::Bytes bytes = data && data->data() ? *data->data() : common::Bytes();
        std::shared_ptr<SyncChange> change = !session.serializer ? nullptr
                                             : session.peerProtocolVersion_ < wire::kProtocolVersionCurrent
                                                 ? session.serializer->changeFromDataOfProtocolVersion(bytes, session.peerProtocolVersion_, type)
                                                 : session.serializer->changeFromData(bytes, type);
        // An entry that cannot be decoded is passed on with its raw bytes instead of being
        // skipped, so the delegate sees one change per entry and decides what to do with it.
        changes.push_back(change ? change : std::make_shared<UndecodedChange>(std::move(bytes), type));
    }
    if (session.declinesChanges) {
        // The first change declined settles the whole batch, and the rest are not asked about.
        // None of it reaches applyChanges then.
        bool accepted = true;
        session.onTarget([&](SyncSessionDelegate& delegate) {
            for (const auto& change : changes) accepted = accepted && delegate.acceptChange(session, *change);
        });
        if (session.state_ != SyncSession::State::Running) return;
        if (!accepted) {
            common::Dictionary reply = message(Kind::ChangesReply, session.identifier());
            reply[std::string(wire::kRound)] = common::Value::int64(session.round_);
            reply[std::string(wire::kIndex)] = common::Value::int64(index);
            // Declined is a separate mark because a plain "not accepted" means that applying
            // failed, which ends the session at the sender. With the mark the sender moves on to
            // another change.
            reply[std::string(wire::kAccepted)] = false;
            reply[std::string(wire::kDeclined)] = true;
            std::optional<common::Error> failure;
            if (!send(std::move(reply), &failure)) return end(session, failure, false);
            return applyNext(session);
        }
    }
    session.applying_ = true;
    auto self = session.shared_from_this();
    session.onTarget([this, self, index = index, round = session.round_, &changes](SyncSessionDelegate& delegate) {
        delegate.applyChanges(*self, std::move(changes), [this, self, index, round](bool applied, std::optional<common::Error> error) {
            onQueue([this, self, index, round, applied, error = std::move(error)]() mutable {
                if (self->state_ == SyncSession::State::Ended) return;
                self->applying_ = false;
                // A batch of a round before a restart is answered by no one.
                if (self->round_ != round) return applyNext(*self);
                common::Dictionary reply = message(Kind::ChangesReply, self->identifier());
                reply[std::string(wire::kRound)] = common::Value::int64(round);
                reply[std::string(wire::kIndex)] = common::Value::int64(index);
                reply[std::string(wire::kAccepted)] = applied;
                std::optional<common::Error> failure;
                if (!send(std::move(reply), &failure)) return end(*self, failure, false);
                // The reply goes first, and the sender ends its session on reading that the batch
                // was not accepted. The end message that follows then names a session it has
                // already let go.
                if (!applied) return end(*self, error.value_or(syncError(SyncError::ApplyFailed, "the receiver could not apply a batch")), true);
                applyNext(*self);
            });
        });
    });
}

// Opens the window by one and asks for more changes. Replies are counted, not matched by index; a
// surplus one is ignored while nothing is outstanding, which keeps the count from dropping below
// zero.
void SyncService::handleChangesReply(SyncSession& session, const common::Dictionary& m) {
    if (!session.isSending() || session.state_ != SyncSession::State::Running || session.unacknowledged_ == 0) return;
    if (integer(m, wire::kRound).value_or(0) != session.round_) return;
    --session.unacknowledged_;
    // Honoured only from a peer that announced declining in its start reply; from another one an
    // unaccepted batch is a failure.
    const bool declined = session.peerDeclinesChanges_ && !flag(m, wire::kAccepted) && flag(m, wire::kDeclined);
    if (!flag(m, wire::kAccepted) && !declined)
        return end(session, syncError(SyncError::ApplyFailed, "the peer could not apply a batch"), true);
    // Just one offer is out at a time, so the reply must be for that one.
    if (session.offer_ == SyncSession::Offer::Pending)
        session.offer_ = declined ? SyncSession::Offer::Declined : SyncSession::Offer::Accepted;
    // With nothing outstanding the peer owes no answer, so only the full-session timer runs while
    // the delegate prepares further changes.
    if (session.unacknowledged_ == 0) {
        stop(session.messageTimer_);
    } else {
        armMessageTimer(session);
    }
    pump(session);
}

// A sender ends on any end message from its peer. A receiver ends at once on an error, leaving
// waiting batches unapplied, whereas a normal end only marks that nothing more will come. The peer
// is not told, as it has ended already.
void SyncService::handleEnd(SyncSession& session, const common::Dictionary& m) {
    const common::Value* error = field(m, wire::kError);
    auto failure = error ? common::Error::fromValue(*error) : std::nullopt;
    if (flag(m, wire::kCancelled)) session.cancelled_ = true;
    if (failure || session.isSending()) return end(session, failure, false);
    // The sender finished a round that was started again since.
    if (integer(m, wire::kRound).value_or(0) != session.round_) return;
    // The sender has sent everything: the session ends once the last batch is applied.
    session.endReceived_ = true;
    finishIfDrained(session);
}

// Works without a session and before or during one alike. The verdict goes back under the sender's
// identifier, and without a delegate it is false. A message lacking the identifier or the data
// gets no answer.
void SyncService::handleData(const common::Dictionary& m) {
    const common::Value* ident = field(m, wire::kIdentifier);
    const common::Value* data = field(m, wire::kData);
    if (!ident || !ident->string() || !data || !data->data()) return;
    auto d = delegate();
    // Posts to the queue, so the delegate may answer later and from another thread. The identifier
    // is copied because the message does not outlive this call.
    auto answer = [this, id = *ident->string()](bool accepted, std::optional<common::Error>) {
        onQueue([this, id, accepted] {
            common::Dictionary reply = message(Kind::DataReply, {});
            reply[std::string(wire::kIdentifier)] = id;
            reply[std::string(wire::kAccepted)] = accepted;
            send(std::move(reply));
        });
    };
    if (!d) return answer(false, std::nullopt);
    d->incomingData(*this, *data->data(), std::move(answer));
}

// Every session that got under way finishes here, well or badly. The first call decides the
// outcome, and later ones return at the state check. `tellPeer` is false where an end message
// would be pointless, for instance when the peer ended the session or the link failed.
void SyncService::end(SyncSession& session, std::optional<common::Error> error, bool tellPeer) {
    if (session.state_ == SyncSession::State::Ended) return;
    // Stored before anything else, because the extra enqueue call below is where the delegate can
    // first read it.
    if (error) session.error_ = error;
    // A sender between two enqueue calls hears of the failure at one more, through the
    // session's error; nothing is taken from it then. Within a call it sees the refusal.
    if (error && session.isSending() && session.enqueueAsked_ && !session.enqueueFinished_ && !session.enqueueing_) {
        session.enqueueing_ = true;
        const SyncSessionDelegate::Enqueue refuse = [](const SyncChange&) { return false; };
        std::optional<common::Error> ignored;
        session.onTarget([&](SyncSessionDelegate& delegate) { delegate.enqueueChanges(session, refuse, ignored); });
        session.enqueueing_ = false;
    }
    session.state_ = SyncSession::State::Ended;
    // The caller passed a plain reference, and clearing session_ below may drop the last other
    // owner while the delegates still have to be told.
    auto self = session.shared_from_this();
    stop(session.sessionTimer_);
    stop(session.messageTimer_);
    if (error) kSyncServiceLog.log("%{public}s: session %{public}s ended with %@", name_, session.identifier(), *error);
    if (tellPeer) {
        common::Dictionary bye = message(Kind::EndSession, session.identifier());
        if (error) bye[std::string(wire::kError)] = error->toValue();
        if (session.cancelled_) bye[std::string(wire::kCancelled)] = true;
        bye[std::string(wire::kRound)] = common::Value::int64(session.round_);
        // Sent while session_ still points to this session, so the message goes with the session's
        // options and priority.
        send(std::move(bye));
    }
    // Cleared before the delegates hear of the end, because an empty session_ is what lets
    // startSending and handleStart open the next one.
    if (session_.get() == &session) session_.reset();
    session.onTarget([&](SyncSessionDelegate& delegate) {
        // What a failed session applied is undone where the receiver can.
        if (error && !session.isSending() && session.canRollback) delegate.rollbackSession(session);
        // Comes after a possible rollback, so the delegate hears of the end with its store already
        // restored. On success successfullySynced follows, and the service's delegate is told
        // last.
        delegate.didEnd(session, error);
        if (!error) delegate.successfullySynced(session);
    });
    if (auto d = delegate()) d->sessionEnded(*this, session, error);
    // What was asked for meanwhile runs next.
    onQueue([this] { startSending(); });
}

// A receiver knows the peer's version from the start message. A sender assumes the current one
// until the start reply names it, before any change is written.
SyncSession::SyncSession(SyncService& service, std::string identifier, bool sending, bool reset, std::int64_t protocolVersion)
    : service_(service), identifier_(std::move(identifier)), sending_(sending), reset_(reset), protocolVersion_(protocolVersion),
      peerProtocolVersion_(sending ? wire::kProtocolVersionCurrent : protocolVersion) {}

// Waits for `call` to finish, so callers may capture locals by reference and read the result
// straight after, as pump does. Nothing runs when the delegate is gone, and the caller's defaults
// stand. With a target queue of its own, the service's queue is blocked meanwhile, so the delegate
// must not wait for that queue from inside a call.
void SyncSession::onTarget(const std::function<void(SyncSessionDelegate&)>& call) {
    auto d = delegate.lock();
    if (!d) return;
    if (targetQueue && !targetQueue->isCurrent()) targetQueue->sync([&] { call(*d); });
    else call(*d);
}

Queue SyncSession::delegateQueue() const { return targetQueue ? *targetQueue : service_.queue_; }

// Takes effect after the work in progress, so a delegate can call it from within its own methods.
// The round is read on the queue: two calls in a row starting from round 0 lead to rounds 1 and 2.
void SyncSession::restart() {
    service_.onQueue([self = shared_from_this()] { self->service_.restartSession(*self, self->round_ + 1, true); });
}

// Of several failures, the first to reach the queue is the one the session ends with, and the peer
// is sent that error.
void SyncSession::fail(common::Error error) {
    service_.onQueue([self = shared_from_this(), error = std::move(error)]() mutable {
        if (self->state_ != State::Ended) self->service_.end(*self, std::move(error), true);
    });
}

// The state is checked first so that a late cancel does not mark a finished session as cancelled.
// The mark is set before end, which copies it into the message to the peer.
void SyncSession::cancel() {
    service_.onQueue([self = shared_from_this()] {
        if (self->state_ == State::Ended) return;
        self->cancelled_ = true;
        self->service_.end(*self, syncError(SyncError::SessionCancelled, "the session was cancelled"), true);
    });
}

}  // namespace platform::companionsync
