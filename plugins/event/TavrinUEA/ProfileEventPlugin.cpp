#include "ProfileEventPlugin.h"

#include <chrono>

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/keybag/KeyBag.h"
#include "platform/profiles/Ownership.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/RestrictionManager.h"

namespace {

using platform::telephony::SubscriptionContext;

// The profile framework's log for this plug-in; its level 5 is the default level, 7 debug.
const common::Log kLog{"com.tamsor.configprofiles", "4"};

constexpr auto kUnlockNoticeDelay = std::chrono::milliseconds(800);

using ChangeOwnership = common::Result<void> (*)(std::string_view devicePath, int options);

void repair(const char* devicePath, ChangeOwnership change) {
    if (auto repaired = change(devicePath, 0); !repaired)
        kLog.error("TGUEAfixOwnership: %{public}s: %@", devicePath, repaired.error());
}

}  // namespace

ProfileEventPlugin::ProfileEventPlugin(platform::device::Device& device, platform::Queue mainQueue)
    : device_(device),
      mainQueue_(std::move(mainQueue)),
      lockStatusQueue_(platform::Queue::serial("com.tamsor.TavrinUEA.lock-status")) {
    kLog.log("TGUEAPlugin initialized.");
}

ProfileEventPlugin::~ProfileEventPlugin() = default;

void ProfileEventPlugin::install() {
    kLog.log("TGUEAinstall: starting");
    fixOwnershipOfFiles();
    // The simulated telephony stack is scripted from other processes of the device.
    if (auto followed = platform::telephony::followDeviceTelephony(); !followed)
        kLog.error("TGUEAinstall: cannot follow the device's telephony: %@", followed.error());
    coreTelephonyClient_ = std::make_unique<platform::telephony::TelephonyClient>(mainQueue_);
    coreTelephonyClient_->setDelegate(this);
    kLog.log("TGUEAinstall: created WystralClient");
    // The observation is a member; once it ends its handler never starts again.
    auto observation = device_.notifier().observe(std::string(platform::keybag::kLockStatusNotification),
                                                  lockStatusQueue_, [this] { lockStatusChanged(); });
    if (observation) {
        lockStatusObservation_ = std::move(*observation);
        kLog.log("TGUEAinstall: registered for lock status change notification");
    } else {
        kLog.error("TGUEAinstall: could not register for lock status change notification: %@", observation.error());
    }
    platform::profiles::ProfileConnection::shared().performBootTimeChecks();
    kLog.log("TGUEAinstall: done");
}

void ProfileEventPlugin::fixOwnershipOfFiles() {
    using platform::profiles::changeOwnershipOfDirectoryContentsToMobile;
    using platform::profiles::changeOwnershipOfFileToMobile;
    kLog.log("TGUEAfixOwnership: individual files starting");
    repair("/private/var/mobile/Library/Preferences/.GlobalPreferences.plist", changeOwnershipOfFileToMobile);
    kLog.log("TGUEAfixOwnership: .GlobalPreferences.plist done");
    repair("/private/var/Managed Preferences/mobile", changeOwnershipOfFileToMobile);
    repair("/private/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs", changeOwnershipOfFileToMobile);
    kLog.log("TGUEAfixOwnership: individual files done");
    platform::Queue::global(platform::QualityOfService::Background).async([] {
        kLog.log("TGUEAfixOwnership: directories starting");
        repair("/private/var/Managed Preferences/mobile", changeOwnershipOfDirectoryContentsToMobile);
        kLog.log("TGUEAfixOwnership: Managed Preferences contents done");
        repair("/private/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs", changeOwnershipOfDirectoryContentsToMobile);
        kLog.log("TGUEAfixOwnership: directories done");
    });
}

void ProfileEventPlugin::lockStatusChanged() {
    kLog.log("Lock status changed.");
    if (!platform::keybag::isUnlocked(platform::keybag::deviceLockState(device_))) return;
    auto required = platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(
        platform::profiles::kFeaturePasscodeRequired);
    if (required != platform::profiles::RestrictionManager::kYes) return;
    mainQueue_.after(kUnlockNoticeDelay, [] { platform::profiles::ProfileConnection::shared().notifyDeviceUnlocked(); });
}

void ProfileEventPlugin::simStatusDidChange(const SubscriptionContext& context, const std::string& status) {
    using namespace platform::telephony;
    kLog.log("TGUEA-CT: simStatusDidChange, %{public}s, status=%{public}s, data preferred=%{public}s",
             positionLabelForContext(context), status, userDataPreferenceDescription(context.userDataPreferred));
    if (status == kCTSIMSupportSIMStatusReady) {
        kLog.log("TGUEA-CT: SIM is now ready.");
    } else if (status == kCTSIMSupportSIMStatusNotInserted) {
        kLog.log("TGUEA-CT: SIM has been removed.");
    } else {
        kLog.debug("TGUEA-CT: Ignoring SIM notification with status: %{public}s", status);
        return;
    }
    platform::profiles::ProfileConnection::shared().checkCarrierProfile();
}

void ProfileEventPlugin::carrierBundleChange(const SubscriptionContext&) {
    kLog.log("TGUEA-CT: New carrier bundle detected.");
    platform::profiles::ProfileConnection::shared().checkCarrierProfile();
}

void ProfileEventPlugin::preferredDataSimChanged(const SubscriptionContext& context) {
    // The description holds the phone number: left to the log's privacy rules.
    kLog.log("TGUEA-CT: User data preference changed to: %s", descriptionForContext(context));
    platform::profiles::ProfileConnection::shared().checkCarrierProfile();
}

std::string ProfileEventPlugin::positionLabelForContext(const SubscriptionContext& context) {
    switch (context.slotId) {
    case 1: return "1";
    case 2: return "2";
    default: return "unknown";
    }
}

std::string ProfileEventPlugin::userDataPreferenceDescription(std::optional<bool> preferred) {
    if (!preferred) return "UNSPECIFIED";
    return *preferred ? "YES" : "NO";
}

std::string ProfileEventPlugin::descriptionForContext(const SubscriptionContext& context) {
    return "[" + positionLabelForContext(context) + ", " + context.phoneNumber + ", " + context.label + ", " +
           userDataPreferenceDescription(context.userDataPreferred) + "]";
}
