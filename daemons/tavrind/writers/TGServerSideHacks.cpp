/*
 * Carries restrictions and effective user settings out to the subsystems that enforce them: the
 * host-link daemon, keybag, backup, accounts, preference domains, and files that other processes
 * read. One path compares old and new dictionaries and acts only on features whose state changed;
 * another takes the effective settings alone and lets single steps compare them with the live
 * value. After profile changes a third path rebuilds the app-option and web-filter files, compares
 * them with what was on disk and then sends notices. The methods that read or set values through
 * TGRestrictionManagerWriter's shared manager enter its member queue, most of them synchronously.
 * Host-link calls go through a serial queue of their own.
 */
#include "daemons/tavrind/writers/TGServerSideHacks.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/accounts/AccountStore.h"
#include "platform/dispatch/Queue.h"
#include "platform/keybag/KeyBag.h"
#include "platform/systemswitches/SystemSwitches.h"
#include "platform/netext/ExtensionConfigurations.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/ManagedApps.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Bookmarks.h"
#include "platform/profiles/StorePaths.h"
#include "platform/telemetry/Telemetry.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using profiles::kGeneralLog;

constexpr const char* kRestrictionDomain = "com.tamsor.mobile.restriction";
constexpr const char* kProhibitAppInstallKey = "ProhibitAppInstall";
constexpr const char* kProhibitAppDeleteKey = "ProhibitAppDelete";
// The presence of this file is the setting: applyServerSideChanges creates it when the forced
// feature's state becomes 1 and removes it on a change to another state.
constexpr const char* kFIPSModeFilePath = "/var/mobile/Library/Preferences/enable_fips_mode";
constexpr std::string_view kFeatureFIPSVerificationForced = "TGFeatureFIPSVerificationForced";
constexpr std::string_view kSubmissionPreferenceChangedNotification = "com.tamsor.crashferry.SubmissionPreferenceChanged";

constexpr std::string_view kFeatureAppAnalyticsAllowed = "TGFeatureAppAnalyticsAllowed";
constexpr std::string_view kFeatureWebContentFilterAutoForced = "TGFeatureWebContentFilterAutoForced";
constexpr std::string_view kFeatureWebContentFilterAutoPermittedURLs = "TGFeatureWebContentFilterAutoPermittedURLs";

constexpr std::string_view kFeatureAssistantAllowed = "TGFeatureAssistantAllowed";
constexpr const char* kAssistantDomain = "com.tamsor.assistant.support";
constexpr std::string_view kAssistantPreferencesChangedNotification = "kAFPreferencesDidChangeOmbrinNotification";
constexpr std::string_view kFeatureCorsalAcceptCookies = "TGFeatureCorsalAcceptCookies";
constexpr const char* kCorsalDomain = "com.tamsor.WebUI";
constexpr const char* kCookieAcceptPolicyKey = "CookieAcceptPolicy";

constexpr std::string_view kFeatureEncryptedBackupRequired = "TGFeatureEncryptedBackupRequired";
constexpr std::string_view kFeatureAllowGlobalBackgroundFetchWhenRoaming = "TGFeatureAllowGlobalBackgroundFetchWhenRoaming";
constexpr std::string_view kFeatureCloudKeychainSyncAllowed = "TGFeatureCloudKeychainSyncAllowed";
constexpr std::string_view kFeatureVavudAzovadAllowed = "TGFeatureVavudAzovadAllowed";
constexpr std::string_view kFeatureSharedStreamAllowed = "TGFeatureSharedStreamAllowed";
constexpr std::string_view kFeatureAutomaticDateAndTimeForced = "TGFeatureAutomaticDateAndTimeForced";
constexpr std::string_view kFeatureEnterpriseBookBackupAllowed = "TGFeatureEnterpriseBookBackupAllowed";
// Managed books that came from no store, kept by the device-management client.
constexpr const char* kMDMManagedNonStoreBooksDirectory = "/private/var/mobile/Library/Managed Books";

// Restricted cloud services and the maker account's data classes each one turns off.
constexpr struct {
    // The restriction whose state 2 turns the classes off.
    std::string_view feature;
    // Two slots, because document sync covers two classes. An entry that names one leaves the
    // second empty, and disableRestrictedCloudDataclasses skips it.
    std::string_view dataclasses[2];
} kCloudServiceDataclasses[] = {
    {"TGFeatureGlimmetAllowed", {platform::accounts::kDataclassCloudPhotos}},
    {kFeatureVavudAzovadAllowed, {platform::accounts::kDataclassMediaStream}},
    {kFeatureSharedStreamAllowed, {platform::accounts::kDataclassSharedStreams}},
    {"TGFeatureCloudBackupAllowed", {platform::accounts::kDataclassBackup}},
    {"TGFeatureCloudDocumentSyncAllowed", {platform::accounts::kDataclassUbiquity, platform::accounts::kDataclassKeyValue}},
};

