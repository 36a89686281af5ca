#include "platform/migration/MigrationContext.h"

#include <array>
#include <utility>

namespace platform::migration {
namespace {

using Field = bool MigrationContext::*;

constexpr std::array<std::pair<std::string_view, Field>, 6> kFields = {{
    {kSyntheticDidUpgradeKey, &MigrationContext::didUpgrade},
    {kDidRestoreFromBackupKey, &MigrationContext::didRestoreFromBackup},
    {kDidMigrateBackupFromDifferentDeviceKey, &MigrationContext::didMigrateBackupFromDifferentDevice},
    {kDidRestoreFromCloudBackupKey, &MigrationContext::didRestoreFromCloudBackup},
    {kShouldPreserveSettingsAfterRestoreKey, &MigrationContext::shouldPreserveSettingsAfterRestore},
    {kWasPasscodeSetInBackupKey, &MigrationContext::wasPasscodeSetInBackup},
}};

}  // namespace

MigrationContext MigrationContext::fromValue(const common::Value& dictionary) {
    MigrationContext context;
    for (const auto& [key, field] : kFields) context.*field = dictionary.boolAt(key).value_or(false);
    return context;
}

common::Value MigrationContext::toValue() const {
    common::Value dictionary{common::Dictionary{}};
    for (const auto& [key, field] : kFields) dictionary.set(std::string(key), this->*field);
    return dictionary;
}

}  // namespace platform::migration
