#pragma once
// Build versions as the migration environment compares and records them.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace platform::migration {

// False when either build is unknown.
bool isBuildVersionEqual(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The outcome of the last migration run, stored as {"success": bool, "buildVersion": string}.
struct LastMigrationResult {
    bool success = false;
    std::optional<std::string> buildVersion;

    // None when the value is not a dictionary with a boolean "success".
    static std::optional<LastMigrationResult> fromValue(const common::Value& value);
    common::Value toValue() const;
};

}  // namespace platform::migration
