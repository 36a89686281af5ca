/*
 * Keeps the installed profiles as stub files with one manifest for each store, system and user.
 * New data is parsed, vetted, perhaps exchanged for the profile its service delivers, then staged,
 * installed and recorded; if a step fails, the ones before it are undone and a replaced profile
 * returns. Management relations live in TGDependencyManager and decide which profiles become
 * orphans, while restrictions live in TGRestrictionManagerWriter under the profile's identifier.
 * Installation, update and removal end with the orphan pass, a recomputation of derived settings
 * and a commit of the pending dependency changes.
 */
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/NewHandlers/TGFontPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGSkyrelPayloadHandlers.h"
#include "daemons/tavrind/tavrind/TGCompliancePrompt.h"
#include "daemons/tavrind/tavrind/TGInstallationChecks.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tavrind/TGProfileServiceProfileHandler.h"
#include "daemons/tavrind/writers/TGKeybagUnlockAssertion.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Error;
using common::Value;
using profiles::kGeneralLog;
using profiles::Profile;

std::string directoryOf(InstallationType type) {
    // The stores are separate directories with their own stubs and manifest, so one identifier can
    // be installed in both at the same time.
    return type == InstallationType::User ? profiles::kUserProfileStorageDirectory : profiles::kSystemProfileStorageDirectory;
}
std::string stubPath(const std::string& identifier, InstallationType type) {
    // The name is derived from the identifier alone, so a new version of a profile in the same
    // store has the same path, and writing its stub overwrites the old one.
    return directoryOf(type) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub");
}
std::string manifestPath(InstallationType type) { return directoryOf(type) + "/" + profiles::kManifestFileName; }

using profiles::installationError;
Error failedOver(const Error& underlying) {
    // The general 4001 goes on top, and the actual cause stays reachable underneath.
    Error error = installationError(4001, "ERROR_PROFILE_INSTALLATION_FAILED_TITLE");
    error.setUnderlying(underlying);
    return error;
}

// The ordered identifiers of one store's manifest.
Array orderedProfiles(const Dictionary& manifest) {
    auto it = manifest.find("OrderedProfiles");
    // A missing key, or a value that is not an array, gives an empty list: callers see a store
    // without profiles, not an error.
    return it != manifest.end() && it->second.array() ? *it->second.array() : Array{};
}

// A profile's filter flag: its store's bit and its kind bits (none: an ordinary profile).
std::int64_t filterFlag(InstallationType type, std::int64_t kind) {
    const std::int64_t store = type == InstallationType::User ? profiles::kManifestFlagUser : profiles::kManifestFlagSystem;
    return store | (kind ? kind : profiles::kManifestFlagOrdinary);
}

// `kind`: the filter flag's kind bits the options gave.
bool writeManifestWith(InstallationType type, const std::string& identifier, bool present, std::int64_t kind = 0) {
    // Reads, changes and rewrites the whole manifest. The order list and the flags dictionary are
    // kept in step: an identifier is put into both or taken out of both.
    Dictionary manifest = readDictionaryFile(manifestPath(type));
    Array ordered = orderedProfiles(manifest);
    // The old entry goes first, so an identifier is not listed twice and a reinstalled one moves
    // to the end: installing A again over A, B, C gives B, C, A. The order matters where a later
    // profile's values replace an earlier one's.
    ordered.erase(std::remove(ordered.begin(), ordered.end(), Value(identifier)), ordered.end());
    if (present) ordered.emplace_back(identifier);
    manifest["OrderedProfiles"] = Value(std::move(ordered));
    const std::string flagsKey(profiles::kManifestProfileFlagsKey);
    // Points into manifest and is read before that is changed; flags below is a copy that gets
    // written back. A stored value that is not a dictionary is dropped for a fresh one.
    const Value* stored = manifest.count(flagsKey) ? &manifest.at(flagsKey) : nullptr;
    Dictionary flags = stored && stored->dictionary() ? *stored->dictionary() : Dictionary{};
    if (present) {
        flags[identifier] = Value::int64(filterFlag(type, kind));
    } else {
        flags.erase(identifier);
    }
    manifest[flagsKey] = Value(std::move(flags));
    return writeToBinaryFile(manifest, manifestPath(type));
}

// The kind bits of the options' filter flag; 0 when they give none.
std::int64_t kindFlagsOf(const Dictionary& options) {
    auto it = options.find(std::string(profiles::kInstallProfileOptionFilterFlag));
    const auto flag = it == options.end() || !it->second.isNumber() ? std::nullopt : it->second.asInt64();
    // Store bits in the option are masked off, because the store follows from the installation
    // type alone; filterFlag adds the matching bit again.
    return flag ? (*flag & profiles::kManifestKindFlags) : 0;
}

std::vector<std::string> identifiersIn(InstallationType type) {
    std::vector<std::string> out;
    // The manifest is read from disk on each call, so a list fetched before writeManifestWith is
    // out of date after it. Entries that are not strings are skipped.
    for (const Value& v : orderedProfiles(readDictionaryFile(manifestPath(type))))
        if (const std::string* s = v.string()) out.push_back(*s);
    return out;
}

// Each installed profile once, in manifest order: a user profile's stub stands for the
// identifier when both stores hold one.
std::vector<std::pair<std::string, InstallationType>> installedStubs() {
    std::vector<std::pair<std::string, InstallationType>> stubs;
    for (const std::string& identifier : identifiersIn(InstallationType::System)) stubs.emplace_back(identifier, InstallationType::System);
    for (const std::string& identifier : identifiersIn(InstallationType::User)) {
        auto system = std::find_if(stubs.begin(), stubs.end(), [&](const auto& stub) { return stub.first == identifier; });
        // The entry is switched in place and keeps its position: system A, B and user B, C give A
        // from the system store, then B and C from the user store.
        if (system != stubs.end()) system->second = InstallationType::User;
        else stubs.emplace_back(identifier, InstallationType::User);
    }
    return stubs;
}

// The parsed stub; none, logged, when it cannot be read or parsed.
std::optional<Profile> readStub(const std::string& identifier, InstallationType type) {
    // Does not ask the manifest, unlike installedProfileWithIdentifier: the identifier is expected
    // to come from it already.
    auto bytes = common::fs::readFile(common::fs::hostPath(stubPath(identifier, type)));
    if (!bytes) {
        kGeneralLog.error("Can't read stub for profile ID %{public}@", identifier);
        return std::nullopt;
    }
    auto profile = Profile::profileWithStoredData(*bytes);
    if (!profile) {
        kGeneralLog.error("Error parsing stub for profile ID %{public}@. Error:%@", identifier, profile.error());
        return std::nullopt;
    }
    return std::move(*profile);
}

// The installed profiles' app accessibility parameters, a later profile's replacing an earlier one's.
void writeAppAccessibilityParameters(const Dictionary& accessibility) {
    // Replaces the whole file, so the dictionary must hold the parameters of all installed
    // profiles, not just of the one that changed. A failed write is logged and does not fail the
    // operation around it.
    if (!writeToXmlFile(accessibility, profiles::kSystemAppAccessibilityParametersFilePath))
        kGeneralLog.error("Could not write the app accessibility parameters.");
}
void writeAppAccessibilityParameters() {
    // Rebuilt from the manifests and stubs, so this has to run after both were changed; a profile
    // that is still listed would keep its parameters in the file.
    Dictionary accessibility;
    for (const auto& [identifier, type] : installedStubs())
        if (auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier, type))
            for (auto& [app, parameters] : profile->appAccessibilityParameters()) accessibility[app] = std::move(parameters);
    writeAppAccessibilityParameters(accessibility);
}