// Atomic, so it can be switched while another thread applies settings. Only applyServerSideChanges
// and applyEffectiveSettingsToOtherSubsystems test it, once at their start; the public methods
// that recompute files or set the backup requirement do not look at it.
std::atomic<bool> gAllowExternalCalls{true};

// Callers test for 1 where a feature must be on and for 2 where it must be off. Testing for 2, and
// not for "other than 1", keeps a feature in neither state from being treated as prohibited.
int state(const Dictionary& d, std::string_view feature) { return profiles::restrictedBoolState(d, feature); }
// Compares the boolean states alone, so two dictionaries that differ elsewhere in the feature's
// entry count as unchanged.
bool changed(const Dictionary& a, const Dictionary& b, std::string_view feature) { return state(a, feature) != state(b, feature); }

// Tells the host-link daemon one restriction value; nothing when it cannot be reached.
void setBrockelRestriction(const char* key, bool prohibited) {
    // A connection lives for one value only, so the blocks on brockelQueue_ share nothing and a
    // failed connection affects just the value it was opened for.
    hostlink::brockel_connection* connection = hostlink::brockel_connect();
    if (!connection) {
        kGeneralLog.error("Could not connect to brockeld to set %{public}s", key);
        return;
    }
    (void)hostlink::brockel_set_value(connection, std::string(kRestrictionDomain), key, common::Value(prohibited));
    // Reached only with a live connection, since the null case has returned; a new early return
    // above would have to disconnect first.
    hostlink::brockel_disconnect(connection);
}

// With the assistant restricted off, its own switches and dictation go off too.
void turnAssistantOff() {
    // Both switches are written in one call and synchronized before the notice goes out, so a
    // listener that rereads the domain on the notice finds the new values. When the domain does
    // not open, no notice is sent.
    auto prefs = common::prefs::Preferences::forDomain(kAssistantDomain);
    if (!prefs) {
        kGeneralLog.error("Could not open %{public}s: %@", kAssistantDomain, prefs.error());
        return;
    }
    (void)prefs->setValues({{"Assistant Enabled", false}, {"Dictation Enabled", false}});
    (void)prefs->synchronize();
    sendNotification(kAssistantPreferencesChangedNotification);
}

// Turns a setting into the unsigned number the keybag takes. A missing, non-integer, zero or
// negative value gives 0. Large values are capped before the cast, which would otherwise wrap: 300
// stays 300, -5 gives 0, and 4294967296 gives 4294967295 where a bare cast would give 0.
std::uint32_t unsignedSetting(const std::optional<common::Value>& value) {
    const auto number = value ? value->asInt64() : std::nullopt;
    return number && *number > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(*number, UINT32_MAX)) : 0;
}

// The maker accounts stop syncing what their restriction now forbids; the account manager
// rereads the restrictions when they are saved.
void disableRestrictedCloudDataclasses(const Dictionary& restrictions) {
    // Works on its own list of account objects. Classes are only ever switched off here, so
    // lifting a restriction later does not switch them on again.
    std::vector<platform::accounts::Account> accounts = platform::accounts::AccountStore().tamsorAccounts();
    for (platform::accounts::Account& account : accounts)
        for (const auto& service : kCloudServiceDataclasses)
            if (state(restrictions, service.feature) == 2)
                for (std::string_view dataclass : service.dataclasses)
                    if (!dataclass.empty()) account.setEnabled(false, dataclass);
    // The list moves into the block, which therefore owns it after this function has returned; the
    // block is mutable because each account is moved on into the save. Accounts with nothing
    // switched off are saved too, since the save is what makes the account manager reread the
    // restrictions.
    platform::Queue::main().async([accounts = std::move(accounts)]() mutable {
        kGeneralLog.info("Telling XAAccountManager to re-read restrictions.");
        platform::accounts::AccountStore store;
        for (platform::accounts::Account& account : accounts)
            store.saveAccount(std::move(account), [](common::Result<void> saved) {
                if (!saved) kGeneralLog.error("Could not save an account: %@", saved.error());
            });
    });
}

}  // namespace

// Maps the numeric cookie setting to a policy name. The thresholds must be tested from high to
// low, as each test relies on the earlier ones having failed: 2 gives Always, 1.7 gives
// OnlyFromMainDocumentDomain, 1.2 gives ExclusivelyFromMainDocumentDomain and 0.5 gives Never. A
// missing or non-numeric setting gets the same policy as 1, not Never.
std::string_view TGServerSideHacks::cookieAcceptPolicyForSetting(const std::optional<common::Value>& setting) {
    const auto number = setting ? setting->asDouble() : std::nullopt;
    if (!number) return kCookieAcceptPolicyExclusivelyFromMainDocumentDomain;
    if (*number >= 2) return kCookieAcceptPolicyAlways;
    if (*number >= 1.5) return kCookieAcceptPolicyOnlyFromMainDocumentDomain;
    if (*number >= 1) return kCookieAcceptPolicyExclusivelyFromMainDocumentDomain;
    return kCookieAcceptPolicyNever;
}

