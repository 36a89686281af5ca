#pragma once
// The device's capabilities as apps require them: the profile's "DeviceCapabilities" is both
// the allow-list of names that may be asked and their answers. A name outside it (a serial
// number, an identifier, any other property) is not asked of the device and has no answer.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace platform::device {

std::optional<common::Value> deviceCapability(const std::string& name);

}  // namespace platform::device
