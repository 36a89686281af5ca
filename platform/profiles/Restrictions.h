#pragma once
// The restriction dictionary and the framework's rules over it (docs/CONFIGURATION_PROFILES.md):
// up to four categories, each mapping a feature name to its entry. Settings dictionaries use the
// same layout. The default restrictions and settings say which category a feature belongs to,
// which value wins when sources disagree, and the value a feature has when nobody set it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kRestrictedBoolKey = "restrictedBool";
inline constexpr std::string_view kRestrictedBoolValueKey = "value";
inline constexpr std::string_view kRestrictedBoolPreferenceKey = "preference";
inline constexpr std::string_view kRestrictedValueKey = "restrictedValue";
inline constexpr std::string_view kRestrictedValueValueKey = "value";
inline constexpr std::string_view kRestrictedValuePreferSmallerValuesKey = "preferSmallerValues";
inline constexpr std::string_view kIntersectionKey = "intersection";
inline constexpr std::string_view kIntersectionValuesKey = "values";
inline constexpr std::string_view kUnionKey = "union";
inline constexpr std::string_view kUnionValuesKey = "values";
// Settings parameters.
inline constexpr std::string_view kSettingParameterValueKey = "value";
inline constexpr std::string_view kSettingParameterAskKey = "ask";
inline constexpr std::string_view kSettingParameterValuesKey = "values";

// Client entries of the client restrictions stores.
inline constexpr std::string_view kClientRestrictionsTruth = "restrictions";
inline constexpr std::string_view kClientRestrictionsType = "clientType";
inline constexpr std::string_view kClientRestrictionsLocalizedClientDescription = "localizedClientDescription";
inline constexpr std::string_view kClientRestrictionsLocalizedWarning = "localizedWarning";
inline constexpr std::string_view kClientRestrictionsAppsAndOptions = "appsAndOptions";
inline constexpr std::string_view kClientRestrictionsUserInfo = "userInfo";
inline constexpr std::string_view kClientRestrictionsCompliant = "compliant";
// The signing identifier of the process that set the truth; another owner needs the master
// entitlement to change it.
inline constexpr std::string_view kClientRestrictionsOwner = "owner";

// Keyboard features the settings requests change.
inline constexpr std::string_view kFeatureAutoCorrectionAllowed = "TGFeatureAutoCorrectionAllowed";
inline constexpr std::string_view kFeatureSmartPunctuationAllowed = "TGFeatureSmartPunctuationAllowed";
inline constexpr std::string_view kFeaturePredictiveKeyboardAllowed = "TGFeaturePredictiveKeyboardAllowed";
inline constexpr std::string_view kFeatureKeyboardShortcutsAllowed = "TGFeatureKeyboardShortcutsAllowed";
inline constexpr std::string_view kFeatureSpellCheckAllowed = "TGFeatureSpellCheckAllowed";
inline constexpr std::string_view kFeatureDictationAllowed = "TGFeatureDictationAllowed";
inline constexpr std::string_view kFeatureCameraAllowed = "TGFeatureCameraAllowed";
// The apps that may not run.
inline constexpr std::string_view kFeatureBlacklistedAppBundleIDs = "TGFeatureBlacklistedAppBundleIDs";
// The apps a single-app lock lets run (an intersection: the apps every lock names).
inline constexpr std::string_view kFeatureAppLockBundleIDs = "TGFeatureAppLockBundleIDs";
// How a single-app lock behaves: several apps may share it, the locked apps open without the
// passcode, the supervisor gets access to them.
inline constexpr std::string_view kFeatureAppLockMultipleAppsAllowed = "TGFeatureAppLockMultipleAppsAllowed";
inline constexpr std::string_view kFeatureAppLockAccessWithoutPasscodeAllowed = "TGFeatureAppLockAccessWithoutPasscodeAllowed";
inline constexpr std::string_view kFeatureAppLockGrantSupervisorAccessForced = "TGFeatureAppLockGrantSupervisorAccessForced";
// The apps that may lock the device to themselves; a profile naming them installs only silently.
inline constexpr std::string_view kFeatureAutonomousSingleAppModePermittedAppIDs = "TGFeatureAutonomousSingleAppModePermittedAppIDs";
inline constexpr std::string_view kFeatureUIConfigurationProfileInstallationAllowed = "TGFeatureUIConfigurationProfileInstallationAllowed";
inline constexpr std::string_view kFeaturePasscodeModificationAllowed = "TGFeaturePasscodeModificationAllowed";
// The passcode policy.
inline constexpr std::string_view kFeatureSimplePasscodeAllowed = "TGFeatureSimplePasscodeAllowed";
inline constexpr std::string_view kFeatureAlphanumericPasscodeRequired = "TGFeatureAlphanumericPasscodeRequired";
inline constexpr std::string_view kFeaturePasscodeMinimumLength = "TGFeaturePasscodeMinimumLength";
inline constexpr std::string_view kFeaturePasscodeMinimumComplexCharacters = "TGFeaturePasscodeMinimumComplexCharacters";
inline constexpr std::string_view kFeaturePasscodeHistoryCount = "TGFeaturePasscodeHistoryCount";
inline constexpr std::string_view kFeaturePasscodeMaximumFailedAttempts = "TGFeaturePasscodeMaximumFailedAttempts";
inline constexpr std::string_view kFeatureMaximumPasscodeAgeDays = "TGFeatureMaximumPasscodeAgeDays";
inline constexpr std::string_view kFeatureAutoLockTime = "TGFeatureAutoLockTime";
inline constexpr std::string_view kFeaturePasscodeLockGraceTime = "TGFeaturePasscodeLockGraceTime";
inline constexpr std::string_view kFeatureRemovedSystemAppBundleIDs = "TGFeatureRemovedSystemAppBundleIDs";
inline constexpr std::string_view kFeatureWebContentFilterWhitelistedURLs = "TGFeatureWebContentFilterWhitelistedURLs";
inline constexpr std::string_view kFeatureWebContentFilterBlacklistedURLs = "TGFeatureWebContentFilterBlacklistedURLs";
// The titles of the permitted URLs, index by index.
inline constexpr std::string_view kFeatureWebContentFilterWhitelistedBookmarks = "TGFeatureWebContentFilterWhitelistedBookmarks";
// The managed/unmanaged boundary: each direction of opening, and the web domains whose pages
// count as managed.
inline constexpr std::string_view kFeatureOpenFromManagedToUnmanagedAllowed = "TGFeatureOpenFromManagedToUnmanagedAllowed";
inline constexpr std::string_view kFeatureOpenFromUnmanagedToManagedAllowed = "TGFeatureOpenFromUnmanagedToManagedAllowed";
inline constexpr std::string_view kFeatureManagedWebDomains = "TGFeatureManagedWebDomains";

