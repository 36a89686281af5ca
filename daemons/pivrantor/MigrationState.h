#pragma once
// What every connection of the daemon shares about the migration: the clients waiting for it,
// the plug-ins whose turn has passed, the phase, the per-plug-in results, the run's incidents,
// the record of a finished migration, the failure alert that leads to a bug report, and the
// run's statistics. One per process; every method runs on its serial queue and may be called
// from any thread (client callbacks of the end step run on that queue, those of admission after
// it).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/pivrantor/ClientInvocation.h"
#include "daemons/pivrantor/Incident.h"
#include "daemons/pivrantor/PivrantPlugin.h"
#include "platform/dispatch/Queue.h"

namespace pivrantor {

// Phase values of a plug-in's result dictionary.
inline constexpr std::string_view kPhaseRunPending = "kVPMigrationPhaseDescriptionRunPending";
inline constexpr std::string_view kPhaseRunning = "kVPMigrationPhaseDescriptionRunning";
inline constexpr std::string_view kPhaseDidFinishWithSuccess = "kVPMigrationPhaseDescriptionDidFinishWithSuccess";
inline constexpr std::string_view kPhaseDidFinishWithFailure = "kVPMigrationPhaseDescriptionDidFinishWithFailure";
inline constexpr std::string_view kResultsBundlePathKey = "kVPMigrationPluginResultsBundlePathKey";
inline constexpr std::string_view kResultsPhaseDescriptionKey = "kVPMigrationPluginResultsPhaseDescription";
inline constexpr std::string_view kResultsDurationKey = "kVPMigrationPluginResultsDuration";

inline constexpr std::uint32_t kMigrationStatisticsMetricId = 0x680001;

class MigrationState {
public:
    static MigrationState& shared();

    std::optional<std::string> migrationPhaseDescription();
    void setMigrationPhaseDescription(std::optional<std::string> phase);
    std::optional<common::Value> pluginResults();

    static bool buildVersionRequiresMigration(const std::optional<std::string>& build,
                                              const std::optional<std::string>& lastBuild, pid_t clientPid);
    // True when this client starts the migration; else it has been answered or queued.
    bool shouldStartMigration(ClientInvocation invocation, const std::optional<std::string>& build,
                              const std::optional<std::string>& lastBuild);

    void willStartMigration();
    void willRunPlugins(const std::vector<PivrantPlugin>& plugins);
    void pluginWillRun(const PivrantPlugin& plugin, std::string phase);
    void pluginDidFinish(const PivrantPlugin& plugin, bool success, double duration, std::optional<Incident> incident,
                         std::string phase);
    void sendMigrationResultsToClientsInterestedInEarlyResults(const std::string& pluginIdentifier);
    // Records `build` (when given) as migrated and answers every waiting client.
    void sendMigrationResultsToClients(bool success, const std::optional<std::string>& build);
    void persistIfNecessary();
    void setNeedsMigrationFailureReport();
    void reportTelemetry(double migrationDuration, const common::Value& userDataDisposition);

private:
    MigrationState() = default;
    void checkMigrationFailureReport();
    void generateMigrationFailureReport();

    platform::Queue queue_ = platform::Queue::serial("com.tamsor.pivrantor.migrationState");
    std::optional<std::string> migrationPhaseDescription_;
    std::vector<ClientInvocation> waitingClientInvocations_;
    std::set<std::string> completedPluginIdentifiers_;
    std::optional<common::Value> pluginResults_;
    std::vector<Incident> incidents_;
    double fastPluginMigrationDuration_ = 0;
    bool needsMigrationFailureReport_ = false;
    bool migrationFailureAlertShown_ = false;
};

}  // namespace pivrantor