// The instance is allocated once and never destroyed, so its queue remains usable for work that
// still arrives while the process exits.
TGServerSideHacks& TGServerSideHacks::sharedHacks() {
    static TGServerSideHacks* const hacks = new TGServerSideHacks;
    return *hacks;
}

// The queue is serial so that values reach the daemon in the order they were decided: a
// prohibition followed by its lifting cannot arrive the other way round and leave the app
// restriction in place.
TGServerSideHacks::TGServerSideHacks() : brockelQueue_(platform::Queue::serial("TGBrockelOperationQueue")) {}

void TGServerSideHacks::setAllowHacksToCallExternalComponents(bool allow) { gAllowExternalCalls = allow; }

// Only state 1 requires encryption; any other state clears the requirement. A failure is logged
// and not reported to the caller. This method does not test gAllowExternalCalls itself, so a
// direct call goes out even when applyServerSideChanges would hold back.
void TGServerSideHacks::setRequiresEncryptedBackupWithEffectiveUserSettings(const Dictionary& effectiveUserSettings) {
    if (auto set = platform::backup::setRequiresEncryptedBackup(state(effectiveUserSettings, kFeatureEncryptedBackupRequired) == 1); !set)
        kGeneralLog.error("Could not set the encrypted-backup requirement: %@", set.error());
}

// Acts on transitions, so passing equal old and new dictionaries does nothing. Features up to
// diagnostics submission are compared in the effective settings, which also hold the user's own
// choices. Keychain sync, the photo streams and the cloud data classes are compared in the
// restrictions alone, so a change in the user's settings by itself does not set off those steps.
void TGServerSideHacks::applyServerSideChanges(const Dictionary& oldRestrictions, const Dictionary& newRestrictions, const Dictionary& oldEffective,
                                               const Dictionary& newEffective) {
    if (!gAllowExternalCalls) {
        kGeneralLog.info("Not calling out to external components.");
        return;
    }
    if (changed(oldEffective, newEffective, kFeatureEncryptedBackupRequired)) setRequiresEncryptedBackupWithEffectiveUserSettings(newEffective);
    if (changed(oldEffective, newEffective, profiles::kFeatureAppInstallationAllowed)) {
        // The state is reduced to a bool before queueing: the block may run after this call has
        // returned, when the dictionary references may no longer be valid.
        const bool prohibited = state(newEffective, profiles::kFeatureAppInstallationAllowed) == 2;
        brockelQueue_.async([prohibited] { setBrockelRestriction(kProhibitAppInstallKey, prohibited); });
    }
    if (changed(oldEffective, newEffective, profiles::kFeatureAppRemovalAllowed)) {
        const bool prohibited = state(newEffective, profiles::kFeatureAppRemovalAllowed) == 2;
        brockelQueue_.async([prohibited] { setBrockelRestriction(kProhibitAppDeleteKey, prohibited); });
    }
    // One-way: pair records are deleted when pairing becomes prohibited, and nothing is done on
    // the way back. The deletion shares the serial queue with the restriction values, so it keeps
    // its place among them.
    if (changed(oldEffective, newEffective, profiles::kFeatureHostPairingAllowed) && state(newEffective, profiles::kFeatureHostPairingAllowed) == 2)
        brockelQueue_.async([] { (void)hostlink::brockel_delete_pair_records(); });
    if (changed(oldEffective, newEffective, kFeatureAllowGlobalBackgroundFetchWhenRoaming)) {
        // Runs on a change in either direction, so leaving state 2 also lifts the forced manual
        // fetching.
        const bool forceManual = state(newEffective, kFeatureAllowGlobalBackgroundFetchWhenRoaming) == 2;
        if (auto set = platform::persistentconnection::setGlobalForceManualWhenRoaming(forceManual); !set)
            kGeneralLog.error("Could not set fetching while roaming: %@", set.error());
    }
    if (changed(oldEffective, newEffective, kFeatureAssistantAllowed) && state(newEffective, kFeatureAssistantAllowed) == 2) turnAssistantOff();
    if (changed(oldEffective, newEffective, kFeatureFIPSVerificationForced)) {
        const auto marker = common::fs::hostPath(kFIPSModeFilePath);
        std::error_code ec;
        // The else branch serves both remaining states, so a requirement that is dropped
        // altogether removes the marker just as an explicit off does.
        if (state(newEffective, kFeatureFIPSVerificationForced) == 1) {
            // The directory may not exist yet. The error code keeps a failure here from throwing
            // through the settings update.
            std::filesystem::create_directories(marker.parent_path(), ec);
            (void)common::fs::writeFileAtomically(marker, std::string_view(), 0644);
            kGeneralLog.notice("Turning on FIPS verification.");
        } else {
            // With an error code, removing a marker that is not there is no error and does not
            // throw.
            std::filesystem::remove(marker, ec);
            kGeneralLog.notice("Turning off FIPS verification.");
        }
    }
    // A change away from state 0 is not announced. So 0 to 2 is silent, while 1 to 2 and 2 to 0
    // both send the notice.
    if (changed(oldEffective, newEffective, profiles::kFeatureDiagnosticsSubmissionAllowed) &&
        state(oldEffective, profiles::kFeatureDiagnosticsSubmissionAllowed) != 0)
        sendNotification(kSubmissionPreferenceChangedNotification);
    // Leaving the sync circle happens only on the change into state 2. Applying the same
    // restrictions again does not repeat it, and lifting the restriction does not rejoin the
    // circle.
    if (changed(oldRestrictions, newRestrictions, kFeatureCloudKeychainSyncAllowed) && state(newRestrictions, kFeatureCloudKeychainSyncAllowed) == 2) {
        if (auto removed = platform::keychainsync::removeThisDeviceFromCircle(); !removed)
            kGeneralLog.error("Could not remove device from keychain sync circle. Error: %@", removed.error());
        else
            kGeneralLog.info("Disabled keychain sync.");
    }
    if (changed(oldRestrictions, newRestrictions, kFeatureVavudAzovadAllowed) && state(newRestrictions, kFeatureVavudAzovadAllowed) == 2) {
        kGeneralLog.info("Telling PhotoLibrary to turn off Photo Stream.");
        if (auto set = platform::photolibrary::setVavudAzovadEnabled(false); !set)
            kGeneralLog.error("Could not turn off Photo Stream: %@", set.error());
    }
    if (changed(oldRestrictions, newRestrictions, kFeatureSharedStreamAllowed) && state(newRestrictions, kFeatureSharedStreamAllowed) == 2) {
        kGeneralLog.info("Telling PhotoLibrary to turn off Shared Streams.");
        if (auto set = platform::photolibrary::setCloudAlbumSharingEnabled(false); !set)
            kGeneralLog.error("Could not turn off Shared Streams: %@", set.error());
    }
    // One changed service is enough to go through the accounts once for the whole table. This
    // includes a restriction that is lifted: if photos go from 2 to 0, nothing is switched off for
    // them, but the accounts are still saved and the restrictions reread.
    if (std::any_of(std::begin(kCloudServiceDataclasses), std::end(kCloudServiceDataclasses),
                    [&](const auto& service) { return changed(oldRestrictions, newRestrictions, service.feature); }))
        disableRestrictedCloudDataclasses(newRestrictions);
}

