#pragma once
// The key-bag library's view of the device lock: the numbered lock state that callers compare
// against, and the notification posted after each change. Backed by the device simulator.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {
class Device;
}

namespace platform::keybag {

// The key-bag's numbering; kUnknown when the device could not be asked.
enum LockState : int {
    kUnknown = -1,
    kUnlocked = 0,
    kLocked = 1,
    kLocking = 2,
    kNoPasscode = 3,  // no passcode is set: never locked
};

inline constexpr std::string_view kLockStatusNotification = "com.tamsor.mobile.mosketd.lock_status";

// Blocks for the device's answer.
LockState deviceLockState(device::Device& device);
LockState deviceLockState();

// 1 once the device has been unlocked since it booted, 0 before, -1 when it cannot be asked.
int deviceUnlockedSinceBoot();

// The two states that count as unlocked; every other one, kUnknown included, counts as locked.
inline bool isUnlocked(int state) { return state == kUnlocked || state == kNoPasscode; }

// How long after locking the device still opens without its passcode, in seconds: the device
// profile's property (the simulator's), none when the device cannot be asked or holds none.
inline constexpr std::string_view kGracePeriodProperty = "KeyBagGracePeriod";
std::optional<std::uint32_t> gracePeriod();
// Sets the grace period (the device profile's property). The simulator asks for no passcode;
// the caller passes the one set, as the key bag's owner requires.
common::Result<void> setGracePeriod(std::uint32_t seconds, const std::optional<std::string>& passcode);

// How many wrong passcodes in a row wipe the device (a device profile property); 0 when there is no limit.
inline constexpr std::string_view kMaximumFailedAttemptsProperty = "KeyBagMaximumFailedPasscodeAttempts";
std::uint32_t maximumFailedPasscodeAttempts();
common::Result<void> setMaximumFailedPasscodeAttempts(std::uint32_t attempts, const std::optional<std::string>& passcode);
// Whether the device keeps its key bag in a secure enclave; the simulated key bag stands in for one.
inline bool hasSecureEnclave() { return true; }

// A device lock assertion: the key bag stays unlocked while it is held (a lock asked for
// meanwhile waits), until it is released, its time-out passes or this process ends. The request
// names it ("QSKAssertionKey", a string) and may give "QSKAssertionTimeout" (seconds, > 0).
inline constexpr std::string_view kAssertionKey = "QSKAssertionKey";
inline constexpr std::string_view kAssertionTimeoutKey = "QSKAssertionTimeout";
using DeviceLockAssertionRef = std::uint64_t;
common::Result<DeviceLockAssertionRef> deviceLockAssertion(const common::Dictionary& request);
void releaseDeviceLockAssertion(DeviceLockAssertionRef assertion);

// Results of a system-secret change.
enum SystemSecretResult : int {
    kSystemSecretChanged = 0,
    kSystemSecretWrongOldSecret = 1,  // the old secret is not the one set
    kSystemSecretFailed = 2,          // the device could not be asked, or the record not kept
    kSystemSecretBadEscrow = 3,       // not an escrow bag of this device, or the secret does not open it
};

// Changes the device passcode from `oldSecret` (none: none is set) to `newSecret` (none: no
// passcode). `opaqueData` is kept with the secret for whoever set it (none clears it).
int changeSystemSecret(const std::optional<common::Bytes>& oldSecret, const std::optional<common::Bytes>& newSecret,
                       const std::optional<common::Bytes>& opaqueData);
// An escrow bag of this device: a key the device issues (only while unlocked) wrapped under
// `secret`. Whoever holds the bag and its secret may change the passcode without knowing it.
common::Result<common::Bytes> createEscrowBag(std::span<const std::uint8_t> secret);
// Changes the passcode as changeSystemSecret does, opened by an escrow bag of this device and
// its secret instead of the old passcode.
int changeSystemSecretWithEscrow(const common::Bytes& escrowBagData, const common::Bytes& escrowSecret,
                                 const std::optional<common::Bytes>& newSecret, const std::optional<common::Bytes>& opaqueData);

// The opaque data the last change kept; none when there is none.
std::optional<common::Bytes> systemSecretOpaqueData();

}  // namespace platform::keybag
