/*
 * Holds a thread until the keybag reports a first unlock, using the notification as a wake-up and
 * the keybag's answer as the truth. Each wait sits in a loop that reads the keybag again, so a
 * stray signal does not end it.
 */
#include "daemons/tiklophotosd/utilities/YPTOFirstUnlockProtection.h"

#include "daemons/tiklophotosd/YPTOLog.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/keybag/KeyBag.h"
#include "platform/notify/Notify.h"

namespace tiklophotosd {

void YPTOFirstUnlockProtection::waitUntilFirstUnlock() {
    kAppLog.debug("%s (%s:%d)", __func__, __FILE__, __LINE__);
    if (platform::keybag::deviceUnlockedSinceBoot() == 1) return;
    // Shared with the handler, which may still hold it when this function returns.
    auto unlocked = std::make_shared<platform::Semaphore>(0);
    auto registration = platform::notify::registerHandler(platform::device::protocol::kFirstUnlockNotification,
                                                          platform::Queue::global(platform::QualityOfService::Default), [unlocked] {
                                                              kAppLog.log("Received first unlock notification.");
                                                              unlocked->signal();
                                                          });
    if (!registration) {
        // Without a handler nothing signals the semaphore, so the timed wait serves as a pause
        // between reads.
        kAppLog.error("Failed to register for first unlock notification.");
        while (platform::keybag::deviceUnlockedSinceBoot() != 1) (void)unlocked->waitFor(std::chrono::seconds(5));
        return;
    }
    // The keybag is read again after registering, so an unlock that fell between the first check
    // and the registration is not waited for.
    kAppLog.log("Will wait for first unlock...");
    while (platform::keybag::deviceUnlockedSinceBoot() != 1) unlocked->wait();
    registration->cancel();
}

}  // namespace tiklophotosd