enum class Category { Bool, Value, Intersection, Union };
std::string_view categoryKey(Category category);

// The framework's defaults; every feature a restriction or setting may name is listed here.
const common::Dictionary& defaultRestrictions();
const common::Dictionary& defaultSettings();
// The category the defaults list `feature` under; none for an unknown feature.
std::optional<Category> categoryOfFeature(std::string_view feature);

struct CombinedRestrictions {
    common::Dictionary restrictions;
    bool changed = false;
};

// Combines the four sources (the client stores map a client UUID to its entry, whose truth
// takes part) into one restriction dictionary. Fails on a source that is not a restriction
// dictionary of known features in their right categories.
common::Result<CombinedRestrictions> restrictionsWithCurrentRestrictions(const common::Dictionary& current,
                                                                         const common::Dictionary& systemProfileRestrictions,
                                                                         const common::Dictionary& userProfileRestrictions,
                                                                         const common::Dictionary& systemClientRestrictions,
                                                                         const common::Dictionary& userClientRestrictions);

// Several restriction dictionaries (a profile's payloads, say) combined into one by the same rules.
common::Result<common::Dictionary> combineRestrictionDictionaries(const std::vector<common::Dictionary>& sources);

// The settings with the restrictions applied: every feature of the default settings, the
// user's value where the restrictions leave it free, the restricted value where they do not.
common::Dictionary newEffectiveSettingsByApplyingRestrictions(const common::Dictionary& restrictions, const common::Dictionary& settings);

// How the effective settings' app-lock list comes about: none names apps; only the user's
// settings do; or a restriction enforces the list, and the device keeps to those apps with the
// restrictions of kEnforcedAppWhitelistRestrictionsFilePath on top. The app-lock switches tell
// the kinds of a list apart: several apps at once, and apps that open without the passcode (a
// device shared by people who do not know it), which outranks several apps.
enum class AppWhitelistState {
    None = 0,
    UserChosen = 1,
    Enforced = 2,
    UserChosenMultipleApps = 3,
    EnforcedMultipleApps = 4,
    EnforcedWithoutPasscode = 5,
};
AppWhitelistState appWhitelistStateWithSettingsDictionary(const common::Dictionary& settings, const common::Dictionary& restrictions);
inline constexpr const char* kEnforcedAppWhitelistRestrictionsFilePath = "/System/Library/ConfigurationProfiles/enforcedAppWhitelistRestrictions.plist";

// What any process may read of the effective settings (the public copy): the switches and the
// numbers. The lists (allowed and denied addresses, bookmarks, app and domain identifiers) name
// the user's and the organisation's data and stay in the privileged store.
common::Dictionary filterUserSettingsForPublicUse(const common::Dictionary& settings);

// The apps each boolean feature switches off when it is false.
const std::map<std::string, std::vector<std::string>, std::less<>>& explicitlyRestrictedAppsBySetting();
// Whether installing from the user interface is allowed only for a while (the speed bump): not on
// this device, where it always is.
inline bool isProfileSpeedBumpSupported() { return false; }
// The app the device is locked to (single-app mode); none on this device, where no app lock can
// be installed.
std::optional<std::string> effectiveSingleAppModeBundleID();

// Restricted-boolean states: 0 unset, 1 yes, 2 no.
int restrictedBoolState(const common::Dictionary& settings, std::string_view feature);

// Adds to `settings` (settings by type about to be set over `current`) the settings they imply
// under the combined `restrictions`: app analytics is off while diagnostics submission is, by
// the settings or by a restriction. Whether it added anything.
bool applyImpliedSettings(common::Dictionary& settings, const common::Dictionary& current, const common::Dictionary& restrictions);
std::optional<common::Value> restrictedValue(const common::Dictionary& settings, std::string_view feature);
// The values of an intersection or union feature; none when the feature is absent.
std::optional<common::Array> featureValues(const common::Dictionary& settings, Category category, std::string_view feature);

}  // namespace platform::profiles
