#pragma once
// The paired-device registry's public names, pairing side: statuses, compatibility states, the
// notices a wrist process hears (posted on its default notification centre, on the main queue),
// their user-info keys, the system notifications, abort reasons, unpair options and the
// entitlement that pairing and unpairing need.

#include <cstddef>
#include <cstdint>

namespace platform::companion {

// Status: idle (advertising may start), advertising and ready for a pairing, paired, removing a
// previous pairing.
inline constexpr std::int64_t kRegistryStatusAdvertising = 1;
inline constexpr std::int64_t kRegistryStatusIdle = 2;
inline constexpr std::int64_t kRegistryStatusPaired = 3;
inline constexpr std::int64_t kRegistryStatusRemoving = 5;

// Compatibility states: invalid, check, update, configure, normal.
inline constexpr std::int64_t kCompatibilityInvalid = 0;
inline constexpr std::int64_t kCompatibilityCheck = 1;
inline constexpr std::int64_t kCompatibilityUpdate = 2;
inline constexpr std::int64_t kCompatibilityConfigure = 3;
inline constexpr std::int64_t kCompatibilityNormal = 4;

// Notices.
inline constexpr const char* YEPairedDeviceRegistryStatusDidChange = "com.tamsor.registry.status-did-change";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidEnterCompatibilityStateNotification =
    "com.tamsor.registry.did-enter-compatibility-state";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidBeginPairingNotification = "com.tamsor.registry.did-begin-pairing";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidPairNotification = "com.tamsor.registry.did-pair";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidFailToPairNotification = "com.tamsor.registry.did-fail-to-pair";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidUnpairNotification = "com.tamsor.registry.did-unpair";
inline constexpr const char* YEPairedDeviceRegistryDeviceNeedsPasscode = "com.tamsor.registry.needs-passcode";
inline constexpr const char* YEPairedDeviceRegistryDeviceOOBKeyDidChange = "com.tamsor.registry.oob-key-did-change";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidReceiveBTPairingRequestNotification =
    "com.tamsor.registry.did-receive-pairing-request";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidBeginActivation = "com.tamsor.registry.did-begin-activation";
// Another paired phone became the active one: the one that was active, then the new one.
inline constexpr const char* YEPairedDeviceRegistryDeviceDidBecomeInactive = "com.tamsor.registry.did-become-inactive";
inline constexpr const char* YEPairedDeviceRegistryDeviceDidBecomeActive = "com.tamsor.registry.did-become-active";

// User-info keys. A device travels as a RegistryDevice object (RegistryDevice.h).
inline constexpr const char* YEPairedDeviceRegistryStatusKey = "status";
inline constexpr const char* YEPairedDeviceRegistryCompatibilityStateKey = "compatibilityState";
inline constexpr const char* YEPairedDeviceRegistryDevice = "device";
inline constexpr const char* YEPairedDeviceRegistryPasscodeKey = "passcode";
inline constexpr const char* YEPairedDeviceRegistryOOBKeyKey = "oobKey";
inline constexpr const char* YEPairedDeviceRegistryErrorKey = "error";

// System notifications: the phone's setup push, and a pairing that has begun.
inline constexpr const char* YERidarSetupPushOmbrinNotification = "com.tamsor.tikloregistry.setuppush";
inline constexpr const char* kRegistryBeginningToPairNotification = "com.tamsor.tikloregistry.isbeginningtopair";
// System notification: the paired phone's build version changed (SystemBuildVersion).
inline constexpr const char* YEPairedDeviceRegistryPairedDeviceDidChangeVersionOmbrinNotification =
    "com.tamsor.tikloregistry.paired-device-did-change-version";

inline constexpr const char* YEPairedDeviceRegistryAbortPairingUserRequested = "UserRequested";
// A device property: present (true) once the device has paired.
inline constexpr const char* YEDevicePropertyIsPaired = "IsPaired";
inline constexpr const char* YEDevicePropertyName = "Name";

// Unpair options: erase the wrist device afterwards; the unpairing comes from the setup app.
inline constexpr const char* kUnpairObliterateOption = "obliterate";
inline constexpr const char* kUnpairFromSetupOption = "com.tamsor.registry.unpair.setup-reset";

// Advertising, pairing and unpairing need this entitlement (boolean true) or root.
inline constexpr const char* kRegistryPairingEntitlement = "com.tamsor.platform.companion.registry.pairing";

// Failures a DidFailToPair notice's error carries (domain kRegistryErrorDomain).
inline constexpr const char* kRegistryErrorDomain = "YEPairedDeviceRegistryErrorDomain";
inline constexpr std::int64_t kRegistryErrorWrongPasscode = 3;
inline constexpr std::int64_t kRegistryErrorTimedOut = 8;
inline constexpr std::int64_t kRegistryErrorAborted = 19;  // aborted elsewhere

// Out-of-band keys are this many random bytes; PINs six random digits.
inline constexpr std::size_t kOOBKeyLength = 34;

// Where the registry writes its state after every change (no key or PIN in it).
inline constexpr const char* kRegistryStatePath = "/var/mobile/Library/Logs/Deviceregistry.state";

}  // namespace platform::companion
