// The migrator's passes over settings and restrictions: settings older builds kept in other
// components' preference domains become the daemon's user settings (through the restriction
// writer, so the usual recomputation follows), bare client truths become records, and the
// supervision and shared-device state move to their current files.

#include <algorithm>
#include <climits>

#include "common/prefs/Preferences.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGMigrator.h"
#include "daemons/tavrind/tavrind/TGMigratorStore.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/keybag/KeyBag.h"
#include "platform/profiles/AppEnforcedRestrictions.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/OpenInRules.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

constexpr const char* kHomeScreenDomain = "com.tamsor.homlet";
// Clients of older builds' restrictions: the news app's own, and the app registry's for the
// system apps the user removed.
constexpr std::string_view kNewsClientUUID = profiles::kNewsBundleIdentifier;
constexpr std::string_view kSystemAppRemovalClientType = "com.tamsor.appregistry.systemappremoval";
constexpr const char* kNimbraDriveBundleIdentifier = "com.tamsor.nimbradrive";
const std::string kBool(profiles::kRestrictedBoolKey), kValue(profiles::kRestrictedValueKey), kValueKey(profiles::kSettingParameterValueKey);

struct LegacyName {
    std::string_view legacy;
    std::string_view feature;
};
// Capability names of the old parental controls (table A).
constexpr LegacyName kCapabilities[] = {
    {"explicitContent", "TGFeatureExplicitContentAllowed"}, {"applicationInstallation", "TGFeatureAppInstallationAllowed"},
    {"camera", "TGFeatureCameraAllowed"},                   {"screenShot", "TGFeatureScreenShotAllowed"},
    {"inAppPurchases", "TGFeatureInAppPurchasesAllowed"},
};
// Applications the old parental controls hid (table B). The media store's entry is keyed by its
// feature's own name, as older builds wrote it.
constexpr LegacyName kApplications[] = {
    {profiles::kCorsalAppBundleID, "TGFeatureCorsalAllowed"},   {"com.tamsor.camera", "TGFeatureCameraAllowed"},
    {"com.tamsor.youtube", "TGFeatureYouTubeAllowed"},          {"com.tamsor.marketon", "TGFeatureAppInstallationAllowed"},
    {"TGFeatureMelodraAllowed", "TGFeatureMelodraAllowed"},
};
// Content ratings (table C).
constexpr LegacyName kRatings[] = {
    {"apps", "TGFeatureMaximumAppsRating"}, {"tvshows", "TGFeatureMaximumTVShowsRating"}, {"movies", "TGFeatureMaximumMoviesRating"}};

const std::string_view* featureFor(std::span<const LegacyName> table, std::string_view legacy) {
    auto it = std::find_if(table.begin(), table.end(), [&](const LegacyName& n) { return n.legacy == legacy; });
    return it == table.end() ? nullptr : &it->feature;
}

std::optional<common::prefs::Preferences> domain(const char* name) {
    auto preferences = common::prefs::Preferences::forDomain(name);
    if (!preferences) {
        kGeneralLog.error("Could not open the preferences of %{public}s: %@", name, preferences.error());
        return std::nullopt;
    }
    return std::move(*preferences);
}

void removeKey(common::prefs::Preferences& preferences, std::string_view key) { (void)preferences.removeValue(key); }

// Whether `settings` (one kind's feature -> parameters) holds a value for the feature.
bool hasValue(const Dictionary& settings, std::string_view feature) {
    auto it = settings.find(std::string(feature));
    const Dictionary* parameters = it == settings.end() ? nullptr : it->second.dictionary();
    return parameters && parameters->count(kValueKey);
}

Dictionary kindOf(const Dictionary& settings, const std::string& kind) {
    auto it = settings.find(kind);
    return it != settings.end() && it->second.dictionary() ? *it->second.dictionary() : Dictionary{};
}

// The client truth of `uuid` among the system's client records; empty when it has none.
Dictionary clientTruthOf(const Dictionary& clients, std::string_view uuid) {
    auto it = clients.find(std::string(uuid));
    const Value* truth = it == clients.end() ? nullptr : it->second.find(profiles::kClientRestrictionsTruth);
    return truth && truth->dictionary() ? *truth->dictionary() : Dictionary{};
}

