#pragma once
// Text dumps of the device state and of jobs, written only while a log switch is on.

#include <cstdint>
#include <optional>
#include <string>

#include "common/log/Level.h"
#include "common/value/Value.h"
#include "DeviceState.h"

namespace jobwindow {

void printCurrentDeviceState(const CurrentDeviceState& state);
// `eventName`: the subscribing job's name for the event, when the launch service knows it.
void printJob(const common::Value& job, std::uint64_t token, const std::optional<std::string>& eventName,
              const char* prefix, common::log::Level level, bool withStatus);
// The text printJob() logs.
std::string jobDescription(const common::Value& job, std::uint64_t token, const std::optional<std::string>& eventName,
                           const char* prefix, bool withStatus);

}  // namespace jobwindow
