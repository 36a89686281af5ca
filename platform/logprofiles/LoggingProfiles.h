#pragma once
// The logging configuration that profiles install: each logging payload's dictionary, kept in
// kLoggingProfilesFile in the order installed, under one lock for every process of the root.
// A payload holds "System" (a dictionary of the system-wide switches) and "Subsystems" (each
// subsystem's name, a reverse-DNS name, with a dictionary of its switches); anything else in
// those places is refused.

#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::logprofiles {

inline constexpr const char* kLoggingProfilesFile = "/private/var/preferences/Logging/ProfilePayloads.plist";

common::Result<void> installProfilePayload(const common::Dictionary& payload);
// Removes one installed copy of the payload; none installed is no error.
void removeProfilePayload(const common::Dictionary& payload);
std::vector<common::Dictionary> installedProfilePayloads();

}  // namespace platform::logprofiles