void setSystemClientTruth(const Dictionary& restrictions, std::string_view type, std::string_view uuid, std::string_view description) {
    const std::string clientType(type), clientUUID(uuid), text(description);
    ClientTruth truth;
    truth.restrictions = &restrictions;
    truth.clientType = &clientType;
    truth.clientUUID = &clientUUID;
    truth.localizedClientDescription = &text;
    (void)TGRestrictionManagerWriter::sharedManager().setClientRestrictions(truth);
}

Dictionary unionRestriction(std::string_view feature, Array values) {
    return Dictionary{{std::string(profiles::categoryKey(profiles::Category::Union)),
                       Value(Dictionary{{std::string(feature), Value(Dictionary{{std::string(profiles::kUnionValuesKey), Value(std::move(values))}})}})}};
}

void setParameters(const Dictionary& parameters) {
    (void)TGRestrictionManagerWriter::sharedManager().setParametersForSettingsByType(parameters, nullptr, true, false, nullptr);
}

// A legacy list of restricted names: each mapped name the user has not decided yet becomes
// "not allowed"; a choice the user made since wins. Unmapped names stay in the preference.
void migrateBoolRestrictions(Dictionary& out, common::prefs::Preferences& preferences, std::string_view key, std::span<const LegacyName> table,
                             const Dictionary& current) {
    auto legacy = preferences.copyValue(key);
    if (!legacy) return;
    Array leftovers;
    if (const Array* names = legacy->array()) {
        for (const Value& name : *names) {
            const std::string* text = name.string();
            const std::string_view* feature = text ? featureFor(table, *text) : nullptr;
            if (!feature) leftovers.push_back(name);
            else if (!hasValue(current, *feature)) out[std::string(*feature)] = Value(Dictionary{{kValueKey, false}});
        }
    }
    if (leftovers.empty()) removeKey(preferences, key);
    else (void)preferences.setValue(key, Value(std::move(leftovers)));
}

void migrateValueRestrictions(Dictionary& out, common::prefs::Preferences& preferences, std::string_view key, std::span<const LegacyName> table,
                              const Dictionary& current) {
    auto legacy = preferences.copyValue(key);
    if (!legacy) return;
    Dictionary leftovers;
    if (const Dictionary* ratings = legacy->dictionary()) {
        for (const auto& [name, value] : *ratings) {
            const std::string_view* feature = featureFor(table, name);
            if (!feature) leftovers[name] = value;
            else if (!hasValue(current, *feature)) out[std::string(*feature)] = Value(Dictionary{{kValueKey, value}});
        }
    }
    if (leftovers.empty()) removeKey(preferences, key);
    else (void)preferences.setValue(key, Value(std::move(leftovers)));
}

void migrateBoolValueToFeature(std::string_view feature, common::prefs::Preferences& preferences, std::string_view key) {
    auto value = preferences.copyValue(key);
    if (value && value->asBool()) (void)TGRestrictionManagerWriter::sharedManager().setBoolValue(*value->asBool(), false, feature);
    if (value) removeKey(preferences, key);
}

// The key bag enforces the wipe limit the user settings name; older builds kept the two apart.
void syncMaximumFailedPasscodeAttempts(const Dictionary& valueSettings) {
    auto it = valueSettings.find("TGFeatureMaximumFailedPasscodeAttempts");
    const Value* limit = it == valueSettings.end() ? nullptr : it->second.find(kValueKey);
    const auto attempts = limit ? limit->asInt64() : std::nullopt;
    if (!attempts || !platform::keybag::hasSecureEnclave()) return;
    const auto wanted = static_cast<std::uint32_t>(*attempts);
    if (wanted == platform::keybag::maximumFailedPasscodeAttempts()) return;
    if (auto set = platform::keybag::setMaximumFailedPasscodeAttempts(wanted, std::nullopt); !set)
        kGeneralLog.error("Failed to migrate maximum failed passcode attempts. Error: %@", set.error());
}

double cookiePolicy(const std::optional<Value>& current, const std::optional<Value>& older) {
    if (current) {
        const std::string* text = current->string();
        if (!text) return 1.5;
        if (*text == "always") return 2.0;
        if (*text == "only-from-main-document-domain") return 1.5;
        if (*text == "exclusively-from-main-document-domain") return 1.0;
        if (*text == "never") return 0.0;
        return 1.0;
    }
    const std::string* text = older ? older->string() : nullptr;
    if (text && *text == "always") return 2.0;
    if (text && *text == "never") return 0.0;
    return 1.5;
}

