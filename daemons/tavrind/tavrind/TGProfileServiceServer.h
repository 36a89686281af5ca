#pragma once
// tavrind's principal: the one service server that owns the daemon's queues, runs the start-up
// checks once per process, answers check-ins once they have run, listens to the system's
// events and posts the two change notifications every restriction or settings change ends in.
//
// All profile work runs on the serial worker queue, each item inside the worker group holding a
// power assertion. The check-in queue is created suspended and resumed by the start-up checks,
// so a client that checks in early waits for the start-up migration; waiting check-ins are
// answered in arrival order.

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace tavrind {

using ErrorReply = common::OnceCallback<void(std::optional<common::Error>)>;

class TGProfileServiceServer {
public:
    static TGProfileServiceServer& sharedServer();

    // Queues the service start-up on the worker queue; called once, by main.
    void start();
    // Replies, with no error, once the start-up checks released the check-in queue.
    void checkIn(ErrorReply completion);

    // The events of the notification-matching stream, by name; any other name does nothing.
    void handleMatchingEvent(std::string_view name);
    void notifyBatterySaverModeChanged();
    void notifyGracePeriodChanged();
    void notifyFirstUnlock();
    void notifyUserLoggedIn();

    void sendRestrictionChangedNotification();
    void sendEffectiveSettingsChangedNotification();

    // Whether the start-up checks ran the store migration (or found it done).
    bool memberQueueHasMigrated() const;

    const platform::Queue& workerQueue() const { return workerQueue_; }
    const platform::Group& workerGroup() const { return workerGroup_; }
    const platform::Queue& clientRestrictionQueue() const { return clientRestrictionQueue_; }

private:
    TGProfileServiceServer();
    void workerQueuePrepareForService();
    void installEventHandlers();
    // The store migration for the running build: until the migrator comes, it records the build.
    void workerQueueMigrateIfNeeded();
    static void reportRecord(const char* devicePath, const char* withTime, const char* unknownTime);

    platform::Queue checkInQueue_;
    platform::Queue workerQueue_;
    platform::Group workerGroup_;
    platform::Queue memberQueue_;
    platform::Queue clientRestrictionQueue_;
    platform::Queue mailAccountsQueue_;
    bool memberQueueHasMigrated_ = false;
    platform::Queue eventQueue_;
    platform::notify::Registration mailAccountsChanged_;
};

}  // namespace tavrind
