/*
 * Drives the custom origin through asynchronous framework calls whose completions return on
 * serialQueue_. Public calls change wantsMediaRemoteOrigin_ there, and reconcile() compares it
 * with originRef_ to pick the next operation. A completion clears operationOutstanding_, then
 * reconciles again on success or schedules a delayed retry on failure. Successful registration
 * also replays the now-playing state gathered so far, since state may arrive before there is an
 * origin to take it.
 */
#include "daemons/tiklomediaremoted/YMRDaemonOriginController.h"

#include <algorithm>
#include <chrono>

#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "platform/dispatch/DispatchTime.h"

namespace tiklomediaremoted {

std::string YMROriginInfo::description() const {
    return "<YMROriginInfo uniqueIdentifier=" + std::to_string(uniqueIdentifier) + " displayName=" + displayName + ">";
}

std::shared_ptr<YMRDaemonOriginController> YMRDaemonOriginController::create(
    YMROriginInfo info, std::weak_ptr<YMRDaemonOriginControllerDelegate> delegate, platform::Queue callbackQueue) {
    auto controller = std::shared_ptr<YMRDaemonOriginController>(
        new YMRDaemonOriginController(std::move(info), std::move(delegate), std::move(callbackQueue)));
    // Done here and not in the constructor, because the controller can be handed out as a shared
    // pointer only once one owns it.
    controller->playbackQueue_->setDelegate(controller);
    return controller;
}

// Members initialize in declaration order, so originIdentifier_ and displayName_ are copied before
// info is moved into originInfo_. Declaring originInfo_ ahead of them would make them read a
// moved-from value.
YMRDaemonOriginController::YMRDaemonOriginController(YMROriginInfo info, std::weak_ptr<YMRDaemonOriginControllerDelegate> delegate,
                                                     platform::Queue callbackQueue)
    : serialQueue_(platform::Queue::serial("com.tamsor.tiklomediaremoted.YMRDaemonOriginController",
                                           platform::QualityOfService::UserInitiated)),
      callbackQueue_(std::move(callbackQueue)),
      delegate_(std::move(delegate)),
      originIdentifier_(info.uniqueIdentifier),
      displayName_(info.displayName),
      originInfo_(std::move(info)) {
    kYMRDLog.log("[YMRD] (%{public}@) Creating origin controller for %{public}@", displayName_, originInfo_.description());
}

std::string YMRDaemonOriginController::prefix() const { return displayName_; }

void YMRDaemonOriginController::registerMediaRemoteOrigin() {
    serialQueue_.async([self = shared_from_this()] {
        // A repeated request changes nothing, so it does not shorten a back-off already under way.
        if (self->wantsMediaRemoteOrigin_) return;
        self->wantsMediaRemoteOrigin_ = true;
        self->resetRetryInterval();
        self->reconcile();
    });
}

void YMRDaemonOriginController::unregisterMediaRemoteOrigin() {
    // Must not be called on serialQueue_, which would then wait for itself. Capturing this is
    // enough because the caller stays blocked until the block ends; the removal's completion comes
    // later.
    serialQueue_.sync([this] {
        if (!wantsMediaRemoteOrigin_) return;
        wantsMediaRemoteOrigin_ = false;
        resetRetryInterval();
        reconcile();
    });
}

// Starts what the wish asks for, unless an operation is outstanding: its completion comes back here.
void YMRDaemonOriginController::reconcile() {
    checker_.assertCurrent();
    if (operationOutstanding_) return;
    // If the wish is withdrawn while a registration is outstanding, the guard above returns; the
    // completion then stores originRef_ and calls back here, and the second branch removes the
    // origin. When wish and origin already agree, nothing starts.
    if (wantsMediaRemoteOrigin_ && !originRef_) startRegistration();
    else if (!wantsMediaRemoteOrigin_ && originRef_) startRemoval();
}

void YMRDaemonOriginController::startRegistration() {
    operationOutstanding_ = true;
    kYMRDLog.log("[YMRD] (%{public}@) Will register a media remote origin for %{public}@.", prefix(), originInfo_.description());
    // A missing or undecodable description does not stop registration; an empty dictionary is sent
    // in its place.
    auto deviceInfo = mr::RemoteControl::pairedDeviceFromExternalRepresentation(originInfo_.deviceInfoData);
    mr::RemoteControl::shared().registerCustomOrigin(
        originInfo_.uniqueIdentifier, originInfo_.displayName, deviceInfo.value_or(common::Dictionary{}), serialQueue_,
        [self = shared_from_this()](bool success, mr::OriginRef origin) {
            // Cleared first, because reconcile() returns at once while it is set.
            self->operationOutstanding_ = false;
            // Success without an origin is treated as a failure, since the steps below need one.
            if (success && origin) {
                kYMRDLog.log("[YMRD] (%{public}@) Successfully registered a media remote origin for %{public}@.", self->prefix(),
                             self->originInfo_.description());
                // Must come before the steps below: the pushes return early while originRef_ is
                // empty. They send what arrived before registration, and do nothing until
                // application info with a bundle identifier is held.
                self->originRef_ = std::move(origin);
                self->installCommandHandler();
                self->applyPendingDeviceInfo();
                self->pushSupportedCommands();
                self->pushApplicationInfo();
                self->pushNowPlayingInfo();
                self->installPlaybackQueueRequestHandler();
                self->resetRetryInterval();
                // Catches an unregister request made while the registration was running.
                self->reconcile();
                return;
            }
            kYMRDLog.error("[YMRD] (%{public}@) Failed to register a media remote origin for %{public}@.", self->prefix(),
                           self->originInfo_.description());
            // Raised before scheduleRecovery(), which reads the new value as its delay.
            self->increaseRetryInterval();
            self->scheduleRecovery();
        });
}

void YMRDaemonOriginController::startRemoval() {
    operationOutstanding_ = true;
    kYMRDLog.log("[YMRD] (%{public}@) Will unregister a media remote origin for %{public}@.", prefix(), originInfo_.description());
    // originRef_ is kept until the removal succeeds, so after a failure the retry still has the
    // origin to remove.
    mr::RemoteControl::shared().removeCustomOrigin(originRef_, serialQueue_, [self = shared_from_this()](bool success) {
        self->operationOutstanding_ = false;
        if (success) {
            kYMRDLog.log("[YMRD] (%{public}@) Successfully unregistered a media remote origin for %{public}@.", self->prefix(),
                         self->originInfo_.description());
            self->originRef_.reset();
            self->resetRetryInterval();
            // The delegate is locked when the block runs, so one that has gone by then is skipped.
            self->callbackQueue_.async([self] {
                if (auto delegate = self->delegate_.lock()) delegate->originControllerDidUnregisterMediaRemoteOrigin(*self);
            });
            self->reconcile();
            return;
        }
        kYMRDLog.error("[YMRD] (%{public}@) Failed to unregister a media remote origin for %{public}@.", self->prefix(),
                       self->originInfo_.description());
        self->increaseRetryInterval();
        self->scheduleRecovery();
    });
}

void YMRDaemonOriginController::increaseRetryInterval() {
    // Starting from 0.5, successive failures wait 1, 2, 4, 8 and then 10 seconds, as 16 is capped.
    // The first wait is 1 second because the value is doubled before it is used.
    retryInterval_ = std::min(std::max(2 * retryInterval_, kInitialRetryInterval), kMaximumRetryInterval);
}

void YMRDaemonOriginController::scheduleRecovery() {
    kYMRDLog.error("[YMRD] (%{public}@) Attempting to fix registration of media remote origin for %{public}@ again in %.2fs.", prefix(),
                   originInfo_.description(), retryInterval_);
    // Weak, so a waiting retry does not keep the controller alive.
    std::weak_ptr<YMRDaemonOriginController> weak = weak_from_this();
    // The timer is not cancelled when the wish changes. It calls reconcile(), which decides from
    // the state at that moment, so a late one finds nothing to do if wish and origin already
    // agree.
    serialQueue_.after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(retryInterval_)), [weak] {
        if (auto self = weak.lock()) self->reconcile();
    });
}