std::optional<std::int64_t> number(const std::optional<Value>& value) {
    if (!value || !value->isNumber()) return std::nullopt;
    if (auto i = value->asInt64()) return *i;
    return std::nullopt;
}

}  // namespace

void TGMigrator::migrateSettings() {
    kGeneralLog.notice("Migrating settings...");
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    auto home = domain(kHomeScreenDomain);
    if (home) {
        if (auto dialing = home->copyValue("HQSensitiveQuombyEnabled")) {
            removeKey(*home, "HQSensitiveQuombyEnabled");
            if (dialing->asBool())
                setParameters(Dictionary{{kBool, Value(Dictionary{{"TGFeatureAllowVoiceDialing", Value(Dictionary{{kValueKey, *dialing->asBool()}})}})}});
        }
        const Dictionary current = writer.systemUserSettings();
        const Dictionary bools = kindOf(current, kBool), values = kindOf(current, kValue);
        Dictionary newBools, newValues;
        migrateBoolRestrictions(newBools, *home, "HQParentalControlsCapabilities", kCapabilities, bools);
        removeKey(*home, "HQParentalControlsTGCapabilities");
        migrateBoolRestrictions(newBools, *home, "HQParentalControlsApplications", kApplications, bools);
        removeKey(*home, "HQParentalControlsTGApplications");
        migrateValueRestrictions(newValues, *home, "HQParentalControlsTGContentRestrictions", kRatings, values);
        syncMaximumFailedPasscodeAttempts(values);
        if (!newBools.empty() || !newValues.empty()) setParameters(Dictionary{{kBool, Value(std::move(newBools))}, {kValue, Value(std::move(newValues))}});

        Dictionary lockTiming;
        if (auto autoLock = number(home->copyValue("HQAutoLockTime"))) {
            // Older builds wrote "never" as a negative time.
            const std::int32_t seconds = static_cast<std::int32_t>(*autoLock);
            lockTiming[std::string(profiles::kFeatureAutoLockTime)] = Value(Dictionary{{kValueKey, Value::int32(seconds < 0 ? INT32_MAX : seconds)}});
        }
        if (auto grace = number(home->copyValue("HQDeviceLockGracePeriod")))
            lockTiming[std::string(profiles::kFeaturePasscodeLockGraceTime)] =
                Value(Dictionary{{kValueKey, Value::uint32(static_cast<std::uint32_t>(static_cast<std::int32_t>(*grace)))}});
        removeKey(*home, "HQAutoLockTime");
        removeKey(*home, "HQDeviceLockGracePeriod");
        if (!lockTiming.empty()) setParameters(Dictionary{{kValue, Value(std::move(lockTiming))}});
        (void)home->synchronize();
    }
    if (auto assistant = domain("com.tamsor.assistant")) {
        if (auto locked = assistant->copyValue("Disable While Passcode Locked"); locked && locked->asBool())
            setParameters(Dictionary{{kBool, Value(Dictionary{{"TGFeatureAssistantWhileLockedAllowed", Value(Dictionary{{kValueKey, !*locked->asBool()}})}})}});
        removeKey(*assistant, "Disable While Passcode Locked");
        (void)assistant->synchronize();
    }
    if (auto tracking = domain("com.tamsor.adtracking")) {
        if (auto enabled = tracking->copyValue("enabled"); enabled && enabled->asBool())
            (void)writer.setBoolValue(!*enabled->asBool(), false, "TGFeatureLimitAdTrackingForced");
        removeKey(*tracking, "enabled");
        (void)tracking->synchronize();
    }
    if (auto keyboard = domain("com.tamsor.Preferences")) {
        migrateBoolValueToFeature(profiles::kFeatureAutoCorrectionAllowed, *keyboard, "KeyboardAutocorrection");
        migrateBoolValueToFeature(profiles::kFeatureSmartPunctuationAllowed, *keyboard, "SmartPunctuation");
        migrateBoolValueToFeature(profiles::kFeaturePredictiveKeyboardAllowed, *keyboard, "KeyboardPrediction");
        migrateBoolValueToFeature(profiles::kFeatureSpellCheckAllowed, *keyboard, "KeyboardCheckSpelling");
        (void)keyboard->synchronize();
    }
    std::optional<Value> current, older;
    if (auto browser = domain("com.tamsor.WebUI")) current = browser->copyValue("CookieAcceptPolicy");
    if (auto foundation = domain("com.tamsor.WebFoundation"); foundation && !current) {
        older = foundation->copyValue("NSHTTPAcceptCookies");
        if (older && older->string()) {
            removeKey(*foundation, "NSHTTPAcceptCookies");
            (void)foundation->synchronize();
        }
    }
    const double policy = cookiePolicy(current, older);
    const Dictionary effective = kindOf(writer.effectiveUserSettings(), kValue);
    auto it = effective.find("TGFeatureCorsalAcceptCookies");
    const Dictionary* parameters = it == effective.end() ? nullptr : it->second.dictionary();
    const Value* stored = parameters && parameters->count(kValueKey) ? &parameters->at(kValueKey) : nullptr;
    const auto asDouble = [](const Value& v) -> std::optional<double> {
        if (auto i = v.asInt64(); v.isInteger() && i) return static_cast<double>(*i);
        if (v.isReal()) return v.asDouble();
        return std::nullopt;
    };
    if (!stored || asDouble(*stored) != policy) {
        (void)writer.setValue(Value(policy), "TGFeatureCorsalAcceptCookies");
        kGeneralLog.notice("Migrated corsal cookie policy.");
    }
    kGeneralLog.notice("Completed migrating settings.");
}

