#pragma once
// What the daemon tells a migrator about the run: six flags, carried as a dictionary with the
// keys below.

#include <string_view>

#include "common/value/Value.h"

namespace platform::migration {

inline constexpr std::string_view kSyntheticDidUpgradeKey = "SyntheticDidUpgrade";
inline constexpr std::string_view kDidRestoreFromBackupKey = "DidRestoreFromBackup";
inline constexpr std::string_view kDidMigrateBackupFromDifferentDeviceKey = "DidMigrateBackupFromDifferentDevice";
inline constexpr std::string_view kDidRestoreFromCloudBackupKey = "DidRestoreFromCloudBackup";
inline constexpr std::string_view kShouldPreserveSettingsAfterRestoreKey = "ShouldPreserveSettingsAfterRestore";
inline constexpr std::string_view kWasPasscodeSetInBackupKey = "WasPasscodeSetInBackup";

struct MigrationContext {
    bool didUpgrade = false;
    bool didRestoreFromBackup = false;
    bool didMigrateBackupFromDifferentDevice = false;
    bool didRestoreFromCloudBackup = false;
    bool shouldPreserveSettingsAfterRestore = false;
    bool wasPasscodeSetInBackup = false;

    // A missing key, or one that is not a boolean, reads as false.
    static MigrationContext fromValue(const common::Value& dictionary);
    common::Value toValue() const;

    friend bool operator==(const MigrationContext&, const MigrationContext&) = default;
};

}  // namespace platform::migration