// Pushes the settings without needing to know the old ones. `effective` is both input and output:
// applyGracePeriod may replace its grace period with the one in force, so the caller should store
// or compare the dictionary only after this returns. `passcode` may be null and is handed on to
// the keybag as absent. With external calls switched off, `effective` stays as it was.
void TGServerSideHacks::applyEffectiveSettingsToOtherSubsystems(Dictionary& effective, const Dictionary& restrictions, const std::string* passcode) {
    if (!gAllowExternalCalls) {
        kGeneralLog.info("Not calling out to external components.");
        return;
    }
    // Only turns the automatic switches on. When the feature is not forced they keep whatever
    // value they have.
    if (state(effective, kFeatureAutomaticDateAndTimeForced) == 1) {
        (void)platform::timesetting::setAutomaticTimeZoneEnabled(true);
        (void)platform::timesetting::setAutomaticTimeEnabled(true);
    }
    const std::optional<std::string> secret = passcode ? std::optional(*passcode) : std::nullopt;
    if (platform::keybag::hasSecureEnclave()) {
        // The limit is read from the restrictions and not from the effective settings. No
        // restriction gives 0, which is then set like any other value, so removing the restriction
        // also replaces an earlier limit.
        const auto restricted = profiles::restrictedValue(restrictions, profiles::kFeaturePasscodeMaximumFailedAttempts);
        const std::uint32_t attempts = unsignedSetting(restricted);
        // Skips the keybag call, and the passcode it is given, when the limit is already right.
        if (attempts != platform::keybag::maximumFailedPasscodeAttempts())
            if (auto set = platform::keybag::setMaximumFailedPasscodeAttempts(attempts, secret); !set)
                kGeneralLog.error("Failed to set maximum failed passcode attempts. Error: %@", set.error());
    }
    applyGracePeriod(effective, secret);
    // The biometric state is never available on this device.
    kGeneralLog.info("Fingerprint unlock state is currently not available. Ignoring.");
    applyCookiePolicy(effective);
    applyManagedBooksBackupExclusion(effective);
}

// Brings the keybag's grace period in line with the settings, or the settings in line with the
// keybag when that fails. If the settings ask for 300 and the keybag holds 0, a successful call
// leaves 300 in both; a failed one writes 0 into `effective`, so that later readers are not shown
// a period that does not apply.
void TGServerSideHacks::applyGracePeriod(Dictionary& effective, const std::optional<std::string>& passcode) {
    const std::uint32_t grace = unsignedSetting(profiles::restrictedValue(effective, profiles::kFeaturePasscodeLockGraceTime));
    // A keybag that gives no period counts as 0, so a setting of 0 then returns without a call.
    // This is also the value written back on failure, so it has to be read before the set.
    const std::uint32_t current = platform::keybag::gracePeriod().value_or(0);
    if (grace == current) return;
    auto set = platform::keybag::setGracePeriod(grace, passcode);
    if (set) return;
    kGeneralLog.error("Failed to set grace period. Error: %@", set.error());
    // The settings show the period really in force.
    const common::Value inForce = common::Value::int64(current);
    setValueRestriction(effective, profiles::kFeaturePasscodeLockGraceTime, &inForce);
}

