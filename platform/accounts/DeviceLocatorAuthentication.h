#pragma once
// The maker-account service's device-locator authentication, as a stand-in: the service's
// answers are the property list at kDeviceLocatorServiceFile, whose "WipeTokens" maps a maker
// account's identifier to the wipe token the service hands out for it; an account without one
// is refused. A request completes once, on a global queue.

#include <string>

#include "common/core/Callback.h"
#include "platform/accounts/AccountStore.h"

namespace platform::accounts {

inline constexpr const char* kDeviceLocatorServiceFile = "/private/var/mobile/Library/Accounts/DeviceLocatorService.plist";
inline constexpr const char* kDeviceLocatorErrorDomain = "DeviceLocatorAuthenticationErrorDomain";

struct DeviceLocatorAuthenticationResponse {
    std::string wipeToken;
};

void sendDeviceLocatorAuthenticateRequest(const Account& account, common::Completion<DeviceLocatorAuthenticationResponse> completion);

}  // namespace platform::accounts
