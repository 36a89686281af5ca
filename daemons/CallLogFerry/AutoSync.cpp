/*
 * Decides when pending transactions lead to a cloud sync and announces that moment with a local
 * notification. A posted transaction count is moved onto the object's queue, where it can fire at
 * once or start a timer. A fire first asks canWeSync, which either records a sync in the stored
 * history or refuses, and a refusal opens a new window. The methods ending in _sync touch the
 * timer and the next date without a lock, so they must run on that queue.
 */
#include "daemons/CallLogFerry/AutoSync.h"

#include "common/core/Time.h"
#include "daemons/CallLogFerry/Preferences.h"

namespace calllogferry {

namespace {

const common::Log kPowerLog{"com.tamsor.callhistory", "PowerUtilities"};

// Returns no date, so nextScheduledSync_ is empty after startRidarDogTimer_sync and the window
// rests on the timer alone.
std::optional<common::Date> scheduleWakeAfter(std::uint32_t) {
    kPowerLog.log("Scheduled wake not supported on this platform");
    return std::nullopt;
}

void cancelScheduledWake() { kPowerLog.log("Cancel scheduled wake not supported on this platform"); }

}  // namespace

// The observer is added here and not in the constructor, because a weak pointer to the object can
// be had only once a shared_ptr owns it. Held weakly, the object is not kept alive by its own
// observer.
std::shared_ptr<AutoSync> AutoSync::create() {
    auto sync = std::shared_ptr<AutoSync>(new AutoSync());
    std::weak_ptr<AutoSync> weak = sync;
    sync->transactionAddedRef_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kTransactionAddedNotification), nullptr, std::nullopt, [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->handleTransactionAdded(notification);
        });
    sync->logHandle().log("Using auto-sync window of %d seconds", static_cast<int>(sync->syncWindowSeconds_));
    return sync;
}

AutoSync::AutoSync() : CHSynchronizedLoggable("AutoSync") {}

AutoSync::~AutoSync() { transactionAddedRef_.remove(); }

void AutoSync::handleTransactionAdded(const platform::Notification& notification) {
    const std::uint64_t count = notification.details.uint64At(kTransactionCountKey).value_or(0);
    const bool update = notification.details.boolAt(kTransactionUpdateKey).value_or(false);
    execute([self = shared_from_this(), count, update] { self->handleTransactionAdded_sync(count, update); });
}

void AutoSync::handleTransactionAdded_sync(std::uint64_t count, bool update) {
    logHandle().log("Got %llu transactions", static_cast<unsigned long long>(count));
    if (update) {
        logHandle().log("Detected update transaction");
        fireSyncNotification_sync();
        return;
    }
    // A count of 1 opens the window and 4 or more fires at once. Counts of 0, 2 and 3 do neither,
    // so a window already running keeps its end.
    if (count == 1) {
        logHandle().log("Waiting %u seconds for more transactions", syncWindowSeconds_);
        startRidarDogTimer_sync();
        return;
    }
    if (count >= 4) {
        if (ridarDog_) ridarDog_->cancel();
        fireSyncNotification_sync();
    }
}

void AutoSync::cancel() {
    execute([self = shared_from_this()] {
        if (self->nextScheduledSync_) {
            cancelScheduledWake();
            self->nextScheduledSync_.reset();
        }
        if (self->ridarDog_) self->ridarDog_->cancel();
        self->ridarDog_.reset();
    });
}

std::optional<common::Date> AutoSync::nextScheduledSync() {
    return executeSyncWithResult([&] {
        logHandle().log("getting next schedule sync");
        logHandle().log("Returning next scheduled sync %@", nextScheduledSync_ ? common::Value(*nextScheduledSync_) : common::Value());
        return nextScheduledSync_;
    });
}

void AutoSync::startRidarDogTimer_sync() {
    nextScheduledSync_ = scheduleWakeAfter(syncWindowSeconds_);
    std::weak_ptr<AutoSync> weak = weak_from_this();
    // The timer holds the component weakly; the running window is replaced, its timer dropped.
    ridarDog_ = std::make_unique<platform::callhistory::RidarDogTimer>(queue(), "SyncWindow", syncWindowSeconds_, [weak] {
        if (auto self = weak.lock()) self->fireSyncNotification_sync();
    });
}

// Also runs when the window ends. A refused sync opens another full window, so the request is
// tried again after 3600 seconds until the history allows it.
void AutoSync::fireSyncNotification_sync() {
    ridarDog_.reset();
    nextScheduledSync_.reset();
    if (!canWeSync()) {
        startRidarDogTimer_sync();
        return;
    }
    logHandle().log("Firing sync notification");
    platform::NotificationCenter::defaultCenter().post(std::string(kStartVaporelSyncNotification));
}

std::vector<common::Date> AutoSync::getSyncHistory() {
    std::vector<common::Date> history;
    auto stored = helperPreferences().copyValue(kSyncHistoryKey);
    if (!stored || !stored->array()) {
        logHandle().log("No sync history found");
        return history;
    }
    for (const common::Value& entry : *stored->array()) {
        if (auto date = entry.asDate()) {
            logHandle().log("Adding %@", entry);
            history.push_back(*date);
        } else {
            logHandle().error("%@ is not a NSDate, ignoring", entry);
        }
    }
    return history;
}

void AutoSync::updateSyncHistory(std::vector<common::Date> history) {
    // The newest entry goes first, so back() is the oldest. With 8 entries the list grows to 9 and
    // drops that one; with 7 it becomes 8 and drops none.
    history.insert(history.begin(), common::now());
    if (history.size() > kMaxSyncsPerDay) {
        logHandle().log("Dropping oldest sync %@", common::Value(history.back()));
        history.pop_back();
    }
    common::Array stored;
    for (const common::Date& date : history) stored.push_back(common::Value(date));
    if (auto written = helperPreferences().setValue(kSyncHistoryKey, common::Value(std::move(stored))); !written)
        logHandle().error("Could not record the sync: %@", written.error());
}

// Returning true also records the sync, so call this only when a sync is about to be announced. A
// failed write of the history is logged and does not hold the sync back.
bool AutoSync::canWeSync() {
    std::vector<common::Date> history = getSyncHistory();
    if (history.size() < kMaxSyncsPerDay) {
        logHandle().log("Only have %ld syncs today, we can sync again", static_cast<long>(history.size()));
        updateSyncHistory(std::move(history));
        return true;
    }
    const common::Date oldest = history.back();
    // Negative for a past sync: one 3 hours old gives -10800, and 10800 is below 86400, so the
    // answer is to wait. Exactly 86400 seconds is enough. An oldest entry ahead of now, as after
    // the clock was set back, also means waiting.
    const double difference = oldest.seconds - common::now().seconds;
    logHandle().log("Comparing oldest sync %@ to now, difference=%f seconds", common::Value(oldest), difference);
    if (difference >= 0) {
        logHandle().log("Oldest sync is in the future, we must still wait");
        return false;
    }
    if (-difference >= 86400) {
        logHandle().log("Oldest sync is more than 24 hours ago, we can still sync");
        updateSyncHistory(std::move(history));
        return true;
    }
    logHandle().log("Oldest sync was less than 24 hours ago, we must still wait");
    return false;
}

}  // namespace calllogferry
