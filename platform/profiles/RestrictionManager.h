#pragma once
// The restrictions the installed profiles impose, read from the platform's state directory,
// where a test sets them (setEffectiveBoolForTesting) for this process or another one.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kFeaturePasscodeRequired = "TGFeaturePasscodeRequired";
inline constexpr std::string_view kFeatureHostPairingAllowed = "TGFeatureHostPairingAllowed";
inline constexpr std::string_view kFeatureDeviceNameModificationAllowed = "TGFeatureDeviceNameModificationAllowed";
inline constexpr std::string_view kFeatureAppInstallationAllowed = "TGFeatureAppInstallationAllowed";
inline constexpr std::string_view kFeatureAppRemovalAllowed = "TGFeatureAppRemovalAllowed";
inline constexpr std::string_view kFeatureDiagnosticsSubmissionAllowed = "TGFeatureDiagnosticsSubmissionAllowed";
inline constexpr std::string_view kFeatureActivityContinuationAllowed = "TGFeatureActivityContinuationAllowed";
// A number: 0 any passcode keyboard, 1 the numeric one.
inline constexpr std::string_view kFeaturePasscodeKeyboardComplexity = "TGFeaturePasscodeKeyboardComplexity";

class RestrictionManager {
public:
    // Values of a boolean restriction.
    enum BoolValue : int { kUnset = 0, kYes = 1, kNo = 2 };

    static RestrictionManager& shared();

    BoolValue effectiveRestrictedBoolForSetting(std::string_view setting) const;

    // Sets the effective value: tests impose restrictions with it, and a user's setting made
    // through ProfileConnection::setBoolValue lands here too.
    static common::Result<void> setEffectiveBoolForTesting(std::string_view setting, bool value);
    // A setting of any kind (a number, say), as ProfileConnection::setValue leaves it; none when unset.
    std::optional<common::Value> effectiveValueForSetting(std::string_view setting) const;
    static common::Result<void> setEffectiveValueForTesting(std::string_view setting, common::Value value);
};

}  // namespace platform::profiles
