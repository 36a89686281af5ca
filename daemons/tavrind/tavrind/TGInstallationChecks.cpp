/*
 * Judges a parsed profile against the device and answers with the first reason to refuse it.
 * preflightProfileForInstallationOnRidar looks at payload types alone, while
 * checkProfileForInstallation also asks about the lock state, the multi-user mode, the
 * restrictions and the profiles in both stores. Payload kinds kept once are rows of a table, and
 * one routine judges them by searching the stores and then counting inside the new profile. The
 * functions keep no state between calls, and the order of the checks decides which error the
 * caller sees.
 */
#include "daemons/tavrind/tavrind/TGInstallationChecks.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "common/prefs/Preferences.h"
#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "platform/device/Device.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Value;
using profiles::Profile;

// A payload kind the device keeps in one profile only; the types of a kind count together.
struct OnePerDevice {
    // The list does not own the array behind it. The rows are brace-initialised in place at
    // namespace scope, which keeps those arrays alive as long as the rows; a row copied from a
    // short-lived one would point at a dead array.
    std::initializer_list<std::string_view> types;
    const char* heldElsewhereKey;  // names the installed profile
    const char* heldTwiceKey;      // names the new one
    std::int64_t code;
    // When set, the flags for the search of installed profiles follow the installation type
    // instead of being the same for both.
    bool sameInstallationTypeOnly;
};

// Row order is the order of refusal: a profile that breaks two rows gets the error of the upper
// one.
const OnePerDevice kCheckedBeforePasscode[] = {
    {{profiles::kGlobalHTTPProxyPayloadType}, "ERROR_PROFILE_MULTIPLE_GLOBAL_HTTP_PROXY_P_OLD_ID", "ERROR_PROFILE_MULTIPLE_GLOBAL_HTTP_P_ID", 4017, false},
    {{profiles::kSingleAppPayloadType}, "ERROR_PROFILE_MULTIPLE_APP_LOCK_P_OLD_ID", "ERROR_PROFILE_MULTIPLE_APP_LOCK_P_ID", 4019, false},
    {{profiles::kHomeScreenLayoutPayloadType}, "ERROR_PROFILE_MULTIPLE_HOME_SCREEN_LAYOUT_P_OLD_ID", "ERROR_PROFILE_MULTIPLE_HOME_SCREEN_LAYOUT_P_ID",
     4028, true},
    {{profiles::kNotificationSettingsPayloadType}, "ERROR_PROFILE_MULTIPLE_NOTIFICATION_SETTINGS_P_OLD_ID",
     "ERROR_PROFILE_MULTIPLE_NOTIFICATION_SETTINGS_P_ID", 4029, true},
    // Access points and cellular settings both configure the carrier's data connection.
    {{profiles::kAPNPayloadType, profiles::kCellularPayloadType}, "ERROR_PROFILE_MULTIPLE_APN_P_OLD_ID", "ERROR_PROFILE_MULTIPLE_APN_P_ID", 4018, false},
    {{profiles::kConferenceRoomDisplayPayloadType}, "ERROR_PROFILE_MULTIPLE_CONFERENCE_ROOM_DISPLAY_P_OLD_ID",
     "ERROR_PROFILE_MULTIPLE_CONFERENCE_ROOM_DISPLAY_P_ID", 4035, false},
};
// Kept apart from the table because it is judged after the passcode policy. Its code equals that
// of the conference room row, so the message key is what tells the two apart.
const OnePerDevice kSkyrelSecurity{{profiles::kSkyrelSecurityPayloadType}, "ERROR_PROFILE_MULTIPLE_SKYREL_SECURITY_P_OLD_ID",
                                   "ERROR_PROFILE_MULTIPLE_SKYREL_SECURITY_P_ID", 4035, false};

// The first installed profile of the stores and kinds `flags` selects, other than `excluding`,
// that holds a payload of `type`.
std::optional<Profile> existingProfileContainingPayloadType(std::string_view type, std::int64_t flags, const std::string& excluding) {
    for (const InstallationType store : {InstallationType::System, InstallationType::User}) {
        const std::int64_t storeFlag = store == InstallationType::User ? profiles::kManifestFlagUser : profiles::kManifestFlagSystem;
        // Flags without a store bit mean both stores; with one, the store that is not named is
        // passed over.
        if ((flags & profiles::kManifestStoreFlags) && !(flags & storeFlag)) continue;
        // The caller's store bits are exchanged for the bit of the store being walked, so an
        // identifier is looked up in the store that listed it.
        for (const std::string& identifier : profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags((flags & profiles::kManifestKindFlags) | storeFlag)) {
            // Compared by identifier alone, so a namesake in the other store is passed over as
            // well as the profile about to be replaced.
            if (identifier == excluding) continue;
            auto installed = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier, store);
            // A listed profile whose stub cannot be read or parsed comes back empty and does not
            // count.
            if (installed && installed->containsPayloadOfType(type)) return installed;
        }
    }
    return std::nullopt;
}

