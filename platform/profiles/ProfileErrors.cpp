#include "platform/profiles/ProfileErrors.h"

#include <map>

namespace platform::profiles {

namespace {

const std::map<std::string_view, std::string_view>& localizedStrings() {
    static const std::map<std::string_view, std::string_view> strings{
        {"XPC_ERROR_LACKS_ENTITLEMENT_CODE", "The process lacks the entitlement “%@”."},
        {"XPC_ERROR_LACKS_ARRAY_ENTITLEMENT_WITH_STRING", "The process lacks the entitlement “%@” with the value “%@”."},
        {"XPC_ERROR_LACKS_BUNDLE_IDENTIFIER_CODE", "The bundle identifier of the calling process could not be determined."},
        {"ERROR_PROFILE_REMOVAL_PROFILE_PROTECTED", "The profile is protected and cannot be removed."},
        {"FEATURE_PROMPT_CANCELED", "The prompt was canceled."},
        {"FEATURE_PROMPT_INVALID_RESPONSE", "The prompt gave an invalid response."},
        {"FEATURE_PROMPT_INVALID_IDENTIFIER", "The prompt identifier is missing."},
        {"FEATURE_PROMPT_DENY_BUTTON_TITLE", "Don’t Allow"},
        {"FEATURE_PROMPT_ALLOW_BUTTON_TITLE", "Allow"},
        {"FEATURE_PROMPT_ALWAYS_ALLOW_BUTTON_TITLE", "Always Allow"},
        {"CLOUD_CONFIG_CANNOT_DELETE_PAIRING_RECORDS", "The pairing records of the device's hosts could not be deleted."},
        {"ERROR_PROFILE_INSTALLATION_FAILED_TITLE", "Profile Installation Failed"},
        {"INSTALLATION_FAILED", "The installation failed."},
        {"INSTALL_STATUS_INSTALLING_PROFILE", "Installing Profile…"},
        {"ERROR_PROFILE_USER_CANCELLED", "The user canceled the installation."},
        {"UNSIGNED_PROFILE_WARNING_TITLE", "Unsigned Profile"},
        {"UNSIGNED_PROFILE_WARNING_MESSAGE", "The authenticity of this profile cannot be verified."},
        {"ERROR_PROFILE_INVALID_INPUT", "The answer given is not valid."},
        {"ERROR_PROFILE_NO_INTERACTIVE_INSTALLATION", "This profile cannot be installed from the user interface."},
        {"NEW_POLICY_ACCEPT_PROMPT_TITLE", "New Passcode"},
        {"NEW_POLICY_ACCEPT_PROMPT_DESCRIPTION", "The profile requires a new passcode."},
        {"NEW_POLICY_ACCEPT_RETYPE_DESCRIPTION", "Enter the new passcode again."},
        {"NEW_POLICY_ACCEPT_MISMATCH_DESCRIPTION", "The passcodes did not match."},
        {"PASSCODE_POLICY_DESCRIPTION", "The passcode must meet the profile's requirements."},
        {"PASSCODE_POLICY_MINIMUM_LENGTH_P_LENGTH", "At least %@ characters."},
        {"PASSCODE_POLICY_ALPHANUMERIC", "Letters and numbers."},
        {"ERROR_PROFILE_USER_CANCELLED_P_ID", "The user canceled the installation of the profile “%@”."},
        {"ERROR_PROFILE_INSTALLATION_FAIL_P_ID", "The profile “%@” could not be installed."},
        {"REQUESTED_BY_PROFILE_P_ID", "Requested by the profile “%@”"},
        {"REQUIRED_BY_PROFILE_P_ID", "Required by the profile “%@”"},
        {"ERROR_PAYLOAD_CONTAINS_SENSITIVE_USER_INFORMATION_P_ID", "The payload “%@” contains sensitive user information."},
        {"RESTRICTION_ERROR_WHITELIST_CONFLICTS_WITH_APPLOCK", "The allowed apps leave out “%@”, the app the device is locked to."},
        {"RESTRICTION_ERROR_BLACKLIST_CONFLICTS_WITH_APPLOCK", "The blocked apps name “%@”, the app the device is locked to."},
        {"RESTRICTION_ERROR_RESTRICTION_CONFLICTS_WITH_APPLOCK", "A restriction switches off “%@”, the app the device is locked to."},
        {"INSTALL_STATUS_UPDATING_PROFILE", "Updating Profile…"},
        {"ERROR_PROFILE_UPDATE_FAILED", "The profile could not be updated."},
        {"ERROR_PROFILE_UPDATE_FAILED_P_ID", "The profile “%@” could not be updated."},
        {"ERROR_PROFILE_UPDATE_NOT_ELIGIBLE_P_ID", "The profile “%@” cannot be updated over the air."},
        {"MALFORMED_PAYLOAD_ERROR_DESCRIPTION", "The profile is not valid."},
        {"ERROR_PROFILE_CANNOT_DECRYPT", "The profile could not be decrypted: it was not encrypted for this device."},
        {"ERROR_PROFILE_REMOVAL_DATE_PAST_P_ID", "The profile “%@” has expired."},
        {"ERROR_PAYLOAD_FAILED_P_ID", "The payload “%@” could not be installed."},
        {"ERROR_PROFILE_MDM_ONLY", "Only a management server may install this payload."},
        {"ERROR_UNNACEPTABLE_PAYLOAD_P_TYPE", "Payloads of the type “%@” cannot be installed on this device."},
        {"ERROR_DEVICE_LOCKED", "The device is locked."},
        {"ERROR_PROFILE_MULTIPLE_GLOBAL_HTTP_PROXY_P_OLD_ID", "The profile “%@” already sets a global HTTP proxy."},
        {"ERROR_PROFILE_MULTIPLE_GLOBAL_HTTP_P_ID", "The profile “%@” sets more than one global HTTP proxy."},
        {"ERROR_PROFILE_MULTIPLE_APP_LOCK_P_OLD_ID", "The profile “%@” already locks the device to an app."},
        {"ERROR_PROFILE_MULTIPLE_APP_LOCK_P_ID", "The profile “%@” locks the device to more than one app."},
        {"ERROR_PROFILE_MULTIPLE_HOME_SCREEN_LAYOUT_P_OLD_ID", "The profile “%@” already sets the home screen layout."},
        {"ERROR_PROFILE_MULTIPLE_HOME_SCREEN_LAYOUT_P_ID", "The profile “%@” sets more than one home screen layout."},
        {"ERROR_PROFILE_MULTIPLE_NOTIFICATION_SETTINGS_P_OLD_ID", "The profile “%@” already sets the notification settings."},
        {"ERROR_PROFILE_MULTIPLE_NOTIFICATION_SETTINGS_P_ID", "The profile “%@” sets the notification settings more than once."},
        {"ERROR_PROFILE_MULTIPLE_APN_P_OLD_ID", "The profile “%@” already sets the cellular data settings."},
        {"ERROR_PROFILE_MULTIPLE_APN_P_ID", "The profile “%@” sets the cellular data settings more than once."},
        {"ERROR_PROFILE_MULTIPLE_CONFERENCE_ROOM_DISPLAY_P_OLD_ID", "The profile “%@” already sets the conference room display."},
        {"ERROR_PROFILE_MULTIPLE_CONFERENCE_ROOM_DISPLAY_P_ID", "The profile “%@” sets the conference room display more than once."},
        {"ERROR_PROFILE_MULTIPLE_SKYREL_SECURITY_P_OLD_ID", "The profile “%@” already sets the messaging security settings."},
        {"ERROR_PROFILE_MULTIPLE_SKYREL_SECURITY_P_ID", "The profile “%@” sets the messaging security settings more than once."},
        {"ERROR_PROFILE_NO_INTERACTIVE_INSTALLATION_IN_MULTI_USER", "Profiles cannot be installed from this device's screens while it is shared."},
        {"ERROR_UNACCEPTABLE_PAYLOAD_IN_MULTI_USER_P_TYPE", "Payloads of the type “%@” cannot be installed while this device is shared."},
        {"ERROR_UNACCEPTABLE_USER_PAYLOAD_IN_MULTI_USER_P_TYPE", "Payloads of the type “%@” cannot be installed for a user while this device is shared."},
        {"ERROR_UNACCEPTABLE_SYSTEM_PAYLOAD_IN_MULTI_USER_P_TYPE", "Payloads of the type “%@” cannot be installed for the device while it is shared."},
        {"INSTALL_PAIRED_TITLE", "Install Profile"},
        {"INSTALL_PAIRED_MSG", "Where do you want to review this profile?"},
        {"INSTALL_PAIRED_CANCEL", "Not Now"},
        {"INSTALL_PAIRED_COMPANION_PHONE", "In Settings"},
        {"INSTALL_PAIRED_RIDAR", "On the Phone"},
        {"ERROR_PROFILE_REQUIRES_PASSCODE_CHANGE", "The profile “%@” needs a passcode change, and the passcode may not be changed."},
        {"ERROR_SERVICE_NOT_AVAILABLE", "The operation “%@” is not available on this device."},
        {"PASSCODE_ERROR_CANNOT_MODIFY", "The passcode may not be changed."},
        {"PASSCODE_ERROR_CANNOT_SET_P_CODE", "The passcode could not be set (%@)."},
        {"PASSCODE_ERROR_CANNOT_CLEAR_PASSCODE_P_CODE", "The passcode could not be cleared (%@)."},
        {"PASSCODE_ERROR_DEVICE_LOCKED", "The passcode cannot be changed while the device is locked."},
        {"PASSCODE_ERROR_WRONG_PASSCODE", "The passcode is not correct."},
        {"PASSCODE_ERROR_REQUIRED", "A passcode is required."},
        {"PASSCODE_ERROR_TOO_SHORT_P_LENGTH", "The passcode must be at least %@ characters long."},
        {"PASSCODE_ERROR_NOT_ALPHANUMERIC", "The passcode must contain letters."},
        {"PASSCODE_ERROR_TOO_FEW_COMPLEX_P_COUNT", "The passcode must contain at least %@ characters that are neither letters nor digits."},
        {"PASSCODE_ERROR_TOO_SIMPLE", "The passcode must not be a simple sequence."},
        {"CERTIFICATE_WRAPPER_IDENTITY_NAME", "Identity Certificate"},
        {"PASSCODE_ERROR_RECENTLY_USED_P_COUNT", "The passcode must differ from the last %@ passcodes."},
        {"BATTERY_SAVER_CLIENT_TYPE", "Low Power Mode"},
        {"NAG_UI_ACCOUNT_UNKNOWN", "An unknown account"},
        {"NAG_UI_ACCOUNT_WARNING_WATCH", "%@ more and “%@” require you to change the passcode of this watch."},
        {"NAG_UI_GENERIC_WARNING_WATCH", "You are required to change the passcode of this watch."},
        {"PASSWORD_PROMPT_TITLE", "Password"},
        {"ERROR_PROFILE_MDM_REPLACEMENT_P_OLD_ID", "The profile “%@” can only be replaced by one that is managed the same way."},
        {"MDM_ERROR_REPLACEMENT_MISMATCH", "The new management settings do not match the installed ones."},
        {"MDM_ERROR_REPLACEMENT_TOO_MUCH_RIGHTS", "The new management settings ask for more rights than the installed ones."},
        {"MDM_ERROR_PROFILE_UNMANAGED_REMOVE_P_ID", "The profile “%@” is not managed and cannot be replaced by a management server."},
        {"MDM_ERROR_PROFILE_MANAGED_REMOVE_P_ID", "The profile “%@” is managed and can only be replaced by its management server."},
        {"IDENTITY_PASSWORD_PROMPT_DESCRIPTION", "Enter the password for the certificate “%@”."},
        {"ERROR_CERTIFICATE_WRONG_PASSWORD_P_FILE", "The password for the certificate “%@” is incorrect."},
        {"ERROR_CERTIFICATE_TOO_MANY_CERTIFICATES_P_FILE", "The certificate “%@” must hold exactly one identity."},
        {"ERROR_CERTIFICATE_CANNOT_STORE_P_FILE", "The certificate “%@” could not be stored."},
        {"ERROR_CERTIFICATE_CANNOT_STORE_PEM_DATA_P_FILE", "The identity data of “%@” could not be stored."},
        {"ERROR_CERTIFICATE_MALFORMED_P_FILE", "The certificate “%@” is not valid."},
        {"ERROR_CERTIFICATE_NOT_IDENTITY_P_NAME", "The payload “%@” holds no identity."},
    };
    return strings;
}

std::string argumentText(const common::Value& argument) {
    if (const std::string* s = argument.string()) return *s;
    if (auto n = argument.asInt64()) return std::to_string(*n);
    return argument.isNull() ? "(null)" : "…";
}

}  // namespace

std::string_view errorTypeName(ErrorType type) {
    switch (type) {
    case ErrorType::Fatal: return "TGErrorTypeFatal";
    case ErrorType::NeedsRetry: return "TGErrorTypeNeedsRetry";
    case ErrorType::Retryable: return "TGErrorTypeRetryable";
    case ErrorType::Skippable: return "TGErrorTypeSkippable";
    }
    return "TGErrorTypeFatal";
}

ErrorType errorTypeOf(const common::Error& error) {
    auto it = error.details().find(std::string(kErrorTypeKey));
    const std::string* name = it == error.details().end() ? nullptr : it->second.string();
    for (ErrorType type : {ErrorType::NeedsRetry, ErrorType::Retryable, ErrorType::Skippable})
        if (name && *name == errorTypeName(type)) return type;
    return ErrorType::Fatal;
}

std::string localizedString(std::string_view key) {
    auto it = localizedStrings().find(key);
    return std::string(it == localizedStrings().end() ? key : it->second);
}

std::string appendDeviceName(std::string_view key) { return std::string(key) + "PHONE"; }

std::string localizedFormat(std::string_view key, const common::Array& arguments) {
    std::string text = localizedString(key);
    std::size_t next = 0;
    for (const common::Value& argument : arguments) {
        const auto at = text.find("%@", next);
        if (at == std::string::npos) break;
        const std::string shown = argumentText(argument);
        text.replace(at, 2, shown);
        next = at + shown.size();
    }
    return text;
}

common::Error errorWithDomain(std::string_view domain, std::int64_t code, std::string_view key, common::Array arguments, ErrorType type) {
    common::Error error(std::string(domain), code, localizedFormat(key, arguments));
    error.setDetail(std::string(kErrorLocalizationKey), std::string(key));
    error.setDetail(std::string(kErrorArgumentsKey), common::Value(std::move(arguments)));
    error.setDetail(std::string(kErrorTypeKey), std::string(errorTypeName(type)));
    return error;
}

common::Error installationError(std::int64_t code, std::string_view key, common::Array arguments) {
    return errorWithDomain(kInstallationErrorDomain, code, key, std::move(arguments));
}

}  // namespace platform::profiles
