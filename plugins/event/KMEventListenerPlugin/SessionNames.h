#pragma once
// Names of app states, install types and architectures, as logs and the session log show them.

#include <cstdint>
#include <optional>
#include <string>

namespace kmevents {

inline constexpr std::uint32_t kAppStateTerminated = 1;
inline constexpr std::uint32_t kAppStateBackgroundRunning = 4;
inline constexpr std::uint32_t kAppStateForegroundRunning = 8;
inline constexpr std::uint32_t kAppStateForegroundRunningObscured = 32;

inline constexpr std::int32_t kArchArm32 = 1;
inline constexpr std::int32_t kArchArm64 = 2;

std::optional<std::string> appStateName(std::int64_t state);
std::optional<std::string> installTypeName(std::int64_t type);
std::optional<std::string> archName(std::int64_t arch);
// The name, or "<unknown-N>" for a value the table does not hold.
std::string nameOrUnknown(const std::optional<std::string>& name, std::int64_t value);

}  // namespace kmevents
