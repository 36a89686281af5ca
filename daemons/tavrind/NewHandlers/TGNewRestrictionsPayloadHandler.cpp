#include "daemons/tavrind/NewHandlers/TGNewRestrictionsPayloadHandler.h"

#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using common::Error;
using common::Value;

constexpr std::string_view kFeatureManagedWriteUnmanagedContacts = "TGFeatureManagedWriteUnmanagedContactsAllowed";
constexpr std::string_view kFeatureUnmanagedReadManagedContacts = "TGFeatureUnmanagedReadManagedContactsAllowed";
constexpr std::string_view kFeatureAppLockBundleIDs = "TGFeatureAppLockBundleIDs";

Error restrictionsError(std::int64_t code, std::string_view key, const std::string& bundleID) {
    return profiles::errorWithDomain(profiles::kRestrictionsErrorDomain, code, key, {Value(bundleID)});
}

bool contains(const std::optional<common::Array>& values, const std::string& member) {
    return values && std::find(values->begin(), values->end(), Value(member)) != values->end();
}

// The predictive keyboard's restricted value, none when the restrictions do not name it.
std::optional<bool> predictiveKeyboard(const Dictionary& restrictions) {
    const Value* category = restrictions.count(std::string(profiles::kRestrictedBoolKey)) ? &restrictions.at(std::string(profiles::kRestrictedBoolKey)) : nullptr;
    const Value* feature = category ? category->find(profiles::kFeaturePredictiveKeyboardAllowed) : nullptr;
    const Value* value = feature ? feature->find(profiles::kRestrictedBoolValueKey) : nullptr;
    return value ? value->asBool() : std::nullopt;
}

}  // namespace

Dictionary TGNewRestrictionsPayloadHandler::restrictions() const { return profiles::restrictionsOfPayload(payload()); }

std::optional<Error> TGNewRestrictionsPayloadHandler::singleAppConflict(const Dictionary& restrictions, const std::optional<std::string>& bundleID) {
    if (!bundleID) return std::nullopt;
    const auto lockList = profiles::featureValues(restrictions, profiles::Category::Intersection, kFeatureAppLockBundleIDs);
    if (lockList && !contains(lockList, *bundleID))
        return restrictionsError(3002, "RESTRICTION_ERROR_WHITELIST_CONFLICTS_WITH_APPLOCK", *bundleID);
    if (contains(profiles::featureValues(restrictions, profiles::Category::Union, profiles::kFeatureBlacklistedAppBundleIDs), *bundleID))
        return restrictionsError(3003, "RESTRICTION_ERROR_BLACKLIST_CONFLICTS_WITH_APPLOCK", *bundleID);
    for (const auto& [feature, apps] : profiles::explicitlyRestrictedAppsBySetting()) {
        if (std::find(apps.begin(), apps.end(), *bundleID) == apps.end()) continue;
        if (profiles::restrictedBoolState(restrictions, feature) == 2)
            return restrictionsError(3004, "RESTRICTION_ERROR_RESTRICTION_CONFLICTS_WITH_APPLOCK", *bundleID);
    }
    return std::nullopt;
}

common::Result<void> TGNewRestrictionsPayloadHandler::installWithInstaller(TGInstaller&, const Dictionary& options, const InteractionClientRef&) {
    std::optional<Error> refusal;
    if (!managingProfileIdentifierOf(options) &&
        (profiles::restrictedBoolState(restrictions(), kFeatureManagedWriteUnmanagedContacts) == 1 ||
         profiles::restrictedBoolState(restrictions(), kFeatureUnmanagedReadManagedContacts) == 1)) {
        refusal = profiles::errorWithDomain(profiles::kInstallationErrorDomain, 4022, "ERROR_PROFILE_MDM_ONLY");
    } else {
        refusal = singleAppConflict(restrictions(), profiles::effectiveSingleAppModeBundleID());
    }
    if (!refusal) return {};
    Error error = profiles::errorWithDomain(profiles::kInstallationErrorDomain, 4001, "ERROR_PAYLOAD_FAILED_P_ID", {Value(payload().friendlyName)});
    error.setUnderlying(*refusal);
    profiles::kGeneralLog.error("Cannot install restrictions payload “%{public}@”. Error: %@", payload().friendlyName, error);
    return common::Unexpected(error);
}

bool TGNewRestrictionsPayloadHandler::isInstalled() {
    const Dictionary current = TGRestrictionManagerWriter::sharedManager().restrictions();
    auto combined = profiles::combineRestrictionDictionaries({current, restrictions()});
    return combined && *combined == current;
}

void TGNewRestrictionsPayloadHandler::didInstallOldGlobalRestrictions(const Dictionary& oldRestrictions, const Dictionary& newRestrictions) {
    TGNewPayloadHandler::didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
    const auto before = predictiveKeyboard(oldRestrictions), after = predictiveKeyboard(newRestrictions);
    if (after == false && before != false) sendNotification(profiles::kKeyboardSettingsChangedNotification);
}

void TGNewRestrictionsPayloadHandler::didRemoveOldGlobalRestrictions(const Dictionary& oldRestrictions, const Dictionary& newRestrictions) {
    TGNewPayloadHandler::didRemoveOldGlobalRestrictions(oldRestrictions, newRestrictions);
    const auto before = predictiveKeyboard(oldRestrictions), after = predictiveKeyboard(newRestrictions);
    if (before == false && after != false) sendNotification(profiles::kKeyboardSettingsChangedNotification);
}

}  // namespace tavrind
