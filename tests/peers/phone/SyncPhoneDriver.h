#pragma once
// The phone's end of one companion-sync service on a booted device with the paired-device link,
// as tests script it: it sends reset or delta sessions of prepared change bytes with chosen
// metadata, asks the wrist for sessions of its own, declines the k-th change offered to it,
// fails a received session with a chosen framework error after some changes, and records every
// session as it saw it. Thread-safe; the service's callbacks run on the driver's own queue.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/companionsync/SyncService.h"

namespace peers::phone {

namespace sync = platform::companionsync;

struct SyncPhoneChange {
    sync::ChangeType type = sync::ChangeType::Add;
    common::Bytes data;  // the serializer's bytes; a bare deletion's identifier
};

// One session as the phone saw it.
struct SyncPhoneSession {
    bool sending = false;  // the phone sent it
    bool refused = false;  // the phone refused it (and it ended at once)
    bool reset = false;
    // At the start: the sender's metadata for a received session, the phone's for a sent one.
    common::Dictionary metadata;
    // A sent session's metadata after the receiver's reply, at the first enqueue.
    std::optional<common::Dictionary> reply;
    std::size_t storeResets = 0;
    std::vector<SyncPhoneChange> received;  // applied, in order
    std::vector<SyncPhoneChange> declined;  // offers the phone declined
    bool ended = false;
    std::optional<common::Error> error;
};

// What the phone does in its next sessions.
struct SyncPhoneScript {
    // Every session is refused at its start: a reset asked of the phone shows without emptying
    // the wrist's store.
    bool refuseSessions = false;
    common::Dictionary metadata;  // a sent session's
    std::vector<SyncPhoneChange> toSend;
    // A received session declines the k-th change offered to it (from 1), once; 0: none.
    std::size_t declineOffer = 0;
    // The next received session fails with `failWith` once it applied `failAfter` changes (0: at
    // its first batch); the failure is then taken out of the script.
    std::optional<sync::SyncError> failWith;
    std::size_t failAfter = 0;
};

class SyncPhoneDriver {
public:
    // Attached to `service` on the phone side of the booted device's link; null when the link's
    // phone side never listened or the service never resumed.
    static std::unique_ptr<SyncPhoneDriver> attach(std::string service, bool asMasterStore);
    ~SyncPhoneDriver();
    SyncPhoneDriver(const SyncPhoneDriver&) = delete;
    SyncPhoneDriver& operator=(const SyncPhoneDriver&) = delete;

    // Changes the script for the sessions that start after it.
    void script(const std::function<void(SyncPhoneScript&)>& change);
    // The phone sends: a reset session (the master's; a non-master asks the wrist for one) or a
    // delta session.
    void startResetSession();
    void startDeltaSession();
    // The wrist sends a session of that kind.
    void askWristForSession(sync::SyncService::PeerSession kind);

    std::vector<SyncPhoneSession> sessions() const;
    // Whether `count` sessions ended within `timeout`.
    bool waitForEndedSessions(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The `count`-th session to end (from 1), once it did; none when it did not in time.
    std::optional<SyncPhoneSession> endedSession(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    sync::SyncService& service() { return *service_; }

private:
    class Delegate;
    SyncPhoneDriver(std::shared_ptr<Delegate> delegate, std::unique_ptr<sync::SyncService> service);

    std::shared_ptr<Delegate> delegate_;
    // Destroyed first: no callback reaches the delegate after it.
    std::unique_ptr<sync::SyncService> service_;
};

}  // namespace peers::phone
