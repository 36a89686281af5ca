#pragma once
// The telephony state the simulated device keeps among its properties, so that tests and the
// command-line tool script calls and cellular registration with setProperties() and readers
// follow them with observeProperties(). Absent properties mean no call and home registration.

#include <string_view>

namespace platform::device {

// An array of integers: the status of each current call, first call first (1 to 4 while a
// call is dialling, ringing, held or connected; 0 or 5 once it has ended).
inline constexpr std::string_view kCallStatusesProperty = "TelephonyCallStatuses";
// A string: the cellular registration status.
inline constexpr std::string_view kRegistrationStatusProperty = "TelephonyRegistrationStatus";
inline constexpr std::string_view kRegistrationStatusRegisteredHome = "kCTRegistrationStatusRegisteredHome";
inline constexpr std::string_view kRegistrationStatusRegisteredRoaming = "kCTRegistrationStatusRegisteredRoaming";
// A string: the code of the cellular network the device is registered on (absent: none).
inline constexpr std::string_view kNetworkCodeProperty = "TelephonyNetworkCode";

}  // namespace platform::device
