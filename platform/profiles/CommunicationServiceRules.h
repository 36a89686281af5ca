#pragma once
// Which app handles a communication service (an audio or video call, say) for an account: the
// account's property kCommunicationServiceRulesKey holds, under kDefaultServiceHandlersKey, the
// bundle identifier of the default app of each service type.

#include <optional>
#include <string>
#include <string_view>

namespace platform::profiles {

inline constexpr std::string_view kCommunicationServiceRulesKey = "CommunicationServiceRules";
inline constexpr std::string_view kDefaultServiceHandlersKey = "DefaultServiceHandlers";

// None when the account is unknown or names no app for the type.
std::optional<std::string> defaultAppBundleIDForCommunicationServiceType(std::string_view serviceType, std::string_view accountIdentifier);

}  // namespace platform::profiles
