#pragma once
// The companion setup support library's small queries.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::companionsetup {

// Whether this is an internal build (the device profile's "InternalBuild").
bool OYIsInternalInstall();
// The setup protocol's version number, which the advertising name carries.
std::int64_t OYGetVersionNumber();
// "OYCalvrenVersion" of the library's installed bundle, read now; none when no bundle with the
// library's identifier is there or it lacks the key.
std::optional<std::string> OYCalvrenSupportVersion();
// One character for 0-35 ("0"-"9", then "A"-"Z"); any other number in decimal (longer).
std::string OYStringRepresentationFromInteger(std::int64_t value);

// "LogPerformanceMetrics" of the connection's domain.
bool OYLogPerformanceMetrics();
// Whether a pairing with the phone has completed (the registry's paired link).
bool OYHasPairedDevice();
// The paired sync framework's first-sync state (which the setup link's sync reports update):
// complete, and its progress as a percentage.
bool OYPairedSyncComplete();
double OYPairingGlobalProgress();

}  // namespace platform::companionsetup
