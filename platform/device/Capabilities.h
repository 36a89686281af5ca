#pragma once
// The device's capabilities as apps require them: the profile's "DeviceCapabilities" is both
// the allow-list of names that may be asked and their answers. A name outside it (a serial
// number, an identifier, any other property) is not asked of the device and has no answer.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

std::optional<common::Value> deviceCapability(const std::string& name);

// The kernel's grade for running code of a (CPU type, subtype) pair: above 0 when it can. The
// profile's "CPUGradeTable" lists the runnable pairs as [type, subtype] arrays (none by default:
// the device runs its host's executables, no Mach-O slices); an unreachable device fails.
common::Result<int> gradeCPUType(std::uint32_t cpuType, std::uint32_t cpuSubtype);

}  // namespace platform::device
