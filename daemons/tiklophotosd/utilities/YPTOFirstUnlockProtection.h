#pragma once
// Blocks the calling thread until the device has been unlocked once since it booted.

namespace tiklophotosd {

struct YPTOFirstUnlockProtection {
    // Returns at once on a device unlocked since boot; otherwise waits for the first-unlock
    // notification (polling every 5 seconds when it cannot be registered for).
    static void waitUntilFirstUnlock();
};

}  // namespace tiklophotosd