void YMRDaemonOriginController::updateWithOriginInfo(YMROriginInfo info) {
    serialQueue_.async([self = shared_from_this(), info = std::move(info)]() mutable {
        // originIdentifier_ and displayName_ keep the values from creation; log prefixes and
        // command handling go on using those.
        self->originInfo_ = std::move(info);
        auto deviceInfo = mr::RemoteControl::pairedDeviceFromExternalRepresentation(self->originInfo_.deviceInfoData)
                              .value_or(common::Dictionary{});
        if (self->originRef_) {
            self->updateDeviceInfo(std::move(deviceInfo));
            return;
        }
        kYMRDLog.log("[YMRD] (%{public}@) Attempted to set deviceInfo without a RemoteDevice origin; deferring until custom origin is "
                     "registered.",
                     self->prefix());
        // Covers an update that arrives while registration is running with the older description.
        // A later update replaces this one, so just the newest is applied.
        self->pendingDeviceInfo_ = std::move(deviceInfo);
    });
}

void YMRDaemonOriginController::updateDeviceInfo(common::Dictionary deviceInfo) {
    kYMRDLog.log("[YMRD] (%{public}@) Will update deviceInfo to %@", prefix(), common::Value(deviceInfo));
    // A failure is logged and not retried; it does not touch the registration state.
    mr::RemoteControl::shared().updateDeviceInfo(
        originRef_, std::move(deviceInfo), serialQueue_, [self = shared_from_this()](std::optional<common::Error> error) {
            if (error)
                kYMRDLog.error("[YMRD] (%{public}@) Failed to update deviceInfo with error: %@.", self->prefix(), *error);
            else
                kYMRDLog.log("[YMRD] (%{public}@) Successfully updated deviceInfo for %{public}@.", self->prefix(),
                             self->originInfo_.description());
        });
}

void YMRDaemonOriginController::applyPendingDeviceInfo() {
    // The origin must be stored before this is called. The value is cleared after use so that a
    // later registration does not send it again.
    if (!originRef_ || !pendingDeviceInfo_) return;
    updateDeviceInfo(std::move(*pendingDeviceInfo_));
    pendingDeviceInfo_.reset();
}

// The handler holds the controller for as long as the framework keeps it: until the origin goes.
void YMRDaemonOriginController::installCommandHandler() {
    mr::RemoteControl::shared().setCommandHandler(
        originRef_, [self = shared_from_this()](const mr::PlayerPath& path, std::uint32_t command, const common::Dictionary& options,
                                                mr::CommandCompletion completion) mutable {
            kYMRDLog.log("[YMRD] (%{public}@) Got media remote command %d for origin %{public}d", self->prefix(), command,
                         self->originIdentifier_);
            // path and options are references, so the block takes copies that outlive this handler
            // call; completion is moved along for the delegate to answer with.
            self->callbackQueue_.async([self, path, command, options, completion = std::move(completion)]() mutable {
                if (auto delegate = self->delegate_.lock())
                    delegate->originController(*self, command, path, options, std::move(completion));
            });
        });
}

}  // namespace tiklomediaremoted