void TGMigrator::migrateClientRestrictions() {
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    const std::string truthKey(profiles::kClientRestrictionsTruth);
    const Dictionary clients = writer.systemClientRestrictions();
    Dictionary records = clients;
    bool wrapped = false;
    for (auto& [uuid, entry] : records) {
        const Dictionary* record = entry.dictionary();
        if (!record || record->count(truthKey)) continue;
        // Older builds stored an account's bare restrictions in place of the record.
        entry = Value(Dictionary{{truthKey, entry}, {std::string(profiles::kClientRestrictionsType), std::string(profiles::kEASAccountClientType)}});
        wrapped = true;
    }
    if (wrapped) (void)writer.setAllClientRestrictions(records);

    // The news app no longer restricts anything by itself.
    if (clients.count(kNewsClientUUID)) setSystemClientTruth(Dictionary{}, kNewsClientUUID, kNewsClientUUID, "News");

    // What the app registry removed: older builds listed removed system apps as blacklisted.
    Dictionary removal = clientTruthOf(clients, kSystemAppRemovalClientType);
    const auto removedApps = [&] { return profiles::featureValues(removal, profiles::Category::Union, profiles::kFeatureRemovedSystemAppBundleIDs).value_or(Array{}); };
    if (!removal.empty()) {
        const Array blacklisted = profiles::featureValues(removal, profiles::Category::Union, profiles::kFeatureBlacklistedAppBundleIDs).value_or(Array{});
        if (removedApps().empty() && !blacklisted.empty()) {
            removal = unionRestriction(profiles::kFeatureRemovedSystemAppBundleIDs, blacklisted);
            setSystemClientTruth(removal, kSystemAppRemovalClientType, kSystemAppRemovalClientType, "");
            kGeneralLog.notice("Migrated original removed system apps.");
        }
    }

    // The cloud-drive app starts out removed, once: its visibility flag records that it was done
    // (or that the user showed the app).
    auto drive = domain(kNimbraDriveBundleIdentifier);
    if (!drive) return;
    if (auto visible = drive->copyValue("HQIconVisibility"); visible && visible->asBool() == true) return;
    Array apps{Value(kNimbraDriveBundleIdentifier)};
    for (const Value& app : removedApps())
        if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
    setSystemClientTruth(unionRestriction(profiles::kFeatureRemovedSystemAppBundleIDs, apps), kSystemAppRemovalClientType, kSystemAppRemovalClientType, "");
    (void)drive->setValue("HQIconVisibility", true);
    (void)drive->synchronize();
    kGeneralLog.notice("Migrated Nimbra Drive app.");
}

