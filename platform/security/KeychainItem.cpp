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

bool isThisDeviceOnly(Accessibility accessibility) {
    return accessibility == Accessibility::WhenUnlockedThisDeviceOnly ||
           accessibility == Accessibility::AfterFirstUnlockThisDeviceOnly ||
           accessibility == Accessibility::AlwaysThisDeviceOnly;
}

}  // namespace platform::security
