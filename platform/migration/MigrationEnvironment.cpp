#include "platform/migration/MigrationEnvironment.h"

namespace platform::migration {
namespace {
constexpr std::string_view kLastBuildVersionKey = "LastBuildVersion";
constexpr std::string_view kLastMigrationResultKey = "LastMigrationResult";
constexpr std::string_view kUserDataDispositionKey = "UserDataDisposition";
constexpr std::string_view kContextKey = "MigrationContext";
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

std::optional<std::uint64_t> MigrationEnvironment::userDataDisposition() const {
    const auto value = preferences_.copyValue(kUserDataDispositionKey);
    if (!value) return std::nullopt;
    return value->asUInt64();
}

common::Result<void> MigrationEnvironment::setUserDataDisposition(std::uint64_t bits) {
    return preferences_.setValue(kUserDataDispositionKey, common::Value::uint64(bits));
}

MigrationContext MigrationEnvironment::context() const {
    const auto value = preferences_.copyValue(kContextKey);
    return value ? MigrationContext::fromValue(*value) : MigrationContext{};
}

common::Result<void> MigrationEnvironment::setContext(const MigrationContext& context) {
    return preferences_.setValue(kContextKey, context.toValue());
}

common::Result<void> MigrationEnvironment::clearContext() {
    return preferences_.removeValue(kContextKey);
}

}  // namespace platform::migration
