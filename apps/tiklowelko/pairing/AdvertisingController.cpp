#include "apps/tiklowelko/pairing/AdvertisingController.h"

#include <chrono>

#include "apps/tiklowelko/pairing/OutOfBandKeyManager.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/AutomationManager.h"
#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/Random.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklowelko {

namespace companion = platform::companion;
using platform::companionsetup::kSetupLog;

namespace {

constexpr const char* kDigits = "1234567890";
constexpr int kShortNameLength = 5;

companion::PairedDeviceRegistry& registry() { return companion::PairedDeviceRegistry::shared(); }

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string compatibilityStateName(std::int64_t state) {
    switch (state) {
        case companion::kCompatibilityInvalid: return "YECompatibilityStateInvalid";
        case companion::kCompatibilityCheck: return "YECompatibilityStateCheck";
        case companion::kCompatibilityUpdate: return "YECompatibilityStateUpdate";
        case companion::kCompatibilityConfigure: return "YECompatibilityStateConfigure";
        case companion::kCompatibilityNormal: return "YECompatibilityStateNormal";
        default: return "YECompatibilityState UNKNOWN";
    }
}

}  // namespace

OYAdvertisingController& OYAdvertisingController::sharedController() {
    static auto* controller = new OYAdvertisingController();  // lives for the process
    return *controller;
}

OYAdvertisingController::OYAdvertisingController() {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, platform::NotificationCenter::Observer observer) {
        observations_.push_back(center.addObserver(name, nullptr, std::nullopt, std::move(observer)));
    };
    for (const char* name : {companion::YEPairedDeviceRegistryStatusDidChange,
                             companion::YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification})
        observe(name, [this](const platform::Notification& n) { registryChanged(n); });
    observe(companion::YEPairedDeviceRegistryDeviceDidReceiveBTPairingRequestNotification,
            [this](const platform::Notification& n) { pairingRequestAttempted(n, false); });
    observe(companion::YEPairedDeviceRegistryDeviceNeedsPasscode,
            [this](const platform::Notification& n) { pairingRequestAttempted(n, true); });
    observe(companion::YEPairedDeviceRegistryDeviceDidFailToPairNotification,
            [this](const platform::Notification& n) { pairingFailedNotice(n); });

    auto registration = platform::notify::registerHandler(companion::kRegistryBeginningToPairNotification,
                                                          platform::Queue::main(), [weak = std::weak_ptr(self_)] {
                                                              if (auto self = weak.lock()) (*self)->pairingStarted();
                                                          });
    if (registration) pairingStartedRegistration_ = std::move(*registration);
    else kSetupLog.error("Failed to register block and get notify token for %{public}s",
                         companion::kRegistryBeginningToPairNotification);

    if (registry().status() == companion::kRegistryStatusRemoving) {
        disabledUntilTikloRegistryReset_ = true;
        setUnpairingInProgress(true);
    }
}

OYAdvertisingController::~OYAdvertisingController() {
    self_.reset();
    for (auto& observation : observations_) observation.remove();
    if (pairingStartedRegistration_) pairingStartedRegistration_->cancel();
}

std::string OYAdvertisingController::makeAdvertisingName() {
    using platform::companionsetup::OYStringRepresentationFromInteger;
    const auto& attributes = platform::companionsetup::DeviceAttributes::sharedDeviceController();
    const std::string version = OYStringRepresentationFromInteger(platform::companionsetup::OYGetVersionNumber());
    const std::string material = OYStringRepresentationFromInteger(attributes.material());
    const std::string size = OYStringRepresentationFromInteger(attributes.internalSize());
    if (version.size() != 1 || material.size() != 1 || size.size() != 1) {
        kSetupLog.error("Tried to generate invalid advertising name - %{public}@%{public}@%{public}@", version, material, size);
        return {};
    }
    std::string name;
    for (int i = 0; i < kShortNameLength; ++i) name += kDigits[platform::security::randomBelow(10)];
    return name + version + material + size;
}

