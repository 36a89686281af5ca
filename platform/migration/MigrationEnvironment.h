#pragma once
// The daemon's persisted migration settings, in the root user's "com.tamsor.migration" domain
// so that no mobile-writable file decides whether a migration runs.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/prefs/Preferences.h"
#include "platform/migration/BuildVersion.h"
#include "platform/migration/MigrationContext.h"

namespace platform::migration {

inline constexpr std::string_view kMigrationPreferencesDomain = "com.tamsor.migration";

class MigrationEnvironment {
public:
    static common::Result<MigrationEnvironment> open();

    // The build of the last completed migration.
    std::optional<std::string> lastBuildVersion() const;
    common::Result<void> setLastBuildVersion(const std::string& build);

    std::optional<LastMigrationResult> lastMigrationResult() const;
    common::Result<void> setLastMigrationResult(const LastMigrationResult& result);

    common::Result<void> clearLastBuildVersionAndResult();

    // The user-data disposition dictionary of the current build (the daemon builds it).
    std::optional<common::Value> userDataDisposition() const;
    common::Result<void> setUserDataDisposition(const common::Value& dictionary);

    // The restore context handed to the plug-ins of the next run; all false when none is stored.
    MigrationContext context() const;
    // The stored context as it stands, with keys beyond the six flags ("Reason"); empty when none.
    common::Value contextDictionary() const;
    common::Result<void> setContext(const MigrationContext& context);
    common::Result<void> setContextDictionary(const common::Value& dictionary);
    common::Result<void> clearContext();

    // Per-plug-in results of the last run, identifier -> result dictionary.
    std::optional<common::Value> migrationPluginResults() const;
    common::Result<void> setMigrationPluginResults(const common::Value& results);
    // Whether per-plug-in results are kept at all; on unless switched off.
    bool implementsMigrationPluginResults() const;

    // Developer and test switches, all off unless set to true.
    bool waitForExecutePluginsSignalMarker() const;
    bool continuousIntegrationMarker() const;
    bool suppressMigrationFailureAlert() const;
    // On unless set to false: plug-ins past their time-out are killed.
    bool watchdogPluginsAfterTimeout() const;

    // The running system's build, as the device reports it; none when it cannot be read.
    static std::optional<std::string> buildVersion();

    // In-process flag of a test run: the wrapper loads each plug-in but does not run it.
    static void setTestMigrationInfrastructureOnly(bool testOnly);
    static bool testMigrationInfrastructureOnly();

private:
    bool boolPreference(std::string_view key, bool fallback) const;
    explicit MigrationEnvironment(common::prefs::Preferences preferences) : preferences_(std::move(preferences)) {}
    common::prefs::Preferences preferences_;
};

}  // namespace platform::migration
