#pragma once
// The diagnostic logging switches of "com.tamsor.mobile.debug": turn other components' logs
// on or off in their own configuration, delete their log files, and switch brockeld's log file
// and extended logging. The written value also stays in the value store, so a switch without a
// reader answers what was last written.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace brockeld {

struct brockel_platform;

inline constexpr std::string_view kDebugDomain = "com.tamsor.mobile.debug";
// Where the network-configuration preference files of the components live.
inline constexpr std::string_view kSystemConfigurationDirectory = "/Library/Preferences/SystemConfiguration";

// The switch's configuration read back; none when the switch has no reader (or no such key).
std::optional<common::Value> debug_switch_get(brockel_platform& platform, std::string_view key);
// Applies a stored value; a non-boolean for an Enable switch changes nothing.
void debug_switch_set(brockel_platform& platform, std::string_view key, const common::Value& value);

// 1 when the file was deleted, 0 when not.
int remove_log_file(const char* function, std::string_view device_path);

}  // namespace brockeld
