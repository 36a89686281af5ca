#include "platform/keybag/KeyBag.h"

#include "platform/device/Device.h"

namespace platform::keybag {

LockState deviceLockState(device::Device& device) {
    auto state = device.lockState();
    if (!state) return kUnknown;
    if (state->locked) return kLocked;
    return state->passcodeSet ? kUnlocked : kNoPasscode;
}

LockState deviceLockState() { return deviceLockState(device::Device::shared()); }

int deviceUnlockedSinceBoot() {
    auto state = device::Device::shared().lockState();
    if (!state) return -1;
    return state->unlockedSinceBoot ? 1 : 0;
}

}  // namespace platform::keybag
