// Airplane mode turned on at either device is turned on at the other; turning it off is never
// mirrored. Decisions run on the airplane-mode queue; the delivery timers live on the messaging
// queue, where the send and the arming of its timer happen in one step, so a fast delivery
// report always finds its timer.
#include <chrono>

#include "common/prefs/Preferences.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/prefsync/PreferencesSync.h"
#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"
#include "daemons/tiklosystemsettingsd/YSSServer.h"
#include "libs/messages/systemsettings/SystemSettingsDeviceControl.msg.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/SystemControls.h"
#include "platform/ipc/Transaction.h"

namespace tiklosystemsettingsd {

namespace {

constexpr double kDefaultMirrorTimeout = 10;

void showAlert(std::string header, std::string message) {
    platform::alerts::Alert alert;
    alert.header = std::move(header);
    alert.message = std::move(message);
    auto shown = platform::alerts::show(alert, platform::Queue::global(), [](common::Result<platform::alerts::AlertResponse>) {});
    if (!shown) kYSSLog.log("Cannot show the alert: %@", shown.error());
}

}  // namespace

void YSSServer::enableAirplaneMode(bool enabled, common::OnceCallback<void(std::optional<common::Error>)> completion) {
    kYSSLog.log("Enabling Airplane Mode: (%d), completionHandler: (%p)", enabled ? 1 : 0,
                completion ? static_cast<const void*>(&completion) : nullptr);
    // The client is not told how the change ends.
    if (completion) std::move(completion)(std::nullopt);
    platform::ipc::beginTransaction();
    airplaneModeQueue_.async([self = shared_from_this(), enabled] {
        if (enabled)
            self->turnAirplaneModeOn();
        else
            self->turnAirplaneModeOff();
        platform::ipc::endTransaction();
    });
}

void YSSServer::turnAirplaneModeOn() {
    displayAirplaneModeMirroringUserEducationAlertIfNeeded();
    if (!isDefaultPairedDeviceNearby()) {
        tellRadiosPrefsToEnableAirplaneMode(true);
        return;
    }
    const double timeout = mirrorAirplaneSendTimeout();
    systemsettings::YSSAirplaneModeMsg message;
    message.setEnabled(true);
    bool sent = false;
    std::weak_ptr<YSSServer> weak = weak_from_this();
    wynQueue_.sync([&] {
        auto identifier = messenger_->sendMessage(message, timeout, false, kAirplaneModeQueueOneIdentifier, true);
        if (!identifier) return;
        sent = true;
        messenger_->scheduleTimer(
            *identifier, nullptr, timeout,
            [weak](pairedmessaging::ReplyCallback) {
                auto self = weak.lock();
                if (!self) return;
                platform::ipc::beginTransaction();
                self->airplaneModeQueue_.async([self] {
                    self->failedToMirrorAirplaneMode();
                    platform::ipc::endTransaction();
                });
            },
            airplaneModeDeliveryTimers_, kAirplaneUtilityName);
    });
    // Airplane mode itself goes on with the delivery report or the time-out.
    if (!sent) failedToMirrorAirplaneMode();
}

void YSSServer::turnAirplaneModeOff() {
    // Every pending mirror is moot now; none of them may raise a failure alert later.
    wynQueue_.sync([&] {
        while (!airplaneModeDeliveryTimers_.empty())
            messenger_->cancelTimer(airplaneModeDeliveryTimers_.begin()->first, airplaneModeDeliveryTimers_, kAirplaneUtilityName);
    });
    tellRadiosPrefsToEnableAirplaneMode(false);
}

bool YSSServer::messageIdentifierDidSend(const std::string& identifier, bool success, const std::optional<common::Error>& error) {
    if (!airplaneModeDeliveryTimers_.count(identifier)) return false;
    messenger_->cancelTimer(identifier, airplaneModeDeliveryTimers_, kAirplaneUtilityName);
    // A newer mirror took this one's place in the link's queue: it carries the same request.
    if (!success && error &&
        error->is(platform::companion::kErrorDomain, static_cast<std::int64_t>(platform::companion::LinkError::Replaced)))
        return true;
    platform::ipc::beginTransaction();
    airplaneModeQueue_.async([self = shared_from_this(), identifier, success, error] {
        if (success) {
            kYSSLog.log("Remote device successfully received Airplane Mode Mirroring message");
            tellRadiosPrefsToEnableAirplaneMode(true);
        } else {
            kYSSLog.log("Airplane Mode Mirroring message (%{public}s) failed to send with error: (%@)", identifier, error);
            self->failedToMirrorAirplaneMode();
        }
        platform::ipc::endTransaction();
    });
    return true;
}

void YSSServer::handleAirplaneModeMsg(const pairedmessaging::Envelope& envelope) {
    auto request = messenger_->decodeRequest<systemsettings::YSSAirplaneModeMsg>(envelope);
    if (!request) return;
    kYSSLog.log("Received Airplane Mode request (%d)", request->enabled() ? 1 : 0);
    if (!request->enabled()) return;
    platform::ipc::beginTransaction();
    airplaneModeQueue_.after(std::chrono::seconds(1), [] {
        // Turned on without mirroring back.
        tellRadiosPrefsToEnableAirplaneMode(true);
        platform::ipc::endTransaction();
    });
}

double YSSServer::mirrorAirplaneSendTimeout() {
    auto preferences = common::prefs::Preferences::forDomain(kSystemSettingsDomain);
    if (!preferences) return kDefaultMirrorTimeout;
    (void)preferences->synchronize();
    auto value = preferences->copyValue(kMirrorAirplaneTimeoutKey);
    auto seconds = value ? value->asInt64() : std::nullopt;
    return seconds && *seconds >= 0 ? static_cast<double>(*seconds) : kDefaultMirrorTimeout;
}

void YSSServer::tellRadiosPrefsToEnableAirplaneMode(bool enabled) {
    kYSSLog.log("Effectively enable/disable (%d) Airplane Mode", enabled ? 1 : 0);
    if (auto set = platform::device::setAirplaneModeWithoutMirroring(enabled); !set)
        kYSSLog.log("Cannot set Airplane Mode: %@", set.error());
}

void YSSServer::failedToMirrorAirplaneMode() {
    showAlert("Airplane Mode", "Airplane Mode could not be turned on on your phone.");
    tellRadiosPrefsToEnableAirplaneMode(true);
}

void YSSServer::displayAirplaneModeMirroringUserEducationAlertIfNeeded() {
    auto preferences = common::prefs::Preferences::forDomain(kSystemSettingsDomain);
    if (!preferences) return;
    (void)preferences->synchronize();
    auto shown = preferences->copyValue(kAirplaneModeEducationKey);
    if (shown && shown->asBool().value_or(false)) return;
    showAlert("Airplane Mode", "Turning on Airplane Mode here also turns it on on your phone while the two are near.");
    (void)preferences->setValue(kAirplaneModeEducationKey, true);
    (void)preferences->synchronize();
    prefsync::YPSManager::shared().synchronizeUserDefaultsDomain(kSystemSettingsDomain, {std::string(kAirplaneModeEducationKey)});
}

}  // namespace tiklosystemsettingsd
