/*
 * Builds error objects from numeric codes. The code selects a message key from a table, the key is
 * looked up as text in the system language, and that text becomes the error's description. The
 * overload with extra text starts from the plain error and adds its text as the failure reason.
 */
#include "daemons/braskappd/MQError.h"

#include "daemons/braskappd/MQUtils.h"

namespace braskappd {

namespace {

constexpr std::string_view kUnknownKey = "MQErrorUnknownMessage";

// Indexed by code; codes 1, 11, 17 and 18 have no key of their own.
constexpr std::string_view kKeys[] = {
    "MQErrorNoErrorMessage",
    kUnknownKey,
    "MQErrorBadBraskAppURLMessage",
    "MQErrorAppURLMessage",
    "MQErrorApplicationIconNotFoundMessage",
    "MQErrorInvalidBundleNoBraskBinaryMessage",
    "MQErrorMissingCompanionAppIdentifierMessage",
    "MQErrorApplicationVerificationMessage",
    "MQErrorHostPrincipalForPluginNotFoundMessage",
    "MQErrorFailedToTerminateBraskAppMessage",
    "MQErrorPlistToDataErrorMessage",
    kUnknownKey,
    "MQErrorBraskInstallNeverFinishedErrorMessage",
    "MQErrorBraskLaunchCanceledErrorMessage",
    "WYN no space error",
    "FXPlugin beginUsing: never called back",
    "No first unlock yet.",
    kUnknownKey,
    kUnknownKey,
    "MQErrorDeviceIsLockedMessage",
    "Wristel app not found.",
    "MQErrorBuildAndRunLaunchFailedCantFindApplicationMessage",
    "MQErrorInstallationErrorMessage",
    "MQErrorBuildAndRunLaunchFailedGlancesNotSupportedMessage",
    "MQErrorAudioPlaybackErrorMessage",
    "MQErrorAudioPLaybackConnectionLostMessage",
};

}  // namespace

std::string_view MQError::messageKey(std::int64_t code) {
    // The table covers 0 to 25, so -1 and 26 both get the unknown-message key. The lower bound has
    // to be tested as well, because the code is signed and is used as an array index.
    if (code < 0 || code >= static_cast<std::int64_t>(std::size(kKeys))) return kUnknownKey;
    return kKeys[code];
}

// A code outside the table is still stored in the error unchanged; only its description falls
// back.
common::Error MQError::errorWithCode(std::int64_t code) {
    common::Dictionary details;
    details[std::string(common::kLocalizedDescriptionKey)] =
        mqUtils_localizedStringForSystemLanguage(messageKey(code), mqUtils_frameworkBundlePath());
    return common::Error(std::string(kMQErrorDomain), code, std::move(details));
}

common::Error MQError::errorWithCode(std::int64_t code, std::string additionalDescription) {
    common::Error error = errorWithCode(code);
    // Goes under its own key, so the localized description stays beside it.
    error.setDetail(std::string(common::kLocalizedFailureReasonKey), std::move(additionalDescription));
    return error;
}

}  // namespace braskappd
