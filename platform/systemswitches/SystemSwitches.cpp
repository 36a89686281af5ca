#include "platform/systemswitches/SystemSwitches.h"

#include <algorithm>

#include "common/prefs/Preferences.h"
#include "platform/notify/Notify.h"

namespace {

using common::prefs::Preferences;

std::optional<common::Value> read(std::string_view domain, std::string_view key) {
    auto prefs = Preferences::forDomain(domain, common::prefs::User::Root);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

bool readBool(std::string_view domain, std::string_view key, bool fallback) {
    auto value = read(domain, key);
    return value ? value->asBool().value_or(fallback) : fallback;
}

common::Result<void> write(std::string_view domain, std::string_view key, common::Value value) {
    auto prefs = TRY(Preferences::forDomain(domain, common::prefs::User::Root));
    return prefs.setValue(key, std::move(value));
}

constexpr std::string_view kExcludedPathsKey = "ExcludedPaths";

common::Array excludedPaths() {
    auto value = read(platform::backup::kDomain, kExcludedPathsKey);
    const common::Array* paths = value ? value->array() : nullptr;
    return paths ? *paths : common::Array{};
}

}  // namespace

namespace platform::timesetting {
common::Result<void> setAutomaticTimeEnabled(bool enabled) { return write(kDomain, "AutomaticTimeEnabled", enabled); }
common::Result<void> setAutomaticTimeZoneEnabled(bool enabled) { return write(kDomain, "AutomaticTimeZoneEnabled", enabled); }
bool automaticTimeEnabled() { return readBool(kDomain, "AutomaticTimeEnabled", false); }
bool automaticTimeZoneEnabled() { return readBool(kDomain, "AutomaticTimeZoneEnabled", false); }
}  // namespace platform::timesetting

namespace platform::cookies {
common::Result<void> setSharedAcceptPolicy(std::int64_t policy) { return write(kDomain, "AcceptPolicy", common::Value::int64(policy)); }
std::optional<std::int64_t> sharedAcceptPolicy() {
    auto value = read(kDomain, "AcceptPolicy");
    return value ? value->asInt64() : std::nullopt;
}
}  // namespace platform::cookies

namespace platform::persistentconnection {
common::Result<void> setGlobalForceManualWhenRoaming(bool forceManual) { return write(kDomain, "ForceManualWhenRoaming", forceManual); }
bool globalForceManualWhenRoaming() { return readBool(kDomain, "ForceManualWhenRoaming", false); }
}  // namespace platform::persistentconnection

namespace platform::keychainsync {
common::Result<void> removeThisDeviceFromCircle() { return write(kDomain, "InCircle", false); }
bool isThisDeviceInCircle() { return readBool(kDomain, "InCircle", true); }
}  // namespace platform::keychainsync

namespace platform::backup {
common::Result<void> setRequiresEncryptedBackup(bool required) { return write(kDomain, "RequiresEncryption", required); }
bool requiresEncryptedBackup() { return readBool(kDomain, "RequiresEncryption", false); }

common::Result<void> setSkipBackup(std::string_view devicePath, bool skip) {
    common::Array paths = excludedPaths();
    const common::Value path{std::string(devicePath)};
    const auto it = std::find(paths.begin(), paths.end(), path);
    if ((it != paths.end()) == skip) return {};
    if (skip) paths.push_back(path);
    else paths.erase(it);
    return write(kDomain, kExcludedPathsKey, std::move(paths));
}

bool skipsBackup(std::string_view devicePath) {
    const common::Array paths = excludedPaths();
    return std::find(paths.begin(), paths.end(), common::Value(std::string(devicePath))) != paths.end();
}
}  // namespace platform::backup

namespace platform::powerlog {
std::int64_t readControlMode() {
    auto value = read(kDomain, "ControlMode");
    return value ? value->asInt64().value_or(0) : 0;
}
common::Result<void> switchControlMode(std::int64_t mode) {
    TRY(write(kDomain, "ControlMode", common::Value::int64(mode)));
    return notify::post(kControlModeChangedNotification);
}
}  // namespace platform::powerlog
