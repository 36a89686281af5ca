#pragma once
// The restrictions the installed profiles impose, read from the platform's state directory,
// where a test sets them (setEffectiveBoolForTesting) for this process or another one.

#include <string_view>

#include "common/core/Result.h"

namespace platform::profiles {

inline constexpr std::string_view kFeaturePasscodeRequired = "TGFeaturePasscodeRequired";

class RestrictionManager {
public:
    // Values of a boolean restriction.
    enum BoolValue : int { kUnset = 0, kYes = 1, kNo = 2 };

    static RestrictionManager& shared();

    BoolValue effectiveRestrictedBoolForSetting(std::string_view setting) const;

    static common::Result<void> setEffectiveBoolForTesting(std::string_view setting, bool value);
};

}  // namespace platform::profiles
