#pragma once
// The effective user settings the configuration-profile daemon computes from the user's
// settings and the restrictions of profiles and clients, read from its store
// (kEffectiveUserSettingsFilePath), fresh on every question.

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
inline constexpr std::string_view kFeatureSimplePasscodeComplexity = "TGFeatureSimplePasscodeComplexity";

class RestrictionManager {
public:
    // Values of a boolean restriction.
    enum BoolValue : int { kUnset = 0, kYes = 1, kNo = 2 };

    static RestrictionManager& shared();

    BoolValue effectiveRestrictedBoolForSetting(std::string_view setting) const;

    // A value setting (a number); none when unset.
    std::optional<common::Value> effectiveValueForSetting(std::string_view setting) const;
    // The values of a union setting; empty when unset.
    common::Array effectiveUnionValuesForSetting(std::string_view setting) const;
    // The values of an intersection setting; none when unset (an empty list admits nothing).
    std::optional<common::Array> effectiveIntersectionValuesForSetting(std::string_view setting) const;
};

}  // namespace platform::profiles
