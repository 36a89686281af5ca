#pragma once
// The network configuration library's preference files: property-list dictionaries in
// kPreferencesDirectory, opened by a client under its own name.

#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::netconfig {

inline constexpr const char* kPreferencesDirectory = "/private/var/preferences/SystemConfiguration";

// The file's dictionary; an error when it is missing or is not one. `clientName` names the
// caller in the library's records and does not change what is read.
common::Result<common::Dictionary> openPreferences(std::string_view clientName, std::string_view fileName);

}  // namespace platform::netconfig
