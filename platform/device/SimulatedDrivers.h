#pragma once
// Drivers of the simulated registry that take calls through a user client. A service's class
// names its driver; a client opens a user client of a type the driver offers on the service and
// makes structure calls on it. A call answers a result code (0 success, else the driver's
// error) and output bytes, and may change the service's properties: that is how tests and
// tools see what a driver was told.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/value/Value.h"

namespace platform::device {

// Result codes of driver calls.
inline constexpr std::int64_t kDriverSuccess = 0;
inline constexpr std::int64_t kDriverBadArgument = static_cast<std::int32_t>(0xE00002C2);
inline constexpr std::int64_t kDriverUnsupported = static_cast<std::int32_t>(0xE00002C7);
inline constexpr std::int64_t kDriverNotAttached = static_cast<std::int32_t>(0xE00002D9);
inline constexpr std::int64_t kDriverNotFound = static_cast<std::int32_t>(0xE00002F0);

struct DriverCall {
    std::uint32_t selector = 0;
    common::Bytes input;
    std::size_t outputCapacity = 0;
};

struct DriverCallOutcome {
    std::int64_t result = kDriverSuccess;
    common::Bytes output;  // at most the call's output capacity
    common::Dictionary propertyChanges;
};

struct SimulatedDriver {
    bool (*offersUserClient)(std::int64_t type);
    DriverCallOutcome (*callStruct)(const DriverCall& call, const common::Dictionary& properties);
};

// The driver of a service class; none when the class takes no user clients.
const SimulatedDriver* simulatedDriverFor(std::string_view serviceClass);

// The credential manager: keeps the USB data port open while a trusted host is attached. It
// takes one command per structure call (selector 0, user client type 0): the magic, the
// command, 0, its parameter, 0, then the command's input. Kernel control's input is a 32-bit
// little-endian code and up to 256 data bytes; code 1, without data, says a trusted host is
// attached, which the driver counts in kTrustedDeviceNoticesProperty.
namespace credential_manager {
inline constexpr std::string_view kServiceClass = "TamsorCredentialManager";
inline constexpr std::int64_t kUserClientType = 0;
inline constexpr std::uint32_t kCommandSelector = 0;
inline constexpr std::uint8_t kMagic[4] = {'D', 'R', 'C', 'S'};
inline constexpr std::size_t kHeaderLength = 8;
inline constexpr std::uint8_t kKernelControlCommand = 26;
inline constexpr std::size_t kMaxKernelControlData = 256;
inline constexpr std::uint32_t kTrustedDeviceAttachedCode = 1;
inline constexpr std::string_view kTrustedDeviceNoticesProperty = "TrustedDeviceNotices";
}  // namespace credential_manager

// The code-signing integrity facility: the trust caches loaded since boot (a reboot, which
// rebuilds the registry, clears them). Selector 2 loads one: its bytes in the trust-cache
// format ("TSTC", a 32-bit big-endian count, the 20-byte cdhashes; platform/codesigning's
// TrustCache.h), refused as a bad argument when they are not. Selector 3 asks about one
// 20-byte cdhash: success when a loaded cache holds it, else kDriverNotFound. The loaded
// cdhashes show in kLoadedCDHashesProperty.
namespace integrity_facility {
inline constexpr std::string_view kServiceClass = "TamsorZorvik";
inline constexpr std::int64_t kUserClientType = 0;
inline constexpr std::uint32_t kLoadTrustCacheSelector = 2;
inline constexpr std::uint32_t kQueryCDHashSelector = 3;
inline constexpr std::size_t kCDHashLength = 20;
inline constexpr std::string_view kLoadedCDHashesProperty = "LoadedCDHashes";
}  // namespace integrity_facility

}  // namespace platform::device
