#pragma once
// One connection's runner: decides whether a migration is due, makes sure the key bag can be
// used, gathers the whitelisted plug-ins that are installed, shows the progress window, runs
// the plug-ins one after another through wrapper processes, answers the waiting clients and
// posts "com.tamsor.pivrantor.migrationDidFinish". Also answers the daemon's smaller requests.
//
// Called on its connection's queue; a migrate request that starts a migration blocks that queue
// until the migration is over. The plug-ins run on a global queue; the window, its progress
// timer and the watchdogs on the main queue. State shared with other connections lives in
// MigrationState.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/pivrantor/MigrationProgress.h"
#include "daemons/pivrantor/PivrantPlugin.h"
#include "daemons/pivrantor/Whitelist.h"
#include "platform/dispatch/Queue.h"

namespace pivrantor {

inline constexpr std::string_view kChangeProgressWindowVisibilityNotification =
    "kVPMigratorChangeProgressWindowVisibilityNotification";
inline constexpr std::string_view kProgressWindowVisibilityKey = "kVPMigratorProgressWindowVisibility";
inline constexpr std::string_view kExecutePluginsNotification = "com.tamsor.migration.executePlugins";

struct MigrateRequest {
    bool checkNecessity = false;
    std::optional<std::string> lastRelevantPlugin;
    bool testMigrationInfrastructureOnly = false;
    pid_t clientPid = 0;
};

class Migrator {
public:
    // Runs or joins a migration. `resultHandler` gets at most one MigrationResult; `completion`
    // runs once the migration is over for this client (at once when it was only answered).
    void migrate(const MigrateRequest& request, common::OnceCallback<void(std::int64_t)> resultHandler,
                 common::OnceCallback<void()> completion);
    bool isMigrationNeeded(pid_t clientPid);
    std::uint64_t userDataDisposition();
    std::optional<std::string> previousBuildVersion();
    // Descriptions of the plug-ins that would run, in run order.
    std::vector<std::string> orderedPluginDescriptions();
    void forceMigrationOnNextReboot();
    void reportMigrationFailure();
    // Shows the progress window for 15 seconds; blocks the caller meanwhile.
    void testMigrationUI(bool progress, bool invert, common::OnceCallback<void()> completion);

    struct GatheredPlugins {
        std::vector<PivrantPlugin> plugins;  // every whitelist row, in run order
        bool hasPlugins = false;             // the plug-in directory is not empty
    };
    static GatheredPlugins gatherPlugins(const std::optional<std::string>& lastBuildVersion);
    // The same from the plug-in directory's items under `conditions`: a row whose group may
    // not run, or whose bundle is not installed, is gathered without one and so does not run.
    static GatheredPlugins gatherPlugins(const std::vector<platform::migration::PluginFileSystemRep>& reps,
                                         const RunConditions& conditions);
    // The disposition dictionary of `build` (made again when the stored one is of another
    // build); null when the build is unknown.
    static common::Value dispositionDictionary(const std::optional<std::string>& build,
                                               const std::optional<std::string>& lastBuild);

private:
    // False when the unlock screen could not be brought up: no plug-in may run then.
    bool unlockKeyBag();
    bool performMigrationUsingPlugins(const std::vector<PivrantPlugin>& plugins, const std::optional<std::string>& build,
                                      const std::optional<std::string>& lastBuild);
    float currentProgress();

    MigrationProgress progress_;  // on progressQueue_
    platform::Queue progressQueue_ = platform::Queue::serial("com.tamsor.pivrantor.progress");
};

}  // namespace pivrantor
