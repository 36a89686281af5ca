/*
 * Registers shell listeners for the hardware buttons and reposts each press as an app notification
 * on the main queue, and passes the crown's side to the shell as its device orientation. One index
 * ties the button half together: a bit of the caller's mask, a row of the event table and a slot
 * of the token array. A filled slot marks an event as overridden and holds what is needed to end
 * the override. The orientation half writes straight to the shell's shared object and keeps
 * nothing here.
 */
#include "apps/tiklowelko/app/ButtonOverride.h"

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/shell/ShellServices.h"

namespace tiklowelko {

namespace {

struct EventType {
    int button;
    int gesture;
    const char* logLine;
    const char* notification;
};

// In bit order.
constexpr std::array<EventType, OYButtonEventOverrideController::kEventTypes> kEvents = {{
    {1, 2, "User Tapped Crown Button", OYCrownButtonTappedEventNotification},
    {1, 3, "User Double-Tapped Crown Button", OYCrownButtonDoubleTappedEventNotification},
    {1, 0, "User Held Crown Button", OYCrownButtonHeldEventNotification},
    {2, 2, "User Tapped Pill Button", OYSideButtonTappedEventNotification},
    {2, 3, "User Double-Tapped Pill Button", OYSideButtonButtonDoubleTappedEventNotification},
    {2, 6, "User Held Pill Button", OYSideButtonButtonHeldEventNotification},
}};

}  // namespace

OYButtonEventOverrideController& OYButtonEventOverrideController::sharedController() {
    static auto* controller = new OYButtonEventOverrideController();  // lives for the process
    return *controller;
}

void OYButtonEventOverrideController::beginOverridingEventTypes(std::uint32_t mask) {
    for (std::size_t bit = 0; bit < kEventTypes; ++bit) {
        // A filled slot is skipped because a second registration would overwrite the token that
        // stops the first. With bit 0 already held, mask 0x1f registers bits 1 to 4.
        if (!(mask & (1u << bit)) || tokens_[bit]) continue;
        const EventType& event = kEvents[bit];
        // The lambdas may hold the row by reference because the table has static storage and
        // outlives every listener.
        tokens_[bit] = platform::shell::startListeningForButtonEvents(event.button, event.gesture, [&event] {
            platform::Queue::main().async([&event] {
                OYSetupLog(event.logLine);
                platform::NotificationCenter::defaultCenter().post(event.notification);
            });
        });
    }
}

void OYButtonEventOverrideController::stopOverridingEventTypes(std::uint32_t mask) {
    for (std::size_t bit = 0; bit < kEventTypes; ++bit) {
        if (!(mask & (1u << bit)) || !tokens_[bit]) continue;
        platform::shell::stopListeningForButtonEvents(tokens_[bit]);
        // Emptying the slot lets a later begin call register this event again.
        tokens_[bit].reset();
    }
}

OYSetupOrientationController& OYSetupOrientationController::sharedOrientationController() {
    static auto* controller = new OYSetupOrientationController();  // lives for the process
    return *controller;
}

void OYSetupOrientationController::setCrownOrientationRight(bool right) {
    platform::shell::DeviceOrientation::shared().setInverted(!right, true);
}

void OYSetupOrientationController::clearOrientation() {
    OYSetupLog("Clearing Saved Device Orientation");
    platform::shell::DeviceOrientation::shared().setInverted(false, false);
}

}  // namespace tiklowelko
