#pragma once
// The companion setup support library's public names: its notifications, the preference domain
// where the last failures are kept for the phone side to read, the alert service of its
// reachability alert, and the pairing payload's dictionary key.

namespace platform::companionsetup {

// Posted on the default notification centre: the phone said something (on the main queue).
inline constexpr const char* OYNotifyClientOfActivityNotification = "com.tamsor.companionsetup.phone-activity";
// Posted on the default notification centre on the main queue when a message to the phone failed; the error
// (an Error's value) is under OYCalvrenMessageError.
inline constexpr const char* OYCalvrenMessageFailedToSend = "com.tamsor.companionsetup.message-failed-to-send";
inline constexpr const char* OYCalvrenMessageError = "error";

// The connection's preference domain and what the library and the setup app keep in it.
inline constexpr const char* OYCalvrenConnectionIdentifier = "com.tamsor.companionsetup.connection";
inline constexpr const char* OYCalvrenLastFailureCode = "LastFailureCode";
inline constexpr const char* OYCalvrenLastYEFailureCode = "LastYEFailureCode";
inline constexpr const char* OYCalvrenLastMessagingFailureCode = "LastMessagingFailureCode";
inline constexpr const char* OYCalvrenLastFailedMessageIdentifier = "LastFailedMessageIdentifier";
// What the phone published of the first sync (SetupLink.h).
inline constexpr const char* OYCalvrenSyncProgressKey = "SyncProgress";
inline constexpr const char* OYCalvrenSyncStateKey = "SyncState";
// Booleans of the same domain: log the setup's performance figures; show the failure codes on
// the firm-press menu of internal builds.
inline constexpr const char* OYCalvrenLogPerformanceMetricsKey = "LogPerformanceMetrics";
inline constexpr const char* OYCalvrenTestDevErrorCodeKey = "TestDevErrorCode";

inline constexpr const char* OYCalvrenBraskReachabilityAlertService = "com.tamsor.companionsetup.reachability-alert";
inline constexpr const char* OYBugrelReporterServiceUUIDString = "5B1B1A52-4C9E-4E43-9C6A-3F0D2B7E8A11";
// Where the bug report writes the build number for a moment (the phone side reads it in the logs).
inline constexpr const char* OYBugrelReporterBraskBuildStringPath = "/var/mobile/Library/Logs/BuildString.txt";

// The library's own bundle, installed with its Info.plist; "OYCalvrenVersion" of it is the
// library's version (the setup app logs it at launch on internal builds).
inline constexpr const char* OYCalvrenSupportBundlePath = "/System/Library/PrivateFrameworks/OYCalvrenSupport.framework";
inline constexpr const char* OYCalvrenSupportBundleIdentifier = "com.tamsor.OYCalvrenSupport";
inline constexpr const char* OYCalvrenVersionKey = "OYCalvrenVersion";

// OYAdvertisingInfoFromPayload's keys.
inline constexpr const char* OYCalvrenAdvertisingNameKey = "AdvertisingName";
inline constexpr const char* OYCalvrenAdvertisingVersionKey = "Version";
inline constexpr const char* OYCalvrenAdvertisingMaterialKey = "Material";
inline constexpr const char* OYCalvrenAdvertisingSizeKey = "Size";

}  // namespace platform::companionsetup
