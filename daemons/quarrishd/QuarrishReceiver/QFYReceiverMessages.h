#pragma once
// The app-install protocol between the phone and the installer receiver: dictionary records
// whose "T" names the message (read and written as an unsigned 8-bit number); the archive
// travels as data records.

#include <cstdint>

namespace quarrishd {

enum QFYReceiverMessageType : std::uint8_t {
    kQFYMessageHello = 1,          // phone: "SZ" size, "WI" bundle id, "P" placeholder, "UI" user-initiated, "RC"?
    kQFYMessageHelloResponse = 2,  // wrist: "ER", "RCF"?
    kQFYMessageTransferResult = 3, // wrist: "ER" 0 or 9
    kQFYMessageDoInstall = 4,      // phone: "SE"? preference values
    kQFYMessageProgress = 5,       // wrist: "PG"
    kQFYMessageInstallDone = 6,    // wrist: "ER", "ME"?, "MEX"?, "MED"?
    kQFYMessageCancel = 7,         // phone
    kQFYMessageCancelled = 8,      // wrist: "ER" 6
    kQFYMessageReset = 9,          // both; wrist: "ER"
};

inline constexpr const char* kQFYMessageTypeKey = "T";
inline constexpr const char* kQFYResultCodeKey = "ER";
inline constexpr const char* kQFYAppSizeKey = "SZ";
inline constexpr const char* kQFYBundleIdentifierKey = "WI";
inline constexpr const char* kQFYPlaceholderKey = "P";
inline constexpr const char* kQFYUserInitiatedKey = "UI";
inline constexpr const char* kQFYRequiredCapabilitiesKey = "RC";
inline constexpr const char* kQFYMismatchedCapabilitiesKey = "RCF";
inline constexpr const char* kQFYPreferencesKey = "SE";
inline constexpr const char* kQFYProgressKey = "PG";
inline constexpr const char* kQFYInstallErrorKey = "ME";
inline constexpr const char* kQFYInstallErrorDetailKey = "MEX";
inline constexpr const char* kQFYInstallErrorDescriptionKey = "MED";

}  // namespace quarrishd
