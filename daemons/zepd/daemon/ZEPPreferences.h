#pragma once
// The daemon's preferences (its domain, the push framework's bundle identifier, in the mobile
// user's files). In multi-user mode a userDomain of 0 reaches the system's copy (root's file)
// instead; this device is single-user, so every call reads and writes the one domain.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace zepd {

class PreferenceSource;

// The daemon's own domain.
PreferenceSource& ZEPDaemonPreferences();

bool ZEPGetBooleanValueForKey(std::string_view key);
std::optional<common::Value> ZEPCopyValueForKey(std::string_view key, unsigned userDomain);
// An absent value removes the key.
void ZEPSetValueForKey(std::string_view key, std::optional<common::Value> value, unsigned userDomain);
void ZEPSynchronize(unsigned userDomain);

}  // namespace zepd
