#pragma once
// The service-discovery responder's stand-in: registrations are set and cancelled by event name
// and recorded in a state file that tests read; nothing is announced on the network.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::discovery {

inline constexpr std::string_view kRegistrationStream = "com.tamsor.salutel.registration";
inline constexpr std::string_view kRegistryPath = "/private/var/run/wrist-discovery/registrations.plist";

// Registers `registration` under `eventName`, or with none cancels it.
common::Result<void> setRegistration(std::string_view eventName, const std::optional<common::Value>& registration);
// Every live registration by event name.
common::Result<common::Dictionary> registrations();

}  // namespace platform::discovery
