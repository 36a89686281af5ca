/*
 * Answers small setup questions by going to the source at the moment of each call: the device
 * profile, the connection's preference domain, the installed support bundle, the paired-device
 * registry and the paired sync state. Nothing is cached here, so two calls in a row may differ.
 * Boolean settings that are absent or do not read as a boolean count as false.
 */
#include "platform/companionsetup/SetupQueries.h"

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/companionsetup/SetupLink.h"
#include "platform/device/Device.h"
#include "platform/pairedsync/SyncState.h"

namespace platform::companionsetup {

namespace {
constexpr std::int64_t kSetupVersionNumber = 3;

std::optional<common::Value> connectionValue(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain(OYCalvrenConnectionIdentifier);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}
}

bool OYIsInternalInstall() {
    auto value = device::Device::shared().property("InternalBuild");
    return value && value->asBool().value_or(false);
}

std::int64_t OYGetVersionNumber() { return kSetupVersionNumber; }

std::optional<std::string> OYCalvrenSupportVersion() {
    auto bundle = bundle::Bundle::open(common::fs::hostPath(OYCalvrenSupportBundlePath));
    // The path alone is not enough: a bundle found there with another identifier gives none, not
    // its version.
    if (!bundle || !bundle->identifier() || *bundle->identifier() != OYCalvrenSupportBundleIdentifier) return std::nullopt;
    if (const std::string* version = bundle->string(OYCalvrenVersionKey)) return *version;
    return std::nullopt;
}

std::string OYStringRepresentationFromInteger(std::int64_t value) {
    // 9 gives "9", 10 gives "A" and 35 gives "Z"; -1 and 36 miss both ranges and come out as "-1"
    // and "36".
    if (value >= 0 && value <= 9) return std::string(1, static_cast<char>('0' + value));
    if (value >= 10 && value <= 35) return std::string(1, static_cast<char>('A' + (value - 10)));
    return std::to_string(value);
}

bool OYLogPerformanceMetrics() {
    auto value = connectionValue(OYCalvrenLogPerformanceMetricsKey);
    return value && value->asBool().value_or(false);
}

bool OYHasPairedDevice() { return companion::PairedDeviceRegistry::shared().hasPairedLink(); }

bool OYPairedSyncComplete() { return pairedsync::currentSyncState().syncProgressState == pairedsync::kSyncProgressStateComplete; }

double OYPairingGlobalProgress() { return static_cast<double>(pairedsync::currentSyncState().globalProgress); }

}  // namespace platform::companionsetup
