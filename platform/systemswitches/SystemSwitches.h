#pragma once
// Stand-ins for switches that other subsystems own. Each keeps its state in its owner's
// preference domain (the root user's), so any process reads what was set last.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/core/Result.h"

namespace platform::timesetting {
inline constexpr std::string_view kDomain = "com.tamsor.timesetting";
common::Result<void> setAutomaticTimeEnabled(bool enabled);
common::Result<void> setAutomaticTimeZoneEnabled(bool enabled);
bool automaticTimeEnabled();
bool automaticTimeZoneEnabled();
}  // namespace platform::timesetting

namespace platform::cookies {
// The shared HTTP cookie storage's accept policy: 0 never, 1 exclusively from the main
// document's domain, 2 only from it, 3 always.
inline constexpr std::string_view kDomain = "com.tamsor.cookiestorage";
common::Result<void> setSharedAcceptPolicy(std::int64_t policy);
std::optional<std::int64_t> sharedAcceptPolicy();
}  // namespace platform::cookies

namespace platform::persistentconnection {
// Whether background fetches go manual while roaming.
inline constexpr std::string_view kDomain = "com.tamsor.persistentconnection";
common::Result<void> setGlobalForceManualWhenRoaming(bool forceManual);
bool globalForceManualWhenRoaming();
}  // namespace platform::persistentconnection

namespace platform::keychainsync {
// This device's membership of the keychain-sync circle; a device is in it until removed.
inline constexpr std::string_view kDomain = "com.tamsor.keychainsync";
common::Result<void> removeThisDeviceFromCircle();
bool isThisDeviceInCircle();
}  // namespace platform::keychainsync

namespace platform::backup {
// Whether backups must be encrypted, and the device paths left out of backups.
inline constexpr std::string_view kDomain = "com.tamsor.backup";
common::Result<void> setRequiresEncryptedBackup(bool required);
bool requiresEncryptedBackup();
common::Result<void> setSkipBackup(std::string_view devicePath, bool skip);
bool skipsBackup(std::string_view devicePath);
}  // namespace platform::backup

namespace platform::powerlog {
// The power-logging service's control mode (0 until first set). Switching posts
// kControlModeChangedNotification, on which the service and the daemons it gathers from re-read
// their configuration, even when the mode stays the same.
inline constexpr std::string_view kDomain = "com.tamsor.powerlog";
inline constexpr std::string_view kControlModeChangedNotification = "com.tamsor.powerlog.controlmodechanged";
std::int64_t readControlMode();
common::Result<void> switchControlMode(std::int64_t mode);
}  // namespace platform::powerlog
