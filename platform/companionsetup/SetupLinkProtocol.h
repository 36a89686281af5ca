#pragma once
// The setup link's messages (docs/SETUP_LINK.md): dictionaries as binary property lists on the
// paired-device channel kSetupLinkChannel, each with a "Type".

namespace platform::companionsetup::setuplink {

inline constexpr const char* kTypeKey = "Type";

// Phone to wrist.
inline constexpr const char* kPush = "push";                  // ControllerType, FireTime
inline constexpr const char* kPop = "pop";                    // ControllerType, FireTime
inline constexpr const char* kLockedOn = "lockedOn";
inline constexpr const char* kCrownRight = "crownRight";      // Right
inline constexpr const char* kSyncProgress = "syncProgress";  // Progress (0-1), State
inline constexpr const char* kPrepareInitialSync = "prepareInitialSync";
inline constexpr const char* kPrepareForcedSU = "prepareForcedSU";
inline constexpr const char* kLocalePreferences = "localePrefs";      // Preferences
inline constexpr const char* kLanguageAndLocale = "languageAndLocale";  // Languages, Locale (older phones)
inline constexpr const char* kRemoteAvailable = "remoteAvailable";
inline constexpr const char* kPing = "ping";

// Wrist to phone.
inline constexpr const char* kTransactionBegin = "transactionBegin";
inline constexpr const char* kTransactionEnd = "transactionEnd";
inline constexpr const char* kLanguageDone = "languageDone";  // Status
inline constexpr const char* kIdentifiers = "identifiers";    // Language or Region
inline constexpr const char* kPerformanceResults = "performanceResults";
inline constexpr const char* kPasscodeSet = "passcodeSet";        // Set, Long
inline constexpr const char* kUnlockStarted = "unlockStarted";
inline constexpr const char* kUnlockFinished = "unlockFinished";  // Success

inline constexpr const char* kControllerTypeKey = "ControllerType";
inline constexpr const char* kFireTimeKey = "FireTime";  // seconds from arrival, not a clock reading
inline constexpr const char* kRightKey = "Right";
inline constexpr const char* kProgressKey = "Progress";
inline constexpr const char* kStateKey = "State";
inline constexpr const char* kPreferencesKey = "Preferences";
inline constexpr const char* kLanguagesKey = "Languages";
inline constexpr const char* kLocaleKey = "Locale";
inline constexpr const char* kStatusKey = "Status";
inline constexpr const char* kLanguageKey = "Language";
inline constexpr const char* kRegionKey = "Region";
inline constexpr const char* kSetKey = "Set";
inline constexpr const char* kLongKey = "Long";
inline constexpr const char* kSuccessKey = "Success";

}  // namespace platform::companionsetup::setuplink
