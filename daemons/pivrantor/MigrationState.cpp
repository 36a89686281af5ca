#include "daemons/pivrantor/MigrationState.h"

#include "daemons/pivrantor/FailureReport.h"
#include "daemons/pivrantor/MigrationStatistics.msg.h"
#include "daemons/pivrantor/UserDataDisposition.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/ipc/Transaction.h"
#include "platform/migration/MigrationContext.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/systemapps/Workspace.h"
#include "platform/telemetry/Telemetry.h"

namespace pivrantor {

using namespace platform::migration;

namespace {

constexpr std::string_view kMigrationStateCaller = "VPMigrationState";

std::optional<MigrationEnvironment> environment() {
    auto opened = MigrationEnvironment::open();
    if (!opened) {
        migrationLog(kMigrationStateCaller, kLogLevelError, "Cannot open the migration environment: %{public}@", opened.error());
        return std::nullopt;
    }
    return std::move(*opened);
}

common::Value resultEntry(const PivrantPlugin& plugin, std::string_view phase) {
    common::Value entry{common::Dictionary{}};
    entry.set(std::string(kResultsBundlePathKey), plugin.rep() ? plugin.rep()->path : std::string());
    entry.set(std::string(kResultsPhaseDescriptionKey), phase);
    return entry;
}

std::int64_t resultCode(MigrationResult result) { return static_cast<std::int64_t>(result); }

}  // namespace

MigrationState& MigrationState::shared() {
    static auto* state = new MigrationState();
    return *state;
}

std::optional<std::string> MigrationState::migrationPhaseDescription() {
    return queue_.syncValue([&]() -> std::optional<std::string> {
        if (migrationPhaseDescription_) return migrationPhaseDescription_;
        auto env = environment();
        const auto last = env ? env->lastMigrationResult() : std::nullopt;
        if (!last || !isBuildVersionEqual(last->buildVersion, MigrationEnvironment::buildVersion())) return std::nullopt;
        return std::string(last->success ? kPhaseDidFinishWithSuccess : kPhaseDidFinishWithFailure);
    });
}

void MigrationState::setMigrationPhaseDescription(std::optional<std::string> phase) {
    queue_.sync([&] { migrationPhaseDescription_ = std::move(phase); });
}

std::optional<common::Value> MigrationState::pluginResults() {
    return queue_.syncValue([&]() -> std::optional<common::Value> {
        auto env = environment();
        if (!env || !env->implementsMigrationPluginResults()) return std::nullopt;
        if (pluginResults_) return pluginResults_;
        return env->migrationPluginResults();
    });
}

bool MigrationState::buildVersionRequiresMigration(const std::optional<std::string>& build,
                                                   const std::optional<std::string>& lastBuild, pid_t clientPid) {
    if (!build) {
        migrationLog(kMigrationStateCaller, kLogLevelError, "Unable to get current build version! (Client pid %d)", clientPid);
        return false;
    }
    if (isBuildVersionEqual(build, lastBuild)) return false;
    migrationLog(kMigrationStateCaller, kLogLevelInfo, "System build version changed from %{public}@ to %{public}@. Migration necessary. (Client pid %d)",
                 lastBuild, build, clientPid);
    return true;
}

bool MigrationState::shouldStartMigration(ClientInvocation invocation, const std::optional<std::string>& build,
                                          const std::optional<std::string>& lastBuild) {
    enum class Admission { Start, Queued, NotNecessary, AlreadyCompleted };
    Admission admission = Admission::Queued;
    queue_.sync([&] {
        if (invocation.checkNecessity && !buildVersionRequiresMigration(build, lastBuild, invocation.pid)) {
            admission = Admission::NotNecessary;
            return;
        }
        if (invocation.earlyResultsPluginIdentifier &&
            completedPluginIdentifiers_.contains(*invocation.earlyResultsPluginIdentifier)) {
            admission = Admission::AlreadyCompleted;
            return;
        }
        admission = waitingClientInvocations_.empty() ? Admission::Start : Admission::Queued;
        if (admission == Admission::Queued)
            migrationLog(kMigrationStateCaller, kLogLevelInfo, "Migrator already running. Client will be called when done. (Client pid %d)",
                         invocation.pid);
        waitingClientInvocations_.push_back(std::move(invocation));
    });
    if (admission == Admission::NotNecessary) {
        migrationLog(kMigrationStateCaller, kLogLevelInfo, "System build version unchanged from %{public}@. Migration not necessary. (Client pid %d)",
                     build, invocation.pid);
        if (invocation.resultsHandler) std::move(invocation.resultsHandler)(resultCode(MigrationResult::NotNecessary));
        if (invocation.completion) std::move(invocation.completion)();
    } else if (admission == Admission::AlreadyCompleted) {
        migrationLog(kMigrationStateCaller, kLogLevelInfo, "Plugin %{public}s already completed. Client can unblock. (Client pid %d)",
                     *invocation.earlyResultsPluginIdentifier, invocation.pid);
        if (invocation.resultsHandler) std::move(invocation.resultsHandler)(resultCode(MigrationResult::RelevantPluginFinished));
        if (invocation.completion) std::move(invocation.completion)();
    }
    return admission == Admission::Start;
}

void MigrationState::willStartMigration() {
    queue_.sync([&] {
        pluginResults_.reset();
        incidents_.clear();
        fastPluginMigrationDuration_ = 0;
    });
}

void MigrationState::willRunPlugins(const std::vector<PivrantPlugin>& plugins) {
    queue_.sync([&] {
        auto env = environment();
        if (!env || !env->implementsMigrationPluginResults()) return;
        common::Value results{common::Dictionary{}};
        for (const PivrantPlugin& plugin : plugins)
            if (plugin.existsAndShouldRun()) results.set(plugin.identifier(), resultEntry(plugin, kPhaseRunPending));
        pluginResults_ = std::move(results);
    });
}

void MigrationState::pluginWillRun(const PivrantPlugin& plugin, std::string phase) {
    queue_.sync([&] {
        if (pluginResults_) pluginResults_->set(plugin.identifier(), resultEntry(plugin, kPhaseRunning));
        migrationPhaseDescription_ = std::move(phase);
    });
}

void MigrationState::pluginDidFinish(const PivrantPlugin& plugin, bool success, double duration,
                                     std::optional<Incident> incident, std::string phase) {
    queue_.sync([&] {
        if (plugin.timeout() > 0) fastPluginMigrationDuration_ += duration;
        if (incident) incidents_.push_back(std::move(*incident));
        if (pluginResults_) {
            common::Value entry = resultEntry(plugin, success ? kPhaseDidFinishWithSuccess : kPhaseDidFinishWithFailure);
            entry.set(std::string(kResultsDurationKey), duration);
            pluginResults_->set(plugin.identifier(), std::move(entry));
        }
        migrationPhaseDescription_ = std::move(phase);
    });
}

void MigrationState::sendMigrationResultsToClientsInterestedInEarlyResults(const std::string& pluginIdentifier) {
    queue_.sync([&] {
        completedPluginIdentifiers_.insert(pluginIdentifier);
        for (ClientInvocation& client : waitingClientInvocations_) {
            if (client.earlyResultsPluginIdentifier != pluginIdentifier || !client.resultsHandler) continue;
            std::move(client.resultsHandler)(resultCode(MigrationResult::RelevantPluginFinished));
            client.resultsHandler = {};
        }
    });
}

void MigrationState::sendMigrationResultsToClients(bool success, const std::optional<std::string>& build) {
    queue_.sync([&] {
        if (build) {
            if (auto env = environment()) {
                if (auto stored = env->setLastBuildVersion(*build); !stored)
                    migrationLog(kMigrationStateCaller, kLogLevelError, "Cannot record the migrated build: %{public}@", stored.error());
                if (auto stored = env->setLastMigrationResult({success, *build}); !stored)
                    migrationLog(kMigrationStateCaller, kLogLevelError, "Cannot record the migration's result: %{public}@", stored.error());
            }
        }
        for (ClientInvocation& client : waitingClientInvocations_) {
            if (client.resultsHandler) {
                if (client.earlyResultsPluginIdentifier &&
                    !completedPluginIdentifiers_.contains(*client.earlyResultsPluginIdentifier))
                    migrationLog(kMigrationStateCaller, kLogLevelInfo, "Client pid %d was waiting for unknown plugin %{public}s", client.pid,
                                 *client.earlyResultsPluginIdentifier);
                std::move(client.resultsHandler)(
                    resultCode(success ? MigrationResult::FinishedSuccessfully : MigrationResult::FinishedWithFailure));
            }
            if (client.completion) std::move(client.completion)();
        }
        waitingClientInvocations_.clear();
        completedPluginIdentifiers_.clear();
        checkMigrationFailureReport();
    });
}

void MigrationState::persistIfNecessary() {
    queue_.sync([&] {
        auto env = environment();
        if (!env || !env->implementsMigrationPluginResults() || !pluginResults_) return;
        if (auto stored = env->setMigrationPluginResults(*pluginResults_); !stored)
            migrationLog(kMigrationStateCaller, kLogLevelError, "Cannot keep the plug-in results: %{public}@", stored.error());
    });
}

void MigrationState::setNeedsMigrationFailureReport() {
    static const bool suppressed = [] {
        auto env = environment();
        return env && env->suppressMigrationFailureAlert();
    }();
    if (suppressed) {
        migrationLog(kMigrationStateCaller, kLogLevelNotice, "Did receive request to report migration failure, but ignoring it.");
        return;
    }
    queue_.sync([&] {
        migrationLog(kMigrationStateCaller, kLogLevelNotice,
                     "Did receive request to report migration failure. _needsMigrationFailureReport was previously %{BOOL}d",
                     needsMigrationFailureReport_);
        if (needsMigrationFailureReport_) return;
        needsMigrationFailureReport_ = true;
        checkMigrationFailureReport();
    });
}

// On the queue.
void MigrationState::checkMigrationFailureReport() {
    if (!needsMigrationFailureReport_ || migrationFailureAlertShown_ || !waitingClientInvocations_.empty()) return;
    migrationLog(kMigrationStateCaller, kLogLevelNotice, "Will report migration failure");
    platform::alerts::Alert alert;
    alert.header = "Data Migration Failed";
    alert.defaultButton = std::string(kBugReportToolName);
    // The alert holds the process while it is up.
    platform::ipc::beginTransaction();
    auto shown = platform::alerts::show(alert, queue_, [this](common::Result<platform::alerts::AlertResponse> response) {
        // Runs on the queue; the state lives for the process.
        if (!migrationFailureAlertShown_) return;  // the show itself failed; already handled
        migrationFailureAlertShown_ = false;
        if (response) generateMigrationFailureReport();
        else migrationLog(kMigrationStateCaller, kLogLevelError, "The migration failure alert went away: %{public}@", response.error());
        platform::ipc::endTransaction();
    });
    if (!shown) {
        // The flag stays set: the next check tries again.
        migrationLog(kMigrationStateCaller, kLogLevelError, "Cannot show the migration failure alert: %{public}@", shown.error());
        platform::ipc::endTransaction();
        return;
    }
    migrationFailureAlertShown_ = true;
}

// On the queue.
void MigrationState::generateMigrationFailureReport() {
    migrationLog(kMigrationStateCaller, kLogLevelNotice, "Will generate migration failure report");
    needsMigrationFailureReport_ = false;
    const std::string title = failureReportTitle(MigrationEnvironment::buildVersion().value_or("(null)"), incidents_);
    const std::string url = failureReportURL(title, failureReportDescription(title, incidents_));
    auto opened = platform::systemapps::openURL(url);
    migrationLog(kMigrationStateCaller, kLogLevelNotice, "Did open failure report URL: %{BOOL}d error: %{public}@", opened.has_value(),
                 opened ? std::optional<common::Error>() : opened.error());
}

void MigrationState::reportTelemetry(double migrationDuration, const common::Value& disposition) {
    queue_.sync([&] {
        migrationLog(kMigrationStateCaller, kLogLevelNotice, "Will report telemetry");
        std::uint32_t crashes = 0, watchdogs = 0, returnedFalse = 0;
        for (const Incident& incident : incidents_) {
            if (incident.kind == IncidentKind::Crashed) ++crashes;
            if (incident.kind == IncidentKind::Watchdog) ++watchdogs;
            if (incident.kind == IncidentKind::ReturnedFalse) ++returnedFalse;
        }
        PivrantorMigrationStatistics statistics;
        statistics.setDuration(static_cast<std::uint32_t>(migrationDuration));
        statistics.setFastPluginDuration(static_cast<std::uint32_t>(fastPluginMigrationDuration_));
        statistics.setPluginCrashCount(crashes);
        statistics.setPluginWatchdogCount(watchdogs);
        statistics.setPluginReturnedFalseCount(returnedFalse);
        const std::string* previous = disposition.stringAt(kPreviousBuildVersionKey);
        if (previous) statistics.setBuildMigratedFrom(*previous);
        const auto flag = [&](std::string_view key) { return disposition.boolAt(key).value_or(false); };
        statistics.setMigratedAfterUpgrade(flag(kSyntheticDidUpgradeKey));
        statistics.setMigratedFromBackup(flag(kDidRestoreFromBackupKey));
        statistics.setMigratedFromBackupSourceDifferentDevice(flag(kDidMigrateBackupFromDifferentDeviceKey));
        statistics.setMigratedFromBackupSourceNimbra(flag(kDidRestoreFromCloudBackupKey));
        migrationLog(kMigrationStateCaller, kLogLevelNotice,
                     "Telemetry: duration %d fastPluginDuration %d pluginCrashCount %d pluginWatchdogCount %d "
                     "pluginReturnedFalseCount %d buildMigratedFrom %{public}s migratedAfterUpgrade %d migratedFromBackup %d "
                     "migratedFromBackupSourceDifferentDevice %d migratedFromBackupSourceNimbra %d",
                     statistics.duration(), statistics.fastPluginDuration(), crashes, watchdogs, returnedFalse,
                     previous ? *previous : std::string("(null)"), statistics.migratedAfterUpgrade(),
                     statistics.migratedFromBackup(), statistics.migratedFromBackupSourceDifferentDevice(),
                     statistics.migratedFromBackupSourceNimbra());
        const auto bytes = statistics.data();
        if (auto posted = platform::telemetry::submitWirelessMetric(kMigrationStatisticsMetricId, bytes); !posted)
            migrationLog(kMigrationStateCaller, kLogLevelError, "Cannot report telemetry: %{public}@", posted.error());
        migrationLog(kMigrationStateCaller, kLogLevelNotice, "Did report telemetry");
    });
}

}  // namespace pivrantor