void TGServerSideHacks::applyManagedBooksBackupExclusion(const Dictionary& effective) {
    std::error_code ec;
    // The exclusion is a mark on the directory itself, so there is nothing to do until it exists.
    // The settings are not remembered here; a directory created later gets its mark on the next
    // pass.
    if (!std::filesystem::is_directory(common::fs::hostPath(kMDMManagedNonStoreBooksDirectory), ec)) return;
    // Only an explicit off excludes the books. Any other state passes false, which undoes an
    // earlier exclusion.
    const bool skip = state(effective, kFeatureEnterpriseBookBackupAllowed) == 2;
    if (!platform::backup::setSkipBackup(kMDMManagedNonStoreBooksDirectory, skip))
        kGeneralLog.error("Failed to set backup exclusion on managed books directory");
}

void TGServerSideHacks::applyCookiePolicy(const Dictionary& effective) {
    const std::string_view policy = cookieAcceptPolicyForSetting(profiles::restrictedValue(effective, kFeatureCorsalAcceptCookies));
    // The policy is kept in two forms, a name in the preferences and this number in the shared
    // cookie storage, and the two must stay paired. A setting of 2 gives Always and 3; a missing
    // setting falls through to ExclusivelyFromMainDocumentDomain and 1.
    const std::int64_t storagePolicy = policy == kCookieAcceptPolicyAlways                  ? 3
                                       : policy == kCookieAcceptPolicyOnlyFromMainDocumentDomain ? 2
                                       : policy == kCookieAcceptPolicyNever                  ? 0
                                                                                             : 1;
    auto prefs = common::prefs::Preferences::forDomain(kCorsalDomain);
    if (!prefs) {
        kGeneralLog.error("Could not open %{public}s: %@", kCorsalDomain, prefs.error());
        return;
    }
    // The stored name decides whether there is work: when it already matches, the cookie storage
    // is left alone and no notice is sent. This keeps repeated recomputes from waking listeners.
    if (prefs->copyValue(kCookieAcceptPolicyKey) == std::optional(common::Value(std::string(policy)))) return;
    (void)prefs->setValue(kCookieAcceptPolicyKey, common::Value(std::string(policy)));
    (void)prefs->synchronize();
    if (auto set = platform::cookies::setSharedAcceptPolicy(storagePolicy); !set)
        kGeneralLog.error("Could not set the cookie storage's policy: %@", set.error());
    // Sent last, after the preferences are synchronized and the storage has been tried. A storage
    // failure is logged and does not hold the notice back.
    sendNotification(kCorsalCookiePolicyChangedNotification);
}

// Carries the grace period in force into the user's settings, but only when the restriction on it
// changed. If the restriction goes from none to 60 while the user had 300 and 60 is in force,
// `settings` gets 60 and the result is true. Returns whether `settings` was altered, so the caller
// can tell if there is something to store.
bool TGServerSideHacks::applyEffectiveSettingsToSettings(const Dictionary& effective, Dictionary& settings, const Dictionary& oldRestrictions,
                                                         const Dictionary& newRestrictions) {
    const std::string_view grace = profiles::kFeaturePasscodeLockGraceTime;
    if (profiles::restrictedValue(oldRestrictions, grace) == profiles::restrictedValue(newRestrictions, grace)) return false;
    const auto inForce = profiles::restrictedValue(effective, grace);
    // With no period in force the user's value is kept; with the same period there is nothing to
    // write.
    if (!inForce || inForce == profiles::restrictedValue(settings, grace)) return false;
    const Dictionary entry{{std::string(profiles::kRestrictedValueValueKey), *inForce}};
    deepCopyEntriesFromDictionary(settings, {{std::string(profiles::kRestrictedValueKey), Dictionary{{std::string(grace), entry}}}});
    return true;
}