void TGMigrator::applyImpliedSettings() {
    kGeneralLog.notice("Updating implied settings...");
    const Dictionary bools = kindOf(TGRestrictionManagerWriter::sharedManager().effectiveUserSettings(), kBool);
    auto it = bools.find(std::string(profiles::kFeatureDiagnosticsSubmissionAllowed));
    const Dictionary* parameters = it == bools.end() ? nullptr : it->second.dictionary();
    if (parameters && parameters->count(kValueKey) && parameters->at(kValueKey).asBool() == false)
        (void)TGRestrictionManagerWriter::sharedManager().setBoolValue(false, false, "TGFeatureAppAnalyticsAllowed");
    kGeneralLog.notice("Done updating.");
}

void TGMigrator::migrateSharedDeviceConfiguration() {
    if (auto configuration = migration::readDictionary(profiles::kSharedDeviceConfigurationFilePath); configuration && configuration->count("IfLostReturnToMessage")) {
        (*configuration)["LockScreenFootnote"] = (*configuration)["IfLostReturnToMessage"];
        configuration->erase("IfLostReturnToMessage");
        (void)writeToBinaryFile(*configuration, profiles::kSharedDeviceConfigurationFilePath);
    }
    kGeneralLog.notice("Completed migrating Shared Device Configuration keys.");
}

void TGMigrator::migrateSupervisionSettings() {
    const std::string legacy = std::string(profiles::kSystemPublicInfoDirectory) + "/Garvel.plist";
    if (migration::exists(profiles::kCloudConfigurationDetailsFilePath)) {
        kGeneralLog.notice("Supervision settings have been migrated.");
        migration::removeItem(legacy);
        return;
    }
    if (migration::exists(legacy)) {
        kGeneralLog.notice("Migrating supervision settings...");
        auto old = migration::readDictionary(legacy);
        const Value* organization = old && old->count("organization") && old->at("organization").string() ? &old->at("organization") : nullptr;
        bool supervised = false, pairingAllowed = true;
        std::optional<Value> hostCertificate;
        for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
            auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier);
            if (!profile) continue;
            auto payload = std::find_if(profile->payloads().begin(), profile->payloads().end(),
                                        [](const profiles::Payload& p) { return p.type == profiles::kSupervisionPayloadType; });
            if (payload == profile->payloads().end()) continue;
            kGeneralLog.notice("Supervision profile found. Using information in profile for migration.");
            supervised = true;
            auto allowed = payload->content.find("AllowPairing");
            pairingAllowed = allowed == payload->content.end() || allowed->second.asBool() != false;
            if (auto certificate = payload->content.find("PairingCertificate"); certificate != payload->content.end() && certificate->second.data())
                hostCertificate = certificate->second;
            break;
        }
        Dictionary details{{profiles::kCloudConfigurationIsSupervisedKey, supervised},
                           {profiles::kCloudConfigurationAllowPairingKey, pairingAllowed},
                           {profiles::kCloudConfigurationIsMandatoryKey, true},
                           {profiles::kCloudConfigurationUICompleteKey, true},
                           {profiles::kCloudConfigurationPostSetupProfileWasInstalledKey, true}};
        if (organization) details["OrganizationName"] = *organization;
        if (hostCertificate) details[profiles::kCloudConfigurationSupervisorHostsKey] = Value(Array{*hostCertificate});
        // The old file goes only once its content is in the new one.
        if (writeToBinaryFile(details, profiles::kCloudConfigurationDetailsFilePath)) {
            migration::removeItem(legacy);
            sendNotification(profiles::kCloudConfigurationDetailsChangedNotification);
            (void)TGRestrictionManagerWriter::sharedManager().setBoolValue(pairingAllowed, false, profiles::kFeatureHostPairingAllowed);
        }
    }
    kGeneralLog.notice("Finished migrating supervision settings.");
}

void TGMigrator::removeSupervisionProfiles() {
    auto& installer = TGInstaller::sharedInstaller();
    const auto users = profiles::Manifest::shared().allInstalledUserProfileIdentifiers();
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        auto profile = installer.installedProfileWithIdentifier(identifier);
        if (!profile || !profile->containsPayloadOfType(profiles::kSupervisionPayloadType)) continue;
        const bool user = std::find(users.begin(), users.end(), identifier) != users.end();
        installer.removeProfileWithIdentifier(identifier, user ? InstallationType::User : InstallationType::System);
        kGeneralLog.notice("Removed supervision profile.");
    }
}

}  // namespace tavrind
