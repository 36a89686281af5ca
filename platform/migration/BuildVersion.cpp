/*
 * Compares build versions and converts the last migration's outcome to and from a dictionary
 * value, with both directions sharing the same two keys.
 */
#include "platform/migration/BuildVersion.h"

namespace platform::migration {
namespace {
constexpr std::string_view kSuccessKey = "success";
constexpr std::string_view kBuildVersionKey = "buildVersion";
}  // namespace

bool isBuildVersionEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
}

std::optional<LastMigrationResult> LastMigrationResult::fromValue(const common::Value& value) {
    const std::optional<bool> success = value.boolAt(kSuccessKey);
    // Without a boolean "success" there is no result at all, whereas a missing build only leaves
    // buildVersion unset.
    if (!success) return std::nullopt;
    LastMigrationResult result;
    result.success = *success;
    if (const std::string* build = value.stringAt(kBuildVersionKey)) result.buildVersion = *build;
    return result;
}

common::Value LastMigrationResult::toValue() const {
    common::Value dictionary{common::Dictionary{}};
    dictionary.set(std::string(kSuccessKey), success);
    // An unknown build is left out, so fromValue reads it back as unknown.
    if (buildVersion) dictionary.set(std::string(kBuildVersionKey), *buildVersion);
    return dictionary;
}

}  // namespace platform::migration
