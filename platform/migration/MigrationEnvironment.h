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

    std::optional<std::uint64_t> userDataDisposition() const;
    common::Result<void> setUserDataDisposition(std::uint64_t bits);

    // The context handed to the plug-ins of the next run; all false when none is stored.
    MigrationContext context() const;
    common::Result<void> setContext(const MigrationContext& context);
    common::Result<void> clearContext();

private:
    explicit MigrationEnvironment(common::prefs::Preferences preferences) : preferences_(std::move(preferences)) {}
    common::prefs::Preferences preferences_;
};

}  // namespace platform::migration