void recomputeHacks() {
    // Works from the effective settings, so the writer must already hold the new restrictions when
    // this is called.
    TGServerSideHacks::sharedHacks().recomputeHacksAfterProfileChanges(TGRestrictionManagerWriter::sharedManager().effectiveUserSettings(), true);
}

void setSignatureVersion(Dictionary& options) {
    options[std::string(profiles::kInstallProfileOptionSignatureVersion)] = Value::int64(Profile::newProfileSignatureVersion());
}

// The options stored with a profile: a replacement keeps the cloud keys only when a management
// server replaces its own cloud profile, and then the replaced profile's lock.
Dictionary storedOptions(Dictionary options, const Profile* replaced, bool isMDMReplacement) {
    setSignatureVersion(options);
    // With nothing replaced, the caller's options stand, cloud keys included.
    if (!replaced) return options;
    const auto had = [&](std::string_view key) {
        auto it = replaced->installOptions().find(std::string(key));
        return it != replaced->installOptions().end() && it->second.asFlag() == true;
    };
    // The replaced profile decides here, not the new options. If a management server replaces its
    // own cloud profile, the cloud flag stays, and the lock stays if it was set before. In any
    // other replacement both become false, even when the caller passed true.
    const bool cloud = isMDMReplacement && had(profiles::kInstallProfileOptionIsCloudProfile);
    options[std::string(profiles::kInstallProfileOptionIsCloudProfile)] = Value(cloud);
    options[std::string(kInstallProfileOptionIsCloudLocked)] = Value(cloud && had(kInstallProfileOptionIsCloudLocked));
    return options;
}

bool isOneOf(std::string_view type, std::span<const std::string_view> types) { return std::find(types.begin(), types.end(), type) != types.end(); }

bool optionIsTrue(const Dictionary& options, std::string_view key) {
    auto it = options.find(std::string(key));
    // A missing key and a value that is not a flag both read as false.
    return it != options.end() && it->second.asFlag() == true;
}

// What a management server may take over of the profiles installed before it.
constexpr std::string_view kMDMAdoptablePayloadTypes[] = {
    profiles::kRestrictionsPayloadType,      profiles::kPasswordPolicyPayloadType,   profiles::kWiFiPayloadType,
    profiles::kVPNPayloadType,               profiles::kEmailAccountPayloadType,     profiles::kCalDAVAccountPayloadType,
    profiles::kCardDAVAccountPayloadType,    profiles::kLDAPAccountPayloadType,      profiles::kSubCalAccountPayloadType,
    profiles::kWebClipPayloadType,           profiles::kGlobalHTTPProxyPayloadType,  profiles::kRootCertificatePayloadType,
    profiles::kPemCertificatePayloadType,    profiles::kPkcs1CertificatePayloadType, profiles::kPkcs12CertificatePayloadType};

}  // namespace

// An unknown number is not refused; it falls to the system store.
InstallationType installationTypeFromNumber(std::int64_t type) { return type == 2 ? InstallationType::User : InstallationType::System; }

const std::string* managingProfileIdentifierOf(const Dictionary& options) {
    const auto managing = options.find(std::string(kInstallProfileOptionManagingProfileIdentifier));
    const std::string* manager = managing == options.end() ? nullptr : managing->second.string();
    // The pointer leads into options and is valid only while that dictionary lives and keeps the
    // entry. An empty name counts as no manager.
    return manager && !manager->empty() ? manager : nullptr;
}

InstallationType installationTypeOf(const Dictionary& options) {
    auto it = options.find(std::string(kInstallProfileOptionInstallationType));
    // Without the option, or with a value that is not an integer, the number is 1, which means the
    // system store.
    return installationTypeFromNumber(it == options.end() ? 1 : it->second.asInt64().value_or(1));
}

TGInstaller& TGInstaller::sharedInstaller() {
    // Allocated once and never deleted, so no destructor runs while the process exits and late
    // callers still find it.
    static TGInstaller* const installer = new TGInstaller;
    return *installer;
}

std::optional<Profile> TGInstaller::installedProfileWithIdentifier(const std::string& identifier, InstallationType type) const {
    const auto ids = identifiersIn(type);
    // The manifest decides what is installed. A stub file without an entry, such as one left after
    // a broken profile was taken off the list, does not count.
    if (std::find(ids.begin(), ids.end(), identifier) == ids.end()) return std::nullopt;
    auto bytes = common::fs::readFile(common::fs::hostPath(stubPath(identifier, type)));
    // A missing, unreadable or unparsable stub looks the same to the caller and is not logged;
    // reallyRemoveProfileWithIdentifier reads the file itself to tell these cases apart.
    if (!bytes) return std::nullopt;
    auto profile = Profile::profileWithStoredData(*bytes);
    return profile ? std::optional<Profile>(std::move(*profile)) : std::nullopt;
}