// Builds the filter configuration from the bookmarks and the effective settings, writes it, and
// reports how it differs from the file before. Either output pointer may be null. It sends no
// notices itself; the caller does so from the two flags.
void TGServerSideHacks::recomputeWebContentFilterEffectiveUserSettings(const Dictionary& effective, bool* outEffectiveChangeDetected,
                                                                       bool* outMechanismChangedDetected) {
    kGeneralLog.info("Recomputing web content filter.");
    const auto output = common::fs::hostPath(profiles::kWebContentFilterOutputPath);
    // Must be read before the write at the end, or the comparison would always find the file equal
    // to itself. A missing or unreadable file, or one that is no dictionary, leaves `previous`
    // empty, which counts as a change.
    auto previousFile = common::plist::readFile(output);
    const std::optional<Dictionary> previous =
        previousFile && previousFile->dictionary() ? std::optional(*previousFile->dictionary()) : std::nullopt;

    // Address -> bookmark: the user's, then the sites each built-in filter's profile permits
    // (over the user's own), then those of the effective allow-list's own titles.
    std::map<std::string, Dictionary> bookmarks;
    // Assignment replaces an earlier bookmark for the same address, so the order of the calls
    // below sets the precedence. Bookmarks without an address are dropped, as they could not be
    // matched to a permitted URL.
    const auto add = [&](const profiles::Bookmark& b) {
        if (!b.address.empty()) bookmarks[b.address] = b.serializableDictionary();
    };
    for (const auto& b : profiles::BookmarkManager::shared().userBookmarks()) add(b);
    for (const std::string& identifier : TGDependencyManager::sharedManager().parentsInDomain(profiles::kDMProfileWithWebContentFilterToPayloadUUIDDependencyKey, true)) {
        const auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier);
        // The dependency records can name a profile that the installer does not return; it is
        // passed over.
        if (!profile) continue;
        for (const profiles::Payload& payload : profile->payloads())
            if (payload.type == profiles::kWebContentFilterPayloadType)
                for (const auto& b : profiles::webContentFilterWhitelistedBookmarks(payload.content)) add(b);
    }
    const auto permitted = profiles::featureValues(effective, profiles::Category::Intersection, profiles::kFeatureWebContentFilterWhitelistedURLs);
    const auto titles = profiles::featureValues(effective, profiles::Category::Intersection, profiles::kFeatureWebContentFilterWhitelistedBookmarks);
    // URLs and titles are two parallel lists joined by position, so they are used only when their
    // lengths agree. With 3 URLs and 2 titles the pairing is unknown, and the bookmarks gathered
    // above stand as they are.
    if (permitted && titles && !permitted->empty() && permitted->size() == titles->size()) {
        for (std::size_t i = 0; i < permitted->size(); ++i) {
            const std::string* url = (*permitted)[i].string();
            // Skipping by index keeps the remaining pairs aligned when one element is not a
            // string.
            if (!url) continue;
            Dictionary bookmark{{std::string(profiles::kWCFAddressKey), *url}};
            if (const std::string* title = (*titles)[i].string()) bookmark[std::string(profiles::kWCFPageTitleKey)] = *title;
            // Replaces the whole earlier bookmark, even when this entry has no title of its own.
            bookmarks[*url] = std::move(bookmark);
        }
    }

    const bool forced = state(effective, kFeatureWebContentFilterAutoForced) == 1;
    const auto autoPermitted = profiles::featureValues(effective, profiles::Category::Intersection, kFeatureWebContentFilterAutoPermittedURLs);
    const auto denied = profiles::featureValues(effective, profiles::Category::Union, profiles::kFeatureWebContentFilterBlacklistedURLs);
    // An absent list and an empty one differ here. An allow-list that is present but empty still
    // sets whitelistEnabled, and an empty automatic allow-list still sets
    // useContentFilterOverrides, whereas an empty deny-list does not.
    Dictionary configuration{{"restrictWeb", true},
                             {"noOverridingAllowed", true},
                             {"useContentFilter", forced},
                             {"filterWhitelist", autoPermitted.value_or(common::Array{})},
                             {"whitelistEnabled", permitted.has_value()},
                             {"filterBlacklist", denied.value_or(common::Array{})},
                             {"useContentFilterOverrides", autoPermitted.has_value() || (denied && !denied->empty())}};
    if (permitted) {
        // The set removes duplicates and sorts the addresses, so the same URLs in another order
        // give the same array and do not show up as a change when compared with the file.
        std::set<std::string> addresses;
        for (const auto& url : *permitted)
            if (const std::string* s = url.string()) addresses.insert(*s);
        common::Array site;
        // Only addresses with a known bookmark are listed; one that no source above described is
        // left out. The key itself is missing, not empty, when there is no allow-list.
        for (const auto& address : addresses)
            if (auto it = bookmarks.find(address); it != bookmarks.end()) site.emplace_back(it->second);
        configuration["siteWhitelist"] = std::move(site);
    }

    const auto count = [](const std::optional<common::Array>& a) { return static_cast<std::int64_t>(a ? a->size() : 0); };
    (void)platform::telemetry::setValueForScalarKey("com.tamsor.webcontentfiltering.urls.alwaysallow", count(autoPermitted));
    (void)platform::telemetry::setValueForScalarKey("com.tamsor.webcontentfiltering.urls.whitelist", count(permitted));
    (void)platform::telemetry::setValueForScalarKey("com.tamsor.webcontentfiltering.urls.neverallow", count(denied));
    (void)platform::telemetry::setValueForScalarKey("com.tamsor.webcontentfiltering.feature", forced ? 1 : 0);

    // A missing dictionary or key gives no value, which is different from false. With no earlier
    // file the mechanism therefore counts as changed even if both switches are now off. The
    // default iterator is never compared, because `d` is tested first.
    const auto flag = [](const std::optional<Dictionary>& d, const char* k) {
        auto it = d ? d->find(k) : Dictionary::const_iterator{};
        return d && it != d->end() ? it->second.asBool() : std::nullopt;
    };
    if (outMechanismChangedDetected)
        *outMechanismChangedDetected = flag(previous, "whitelistEnabled") != flag(configuration, "whitelistEnabled") ||
                                       flag(previous, "useContentFilter") != flag(configuration, "useContentFilter");
    // Any difference counts here, down to a single URL, while the mechanism flag follows the two
    // switches only. A change of mechanism therefore always comes with this flag set as well.
    if (outEffectiveChangeDetected) *outEffectiveChangeDetected = !previous || *previous != configuration;
    writeToXmlFile(configuration, profiles::kWebContentFilterOutputPath);
}

