/*
 * Publishing replaces the whole stored dictionary and then posts a notification that carries no
 * state. An observer's handler only tells the delegate that something changed, and the delegate
 * reads the file through currentSyncState, so it sees the state at that moment, which may be newer
 * than the one that caused the post.
 */
#include "platform/pairedsync/SyncState.h"

#include "common/log/Log.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::pairedsync {

namespace {

const common::Log kSyncStateLog{"com.tamsor.platform.pairedsync", "state"};

const sharedstate::SharedStateFile& stateFile() {
    static const sharedstate::SharedStateFile file("pairedsync", "syncstate.plist");
    return file;
}

}  // namespace

SyncState currentSyncState() {
    auto read = stateFile().read();
    // A failed read is logged and answered with the default state, so a caller cannot tell it from
    // a state never published.
    if (!read) {
        kSyncStateLog.error("cannot read the sync state: %{public}@", read.error());
        return {};
    }
    const common::Value state(std::move(*read));
    SyncState answer;
    if (const std::string* label = state.stringAt("ActivityLabel")) answer.activityLabel = *label;
    // Each missing field falls back separately: a file with only GlobalProgress 40 gives progress
    // 40, state None and no migration.
    answer.globalProgress = state.int64At("GlobalProgress").value_or(0);
    answer.syncProgressState = static_cast<std::uint32_t>(state.int64At("SyncProgressState").value_or(kSyncProgressStateNone));
    answer.migrationSync = state.boolAt("MigrationSync").value_or(false);
    return answer;
}

common::Result<void> publishSyncState(const SyncState& state) {
    TRY(stateFile().update([&](common::Dictionary& stored) -> common::Result<void> {
        stored = common::Dictionary{{"ActivityLabel", state.activityLabel},
                                    {"GlobalProgress", state.globalProgress},
                                    {"SyncProgressState", static_cast<std::int64_t>(state.syncProgressState)},
                                    {"MigrationSync", state.migrationSync}};
        return {};
    }));
    // Reached only after the update succeeded, so observers are not woken for a state that was not
    // stored.
    return notify::post(kSyncStateChangedNotification);
}

struct SyncStateObserver::Shared {
    std::weak_ptr<SyncStateObserverDelegate> delegate;
    SyncStateObserver* owner = nullptr;  // cleared on the queue before the observer goes
};

SyncStateObserver::SyncStateObserver(std::weak_ptr<SyncStateObserverDelegate> delegate, Queue queue)
    : shared_(std::make_shared<Shared>(Shared{std::move(delegate), this})) {
    // The handler captures the shared block and not the observer itself, so the block stays valid
    // for as long as the handler exists. A delegate that has gone makes the call do nothing.
    auto registered = notify::registerHandler(kSyncStateChangedNotification, queue, [shared = shared_] {
        auto delegate = shared->delegate.lock();
        if (delegate && shared->owner) delegate->syncStateObserverDidChangeSyncState(*shared->owner);
    });
    // On failure the observer still exists and syncState() still works, but its delegate is never
    // called.
    if (registered) registration_ = std::move(*registered);
    else kSyncStateLog.error("cannot observe the sync state: %{public}@", registered.error());
}

SyncStateObserver::~SyncStateObserver() {
    registration_.cancel();
    shared_->owner = nullptr;
}

}  // namespace platform::pairedsync