common::Result<std::string> TGInstaller::updateProfileWithIdentifier(const std::string& identifier, const std::shared_ptr<TGInteractionClient>& client) {
    const auto users = profiles::Manifest::shared().allInstalledUserProfileIdentifiers();
    // An identifier installed in both stores is updated in the user store.
    const InstallationType type = std::find(users.begin(), users.end(), identifier) != users.end() ? InstallationType::User : InstallationType::System;
    // Filled once the stub has been parsed. It chooses the error text at the end, so a profile
    // that could not be read fails without a name.
    std::optional<std::string> friendlyName;
    // A lambda, so that its early returns all pass through the commit and the 4013 wrapping below.
    auto update = [&]() -> common::Result<std::string> {
        auto bytes = common::fs::readFile(common::fs::hostPath(stubPath(identifier, type)));
        if (!bytes) return common::fail(profiles::errorWithDomain(profiles::kProfileErrorDomain, 1000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION"));
        TRY_ASSIGN(const Profile installed, Profile::profileWithStoredData(*bytes));
        friendlyName = installed.friendlyName();
        if (!installed.hasProfileServiceProfile())
            return common::fail(installationError(4012, "ERROR_PROFILE_UPDATE_NOT_ELIGIBLE_P_ID", {Value(installed.friendlyName())}));
        // Asked before the service is contacted, so a locked device does not fetch a profile it
        // could not install.
        if (TGPasscodeManagerWriter::sharedManager().isDeviceLocked()) return common::fail(installationError(4009, "ERROR_DEVICE_LOCKED"));
        if (client) client->setDefaultStatus(profiles::localizedString("INSTALL_STATUS_UPDATING_PROFILE"));
        auto service = installed.otaProfile();
        if (!service) return common::fail(installationError(4012, "ERROR_PROFILE_UPDATE_NOT_ELIGIBLE_P_ID", {Value(installed.friendlyName())}));
        TRY_ASSIGN(auto fetched, TGProfileServiceProfileHandler::createServiceHandler(std::move(*service))->fetchFinalProfileWithClient(client));
        // The replaced profile is looked up by identifier, so a profile with another one would be
        // installed beside the old version instead of over it.
        if (fetched.first.identifier() != installed.identifier()) return common::fail(installationError(4010, "ERROR_PROFILE_UPDATE_NOT_SAME_IDENTIFIER"));
        // Built afresh: the options stored with the installed version are not carried over as
        // such.
        Dictionary options;
        if (auto manager = managingProfileIdentifierForProfileIdentifier(identifier, type))
            options[std::string(kInstallProfileOptionManagingProfileIdentifier)] = Value(*manager);
        options[std::string(profiles::kInstallProfileOptionFilterFlag)] = Value::int64(type == InstallationType::User ? 9 : 1);
        // A user's profile is replaced in the user's store, where the replaced one is looked for.
        if (type == InstallationType::User) options[std::string(kInstallProfileOptionInstallationType)] = Value::int64(2);
        options[std::string(kInstallProfileOptionIsOTAInstallation)] = true;
        // Because of this flag, replacedProfileHandler does not compare signers, and
        // showWarningsForProfile leaves out warnings the installed version already had.
        options[std::string(kInstallProfileOptionIsOTAUpdate)] = true;
        setSignatureVersion(options);
        fetched.first.setInstallOptions(options);
        auto handler = TGProfileHandler::createHandler(fetched.first);
        if (!handler) return common::fail(installationError(4000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION"));
        // The client may decline the fetched data here, before the key bag is unlocked. Without a
        // client nobody is asked.
        if (client && !client->didBeginInstallingNextProfileData(fetched.second)) return common::fail(handler->userCancelledError());
        // Bound to the scope: it lasts through the installation and the orphan pass and ends when
        // the lambda returns.
        const TGKeybagUnlockAssertion unlockAssertion;
        auto done = installProfileHandler(*handler, options, client);
        // Runs whether or not the installation succeeded, because a rolled-back profile can leave
        // resources without a user as well.
        finishInstallation();
        unlockAssertion.touch();
        return done;
    };
    auto updated = update();
    // Committed whatever the outcome, since the orphan pass may have changed relations even after
    // a failed installation.
    TGDependencyManager::sharedManager().commitChanges();
    if (updated) {
        sendNotification(profiles::kProfileListChangedNotification);
        return updated;
    }
    Error error = friendlyName ? installationError(4013, "ERROR_PROFILE_UPDATE_FAILED_P_ID", {Value(*friendlyName)})
                               : installationError(4013, "ERROR_PROFILE_UPDATE_FAILED");
    // The general 4013 is what the caller sees; the reason, such as 4012 or 4010, is underneath.
    error.setUnderlying(updated.error());
    kGeneralLog.error("Profile update failed: %@", error);
    return common::fail(error);
}

std::vector<std::string> TGInstaller::identifiersOfInstalledProfilesWithFilterFlags(std::int64_t flags) const {
    return profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(flags);
}

std::optional<std::string> TGInstaller::pathToInstalledProfileByIdentifier(const std::string& identifier, InstallationType type) const {
    const auto all = profiles::Manifest::shared().allInstalledProfileIdentifiers();
    // The manifest answers, not the file system, so the returned path is no promise that the stub
    // can be read.
    if (std::find(all.begin(), all.end(), identifier) == all.end()) return std::nullopt;
    return stubPath(identifier, type);
}

std::optional<std::string> TGInstaller::pathToInstalledProfileByUUID(const std::string& uuid) const {
    const auto users = profiles::Manifest::shared().allInstalledUserProfileIdentifiers();
    // The UUID stands inside the stub, so stubs are read and parsed one after another until one
    // matches, and broken ones are passed over. For an identifier in both stores the user's stub
    // is the one examined.
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        const bool user = std::find(users.begin(), users.end(), identifier) != users.end();
        const std::string path = stubPath(identifier, user ? InstallationType::User : InstallationType::System);
        auto bytes = common::fs::readFile(common::fs::hostPath(path));
        if (!bytes) continue;
        auto profile = Profile::profileWithStoredData(*bytes);
        if (profile && profile->uuid() == uuid) return path;
    }
    return std::nullopt;
}

std::optional<Profile> TGInstaller::existingProfileContainingPayloadType(std::string_view payloadType, const std::string& excludingIdentifier,
                                                                        std::int64_t flags) const {
    std::optional<Profile> found;
    // The search is an enumeration with the test as its criterion. The visitor copies the first
    // match and returns false, which ends the walk.
    enumerateProfilesWithCriteria([&](const Profile& profile) { return profile.identifier() != excludingIdentifier && profile.containsPayloadOfType(payloadType); },
                                  flags, [&](const Profile& profile) {
                                      found = profile;
                                      return false;
                                  });
    return found;
}

void TGInstaller::enumerateProfilesWithCriteria(const std::function<bool(const Profile&)>& criteria, std::int64_t flags,
                                                const std::function<bool(const Profile&)>& visitor) {
    // Calling an empty std::function throws, so a missing callback ends the walk before it starts.
    if (!criteria || !visitor) return;
    for (const std::string& identifier : profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(flags)) {
        auto profile = sharedInstaller().installedProfileWithIdentifier(identifier);
        // A profile the criteria turn down does not reach the visitor. The visitor returns true to
        // go on and false to stop.
        if (profile && criteria(*profile) && !visitor(*profile)) return;
    }
}

std::optional<Profile> TGInstaller::installedProfileWithIdentifier(const std::string& identifier) const {
    // The user store has precedence, as in installedStubs.
    if (auto user = installedProfileWithIdentifier(identifier, InstallationType::User)) return user;
    return installedProfileWithIdentifier(identifier, InstallationType::System);
}

common::Result<bool> TGInstaller::checkForMDMReplacement(const Profile& profile, const Profile& installed, const std::shared_ptr<TGInteractionClient>& client) {
    const auto firstMDMPayload = [](const Profile& of) -> const profiles::Payload* {
        for (const profiles::Payload& payload : of.payloads())
            if (payload.type == profiles::kMDMPayloadType) return &payload;
        return nullptr;
    };
    const profiles::Payload* old = firstMDMPayload(installed);
    // False means that no management profile is being replaced; replacedProfileHandler then
    // applies its rules for managers and signers.
    if (!old) return false;
    const profiles::Payload* fresh = firstMDMPayload(profile);
    // An installed management profile gives way only to another one. A profile without the payload
    // but with the same identifier would otherwise end the management as a side effect.
    if (!fresh) return common::fail(installationError(4015, "ERROR_PROFILE_MDM_REPLACEMENT_P_OLD_ID", {Value(installed.friendlyName())}));
    for (const char* key : {"ServerURL", "CheckInURL", "Topic"}) {
        const std::string* was = old->content.count(key) ? old->content.at(key).string() : nullptr;
        const std::string* is = fresh->content.count(key) ? fresh->content.at(key).string() : nullptr;
        // A key missing on either side counts as a mismatch, even when it is missing on both, so
        // the two payloads must both spell out all three values.
        if (!was || !is || *was != *is) return common::fail(profiles::errorWithDomain(profiles::kMDMErrorDomain, 12012, "MDM_ERROR_REPLACEMENT_MISMATCH"));
    }
    const auto rights = [](const profiles::Payload& payload) {
        auto it = payload.content.find("AccessRights");
        return it == payload.content.end() ? 0 : it->second.asInt64().value_or(0);
    };
    // The combined value equals the old one only if the new rights add no bit: old 3 with new 1
    // gives 3 and passes, old 3 with new 5 gives 7 and is refused. With a client someone is there
    // to agree, so wider rights are let through.
    if (!client && (rights(*old) | rights(*fresh)) != rights(*old))
        return common::fail(profiles::errorWithDomain(profiles::kMDMErrorDomain, 12012, "MDM_ERROR_REPLACEMENT_TOO_MUCH_RIGHTS"));
    return true;
}

common::Result<std::string> TGInstaller::installProfileData(const common::Bytes& data, Dictionary options,
                                                         const std::shared_ptr<TGInteractionClient>& client) {
    // The handlers and the stored stub see the flag the manifest records.
    options[std::string(profiles::kInstallProfileOptionFilterFlag)] = Value::int64(filterFlag(installationTypeOf(options), kindFlagsOf(options)));
    // Derived from the client and written over whatever the caller put there.
    options[std::string(profiles::kInstallProfileOptionIsInstalledInteractively)] = Value(client != nullptr);
    setSignatureVersion(options);
    // Changes an earlier operation left pending are on disk before this one reads them.
    TGDependencyManager::sharedManager().commitChanges();
    auto parsed = Profile::profileWithData(data);
    // Holds a parse error or a refusal of the options; the second question is put only to a
    // profile that was parsed.
    std::optional<Error> failure;
    if (!parsed) failure = parsed.error();
    else if (auto may = parsed->mayInstallWithOptions(options, client != nullptr); !may) failure = may.error();
    // Nothing of the profile has been touched yet, so this return leaves out the orphan pass that
    // later failures go through.
    if (failure) {
        Error failed = failedOver(*failure);
        kGeneralLog.error("Installation failed. Error: %@", failed);
        return common::Unexpected(std::move(failed));
    }
    // A reference into parsed: the profile service branch assigns the final profile through it,
    // and what follows works on that one.
    Profile& profile = *parsed;
    const InstallationType type = installationTypeOf(options);
    const auto fail = [&](Error error) -> common::Result<std::string> {
        Error failed = failedOver(error);
        kGeneralLog.error("Installation failed. Error: %@", failed);
        return common::Unexpected(std::move(failed));
    };
    // Run again on a profile service's final profile: that one holds the payloads.
    const auto vet = [type](const Profile& candidate) -> common::Result<void> {
        TRY(preflightProfileForInstallationOnRidar(candidate));
        TRY(checkProfileForInstallation(candidate, type));
        // The comparison is strict and in seconds: a removal date of 100 is refused at 101 but
        // passes at 100. A profile without a date passes.
        if (auto removal = candidate.removalDate(); removal && removal->seconds < common::now().seconds)
            return common::Unexpected(installationError(4026, "ERROR_PROFILE_REMOVAL_DATE_PAST_P_ID", {Value(candidate.friendlyName())}));
        return {};
    };
    if (auto vetted = vet(profile); !vetted) return fail(vetted.error());
    if (client) client->setDefaultStatus(profiles::localizedString("INSTALL_STATUS_INSTALLING_PROFILE"));
    // The key bag stays unlocked from the installation step to the end.
    std::optional<TGKeybagUnlockAssertion> unlockAssertion;
    // Wrapped so that its returns lead to the orphan pass, the commit and the key bag below
    // instead of out of the method.
    const auto install = [&]() -> common::Result<std::string> {
        if (profile.isProfileService()) {
            // The profile only names the service the real profile comes from.
            profile.setInstallOptions(options);
            auto service = TGProfileServiceProfileHandler::createServiceHandler(profile);
            // No original is given, so the full list of warnings is shown, and a refusal ends the
            // installation before the service is contacted.
            if (auto shown = showWarningsForProfile(profile, nullptr, options, client); !shown) return fail(shown.error());
            // An identity enrolled on the way stays an orphan until the final profile holds it: any
            // failure from here leaves it to the orphan pass below.
            auto fetched = service->fetchFinalProfileWithClient(client);
            if (!fetched) return fail(fetched.error());
            // Only the profile is exchanged. The installation type was taken from the options
            // earlier and stays, so the final profile goes to the store that was asked for.
            profile = std::move(fetched->first);
            kGeneralLog.debug("Retrieved Final profile: %@", profile.identifier());
            // Set before permission is asked again, so that mayInstallWithOptions sees the final
            // profile as one delivered by a service.
            options[std::string(kInstallProfileOptionIsOTAInstallation)] = true;
            if (auto may = profile.mayInstallWithOptions(options, client != nullptr); !may) return fail(may.error());
            // The first round saw the outer profile; the payloads and removal date of the final
            // one are known only now, and the device may have been locked during the fetch.
            if (auto vetted = vet(profile); !vetted) return fail(vetted.error());
            if (client && !client->didBeginInstallingNextProfileData(fetched->second))
                return fail(profiles::errorWithDomain(profiles::kInstallationErrorDomain, 4004, "ERROR_PROFILE_USER_CANCELLED_P_ID", {Value(profile.friendlyName())}));
        }
        auto handler = TGProfileHandler::createHandler(profile);
        if (!handler) return fail(installationError(4000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION"));
        // Taken after the fetch and the client's consent, so the key bag is not held unlocked
        // while those are waited for.
        unlockAssertion.emplace();
        auto installed = installProfileHandler(*handler, options, client);
        // The error from installProfileHandler already has a 4001 over its cause, and fail puts
        // another on top, so the cause is two levels down.
        if (!installed) return fail(installed.error());
        return installed;
    };
    auto installed = install();
    // The orphan pass comes before the commit, so the relations it removes are written along with
    // those of the installation.
    finishInstallation();
    TGDependencyManager::sharedManager().commitChanges();
    // Still empty when the failure came before the installation step.
    if (unlockAssertion) unlockAssertion->touch();
    return installed;
}

common::Result<std::shared_ptr<TGProfileHandler>> TGInstaller::replacedProfileHandler(const Profile& profile, const Dictionary& options,
                                                                                   const std::shared_ptr<TGInteractionClient>& client,
                                                                                   bool& isMDMReplacement) {
    const InstallationType type = installationTypeOf(options);
    // Looked up in the target store only: the same identifier in the other store is a separate
    // installation and is not replaced.
    auto installed = installedProfileWithIdentifier(profile.identifier(), type);
    // An empty pointer is success with nothing to replace, so callers have to test it separately
    // from the error.
    if (!installed) return std::shared_ptr<TGProfileHandler>();
    TRY_ASSIGN(isMDMReplacement, checkForMDMReplacement(profile, *installed, client));
    if (!isMDMReplacement) {
        // The first flag describes the new installation, the second the installed profile. A
        // managed installation over an unmanaged profile is refused, and a managed profile gives
        // way only to an installation marked as made by the management server.
        const bool managed = managingProfileIdentifierOf(options) != nullptr;
        const bool hasManager = managingProfileIdentifierForProfileIdentifier(profile.identifier(), type).has_value();
        if (managed && !hasManager)
            return common::fail(profiles::errorWithDomain(profiles::kMDMErrorDomain, 12013, "MDM_ERROR_PROFILE_UNMANAGED_REMOVE_P_ID", {Value(profile.friendlyName())}));
        if (hasManager && !optionIsTrue(options, profiles::kInstallProfileOptionIsInstalledByMDM))
            return common::fail(profiles::errorWithDomain(profiles::kMDMErrorDomain, 12013, "MDM_ERROR_PROFILE_MANAGED_REMOVE_P_ID", {Value(profile.friendlyName())}));
        // Signers are compared for plain replacements. A managed installation and an update from
        // the profile's own service skip this, so a changed signer does not stop them.
        if (!managed && !optionIsTrue(options, kInstallProfileOptionIsOTAUpdate) && !installed->doesSigningAllowReplacementWithProfile(profile))
            return common::fail(installationError(4008, "ERROR_MISMATCHED_SIGNERS_P_ID", {Value(installed->friendlyName())}));
    }
    kGeneralLog.notice("Profile “%{public}@” is replacing an existing profile having the same identifier.", profile.identifier());
    // The installed profile is moved into the handler, so its name must not be read from here on.
    auto replaced = TGProfileHandler::createHandler(std::move(*installed));
    if (!replaced) return common::fail(installationError(4000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION"));
    return replaced;
}

common::Result<std::string> TGInstaller::installProfileHandler(TGProfileHandler& handler, const Dictionary& options,
                                                           const std::shared_ptr<TGInteractionClient>& client) {
    kGeneralLog.notice("Beginning profile installation...");
    // A reference into the handler, so what is changed through mutableProfile below is seen
    // through it too.
    const Profile& profile = handler.profile();
    const InstallationType type = installationTypeOf(options);
    // Taken before anything changes, because the handlers are later told what was in force before
    // and after.
    const Dictionary oldRestrictions = TGRestrictionManagerWriter::sharedManager().restrictions();
    // Record how far the steps came, since they are undone in different ways. A flag is set right
    // after its step succeeded, so a step that fails itself is not undone by the rollback below.
    bool staged = false, payloadsInstalled = false, stubWritten = false;
    const auto host = common::fs::hostPath(stubPath(profile.identifier(), type));
    // Names from an earlier installation would otherwise pass for accounts of the profile set
    // aside now.
    setAsideAccountIdentifiers_.clear();
    // Declared outside the lambda because the rollback needs it after a failure and the final
    // removal after a success.
    std::shared_ptr<TGProfileHandler> replaced;
    // Payloads are staged before they are installed, the stub is on disk before the manifest names
    // it, and the restrictions are set after both. A refusal at that late point can still be
    // undone with the help of the flags above.
    auto steps = [&]() -> common::Result<void> {
        bool isMDMReplacement = false;
        TRY_ASSIGN(replaced, replacedProfileHandler(profile, options, client, isMDMReplacement));
        // The stored options can carry the cloud-locked flag, so they go in before the profile is
        // asked about its lock.
        handler.mutableProfile().setInstallOptions(storedOptions(options, replaced ? &replaced->profile() : nullptr, isMDMReplacement));
        // A cloud-locked profile goes only with the right to remove those: no removal passcode opens it.
        if (profile.isCloudLocked()) {
            handler.mutableProfile().setLocked(true);
            handler.mutableProfile().clearRemovalPasscode();
        }
        // Set aside rather than removed, so that unsetAside can bring it back if a later step
        // fails.
        if (replaced) replaced->setAsideWithInstaller(*this);
        // Restrictions still kept under the identifier belong to no profile this store can read
        // (its stub is gone or unreadable); installing over them would leave two under one name.
        auto& writer = TGRestrictionManagerWriter::sharedManager();
        Dictionary byProfile = type == InstallationType::User ? writer.userProfileRestrictions() : writer.systemProfileRestrictions();
        // The replaced profile's own entry is expected. Dropping it from the copy leaves the next
        // test to find only stray ones, which end in 4002.
        if (replaced) byProfile.erase(profile.identifier());
        if (byProfile.count(profile.identifier()))
            return common::Unexpected(installationError(4002, "ERROR_PROFILE_NONUNIQUE_UUID_P_ID", {Value(profile.friendlyName())}));
        TRY(showWarningsForProfile(profile, replaced ? &replaced->profile() : nullptr, options, client));
        TRY_ASSIGN(const Dictionary profileRestrictions, profiles::combineRestrictionDictionaries(profile.restrictionsOfPayloads()));
        // Applies to interactive installations alone; without a client the same restriction is
        // accepted.
        if (client && profiles::featureValues(profileRestrictions, profiles::Category::Intersection, profiles::kFeatureAutonomousSingleAppModePermittedAppIDs))
            return common::Unexpected(installationError(4021, "ERROR_PROFILE_NO_INTERACTIVE_INSTALLATION"));
        // The options are asked for the manager, not the dependency records, because the relation
        // is added only after the installation succeeded.
        if (!managingProfileIdentifierOf(options)) {
            for (const profiles::Payload& payload : profile.payloads())
                if (isOneOf(payload.type, profiles::kMDMOnlyPayloadTypes)) return common::Unexpected(installationError(4022, "ERROR_PROFILE_MDM_ONLY"));
        }
        // A supervised device skips the walk. Otherwise one payload that needs supervision refuses
        // the whole profile.
        if (!profiles::ProfileConnection::shared().isSupervised()) {
            for (const profiles::Payload& payload : profile.payloads())
                if (deviceSupervisionRequiredForPayload(payload))
                    return common::Unexpected(profiles::errorWithDomain(profiles::kGarvelErrorDomain, 29000, "GARVEL_DEVICE_NOT_GARVELD"));
        }
        TRY(handler.stageForInstallationWithInstaller(*this, client));
        staged = true;
        // The replaced profile's restrictions are already out of the copy; the new ones go in.
        byProfile[profile.identifier()] = profileRestrictions;
        const bool user = type == InstallationType::User;
        // A trial run: the outcome of both stores with the new entry in place is computed but not
        // set, so the user can be asked to comply before any payload is installed.
        TRY_ASSIGN(const Dictionary wouldHold, writer.restrictionsWithProfileRestrictions(user ? writer.systemProfileRestrictions() : byProfile,
                                                                                          user ? byProfile : writer.userProfileRestrictions()));
        TRY(promptUserForComplianceWithRestrictions(wouldHold, profile.friendlyName(), client));
        TRY(handler.installWithInstaller(*this, options, client));
        payloadsInstalled = true;
        TRY_ASSIGN(const common::Bytes stub, profile.stubData());
        std::error_code ec;
        // The error is not looked at, because the write that follows fails and reports it if the
        // directory is missing.
        std::filesystem::create_directories(host.parent_path(), ec);
        // In a replacement this overwrites the old stub, which is why the rollback has to write
        // that one again.
        TRY(common::fs::writeFileAtomically(host, stub, 0644));
        stubWritten = true;
        // From here on installedProfileWithIdentifier finds the new profile. A failed write counts
        // as a failed installation, since an unlisted stub would be ignored.
        if (!writeManifestWith(type, profile.identifier(), true, kindFlagsOf(options))) return common::Unexpected(installationError(4001, "INSTALLATION_FAILED"));
        // Only this profile's entry changes: the others keep what they have, read or not.
        TRY(writer.setSystemProfileRestrictions(user ? writer.systemProfileRestrictions() : byProfile, user ? byProfile : writer.userProfileRestrictions()));
        writeAppAccessibilityParameters();
        return {};
    };
    if (auto done = steps(); !done) {
        // Nothing of the new profile stays, and the replaced one is back.
        if (stubWritten) {
            // The replaced profile has the same path and entry, so the new ones are taken away
            // first and writeReplacedStub then puts the old ones back. If no stub was written, the
            // old one is still in place and needs nothing.
            writeManifestWith(type, profile.identifier(), false);
            std::error_code ec;
            std::filesystem::remove(host, ec);
            // A refused combination changed nothing: the writer still holds the replaced profile's restrictions.
            if (replaced) writeReplacedStub(replaced->profile(), type);
        }
        // Staging is undone first, then installed payloads are removed, and the replaced profile
        // returns last, when the new one is out of its way.
        if (staged) handler.unstageFromInstallationWithInstaller(*this);
        if (payloadsInstalled) {
            // Refused after its payloads went in: they go again, and the handler hears that the
            // restrictions it came with are not in effect.
            const Dictionary current = TGRestrictionManagerWriter::sharedManager().restrictions();
            handler.remove();
            handler.didRemoveOldGlobalRestrictions(current, TGRestrictionManagerWriter::sharedManager().restrictions());
        }
        if (replaced) replaced->unsetAside();
        Error error = installationError(4001, "INSTALLATION_FAILED");
        error.setUnderlying(done.error());
        kGeneralLog.error("Profile “%{public}@” failed to install with error: %@", profile.identifier(), error);
        return common::Unexpected(error);
    }
    // Comes after the installation, because the adoption needs the manager's name from the
    // management file. It is tried only for a cloud management profile on a supervised, enrolled
    // device.
    if (profile.containsPayloadOfType(profiles::kMDMPayloadType) && optionIsTrue(options, profiles::kInstallProfileOptionIsCloudProfile) &&
        profiles::ProfileConnection::shared().isSupervised() && profiles::ProfileConnection::shared().isFarquelEnrolled())
        considerProfilesInstalledDuringWelkoForManagement();
    const Dictionary newRestrictions = TGRestrictionManagerWriter::sharedManager().restrictions();
    const std::optional<std::string> replacedManager =
        replaced ? managingProfileIdentifierForProfileIdentifier(profile.identifier(), type) : std::nullopt;
    // The new profile hears of its restrictions before the replaced one goes.
    handler.didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
    if (replaced) {
        kGeneralLog.debug("Removing profiles that were set aside...");
        // Removed only now that the new profile is recorded, because up to that point a failure
        // could still call for it. The stub file is not deleted here: that path already holds the
        // new profile.
        replaced->remove();
        // Both keep the removal passcode under the profile's UUID: the replaced one's removal took the new one's.
        if (replaced->profile().uuid() == profile.uuid())
            if (auto stored = handler.storeRemovalPasscode(); !stored)
                kGeneralLog.error("Could not keep the removal passcode of “%{public}@”: %@", profile.identifier(), stored.error());
        replaced->didRemoveOldGlobalRestrictions(oldRestrictions, newRestrictions);
    }
    // The stub records when the profile was installed.
    if (auto stub = handler.profile().stubData()) (void)common::fs::writeFileAtomically(host, *stub, 0644);
    // The replaced profile counts too, since a new version that drops the payload changes the
    // defaults just as one that brings it.
    if (profile.containsPayloadOfType(profiles::kDefaultsPayloadType) || (replaced && replaced->profile().containsPayloadOfType(profiles::kDefaultsPayloadType)))
        sendNotification(profiles::kDefaultsDidChangeNotification);
    // A profile another manages depends on it; the manager's removal takes it along.
    const std::string* manager = managingProfileIdentifierOf(options);
    // A profile that names itself as manager gets no relation, as it would become its own
    // dependent.
    if (manager && *manager != profile.identifier())
        TGDependencyManager::sharedManager().addDependent(profile.identifier(), *manager, profiles::kDMManagingProfileToManagedProfileKey,
                                                          profiles::kDMManagedProfileToManagingProfileKey, type != InstallationType::User,
                                                          type == InstallationType::User);
    // The replaced profile's relation goes, whether or not the new one names a manager; only after
    // the new relation is in, so the profile never stands without a manager for the orphan pass
    // to take away.
    if (replacedManager)
        TGDependencyManager::sharedManager().removeDependent(profile.identifier(), *replacedManager, profiles::kDMManagingProfileToManagedProfileKey,
                                                             profiles::kDMManagedProfileToManagingProfileKey, type != InstallationType::User,
                                                             type == InstallationType::User);
    kGeneralLog.notice("Profile “%{public}@” installed.", profile.identifier());
    return profile.identifier();
}

bool TGInstaller::deviceSupervisionRequiredForPayload(const profiles::Payload& payload) {
    if (isOneOf(payload.type, profiles::kSupervisedRequiredPayloadTypes)) return true;
    const auto vpnType = payload.content.find("VPNType");
    // Of the VPN payloads only the AlwaysOn type needs supervision; one without the key passes.
    return payload.type == profiles::kVPNPayloadType && vpnType != payload.content.end() && vpnType->second == Value("AlwaysOn");
}

common::Result<void> TGInstaller::showWarnings(const Array& warnings, const std::shared_ptr<TGInteractionClient>& client) {
    // Nobody can be asked, so the warnings are passed over and the installation goes on.
    if (!client) return {};
    // Starts as false, so a client that does not set it has not agreed. A failed call and a
    // refusal both end as a cancellation by the user.
    bool proceed = false;
    if (!client->showUserWarnings(warnings, proceed) || !proceed) return common::Unexpected(TGProfileHandler::classUserCancelledError());
    return {};
}

common::Result<void> TGInstaller::showWarningsForProfile(const Profile& profile, const Profile* original, const Dictionary& options,
                                                       const std::shared_ptr<TGInteractionClient>& client) {
    Array warnings = profile.installationWarnings();
    const auto ota = options.find(std::string(kInstallProfileOptionIsOTAUpdate));
    // Needs an original and the update flag together: a plain replacement shows its full list
    // again.
    if (original && ota != options.end() && ota->second.asFlag() == true) {
        // An update shows only what is new.
        const Array shown = original->installationWarnings();
        // Warnings are compared as whole values: with A shown before and A and B now, B remains,
        // while an A with changed text is shown again. The client is called even if nothing
        // remains.
        std::erase_if(warnings, [&](const Value& w) { return std::find(shown.begin(), shown.end(), w) != shown.end(); });
    }
    return showWarnings(warnings, client);
}

void TGInstaller::writeReplacedStub(const Profile& profile, InstallationType type) {
    auto stub = profile.stubData();
    // The kind comes from the options stored with the restored profile, because those of the
    // failed installation belong to the other one. If the stub cannot be written the manifest is
    // left alone, so it does not name a missing file.
    if (!stub || !common::fs::writeFileAtomically(common::fs::hostPath(stubPath(profile.identifier(), type)), *stub, 0644) ||
        !writeManifestWith(type, profile.identifier(), true, kindFlagsOf(profile.installOptions())))
        kGeneralLog.error("Could not restore the replaced profile “%{public}@”.", profile.identifier());
}

void TGInstaller::cleanUp() {
    kGeneralLog.notice("Checking for MDM installation...");
    bool managed = false;
    for (const std::string& identifier : profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(profiles::kManifestKindFlags)) {
        auto installed = installedProfileWithIdentifier(identifier);
        if (installed && installed->containsPayloadOfType(profiles::kMDMPayloadType)) managed = true;
    }
    if (!managed) {
        kGeneralLog.debug("MDM not installed. Removing MDM-related files...");
        for (const char* path : {profiles::kMDMFilePath, profiles::kMDMOutstandingActivitiesFilePath, profiles::kUserMDMFilePath,
                                 profiles::kUserMDMOutstandingActivitiesFilePath}) {
            std::error_code ec;
            // This overload reports through the error code instead of throwing; a file that is not
            // there is the usual case.
            std::filesystem::remove(common::fs::hostPath(path), ec);
        }
        removeManagedProfilesIfNecessary();
    }
    kGeneralLog.notice("...finished checking for MDM installation.");
}

void TGInstaller::removeManagedProfilesIfNecessary() {
    const auto managers = TGDependencyManager::sharedManager().parentsInDomain(profiles::kDMManagingProfileToManagedProfileKey, true);
    // Nothing to do when no profile is managed or the first manager listed is still installed in
    // the system store.
    if (managers.empty() || installedProfileWithIdentifier(managers.front(), InstallationType::System)) return;
    // The manager is not installed, so no payload of its own goes. The call detaches the profiles
    // still tied to it, and the orphan pass inside it then removes them.
    removeProfileWithIdentifier(managers.front(), InstallationType::System);
}

void TGInstaller::removeProfileWithIdentifier(const std::string& identifier, InstallationType type) {
    // The orphan pass reads the stores: what the caller changed before goes first.
    TGDependencyManager::sharedManager().commitChanges();
    // Done before the removal, so the profiles this one managed are without a manager when the
    // orphan pass looks for them.
    detachManagementRelations(identifier, type);
    reallyRemoveProfileWithIdentifier(identifier, type);
    removeOrphanedResources();
    // removeOrphanedResources recomputes only when it met orphaned profiles; this call covers the
    // removed profile itself.
    recomputeHacks();
    TGDependencyManager::sharedManager().commitChanges();
    // Every removal is announced, whoever asked and whether or not anything was installed.
    sendNotification(profiles::kProfileListChangedNotification);
}

std::optional<std::string> TGInstaller::managingProfileIdentifierForProfileIdentifier(const std::string& identifier, InstallationType type) const {
    // A relation is kept in two domains, one for each direction. In this one the managed profile
    // is the parent and its manager the dependent, so asking for dependents yields the manager.
    // The first is taken if there are several.
    auto managers = TGDependencyManager::sharedManager().dependentsOfParent(identifier, profiles::kDMManagedProfileToManagingProfileKey,
                                                                            type != InstallationType::User);
    return managers && !managers->empty() ? std::optional(managers->front()) : std::nullopt;
}

void TGInstaller::detachManagementRelations(const std::string& identifier, InstallationType type) {
    auto& dependencies = TGDependencyManager::sharedManager();
    bool managesOthers = false;
    // The managed profiles may be in either store, whichever one the manager itself is in.
    for (const bool system : {true, false}) {
        const auto managed = dependencies.dependentsOfParent(identifier, profiles::kDMManagingProfileToManagedProfileKey, system);
        // The list is a copy, so relations can be removed while it is walked. No answer from the
        // records is treated as no managed profiles.
        for (const std::string& profile : managed.value_or(std::vector<std::string>{})) {
            managesOthers = true;
            dependencies.removeDependent(profile, identifier, profiles::kDMManagingProfileToManagedProfileKey,
                                         profiles::kDMManagedProfileToManagingProfileKey, system, !system);
        }
    }
    if (managesOthers) return;
    if (auto manager = managingProfileIdentifierForProfileIdentifier(identifier, type))
        dependencies.removeDependent(identifier, *manager, profiles::kDMManagingProfileToManagedProfileKey,
                                     profiles::kDMManagedProfileToManagingProfileKey, type != InstallationType::User, type == InstallationType::User);
}

// Managed profiles whose manager went are removed with it, from each store they no longer
// have a manager in; then the certificates no payload and no host uses any more, the truths of
// clients gone, the media-streaming filter and passwords, and the fonts no profile uses.
void TGInstaller::removeOrphanedResources() {
    // Orphaned profiles go first, because they may be the last users of the certificates,
    // passwords and fonts looked at below. Their removal changes the restrictions, hence the
    // recomputation.
    if (removeOrphanedManagedProfiles()) recomputeHacks();
    removeOrphanedCertificates();
    TGRestrictionManagerWriter::sharedManager().removeOrphanedClientRestrictions();
    TGSkyrelPayloadHandler::recomputeSkyrelSettings();
    TGSkyrelPayloadHandler::removeOrphanedPasswords();
    TGFontPayloadHandler::removeOrphanedFonts();
}

void TGInstaller::finishInstallation() {
    // The names matter only while one installation runs, so they are dropped after success and
    // failure alike.
    setAsideAccountIdentifiers_.clear();
    removeOrphanedResources();
    // What other subsystems derive from the installed profiles follows them.
    recomputeHacks();
}

void TGInstaller::removeOrphanedCertificates() {
    auto& dependencies = TGDependencyManager::sharedManager();
    for (const std::string& orphan : dependencies.orphanedParentsForDomain(profiles::kDMCertificateToPayloadUUIDDependencyKey).value_or(std::set<std::string>{})) {
        auto hosts = dependencies.dependentsOfParent(orphan, profiles::kDMCertificateToHostIdentifierDependencyKey, true);
        // Use by payloads and use by hosts are recorded in separate domains, so a certificate that
        // lost its last payload may still serve a host.
        if (hosts && !hosts->empty()) continue;
        // Certificates are recorded under the hex form of their persistent ID; an entry that does
        // not convert is left alone.
        auto persistentID = profiles::dataWithHexString(orphan);
        if (!persistentID) continue;
        kGeneralLog.notice("Removing certificate with persistent ID %@", orphan);
        // The certificate is fetched before its item is deleted, because the trust store entry is
        // removed by the certificate itself. This applies to self-signed authorities only.
        if (auto certificate = copyCertificateWithPersistentID(*persistentID, true); certificate && certificate->isSelfSignedCertificateAuthority()) {
            if (auto store = openTrustStore()) (void)(*store)->removeCertificate(*certificate);
        }
        // Reached even when the certificate could not be fetched or the trust store did not open.
        removeItemWithPersistentID(*persistentID, true);
    }
}

bool TGInstaller::removeOrphanedManagedProfiles() {
    auto& dependencies = TGDependencyManager::sharedManager();
    // A removed profile may manage others in turn: their relations go, and they are orphans too.
    std::set<std::string> handled;
    // Ends with a round that brings no new identifier. If A managed B and A lost its own manager,
    // the first round removes A and detaches B, the second removes B, and the third finds nothing.
    // Identifiers already handled are not tried again, so one that stays in the records cannot
    // keep the loop going.
    for (;;) {
        std::vector<std::string> fresh;
        for (const std::string& orphan : dependencies.orphanedParentsForDomain(profiles::kDMManagedProfileToManagingProfileKey).value_or(std::set<std::string>{}))
            if (handled.insert(orphan).second) fresh.push_back(orphan);
        // True as soon as an orphan was seen, even if it was installed nowhere, so the caller may
        // recompute without need.
        if (fresh.empty()) return !handled.empty();
        for (const std::string& orphan : fresh) {
            for (const InstallationType type : {InstallationType::System, InstallationType::User}) {
                // Judged store by store: a profile may lack a manager in one store and have one in
                // the other, and a relation may remain for a profile no longer installed.
                if (managingProfileIdentifierForProfileIdentifier(orphan, type) || !installedProfileWithIdentifier(orphan, type)) continue;
                detachManagementRelations(orphan, type);
                reallyRemoveProfileWithIdentifier(orphan, type);
            }
        }
    }
}

void TGInstaller::reallyRemoveProfileWithIdentifier(const std::string& identifier, InstallationType type) {
    const auto ids = identifiersIn(type);
    const bool listed = std::find(ids.begin(), ids.end(), identifier) != ids.end();
    const auto host = common::fs::hostPath(stubPath(identifier, type));
    // Stays empty when the profile is not listed, its stub cannot be read or parsed, or no handler
    // can be made; the later steps branch on this.
    std::shared_ptr<TGProfileHandler> handler;
    if (!listed) {
        kGeneralLog.notice("Profile “%{public}@” is not installed. Ignoring.", identifier);
    } else if (auto bytes = common::fs::readFile(host); !bytes) {
        kGeneralLog.error("Cannot load profile to uninstall.");
    } else if (auto parsed = Profile::profileWithStoredData(*bytes); !parsed) {
        kGeneralLog.error("Cannot parse profile to uninstall. Error: %@", parsed.error());
    } else {
        // Copied now because the parsed profile is moved into the handler on the next line, and
        // the message after it still needs the name.
        const std::string friendlyName = parsed->friendlyName();
        handler = TGProfileHandler::createHandler(std::move(*parsed));
        if (!handler) kGeneralLog.error("Cannot create handler for profile ‚“%@”.", friendlyName);
    }
    // Read before the handler removes anything, to be compared with the restrictions at the end.
    const Dictionary oldRestrictions = TGRestrictionManagerWriter::sharedManager().restrictions();
    if (handler) {
        kGeneralLog.notice("Removing profile “%{public}@”...", identifier);
        handler->remove();
    }
    // The entry goes after the payloads, so an interruption in between leaves a listed profile
    // that can be removed again, not payloads without a record.
    if (listed) writeManifestWith(type, identifier, false);
    // A stub no handler could take stays on disk, but leaves the manifest: a broken profile can
    // always be removed.
    if (handler) {
        kGeneralLog.notice("Profile “%{public}@” removed.", identifier);
        if (handler->profile().containsPayloadOfType(profiles::kDefaultsPayloadType)) sendNotification(profiles::kDefaultsDidChangeNotification);
        std::error_code ec;
        std::filesystem::remove(host, ec);
    } else {
        kGeneralLog.error("Removed profile “%{public}@” from manifest anyway", identifier);
    }
    // Only this profile's restrictions go: another profile keeps its own even when its stub can
    // no longer be read.
    auto& writer = TGRestrictionManagerWriter::sharedManager();
    // Both are copies. The writer takes the two stores together, so the store that is not affected
    // is passed back as it was.
    Dictionary system = writer.systemProfileRestrictions(), user = writer.userProfileRestrictions();
    (type == InstallationType::User ? user : system).erase(identifier);
    if (auto set = writer.setSystemProfileRestrictions(system, user); !set)
        kGeneralLog.error("Could not recompute the profile restrictions: %@", set.error());
    // The manifest no longer lists the profile, so its parameters drop out of the rebuilt file.
    writeAppAccessibilityParameters();
    // Comes last, when the writer already holds the restrictions without this profile.
    if (handler) handler->didRemoveOldGlobalRestrictions(oldRestrictions, TGRestrictionManagerWriter::sharedManager().restrictions());
}

void TGInstaller::considerProfilesInstalledDuringWelkoForManagement() {
    const auto& connection = profiles::ProfileConnection::shared();
    if (!connection.isFarquelEnrolled() || !connection.isSupervised()) return;
    const Dictionary mdm = readDictionaryFile(profiles::kMDMFilePath);
    auto managing = mdm.find(std::string(profiles::kMDMManagingProfileIdentifierKey));
    const std::string* manager = managing == mdm.end() ? nullptr : managing->second.string();
    // Without a name there is no server to hand profiles to.
    if (!manager || manager->empty()) return;
    bool adopted = false;
    for (const std::string& identifier :
         profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(profiles::kManifestFlagSystem | profiles::kManifestFlagOrdinary)) {
        auto profile = sharedInstaller().installedProfileWithIdentifier(identifier, InstallationType::System);
        // The manager is not put under itself, and profiles that already came from a management
        // server are left as they are.
        if (!profile || identifier == *manager || !profile->isInstalledForSystem() ||
            optionIsTrue(profile->installOptions(), profiles::kInstallProfileOptionIsInstalledByMDM))
            continue;
        const auto& payloads = profile->payloads();
        // One payload outside the list keeps the whole profile out. A profile without payloads is
        // taken, since all_of is true for an empty range.
        if (!std::all_of(payloads.begin(), payloads.end(), [](const profiles::Payload& p) { return isOneOf(p.type, kMDMAdoptablePayloadTypes); }))
            continue;
        // A copy with two entries changed, so the other options stay as they were stored.
        Dictionary options = profile->installOptions();
        options[std::string(profiles::kInstallProfileOptionIsInstalledByMDM)] = true;
        options[std::string(kInstallProfileOptionManagingProfileIdentifier)] = *manager;
        profile->setInstallOptions(std::move(options));
        auto stub = profile->stubData();
        // The stub is written before the relation is added, and a failure skips just this profile;
        // the records then do not name a manager that the stub knows nothing of.
        if (!stub || !common::fs::writeFileAtomically(common::fs::hostPath(stubPath(identifier, InstallationType::System)), *stub, 0644)) {
            kGeneralLog.error("Could not hand “%{public}@” to its management server.", identifier);
            continue;
        }
        kGeneralLog.notice("Profile “%{public}@” is now managed by “%{public}@”.", identifier, *manager);
        TGDependencyManager::sharedManager().addDependent(identifier, *manager, profiles::kDMManagingProfileToManagedProfileKey,
                                                          profiles::kDMManagedProfileToManagingProfileKey, true, false);
        adopted = true;
    }
    // One commit covers the whole walk, and none is made when nothing was adopted.
    if (adopted) TGDependencyManager::sharedManager().commitChanges();
}

common::Result<void> TGInstaller::recomputeProfileRestrictions() {
    // Built from nothing, unlike the single-entry changes of installation and removal, so a
    // profile whose stub cannot be read contributes no restrictions here.
    Dictionary system, user, accessibility;
    // For an identifier in both stores the user's stub alone counts.
    for (const auto& [identifier, type] : installedStubs()) {
        auto profile = readStub(identifier, type);
        if (!profile) continue;
        // A profile whose restrictions do not combine contributes none; the others still count.
        if (auto restrictions = profiles::combineRestrictionDictionaries(profile->restrictionsOfPayloads()))
            (type == InstallationType::User ? user : system)[identifier] = Value(std::move(*restrictions));
        for (auto& [app, parameters] : profile->appAccessibilityParameters()) accessibility[app] = std::move(parameters);
    }
    // Collected in the same walk, which spares reading the stubs a second time.
    writeAppAccessibilityParameters(accessibility);
    auto set = TGRestrictionManagerWriter::sharedManager().setSystemProfileRestrictions(system, user);
    // Runs before the result is looked at, so the derived settings are brought in line with what
    // the writer holds even when it refused the new set.
    recomputeHacks();
    if (!set) return common::Unexpected(set.error());
    return {};
}

common::Result<std::string> TGInstaller::queueProfileDataForInstallation(const common::Bytes& data, bool& suitsThisDevice) {
    auto parsed = Profile::profileWithData(data);
    if (!parsed || parsed->isStub()) {
        Error error = installationError(4000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION");
        error.setUnderlying(parsed ? profiles::errorWithDomain(profiles::kProfileErrorDomain, 1000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION") : parsed.error());
        kGeneralLog.error("Profile cannot be queued for installation. Error: %@", error);
        return common::Unexpected(error);
    }
    // An answer for the caller, not a condition: a profile this device cannot take is queued all
    // the same. The error return above leaves the caller's variable as it was.
    suitsThisDevice = preflightProfileForInstallationOnRidar(*parsed).has_value();
    // The raw bytes are queued, not the parsed profile, so they are parsed and vetted anew when
    // they are installed.
    queuedProfiles_.push_back(data);
    kGeneralLog.notice("Profile “%{public}@” queued for installation.", parsed->identifier());
    // Callers get the profile's UUID, while the log line names its identifier.
    return parsed->uuid();
}

std::optional<common::Bytes> TGInstaller::popProfileDataAtHeadOfInstallationQueue() {
    if (queuedProfiles_.empty()) return std::nullopt;
    // Moved out before pop_front destroys the element. Profiles leave in the order they came: with
    // A queued before B, A is returned first.
    common::Bytes data = std::move(queuedProfiles_.front());
    queuedProfiles_.pop_front();
    return data;
}

void TGInstaller::removeAllProfilesFromInstallationQueue() { queuedProfiles_.clear(); }

void TGInstaller::addSetAsideAccountIdentifier(const std::string& identifier, std::string_view payloadClass) {
    // Looked up by the view itself, so a string is built only for a class that has no entry yet. A
    // repeated identifier is kept once.
    auto it = setAsideAccountIdentifiers_.find(payloadClass);
    if (it == setAsideAccountIdentifiers_.end()) it = setAsideAccountIdentifiers_.emplace(std::string(payloadClass), std::set<std::string>{}).first;
    it->second.insert(identifier);
}

std::optional<std::vector<std::string>> TGInstaller::setAsideAccountIdentifiersForPayloadClass(std::string_view payloadClass) const {
    auto it = setAsideAccountIdentifiers_.find(payloadClass);
    // No value stands for a class without entries. An entry is created together with its first
    // identifier, so a returned list holds at least one.
    if (it == setAsideAccountIdentifiers_.end()) return std::nullopt;
    return std::vector<std::string>(it->second.begin(), it->second.end());
}

}  // namespace tavrind