// Collects the single-app options from profiles and client truths, writes them by bundle
// identifier and by profile, then writes the apps the effective lock list admits. Returns whether
// that last list changed; changes in the first two files alone are not reported.
bool TGServerSideHacks::recomputeAppOptions(const Dictionary& effective, const Dictionary& systemClients, const Dictionary& userClients) {
    kGeneralLog.info("Recomputing app options.");
    constexpr const char* kIdentifierKey = "Identifier";
    Dictionary options, byProfile;
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier);
        if (!profile) continue;
        Dictionary byPayload;
        for (const profiles::Payload& payload : profile->payloads()) {
            if (payload.type != profiles::kSingleAppPayloadType) continue;
            auto app = payload.content.find("App");
            if (app == payload.content.end() || !app->second.dictionary()) continue;
            // The per-profile file keeps an app even without an identifier. The map by bundle
            // identifier cannot, and when two profiles name the same app the later one wins.
            byPayload[payload.uuid] = common::Array{app->second};
            if (const std::string* bundleID = app->second.stringAt(kIdentifierKey)) options[*bundleID] = app->second;
        }
        if (!byPayload.empty()) byProfile[identifier] = std::move(byPayload);
    }
    // Clients only fill in apps not yet present, so profiles come before user clients and user
    // clients before system clients. If a profile and both client stores describe the same app,
    // the profile's options are kept.
    for (const Dictionary* clients : {&userClients, &systemClients}) {
        for (const auto& [uuid, entry] : *clients) {
            const common::Array* apps = entry.arrayAt(profiles::kClientRestrictionsAppsAndOptions);
            for (const common::Value& app : apps ? *apps : common::Array{})
                if (const std::string* bundleID = app.stringAt(kIdentifierKey); bundleID && !options.count(*bundleID)) options[*bundleID] = app;
        }
    }
    // An empty dictionary removes the file, so that no options from an earlier state stay behind
    // for readers.
    const auto writeOrRemove = [](const Dictionary& d, const char* path) {
        std::error_code ec;
        if (d.empty()) std::filesystem::remove(common::fs::hostPath(path), ec);
        else writeToXmlFile(d, path);
    };
    writeOrRemove(options, profiles::kSystemAppOptionsByBundleIDFilePath);
    writeOrRemove(byProfile, profiles::kSystemAppWhitelistByProfileFilePath);
    const auto effectiveFile = common::fs::hostPath(profiles::kSystemEffectiveAppWhitelistFilePath);
    // Read before the file is rewritten or removed below. A file that is missing or holds no array
    // counts as an empty list.
    auto previousFile = common::plist::readFile(effectiveFile);
    const common::Array previous = previousFile && previousFile->array() ? *previousFile->array() : common::Array{};
    common::Array allowed;
    // Without a lock list no app is admitted and the file is removed. With options for A, B and C
    // and a list of B, C and D, the result holds B and C: D has no options to write.
    const auto locked = profiles::featureValues(effective, profiles::Category::Intersection, "TGFeatureAppLockBundleIDs");
    for (const auto& [bundleID, app] : options)
        if (locked && std::find(locked->begin(), locked->end(), common::Value(bundleID)) != locked->end()) allowed.push_back(app);
    std::error_code ec;
    if (allowed.empty()) std::filesystem::remove(effectiveFile, ec);
    else if (auto bytes = common::plist::write(common::Value(allowed), common::plist::Format::Xml); !bytes ||
             !common::fs::writeFileAtomically(effectiveFile, *bytes, 0644))
        kGeneralLog.error("Could not write %{public}s", profiles::kSystemEffectiveAppWhitelistFilePath);
    // Compared as sets.
    const auto within = [](const common::Array& a, const common::Array& b) {
        // Whole values are compared, not identifiers, so an app whose options changed no longer
        // matches its old entry.
        return std::all_of(a.begin(), a.end(), [&](const common::Value& v) { return std::find(b.begin(), b.end(), v) != b.end(); });
    };
    // Containment is tested both ways, since one direction would miss either additions or
    // removals. [A, B] against [B, A] is no change; [A] against [A, B] is one.
    return !within(previous, allowed) || !within(allowed, previous);
}

