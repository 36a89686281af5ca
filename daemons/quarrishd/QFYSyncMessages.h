#pragma once
// The app-sync channel's vocabulary: property-list dictionaries whose "T" (an unsigned 8-bit
// number) names the message. Requests, replies and notices both ways; replies to the wrist's own
// requests are matched by the messaging layer and their "T" is not read.

#include <cstdint>

#include "common/value/Value.h"

namespace quarrishd {

inline constexpr const char* kQFYSyncChannel = "com.tamsor.private.ferrit.quarrishsync";

enum QFYSyncMessageType : std::uint8_t {
    kQFYSyncBeginReunionSync = 1,      // phone: a request expecting the report
    kQFYSyncReunionSyncReport = 2,     // wrist: "IA", "IP"
    kQFYSyncDeletionList = 3,          // phone: "BL"
    kQFYSyncAppsInstalled = 4,         // wrist notice: "IA"
    kQFYSyncAppsRemoved = 5,           // wrist notice: "BL"; the reply to 3 without it
    kQFYSyncPreferencesUpdate = 10,    // phone: "BI", "PF"
    kQFYSyncPreferencesReply = 11,     // wrist: "E" on failure
    kQFYSyncInstallApp = 15,           // wrist: "BL"; reply "B"
    kQFYSyncCompatibleApps = 17,       // wrist; reply "IO" or "E"
    kQFYSyncAppIcon = 19,              // wrist: "BI", "IV"; reply "ID"
    kQFYSyncInstallSystemApps = 21,    // phone: "BL", "DL"
    kQFYSyncInstallSystemAppsReply = 22,  // wrist: "BL"
};

inline constexpr const char* kQFYSyncTypeKey = "T";
// The "T" of a message of `type`.
inline common::Value typed(QFYSyncMessageType type) { return common::Value::uint8(type); }
inline constexpr const char* kQFYSyncInstalledAppsKey = "IA";
inline constexpr const char* kQFYSyncPlaceholdersKey = "IP";
inline constexpr const char* kQFYSyncBundleListKey = "BL";
inline constexpr const char* kQFYSyncRecordedBundleKey = "B";
inline constexpr const char* kQFYSyncBundleIDKey = "BI";
inline constexpr const char* kQFYSyncIconVariantKey = "IV";
inline constexpr const char* kQFYSyncIconDataKey = "ID";
inline constexpr const char* kQFYSyncCompatibleAppsKey = "IO";
inline constexpr const char* kQFYSyncErrorKey = "E";
inline constexpr const char* kQFYSyncDeleteOthersKey = "DL";
inline constexpr const char* kQFYSyncPreferencesKey = "PF";

// Keys of an app entry in "IA".
inline constexpr const char* kQFYAppEntryBundleKey = "B";
inline constexpr const char* kQFYAppEntryBetaKey = "BE";
inline constexpr const char* kQFYAppEntryFrameworkVersionKey = "K";
inline constexpr const char* kQFYAppEntryCompanionKey = "C";
inline constexpr const char* kQFYAppEntryBundleVersionKey = "W";
inline constexpr const char* kQFYAppEntryShortVersionKey = "V";
inline constexpr const char* kQFYAppEntryExecutableHashKey = "EH";

inline constexpr double kQFYSyncTimeout = 30.0;

// Fixed apps of the phone requests.
inline constexpr const char* kQFYMusicApp = "com.tamsor.TikloMusic";
inline constexpr const char* kQFYRadioApp = "com.tamsor.TikloRadio";
inline constexpr const char* kQFYPushToTalkApp = "com.tamsor.tolvin";
// The device's boolean that makes the radio app go with the music app.
inline constexpr const char* kQFYRadioRuleProperty = "RadioAppFollowsMusicApp";
// Posted whenever the wrist's apps were added, updated or removed.
inline constexpr const char* QFYApplicationsUpdatedOmbrinNotification = "com.tamsor.marionel.applications.updated";

}  // namespace quarrishd
