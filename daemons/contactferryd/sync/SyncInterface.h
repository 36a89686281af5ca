#pragma once
// The daemon's side of the companion-sync service "com.tamsor.private.ferrit.contactferry" (not
// the master store): it accepts sessions (a handler each, the session's limits, the encoding
// negotiated), keeps the failure state and throughput estimates in the server state, and turns
// a failed sending session into a recovery sync through the retry activity, a collision into a
// new request of the same kind. Every callback and state change runs on the sync queue.

#include <memory>
#include <optional>
#include <string>

#include "daemons/contactferryd/sync/ServerState.h"
#include "daemons/contactferryd/sync/SyncController.h"
#include "daemons/contactferryd/sync/SyncSession.h"
#include "platform/companionsync/SyncService.h"
#include "daemons/contactferryd/toolkit/SQFile.h"
#include "platform/dispatch/Timer.h"

namespace contactferryd {

inline constexpr std::string_view kContactFerryService = "com.tamsor.private.ferrit.contactferry";
inline constexpr std::string_view kRetryActivity = "com.tamsor.contactferry.sync.retry";
inline constexpr std::string_view kLogDatabaseFolder = "/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/ContactFerry";

// The retry delay after a failed sending session with `failureCount` failures: 60, 296, 1459,
// then 7198 seconds.
std::int64_t retryDelaySeconds(std::int32_t failureCount);

// The path template of the SQL log database in `folder`: an existing "abs-log-<stamp>.sqlitedb"
// there (the first by name), so that it is used again, else "<folder>/abs-log-%t.sqlitedb".
std::string logDatabasePathTemplate(std::string_view folder);

class ABSyncInterface final : public sync::SyncServiceDelegate,
                              public toolkit::NDTSQFileDelegate,
                              public std::enable_shared_from_this<ABSyncInterface> {
public:
    // The server state and the controller are the daemon's (tests give their own).
    ABSyncInterface(std::unique_ptr<NDTServerState> state, std::unique_ptr<ABSSyncController> controller,
                    ABSContactsShadow& shadow = ABSContactsShadow::instance());

    // Creates and resumes the endpoint; false (logged) when it cannot run.
    bool startService();
    sync::SyncService* service() { return service_.get(); }
    const platform::Queue& queue() const { return queue_; }

    void requestFullSync(std::string reason);
    void startSyncTimer();
    bool isCurrentlySyncing() const { return syncing_; }

    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>& error) override;
    void sessionEnded(sync::SyncService&, sync::SyncSession& session, const std::optional<common::Error>& error) override;
    void serviceDidPairDevice(sync::SyncService&) override;
    // The server state follows the active pairing: the new pairing's file, as at a start.
    void didSwitchFromPairingID(sync::SyncService&, const std::optional<common::Uuid>& from, const std::optional<common::Uuid>& to) override;
    // The name of a log database file made again; no file of the daemon asks it yet.
    std::optional<std::string> newFileName(toolkit::NDTSQFile&) override { return logDatabasePathTemplate(kLogDatabaseFolder); }

    double deltaRateEstimate() const { return deltaRate_; }
    double fullRateEstimate() const { return fullRate_; }
    NDTServerState& serverState() { return *state_; }

private:
    void scheduleRetry();
    // Asks the phone for a reset sync and remembers the wrist asked.
    void askForReset();
    void endFailureState();
    void loadRateEstimates();
    bool fakeFailure() const;

    platform::Queue queue_ = platform::Queue::serial("com.tamsor.addressbook.sync.queue");
    std::unique_ptr<NDTServerState> state_;
    std::unique_ptr<ABSSyncController> controller_;
    ABSContactsShadow& shadow_;
    std::unique_ptr<sync::SyncService> service_;
    std::shared_ptr<ABSBrenwickSession> session_;
    double sessionStart_ = 0;
    bool syncing_ = false;
    // A reset the wrist asked for is outstanding. Not being the master store, the wrist gets
    // the phone's reset session for it, and that session ending well ends the failure state.
    bool resetAsked_ = false;
    double deltaRate_ = 5.0;
    double fullRate_ = 5.0;
    platform::Timer syncTimer_;
};

}  // namespace contactferryd
