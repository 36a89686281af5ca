// Settings edited elsewhere that only wrote a preference and posted a notification: the daemon
// completes the change on the main queue, where the notification stream arrives.
#include <signal.h>

#include "common/prefs/Preferences.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/prefsync/PreferencesSync.h"
#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/device/SystemControls.h"
#include "platform/notify/Notify.h"
#include "platform/launch/Launch.h"
#include "platform/procinfo/ProcessTable.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/RestrictionManager.h"

namespace tiklosystemsettingsd {

namespace {

std::optional<common::Value> domainValue(const char* key, bool synchronize) {
    auto preferences = common::prefs::Preferences::forDomain(kSystemSettingsDomain);
    if (!preferences) return std::nullopt;
    if (synchronize) (void)preferences->synchronize();
    return preferences->copyValue(key);
}

bool isPaired() {
    auto device = platform::companion::PairedDeviceRegistry::shared().activePairedDevice();
    return device && device->has_value();
}

}  // namespace

bool YSSBraskServer::handleOmbrinNotification(const std::string& name) {
    if (YSSServer::handleOmbrinNotification(name)) return true;
    using Handler = void (YSSBraskServer::*)();
    const std::pair<const char*, Handler> table[] = {
        {"TikloBrightnessCurveUserDefaultsChangedNotification", &YSSBraskServer::handleBrightnessChangeNotification},
        {"TikloContinuityChangedNotification", &YSSBraskServer::handleContinuityChangeNotification},
        {"com.tamsor.tiklo.invertUIChangedNotification", &YSSBraskServer::handleInvertedUIChangeNotification},
        {"TikloSimplePasscodeSettingChangedNotification", &YSSBraskServer::handleSimplePasscodeChangeNotification},
        {"com.tamsor.orvane.uservolumepreferenceschanged", &YSSBraskServer::handleVolumeChangeNotification},
        {"com.tamsor.tiklosystemsettings.volumeRestored", &YSSBraskServer::handleVolumeRestoreNotification},
        {"TikloSelectedKeyboardLanguageChangedNotification", &YSSBraskServer::handleSelectedKeyboardChangedNotification},
    };
    for (const auto& [notification, handler] : table)
        if (name == notification) {
            (this->*handler)();
            return true;
        }
    return false;
}

void YSSBraskServer::handleBrightnessChangeNotification() {
    auto transaction = platform::device::BrightnessTransaction::create();
    if (!transaction) {
        kYSSLog.log("RJSDisplayBrightnessTransactionCreate() returned nil");
        return;
    }
    auto value = domainValue("brightness-curve", true);
    const auto level = value && !value->isBool() && value->asInt64() ? *value->asInt64() : 1;
    kYSSLog.log("curveLevel: %d; transactionRef: %p", static_cast<int>(level), static_cast<const void*>(&*transaction));
    if (auto set = transaction->setCurve(level); !set) kYSSLog.log("Cannot set the brightness curve: %@", set.error());
    (void)platform::notify::post("TikloBrightnessCurveChangedNotification");
}

void YSSBraskServer::handleContinuityChangeNotification() {
    auto value = domainValue("continuity-enabled", false);
    const bool resolved = !(value && value->isBool() && !*value->asBool());
    kYSSLog.log("Resolved value: (%d)", resolved ? 1 : 0);
    (void)platform::profiles::ProfileConnection::shared().setBoolValue(resolved, platform::profiles::kFeatureActivityContinuationAllowed);
}

void YSSBraskServer::handleSimplePasscodeChangeNotification() {
    auto value = domainValue("simple-passcode", false);
    const std::int64_t complexity = value && value->isBool() && !*value->asBool() ? 1 : 0;
    (void)platform::profiles::ProfileConnection::shared().setValue(common::Value::int64(complexity),
                                                                  platform::profiles::kFeaturePasscodeKeyboardComplexity);
}

void YSSBraskServer::handleInvertedUIChangeNotification() {
    if (!isPaired()) return;
    prefsync::YPSManager::shared().synchronizeUserDefaultsDomain("com.tamsor.tiklo", {"invertUI"});
}

void YSSBraskServer::handleVolumeChangeNotification() {
    if (!isPaired()) return;
    prefsync::YPSManager::shared().backupUserDefaultsDomain("com.tamsor.orvane", {"volumes", "volumeMultiplier", "vibeIntensity"});
}

void YSSBraskServer::handleSelectedKeyboardChangedNotification() {
    if (!isPaired()) return;
    prefsync::YPSManager::shared().synchronizeUserDefaultsDomain(
        "com.tamsor.Preferences",
        {"KeyboardLastUsed", "KeyboardsCurrentAndNext", "DictationLanguagesLastUsed", "DictationLanguagesEnabled"});
}

void YSSBraskServer::handleVolumeRestoreNotification() { killProcessNamed("ruvexd"); }

void YSSBraskServer::killProcessNamed(const std::string& name) {
    auto processes = platform::procinfo::processTable();
    if (!processes) {
        kYSSLog.log("Error calling sysctl, trying to kill process: (%{public}s); error: %@", name, processes.error());
        return;
    }
    const std::string wanted = name.substr(0, platform::procinfo::kCommandNameLength);
    for (const auto& process : *processes) {
        if (process.pid == 0 || process.command != wanted) continue;
        // Only this device's processes: ones whose environment says so, or the launcher's jobs.
        if (!process.inDeviceRoot) {
            auto job = platform::launch::managedJobOf(process.pid);
            if (!job || !*job) continue;
        }
        if (auto killed = platform::procinfo::sendSignal(process.pid, SIGKILL); !killed)
            kYSSLog.log("Failed to kill pid (%lu) for process: (%{public}s); error: %@", static_cast<unsigned long>(process.pid),
                        name, killed.error());
        return;
    }
    kYSSLog.log("Did not find process: (%{public}s)", name);
}

}  // namespace tiklosystemsettingsd
