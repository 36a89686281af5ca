#pragma once
// The paired sync framework's first-sync state, as its clients observe it: the activity under
// way, the global progress (a percentage), the progress state (kSyncProgressStateComplete once
// the first sync is over) and whether it is a migration sync. The state lives in a state file
// every user of the device reads; publishSyncState (the sync daemon's side, which the phone peer
// drives in tests) replaces it and posts kSyncStateChangedNotification. A SyncStateObserver
// tells its delegate, on its queue, each time the state changes. Thread-safe.

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::pairedsync {

inline constexpr std::uint32_t kSyncProgressStateNone = 0;
inline constexpr std::uint32_t kSyncProgressStateSyncing = 1;
inline constexpr std::uint32_t kSyncProgressStateComplete = 3;
inline constexpr const char* kSyncStateChangedNotification = "com.tamsor.pairedsync.syncstatechanged";

struct SyncState {
    std::string activityLabel;
    std::int64_t globalProgress = 0;  // 0 to 100
    std::uint32_t syncProgressState = kSyncProgressStateNone;
    bool migrationSync = false;
    friend bool operator==(const SyncState&, const SyncState&) = default;
};

// The state now; the initial one when nothing was published.
SyncState currentSyncState();
common::Result<void> publishSyncState(const SyncState& state);

class SyncStateObserver;

class SyncStateObserverDelegate {
public:
    virtual ~SyncStateObserverDelegate() = default;
    virtual void syncStateObserverDidChangeSyncState(SyncStateObserver& observer) = 0;
};

// PSYSyncStateObserver: listens from construction until destruction.
class SyncStateObserver {
public:
    SyncStateObserver(std::weak_ptr<SyncStateObserverDelegate> delegate, Queue queue);
    ~SyncStateObserver();
    SyncStateObserver(const SyncStateObserver&) = delete;
    SyncStateObserver& operator=(const SyncStateObserver&) = delete;

    SyncState syncState() const { return currentSyncState(); }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    notify::Registration registration_;
};

}  // namespace platform::pairedsync
