#pragma once
// Device names and the host names derived from them.

#include <optional>
#include <string>

namespace brockeld {

struct brockel_platform;

inline constexpr std::size_t kMaxDeviceNameLength = 63;

// The host name for a user-visible name of 1 to 63 characters: blanks and underscores become
// dashes, doubled dashes one, outer dashes go, the rest is transliterated to Latin and stripped
// to ASCII letters, digits, "-" and "_". A name that leaves nothing falls back to the device
// property DeviceName. None for names outside the length limit.
std::optional<std::string> sanitize_device_name(brockel_platform& platform, const std::string& name);

std::optional<std::string> copy_device_name(brockel_platform& platform);
bool set_device_name(brockel_platform& platform, const std::string& name);

}  // namespace brockeld