void OYAdvertisingController::beginAdvertising() {
    OYSetupLog("OYAdvertisingController beginAdvertising");
    shouldBeAdvertising_ = true;
    forceYEPairingMode();
}

void OYAdvertisingController::endAdvertising() {
    OYSetupLog("OYAdvertisingController endAdvertising");
    shouldBeAdvertising_ = false;
    forceYEPairingMode();
}

void OYAdvertisingController::setSecurePairingEnabled(bool enabled) {
    OYSetupLog("OYAdvertisingController setSecurePairingEnabled:%{public}@", yesNo(enabled));
    securePairingEnabled_ = enabled;
    if (!disabledUntilTikloRegistryReset_) beginAdvertising();
}

void OYAdvertisingController::abortPairingWithReason(const std::string& reason) {
    registry().abortPairing(reason);
    if (disabledUntilTikloRegistryReset_) pairingAborted_ = true;
}

void OYAdvertisingController::setUnpairingInProgress(bool inProgress) {
    if (inProgress == unpairingInProgress_) return;
    unpairingInProgress_ = inProgress;
    if (!inProgress) {
        pairingFailed_ = false;
        pairingAborted_ = false;
        disabledUntilTikloRegistryReset_ = false;
        pairingStartedNotificationSent_ = false;
        pairingDevice_.reset();
    }
    platform::Queue::main().async([weak = std::weak_ptr(self_), inProgress] {
        auto self = weak.lock();
        if (!self) return;
        OYAdvertisingController& controller = **self;
        if (inProgress && platform::companionsetup::AutomationManager::OYAutomationTesting())
            platform::companionsetup::AutomationManager::sharedAutomationUtilManager().setReadyForPairingProcess(false);
        common::Dictionary details;
        if (controller.pairingDevice_)
            details[companion::YEPairedDeviceRegistryDevice] = platform::runtime::objectValue(controller.pairingDevice_);
        platform::NotificationCenter::defaultCenter().post(
            inProgress ? OYAdvertisingControllerUnpairingStarted : OYAdvertisingControllerUnpairingFinished, &controller,
            common::Value(std::move(details)));
    });
}

std::string OYAdvertisingController::description() const {
    return "OYAdvertisingController = { name=(" + advertisingName_ + ") enabled=(" + yesNo(shouldBeAdvertising_) +
           ") oob=(" + yesNo(!securePairingEnabled_) + ") YE status=(" +
           companion::PairedDeviceRegistry::statusCodeString(registry().status()) + ") compatibilityState=(" +
           compatibilityStateName(registry().compatibilityState()) + ") }";
}

void OYAdvertisingController::forceYEPairingMode(std::optional<std::int64_t> noticedStatus, std::optional<std::int64_t> noticedCompatibility) {
    const std::int64_t status = noticedStatus ? *noticedStatus : registry().status();
    const std::int64_t compatibility = noticedCompatibility ? *noticedCompatibility : registry().compatibilityState();
    OYSetupLog("%{public}@", description());
    if (status == companion::kRegistryStatusRemoving) {
        if (disabledUntilTikloRegistryReset_) {
            OYOutOfBandKeyManager::sharedManager().clear();
            setUnpairingInProgress(true);
        } else {
            setUnpairingInProgress(false);
        }
    } else if (status == companion::kRegistryStatusIdle && compatibility == companion::kCompatibilityInvalid) {
        if (shouldBeAdvertising_ && !disabledUntilTikloRegistryReset_ && !pendingAdvertisingStateChange_) startAdvertising();
        setUnpairingInProgress(false);
    } else if (status == companion::kRegistryStatusAdvertising && compatibility == companion::kCompatibilityCheck) {
        const bool free = !disabledUntilTikloRegistryReset_ && !pendingAdvertisingStateChange_;
        if (shouldBeAdvertising_) {
            if (securePairingEnabled_ != lastSecurePairingEnabledState_ && free) startAdvertising();
        } else if (free) {
            stopAdvertising();
        }
    } else {
        setUnpairingInProgress(false);
    }
}

