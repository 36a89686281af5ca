#pragma once
// The wrist setup support library: the setup app's preference domain and its keys (whether the
// setup is done, its version, whether it finished all its steps), the setup app's system
// notifications, whether the setup app is wanted, and text of the setup app's bundle in a named
// language. The shell's launch rule and the pairing policy read the same keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::setupsupport {

// The setup app's standard defaults (mobile user).
inline constexpr const char* PSTikloWelkoIdentifier = "com.tamsor.tiklowelko";
// A boolean: true once the setup has completed; anything else means not done.
inline constexpr const char* PSTikloSetupDoneKey = "SetupDone";
// The version of the setup that completed (a number).
inline constexpr const char* PSTikloSetupVersionKey = "SetupVersion";
inline constexpr std::int64_t PSTikloSetupCurrentVersion = 1;
// A boolean: the setup ran through all of its steps.
inline constexpr const char* PSSetupFinishedAllStepsKey = "SetupFinishedAllSteps";

// System notifications the setup app posts.
inline constexpr const char* PSTikloSetupDidFinishLaunchingNotification = "com.tamsor.tiklowelko.did-finish-launching";
inline constexpr const char* PSTikloSetupFinishedNotification = "com.tamsor.tiklowelko.setup-finished";

// "SetupDone" is true in the setup app's domain.
bool PSTikloSetupIsDone();
// The setup has not completed, so the setup app should run.
bool PSTikloSetupAssistantWantToRun();
// The paired-device registry has no completed pairing, so the setup app is wanted to pair.
bool OYTikloRegistryWantsWelko();

// `key` of the main bundle's `table` in the localization that best fits `language` (the key
// itself when no table has it).
std::string PSLocalizedStringForLanguage(std::string_view key, std::string_view table, std::string_view language);

// The legal documents shown at setup, one file per language in a folder per kind under
// kSetupDocumentsDirectory ("License", "SAR", "SARAddress" (the statement's web address part),
// "BuiltinApps"), each named "<language>.<extension>". The first of `languages` with a file
// chooses it (its base language will do), else English.
inline constexpr const char* kSetupDocumentsDirectory = "/System/Library/SetupDocuments";
// The device path of the licence document; none without one.
std::optional<std::string> PSTikloLicensePath(const std::vector<std::string>& languages);
std::string PSTikloSignalAbsorptionRateHTML(const std::vector<std::string>& languages, bool addURL);
std::string PSTikloBuiltinAppsNoticeHTML(const std::vector<std::string>& languages);

}  // namespace platform::setupsupport
