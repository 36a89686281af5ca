#pragma once
// A companion-sync service: one data store's change sync with the same service on the paired
// device, over that service's paired-device channel. Exactly one of the two sides is the master
// store. A session sends one side's changes to the other (a delta session the changes since the
// last one, a reset session the whole store, which the receiver empties first); the two sides
// run one session at a time. Small out-of-band messages travel beside the sessions.
//
// Every delegate call, of the service and of its sessions, runs on the queue given with the
// delegate, one at a time; the service keeps its state there. The other methods may be called
// from any queue. The rules are in this folder's README.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/companionsync/MessageBuffer.h"
#include "platform/companionsync/SyncSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::companion {
class Service;
}

namespace platform::companionsync {

// The data-protection class of the service's on-disk buffers (an integer).
inline constexpr std::string_view kServiceOptionDiskBufferProtectionClass = "SYServiceOptionDiskBufferProtectionClass";
// Where the buffers live: "<folder>/<service>.low" and ".high".
inline constexpr std::string_view kSyncCachesFolder = "/var/mobile/Library/CompanionSyncCaches";

class SyncServiceDelegate {
public:
    virtual ~SyncServiceDelegate() = default;
    // A session is about to start (either side): set it up (delegate, serializer, metadata,
    // limits) and accept it, or refuse it with an error.
    virtual bool startSession(SyncService&, SyncSession&, std::optional<common::Error>& error) = 0;
    virtual void sessionEnded(SyncService&, SyncSession&, const std::optional<common::Error>&) {}
    virtual void encounteredError(SyncService&, const common::Error&, const common::Value& /*context*/) {}
    // Out-of-band data from the peer; the answer goes back to the sender's completion.
    virtual void incomingData(SyncService&, const common::Bytes&, common::OnceCallback<void(bool, std::optional<common::Error>)> completion) {
        std::move(completion)(false, std::nullopt);
    }
    // The registry names another pairing than before (none: unpaired), after a pairing or an
    // unpairing notice; then, for a pairing, serviceDidPairDevice.
    virtual void didSwitchFromPairingID(SyncService&, const std::optional<common::Uuid>&, const std::optional<common::Uuid>&) {}
    virtual void serviceDidPairDevice(SyncService&) {}
};

struct TargetableDevice {
    std::optional<std::string> systemBuildVersion;
};

class SyncService {
public:
    using DataCompletion = common::OnceCallback<void(bool, std::optional<common::Error>)>;

    // On this device's side of the link.
    static std::unique_ptr<SyncService> initWithService(std::string service, std::int64_t priority, bool asMasterStore,
                                                        const common::Dictionary& options);
    // On the phone's side of the link whose phone root is `phoneRoot` (the phone's peer in tests).
    static std::unique_ptr<SyncService> onPhoneSide(const std::filesystem::path& phoneRoot, std::string service, std::int64_t priority,
                                                    bool asMasterStore, const common::Dictionary& options);
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    const std::string& serviceName() const { return name_; }
    bool isMasterStore() const { return master_; }

    void setDelegate(std::weak_ptr<SyncServiceDelegate> delegate, Queue queue);
    // Options added to every message this service sends on the link.
    void setOptions(common::Dictionary options);
    // Attaches to the channel; again after a failure, or to no effect once attached.
    common::Result<void> resume();

    // A sending delta session, soon.
    void setHasChangesAvailable();
    // The master starts a sending reset session; a non-master asks the master for one.
    void setNeedsResetSync();
    // The peer starts a sending session of that kind (a delta or a reset), as when it has
    // changes of its own; whether master or not. It takes effect in a later session.
    enum class PeerSession { Delta, Reset };
    void askPeerForSession(PeerSession kind);
    void sendData(common::Bytes data, const common::Dictionary& options, DataCompletion completion);

    // The paired device, as the registry knows it; none when none is paired.
    std::optional<TargetableDevice> targetableDevice() const;

private:
    friend class SyncSession;
    class Link;

    SyncService(std::unique_ptr<companion::Service> link, std::string name, std::int64_t priority, bool master, const common::Dictionary& options,
                const std::filesystem::path& cachesFolder);

    // All on the delegate queue.
    void receive(const common::Bytes& bytes);
    void startSending();
    void handleStart(const common::Dictionary& message);
    void handleStartReply(SyncSession& session, const common::Dictionary& message);
    void handleChanges(SyncSession& session, const common::Dictionary& message);
    void handleChangesReply(SyncSession& session, const common::Dictionary& message);
    void handleEnd(SyncSession& session, const common::Dictionary& message);
    void handleData(const common::Dictionary& message);
    void pump(SyncSession& session);
    void applyNext(SyncSession& session);
    void resetStore(SyncSession& session);
    // Starts `round` of the session from its first change; `tellPeer` when this side asked.
    void restartSession(SyncSession& session, std::int64_t round, bool tellPeer);
    void finishIfDrained(SyncSession& session);
    void armMessageTimer(SyncSession& session);
    void end(SyncSession& session, std::optional<common::Error> error, bool tellPeer);
    // Hands a message to the link, or to the buffer when the link will not take it now (and
    // while earlier messages wait there); false when neither took it.
    bool send(common::Dictionary message, std::optional<common::Error>* failure = nullptr);
    common::Result<std::string> transmit(const common::Bytes& bytes, const common::Dictionary* sessionOptions = nullptr);
    // Sends what the buffer holds, oldest first, as far as the link takes it.
    void replay();
    void reportError(const common::Error& error, common::Value context);
    void observePairing();
    void pairingChanged(bool didPair);
    std::shared_ptr<SyncServiceDelegate> delegate() const { return delegate_.lock(); }
    void onQueue(common::OnceCallback<void()> work);

    const std::string name_;
    const std::int64_t priority_;
    const bool master_;
    std::unique_ptr<companion::Service> link_;
    std::shared_ptr<Link> linkDelegate_;
    std::weak_ptr<SyncServiceDelegate> delegate_;
    Queue queue_ = Queue::serial("com.tamsor.platform.companionsync");
    common::Dictionary sendOptions_;
    bool resumed_ = false;
    // The link delegate is added once: resume() may run again on any thread.
    std::mutex attachMutex_;
    bool linkAttached_ = false;
    bool deltaPending_ = false;
    bool resetPending_ = false;
    std::shared_ptr<SyncSession> session_;
    std::unique_ptr<MessageBuffer> buffer_;
    // Retries the buffer while it holds messages, on the uptime clock.
    Timer replayTimer_;
    std::map<std::string, DataCompletion> dataCompletions_;
    // On this device's side: the pairing the registry named last, and its notices observed.
    bool wristSide_ = false;
    std::optional<common::Uuid> pairingID_;
    std::vector<NotificationCenter::Observation> pairingObservations_;
    // Lives as long as any block that may still run; blocks check it before touching us.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::companionsync