void OYAdvertisingController::startAdvertising() {
    if (advertisingName_.empty()) {
        advertisingName_ = makeAdvertisingName();
        postOnMain(OYAdvertisingControllerGeneratedName, false);
    }
    if (advertisingName_.empty()) {
        kSetupLog.error("No advertising name: not advertising");
        return;
    }
    OYSetupLog("Brask AdvertiseAndPairWithName");
    pendingAdvertisingStateChange_ = true;
    platform::telemetry::tracePoint(kTraceAdvertisingRequested, 1);
    const bool secure = securePairingEnabled_;
    auto began = [weak = std::weak_ptr(self_), secure](std::optional<common::Error> error) {
        auto self = weak.lock();
        if (!self) return;
        OYAdvertisingController& controller = **self;
        if (!error) {
            controller.lastSecurePairingEnabledState_ = secure;
            OYSetupLog(secure ? "beginUHP" : "beginOOBAdvertising");
            platform::telemetry::tracePoint(kTraceAdvertisingBegan);
        } else {
            if (secure) kSetupLog.error("UHP advertising error %@", *error);
            else kSetupLog.error("OOB advertising error %@", *error);
            if (controller.setupReset_) controller.setupReset_();
        }
        controller.pendingAdvertisingStateChange_ = false;
        platform::Queue::main().after(std::chrono::seconds(1), [weak] {
            auto self = weak.lock();
            if (self && !(*self)->disabledUntilTikloRegistryReset_) (*self)->forceYEPairingMode();
        });
    };
    if (secure) registry().braskPasscodeAdvertiseAndPair(advertisingName_, std::move(began));
    else registry().braskOOBAdvertiseAndPair(advertisingName_, std::move(began));
}

void OYAdvertisingController::stopAdvertising() {
    OYSetupLog("Ended Advertising");
    platform::telemetry::tracePoint(kTraceAdvertisingEnded);
    registry().abortPairing(companion::YEPairedDeviceRegistryAbortPairingUserRequested);
}

void OYAdvertisingController::registryChanged(const platform::Notification& notice) {
    OYSetupLog("YE Status Changed notification");
    // Each change as the notice tells it: the registry may already have moved on, and a removal
    // it has finished by now must still be seen to start and end.
    forceYEPairingMode(notice.details.int64At(companion::YEPairedDeviceRegistryStatusKey),
                       notice.details.int64At(companion::YEPairedDeviceRegistryCompatibilityStateKey));
}

void OYAdvertisingController::pairingRequestAttempted(const platform::Notification& notice, bool passcode) {
    OYSetupLog(passcode ? "YE Started Passcode Pairing" : "YE Started Pairing");
    const common::Value* device = notice.details.find(companion::YEPairedDeviceRegistryDevice);
    pairingDevice_ = device ? std::dynamic_pointer_cast<companion::RegistryDevice>(platform::runtime::objectIn(*device)) : nullptr;
    if (passcode) securePairingEnabled_ = true;
    disabledUntilTikloRegistryReset_ = true;
}

void OYAdvertisingController::pairingFailedNotice(const platform::Notification& notice) {
    unpairingInProgress_ = true;
    disabledUntilTikloRegistryReset_ = true;
    pairingFailed_ = true;
    pairingStartedNotificationSent_ = false;
    postOnMain(OYAdvertisingControllerPairingFailed, true, notice.details);
}

void OYAdvertisingController::pairingStarted() {
    disabledUntilTikloRegistryReset_ = true;
    if (pairingStartedNotificationSent_) return;
    pairingStartedNotificationSent_ = true;
    postOnMain(OYAdvertisingControllerPairingStarted, false);
}

void OYAdvertisingController::postOnMain(const char* name, bool withObject, common::Value details) {
    platform::Queue::main().async([weak = std::weak_ptr(self_), name, withObject, details = std::move(details)] {
        auto self = weak.lock();
        if (!self) return;
        platform::NotificationCenter::defaultCenter().post(name, withObject ? *self : nullptr, details);
    });
}

}  // namespace tiklowelko
