#pragma once
// What the device simulator and its clients say to each other, declared once for the daemon,
// the client library and its in-process mode. A request is a dictionary with "Request" naming
// it and its arguments beside; the reply carries the answer's keys, or "Error" (an error in its
// property-list form). The simulator sends events to every client: {"Event": name, ...}; the
// sleep questions expect a reply {"Allow": bool}.

#include <string_view>

namespace platform::device::protocol {

inline constexpr std::string_view kServiceName = "com.tamsor.platform.device";
inline constexpr std::string_view kErrorDomain = "com.tamsor.platform.device.ErrorDomain";
enum class DeviceError : long {
    UnknownRequest = 1,
    BadArgument = 2,
    WrongPasscode = 3,
    NotFound = 4,
    NotEntitled = 5,
    Locked = 6,
};

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kEventKey = "Event";

namespace request {
// Properties: {"Keys": [s]?} -> {"Values": {}}; {"Values": {}} -> {}; {"Profile": {}} -> {};
// {} -> {} (re-reads the profile file).
inline constexpr std::string_view kCopyProperties = "CopyProperties";
inline constexpr std::string_view kSetProperties = "SetProperties";
inline constexpr std::string_view kReplaceProfile = "ReplaceProfile";
inline constexpr std::string_view kReloadProfile = "ReloadProfile";
// Lock: -> lock-state keys; {"Passcode": s?}; {}; {"Passcode": s?, "OldPasscode": s?}; {"On": b}.
inline constexpr std::string_view kCopyLockState = "CopyLockState";
inline constexpr std::string_view kUnlock = "Unlock";
inline constexpr std::string_view kLock = "Lock";
inline constexpr std::string_view kSetPasscode = "SetPasscode";
// {} -> {"EscrowKey": data}, while unlocked: a key that SetPasscode takes as "EscrowKey" in
// place of the old passcode, kept across boots.
inline constexpr std::string_view kCreateEscrowKey = "CreateEscrowKey";
inline constexpr std::string_view kSetStrictProtection = "SetStrictProtection";
inline constexpr std::string_view kSetDeviceMode = "SetDeviceMode";
// Power source: -> power-source keys; {power-source keys to change}.
inline constexpr std::string_view kCopyPowerSource = "CopyPowerSource";
inline constexpr std::string_view kSetPowerSource = "SetPowerSource";
// Assertions: {"Type", "Name", "TimeoutSeconds"?} -> {"AssertionID"}; {"AssertionID"};
// -> {"Assertions": [{}]}. One with a time-out is released when it passes (on the uptime clock).
inline constexpr std::string_view kCreateAssertion = "CreateAssertion";
inline constexpr std::string_view kReleaseAssertion = "ReleaseAssertion";
inline constexpr std::string_view kCopyAssertions = "CopyAssertions";
// Sleep: registers the connection for the sleep questions; asks and sleeps -> {"Slept": b,
// "CancelledBy": [pid]}; wakes; -> {"Asleep": b}.
inline constexpr std::string_view kRegisterForSleep = "RegisterForSleep";
inline constexpr std::string_view kSleep = "Sleep";
inline constexpr std::string_view kWake = "Wake";
inline constexpr std::string_view kCopySleepState = "CopySleepState";
// Scheduled wakes: {"Date", "ScheduledBy", "UserVisible"?}; {"Date", "ScheduledBy"}; -> {"Wakes"}.
inline constexpr std::string_view kScheduleWake = "ScheduleWake";
inline constexpr std::string_view kCancelWake = "CancelWake";
inline constexpr std::string_view kCopyScheduledWakes = "CopyScheduledWakes";
// Reboot and shutdown, recorded only: {"Kind": "Reboot"|"Shutdown", "Reason": s}; -> {"Requests"}.
inline constexpr std::string_view kRequestPowerChange = "RequestPowerChange";
inline constexpr std::string_view kCopyPowerChangeRequests = "CopyPowerChangeRequests";
// Thermal: -> {"Level": n}; {"Level": n}.
inline constexpr std::string_view kCopyThermalLevel = "CopyThermalLevel";
inline constexpr std::string_view kSetThermalLevel = "SetThermalLevel";
// Driver registry: {"Class"?, "Name"?, "Properties"?} -> {"Services": [{"Path", "Name", "Class",
// "Properties"}]}; {"Path", "Properties"}; {"Parent", "Name", "Class", "Properties"} -> {"Path"}; {"Path"}.
inline constexpr std::string_view kMatchServices = "MatchServices";
inline constexpr std::string_view kSetServiceProperties = "SetServiceProperties";
inline constexpr std::string_view kAddService = "AddService";
inline constexpr std::string_view kRemoveService = "RemoveService";
// User clients of a service's driver (SimulatedDrivers.h), closed when the client detaches:
// {"Path", "Type"} -> {"Connection"}; {"Connection", "Selector", "Input": data, "OutputSize"} ->
// {"Result", "Output": data}; {"Connection"}.
inline constexpr std::string_view kOpenUserClient = "OpenUserClient";
inline constexpr std::string_view kCallStructMethod = "CallStructMethod";
inline constexpr std::string_view kCloseUserClient = "CloseUserClient";
// NVRAM: -> {"Variables": {}}; {"Name", "Value"}; {"Name"}.
inline constexpr std::string_view kCopyNvram = "CopyNvram";
inline constexpr std::string_view kSetNvram = "SetNvram";
inline constexpr std::string_view kDeleteNvram = "DeleteNvram";
// Dynamic store: {"Keys": [s]?, "Patterns": [s]?} -> {"Values": {}}; {"Key", "Value"}; {"Key"}.
inline constexpr std::string_view kCopyStoreValues = "CopyStoreValues";
inline constexpr std::string_view kSetStoreValue = "SetStoreValue";
inline constexpr std::string_view kRemoveStoreValue = "RemoveStoreValue";
// Network: {"Interface", "Up": b, "Address"?, "Cellular"?}; {"Interface", "LinkQuality": n};
// -> {"Reachable": b, "PrimaryInterface"?, "LinkQuality"?, "Interfaces": {}, "InterfaceOrder"}
// (NetworkState.h); {"Interface", "Type"?: "WiFi"|"Cellular"|"Wired", "Expensive"?: b,
// "Constrained"?: b}.
inline constexpr std::string_view kSetInterface = "SetInterface";
inline constexpr std::string_view kSetLinkQuality = "SetLinkQuality";
inline constexpr std::string_view kCopyNetworkStatus = "CopyNetworkStatus";
inline constexpr std::string_view kSetInterfaceTraits = "SetInterfaceTraits";
// A client is told events once it has sent a message; one that may only listen sends this
// (-> {}) when it connects and again when the daemon started anew.
inline constexpr std::string_view kAttach = "Attach";
// Name service (ResolverTable.h): {"Name", "Type", "Records": [s] (none removes),
// "TimeToLive"?: seconds}; {"Name", "Type"} -> {"NameExists": b, "Records": [s], "TimeToLive"}.
inline constexpr std::string_view kSetResolverRecords = "SetResolverRecords";
inline constexpr std::string_view kCopyResolverRecords = "CopyResolverRecords";
// Time: -> {"Offset": seconds, "TimeZone": s, "ClockAdvance": seconds, "UptimeAdvance": seconds};
// {"Offset"?, "TimeZone"?}; {"Seconds": s > 0}, time passing on the device ahead of the host:
// the wall and continuous clocks (and uptime, while awake) move forward by s, with no clock-set
// notice.
inline constexpr std::string_view kCopyTime = "CopyTime";
inline constexpr std::string_view kSetTime = "SetTime";
inline constexpr std::string_view kAdvanceClocks = "AdvanceClocks";
}  // namespace request

namespace event {
inline constexpr std::string_view kPropertiesChanged = "PropertiesChanged";  // "Keys"
inline constexpr std::string_view kLockStateChanged = "LockStateChanged";    // lock-state keys
inline constexpr std::string_view kPowerSourceChanged = "PowerSourceChanged";
inline constexpr std::string_view kSleepStateChanged = "SleepStateChanged";  // "Asleep"
inline constexpr std::string_view kStoreChanged = "StoreChanged";            // "Keys"
inline constexpr std::string_view kRegistryChanged = "RegistryChanged";      // "Path", "Change"
inline constexpr std::string_view kTimeChanged = "TimeChanged";              // as CopyTime answers
inline constexpr std::string_view kThermalChanged = "ThermalChanged";        // "Level"
inline constexpr std::string_view kAssertionsChanged = "AssertionsChanged";
inline constexpr std::string_view kNetworkChanged = "NetworkChanged";  // as CopyNetworkStatus answers
// Power messages to registered sleep clients: the first two expect {"Allow": b}.
inline constexpr std::string_view kCanSystemSleep = "CanSystemSleep";
inline constexpr std::string_view kSystemWillSleep = "SystemWillSleep";
inline constexpr std::string_view kSystemWillNotSleep = "SystemWillNotSleep";
inline constexpr std::string_view kSystemHasPoweredOn = "SystemHasPoweredOn";
}  // namespace event

// Registry changes ("Change").
inline constexpr std::string_view kServicePublished = "Published";
inline constexpr std::string_view kServiceTerminated = "Terminated";
inline constexpr std::string_view kServicePropertiesChanged = "PropertiesChanged";

// The system notifications of the lock state.
inline constexpr std::string_view kFirstUnlockNotification = "com.tamsor.mobile.mosketd.first_unlock";
inline constexpr std::string_view kLockStatusNotification = "com.tamsor.mobile.mosketd.lock_status";
// An assertion of this type keeps the key bag unlocked: a lock asked for meanwhile takes effect
// once the last one is released, times out or its process goes.
inline constexpr std::string_view kDeviceLockAssertionType = "DeviceLockAssertion";
// The system notifications of a time change: the clock set, the zone changed, and either.
inline constexpr std::string_view kClockSetNotification = "com.tamsor.system.clock_set";
inline constexpr std::string_view kTimeZoneNotification = "com.tamsor.system.timezone";
inline constexpr std::string_view kSignificantTimeChangeNotification = "SignificantTimeChangeNotification";

}  // namespace platform::device::protocol
