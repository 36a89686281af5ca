#pragma once
// The USB multiplexer stand-in's side of the driver registry: a host plugging in publishes the
// multiplexer's service, unplugging terminates it. brockeld watches the class.

#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::device {
class Device;
}

namespace platform::hostbridge {

inline constexpr std::string_view kMultiplexerServiceClass = "TamsorUSBDeviceMux";
inline constexpr std::string_view kMultiplexerServiceName = "usb-multiplexer";

// The attach message: the service's registry path, for the matching detach.
common::Result<std::string> attachHost(device::Device& device);
common::Result<void> detachHost(device::Device& device, const std::string& servicePath);

}  // namespace platform::hostbridge
