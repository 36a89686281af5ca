#pragma once
// The restrictions the installed profiles impose, read from the platform's state directory,
// where a test sets them (setEffectiveBoolForTesting) for this process or another one.

#include <string_view>

#include "common/core/Result.h"

namespace platform::profiles {

inline constexpr std::string_view kFeaturePasscodeRequired = "TGFeaturePasscodeRequired";
inline constexpr std::string_view kFeatureHostPairingAllowed = "TGFeatureHostPairingAllowed";
inline constexpr std::string_view kFeatureDeviceNameModificationAllowed = "TGFeatureDeviceNameModificationAllowed";
inline constexpr std::string_view kFeatureAppInstallationAllowed = "TGFeatureAppInstallationAllowed";
inline constexpr std::string_view kFeatureAppRemovalAllowed = "TGFeatureAppRemovalAllowed";
inline constexpr std::string_view kFeatureDiagnosticsSubmissionAllowed = "TGFeatureDiagnosticsSubmissionAllowed";

class RestrictionManager {
public:
    // Values of a boolean restriction.
    enum BoolValue : int { kUnset = 0, kYes = 1, kNo = 2 };

    static RestrictionManager& shared();

    BoolValue effectiveRestrictedBoolForSetting(std::string_view setting) const;

    // Sets the effective value: tests impose restrictions with it, and a user's setting made
    // through ProfileConnection::setBoolValue lands here too.
    static common::Result<void> setEffectiveBoolForTesting(std::string_view setting, bool value);
};

}  // namespace platform::profiles
