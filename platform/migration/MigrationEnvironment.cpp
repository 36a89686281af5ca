#include "platform/migration/MigrationEnvironment.h"

#include <atomic>

#include "platform/device/Device.h"

namespace platform::migration {
namespace {
constexpr std::string_view kLastBuildVersionKey = "LastBuildVersion";
constexpr std::string_view kLastMigrationResultKey = "LastMigrationResult";
constexpr std::string_view kUserDataDispositionKey = "UserDataDisposition";
constexpr std::string_view kContextKey = "MigrationContext";
constexpr std::string_view kPluginResultsKey = "MigrationPluginResults";
constexpr std::string_view kImplementPluginResultsKey = "ImplementMigrationPluginResults";
constexpr std::string_view kWaitForExecutePluginsKey = "WaitForExecutePluginsSignal";
constexpr std::string_view kContinuousIntegrationKey = "ContinuousIntegration";
constexpr std::string_view kSuppressFailureAlertKey = "VPSuppressMigrationFailureAlert";
constexpr std::string_view kWatchdogPluginsKey = "VPWatchdogPluginsAfterTimeout";

std::atomic<bool> gTestMigrationInfrastructureOnly = false;
}  // namespace

common::Result<MigrationEnvironment> MigrationEnvironment::open() {
    TRY_ASSIGN(auto preferences, common::prefs::Preferences::forDomain(kMigrationPreferencesDomain,
                                                                       common::prefs::User::Root));
    return MigrationEnvironment(std::move(preferences));
}

std::optional<std::string> MigrationEnvironment::lastBuildVersion() const {
    const auto value = preferences_.copyValue(kLastBuildVersionKey);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

common::Result<void> MigrationEnvironment::setLastBuildVersion(const std::string& build) {
    return preferences_.setValue(kLastBuildVersionKey, build);
}

std::optional<LastMigrationResult> MigrationEnvironment::lastMigrationResult() const {
    const auto value = preferences_.copyValue(kLastMigrationResultKey);
    if (!value) return std::nullopt;
    return LastMigrationResult::fromValue(*value);
}

common::Result<void> MigrationEnvironment::setLastMigrationResult(const LastMigrationResult& result) {
    return preferences_.setValue(kLastMigrationResultKey, result.toValue());
}

common::Result<void> MigrationEnvironment::clearLastBuildVersionAndResult() {
    TRY(preferences_.removeValue(kLastBuildVersionKey));
    return preferences_.removeValue(kLastMigrationResultKey);
}

std::optional<common::Value> MigrationEnvironment::userDataDisposition() const {
    auto value = preferences_.copyValue(kUserDataDispositionKey);
    if (!value || !value->dictionary()) return std::nullopt;
    return value;
}

common::Result<void> MigrationEnvironment::setUserDataDisposition(const common::Value& dictionary) {
    return preferences_.setValue(kUserDataDispositionKey, dictionary);
}

MigrationContext MigrationEnvironment::context() const {
    const auto value = preferences_.copyValue(kContextKey);
    return value ? MigrationContext::fromValue(*value) : MigrationContext{};
}

common::Value MigrationEnvironment::contextDictionary() const {
    auto value = preferences_.copyValue(kContextKey);
    if (!value || !value->dictionary()) return common::Value(common::Dictionary{});
    return std::move(*value);
}

common::Result<void> MigrationEnvironment::setContext(const MigrationContext& context) {
    return preferences_.setValue(kContextKey, context.toValue());
}

common::Result<void> MigrationEnvironment::setContextDictionary(const common::Value& dictionary) {
    return preferences_.setValue(kContextKey, dictionary);
}

common::Result<void> MigrationEnvironment::clearContext() {
    return preferences_.removeValue(kContextKey);
}

std::optional<common::Value> MigrationEnvironment::migrationPluginResults() const {
    auto value = preferences_.copyValue(kPluginResultsKey);
    if (!value || !value->dictionary()) return std::nullopt;
    return value;
}

common::Result<void> MigrationEnvironment::setMigrationPluginResults(const common::Value& results) {
    return preferences_.setValue(kPluginResultsKey, results);
}

bool MigrationEnvironment::boolPreference(std::string_view key, bool fallback) const {
    const auto value = preferences_.copyValue(key);
    const auto flag = value ? value->asBool() : std::nullopt;
    return flag.value_or(fallback);
}

bool MigrationEnvironment::implementsMigrationPluginResults() const { return boolPreference(kImplementPluginResultsKey, true); }
bool MigrationEnvironment::waitForExecutePluginsSignalMarker() const { return boolPreference(kWaitForExecutePluginsKey, false); }
bool MigrationEnvironment::continuousIntegrationMarker() const { return boolPreference(kContinuousIntegrationKey, false); }
bool MigrationEnvironment::suppressMigrationFailureAlert() const { return boolPreference(kSuppressFailureAlertKey, false); }
bool MigrationEnvironment::watchdogPluginsAfterTimeout() const { return boolPreference(kWatchdogPluginsKey, true); }

std::optional<std::string> MigrationEnvironment::buildVersion() {
    auto build = device::Device::shared().property("BuildVersion");
    if (!build || !build->string() || build->string()->empty()) return std::nullopt;
    return *build->string();
}

void MigrationEnvironment::setTestMigrationInfrastructureOnly(bool testOnly) { gTestMigrationInfrastructureOnly = testOnly; }
bool MigrationEnvironment::testMigrationInfrastructureOnly() { return gTestMigrationInfrastructureOnly; }

}  // namespace platform::migration
