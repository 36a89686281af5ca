#pragma once
// The configuration-profile framework's errors: a domain, a code, a localisation key with its
// arguments and an error type. The description is the key's localised text with the arguments
// put in for its "%@" in turn; the key, the arguments and the type stay in the details, so a
// client tells errors apart by key as well as by code.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kXPCErrorDomain = "TGXPCErrorDomain";
inline constexpr std::string_view kProfileRemovalErrorDomain = "TGProfileRemovalErrorDomain";
inline constexpr std::string_view kFeaturePromptErrorDomain = "TGFeaturePromptErrorDomain";
inline constexpr std::string_view kInstallationErrorDomain = "TGInstallationErrorDomain";
inline constexpr std::string_view kProfileErrorDomain = "TGProfileErrorDomain";
inline constexpr std::string_view kCloudConfigurationErrorDomain = "TGCloudConfigurationErrorDomain";
inline constexpr std::string_view kPasscodeErrorDomain = "TGPasscodeErrorDomain";
inline constexpr std::string_view kOTAProfilesErrorDomain = "TGOTAProfilesErrorDomain";
inline constexpr std::string_view kRestrictionsErrorDomain = "TGRestrictionsErrorDomain";
inline constexpr std::string_view kMDMErrorDomain = "TGMDMErrorDomain";
inline constexpr std::string_view kSCEPErrorDomain = "TGSCEPErrorDomain";
inline constexpr std::string_view kGarvelErrorDomain = "TGGarvelErrorDomain";

inline constexpr std::int64_t kProfileErrorUnsupportedVersion = 1001;
inline constexpr std::int64_t kProfileErrorCannotDecrypt = 1006;
inline constexpr std::int64_t kXPCErrorLacksEntitlement = 39000;
inline constexpr std::int64_t kXPCErrorNoBundleIdentifier = 39001;
inline constexpr std::int64_t kProfileRemovalErrorProtected = 52000;
inline constexpr std::int64_t kPasscodeErrorDoesNotComply = 5000;
inline constexpr std::int64_t kPasscodeErrorDeviceLocked = 5001;
inline constexpr std::int64_t kPasscodeErrorWrongPasscode = 5002;
inline constexpr std::int64_t kPasscodeErrorCannotClear = 5013;
// Also a refused modification.
inline constexpr std::int64_t kPasscodeErrorCannotSet = 5014;
inline constexpr std::int64_t kFeaturePromptErrorCanceled = 50000;
inline constexpr std::int64_t kFeaturePromptErrorInvalidResponse = 50001;
inline constexpr std::int64_t kFeaturePromptErrorInvalidIdentifier = 50002;

enum class ErrorType { Fatal, NeedsRetry, Retryable, Skippable };

// Detail keys.
inline constexpr std::string_view kErrorLocalizationKey = "TGErrorLocalizationKey";
inline constexpr std::string_view kErrorArgumentsKey = "TGErrorArguments";
inline constexpr std::string_view kErrorTypeKey = "TGErrorType";

std::string_view errorTypeName(ErrorType type);
// The type an error carries; fatal when it carries none.
ErrorType errorTypeOf(const common::Error& error);

// The localised text of a key; the key itself when the framework has no text for it.
std::string localizedString(std::string_view key);
// The variant of a key that ends in the kind of the paired device: this device pairs with a phone.
std::string appendDeviceName(std::string_view key);
// The localised text with the arguments put in for its "%@" in turn.
std::string localizedFormat(std::string_view key, const common::Array& arguments);

common::Error errorWithDomain(std::string_view domain, std::int64_t code, std::string_view key, common::Array arguments = {},
                              ErrorType type = ErrorType::Fatal);
// A fatal error of kInstallationErrorDomain.
common::Error installationError(std::int64_t code, std::string_view key, common::Array arguments = {});

}  // namespace platform::profiles