common::Result<void> checkOnePerDevice(const OnePerDevice& kind, const Profile& profile, InstallationType type) {
    const auto isOfKind = [&](const profiles::Payload& payload) {
        return std::find(kind.types.begin(), kind.types.end(), payload.type) != kind.types.end();
    };
    const auto held = std::count_if(profile.payloads().begin(), profile.payloads().end(), isOfKind);
    if (held == 0) return {};
    const std::int64_t flags = !kind.sameInstallationTypeOnly ? 3 : type == InstallationType::User ? 9 : 19;
    for (std::string_view payloadType : kind.types) {
        // If the new profile has one access point payload and an installed one has a cellular
        // payload, the first round may find nothing but the second does, and the answer is 4018
        // naming the installed profile.
        if (auto other = existingProfileContainingPayloadType(payloadType, flags, profile.identifier()))
            return common::fail(profiles::installationError(kind.code, kind.heldElsewhereKey, {Value(other->friendlyName())}));
    }
    // Reached when no other profile holds the kind. One access point plus one cellular payload
    // gives a count of 2 and is refused, although neither type occurs twice.
    if (held > 1) return common::fail(profiles::installationError(kind.code, kind.heldTwiceKey, {Value(profile.friendlyName())}));
    return {};
}

bool internalOverrideOfProfileValidation() {
    auto internal = platform::device::Device::shared().property("InternalBuild");
    // The build property and the preference must both be present and true; a missing property,
    // domain or value leaves the check in force.
    if (!internal || internal->asBool() != true) return false;
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain, common::prefs::User::Root);
    const auto value = global ? global->copyValue(profiles::kInternalOverrideProfileValidationKey) : std::nullopt;
    return value && value->asBool() == true;
}

}  // namespace

common::Result<void> preflightProfileForInstallationOnRidar(const Profile& profile) {
    // The override lifts this check alone; checkProfileForInstallation does not ask for it.
    if (internalOverrideOfProfileValidation()) return {};
    // The device takes the payloads it has a handler for, and the removal passcode.
    for (const profiles::Payload& payload : profile.payloads()) {
        if (!TGNewPayloadHandler::hasHandlerForPayloadType(payload.type) && payload.type != profiles::kRemovalPasswordPayloadType)
            return common::fail(profiles::installationError(4023, "ERROR_UNNACEPTABLE_PAYLOAD_P_TYPE", {Value(payload.type)}));
    }
    return {};
}

common::Result<void> checkPayloadsForEphemeralMultiUser(const Profile& profile, InstallationType type) {
    if (!profiles::ProfileConnection::shared().isMultiUserMode()) return {};
    const auto holds = [](std::span<const std::string_view> types, const profiles::Payload& payload) {
        return std::find(types.begin(), types.end(), payload.type) != types.end();
    };
    const bool user = type == InstallationType::User;
    for (const profiles::Payload& payload : profile.payloads()) {
        // The general list is asked first, so a type that stands on two lists is reported as 4030
        // rather than 4033 or 4032.
        if (holds(profiles::Payload::unavailablePayloadsInEphemeralMultiUser(), payload))
            return common::fail(profiles::installationError(4030, "ERROR_UNACCEPTABLE_PAYLOAD_IN_MULTI_USER_P_TYPE", {Value(payload.type)}));
        if (user && holds(profiles::Payload::unavailableUserPayloadsInEphemeralMultiUser(), payload))
            return common::fail(profiles::installationError(4033, "ERROR_UNACCEPTABLE_USER_PAYLOAD_IN_MULTI_USER_P_TYPE", {Value(payload.type)}));
        if (!user && holds(profiles::Payload::unavailableSystemPayloadsInEphemeralMultiUser(), payload))
            return common::fail(profiles::installationError(4032, "ERROR_UNACCEPTABLE_SYSTEM_PAYLOAD_IN_MULTI_USER_P_TYPE", {Value(payload.type)}));
    }
    return {};
}

common::Result<void> checkProfileForInstallation(const Profile& profile, InstallationType type) {
    if (TGPasscodeManagerWriter::sharedManager().isDeviceLocked()) return common::fail(profiles::installationError(4009, "ERROR_DEVICE_LOCKED"));
    if (profile.isStub())
        return common::fail(profiles::errorWithDomain(profiles::kProfileErrorDomain, 1000, "ERROR_PROFILE_MALFORMED_P_ID", {Value(profile.friendlyName())}));
    TRY(checkPayloadsForEphemeralMultiUser(profile, type));
    for (const OnePerDevice& kind : kCheckedBeforePasscode) TRY(checkOnePerDevice(kind, profile, type));
    // Concerns a policy the new profile brings, not those already installed. Any answer other than
    // kNo lets it pass.
    if (profile.containsPayloadOfType(profiles::kPasswordPolicyPayloadType) &&
        profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(profiles::kFeaturePasscodeModificationAllowed) ==
            profiles::RestrictionManager::kNo)
        return common::fail(profiles::installationError(4027, "ERROR_PROFILE_REQUIRES_PASSCODE_CHANGE", {Value(profile.friendlyName())}));
    return checkOnePerDevice(kSkyrelSecurity, profile, type);
}

}  // namespace tavrind
