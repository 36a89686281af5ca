#include "platform/security/KeychainItem.h"

namespace platform::security {

bool accessibilityAllows(Accessibility accessibility, LockState state) {
    switch (accessibility) {
    case Accessibility::WhenUnlocked:
    case Accessibility::WhenUnlockedThisDeviceOnly:
        return state == LockState::Unlocked;
    case Accessibility::AfterFirstUnlock:
    case Accessibility::AfterFirstUnlockThisDeviceOnly:
        return state != LockState::LockedSinceBoot;
    case Accessibility::Always:
    case Accessibility::AlwaysThisDeviceOnly:
        return true;
    }
    return false;
}

}  // namespace platform::security