// Rebuilds what depends on the installed profiles. Both recomputes finish before the first notice,
// so a listener finds the new files. `sendNotifications` silences the notices only: the files are
// still written, and the device-management client is still asked to retry when the admitted apps
// changed.
void TGServerSideHacks::recomputeHacksAfterProfileChanges(const Dictionary& effective, bool sendNotifications) {
    recomputeAppRulesForNetworkExtension();
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    const bool appsChanged = recomputeAppOptions(effective, writer.systemClientRestrictions(), writer.userClientRestrictions());
    bool filterChanged = false, mechanismChanged = false;
    recomputeWebContentFilterEffectiveUserSettings(effective, &filterChanged, &mechanismChanged);
    if (sendNotifications) {
        if (appsChanged) sendNotification(profiles::kAppWhitelistDidChangeNotification);
        if (mechanismChanged) sendNotification(kWebContentFilterTypeChangedNotification);
        if (filterChanged) sendNotification(kWebContentFilterChangedNotification);
    }
    if (appsChanged) profiles::MDMClient::sharedClient().retryNotNowResponse();
}

// Runs in the opposite direction to applyGracePeriod: the keybag is the source and the user's
// setting follows. A keybag without a period changes nothing. An unset setting counts as 0, so a
// keybag value of 0 leaves it unset, while 60 stores 60.
void TGServerSideHacks::applyGracePeriodSettingFromKeybagToUserSettings() {
    const auto keybag = platform::keybag::gracePeriod();
    if (!keybag) return;
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    const auto current = writer.valueSetting(profiles::kFeaturePasscodeLockGraceTime);
    const std::int64_t setting = current ? current->asInt64().value_or(0) : 0;
    if (setting == static_cast<std::int64_t>(*keybag)) return;
    kGeneralLog.notice("Setting grace period to %u to match keybag value.", *keybag);
    writer.setValue(common::Value::int64(*keybag), profiles::kFeaturePasscodeLockGraceTime);
}

// Writes an explicit false for these two settings, with `ask` false as well; the other settings
// are not touched here.
void TGServerSideHacks::resetSettings() {
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    writer.setBoolValue(false, false, profiles::kFeatureDiagnosticsSubmissionAllowed);
    writer.setBoolValue(false, false, kFeatureAppAnalyticsAllowed);
}

// Hands the managed apps' attributes and identifiers to the network-extension configurations. The
// store lock must be held from the reload to the last update, so that the rules are applied to the
// state just read from disk.
void TGServerSideHacks::recomputeAppRulesForNetworkExtension() {
    kGeneralLog.info("Recomputing app rules for Corbane.");
    const Dictionary attributes = profiles::ManagedAppManagerReader::shared().attributesByAppID();
    auto handler = platform::netext::ProfileIngestionHandler::forPayloadType("PayloadTypeNone");
    // The early return skips the unlock because no lock was obtained. The later steps log their
    // failures and carry on, so the unlock at the end is always reached once the lock is held.
    if (!handler || !handler->lockConfigurations()) {
        kGeneralLog.error("recomputeAppRulesForNetworkExtension could not get Corbane store lock.");
        return;
    }
    handler->loadConfigurationsForceReloadFromDisk();
    std::vector<std::string> apps;
    for (const auto& [bundleID, unused] : attributes) apps.push_back(bundleID);
    if (auto updated = handler->updateAppLayerVPNMappingRules(attributes); !updated)
        kGeneralLog.error("Could not update the per-app VPN rules: %@", updated.error());
    // Tried even when the VPN rules failed, as the two updates do not depend on each other.
    if (auto updated = handler->updateManagedAppRules(apps); !updated) kGeneralLog.error("Could not update the managed-app rules: %@", updated.error());
    handler->unlockConfigurations();
}

// Copies the carrier's switch into the settings. A domain that does not open, a missing key or a
// value that is no boolean all store false, so uploads are allowed only when the carrier says so.
void TGServerSideHacks::checkCarrierBundleRelatedSettings() {
    auto carrier = common::prefs::Preferences::forDomain("com.tamsor.carrier");
    auto value = carrier ? carrier->copyValue("HDVideoUpload") : std::nullopt;
    const bool allowed = value && value->asBool().value_or(false);
    TGRestrictionManagerWriter::sharedManager().setBoolValue(allowed, false, "TGFeatureCellularHDUploadsAllowed");
}

// Uses the same two conditions that set useContentFilter and whitelistEnabled in the written
// configuration. An allow-list counts even when empty; a deny-list alone does not.
bool TGServerSideHacks::isWebContentFilterUIActive(const Dictionary& effective) {
    return state(effective, kFeatureWebContentFilterAutoForced) == 1 ||
           profiles::featureValues(effective, profiles::Category::Intersection, profiles::kFeatureWebContentFilterWhitelistedURLs).has_value();
}

}  // namespace tavrind
