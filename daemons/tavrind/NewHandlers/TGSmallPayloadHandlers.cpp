#include "daemons/tavrind/NewHandlers/TGSmallPayloadHandlers.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;

// An installation refused with a handler's error made primary, under 4001, and logged.
common::Unexpected refused(const profiles::Payload& payload, common::Error error, const char* log) {
    const common::Error wrapped = payloadFailedError(payload, primaryError(std::move(error)));
    profiles::kGeneralLog.error(log, payload.friendlyName, wrapped);
    return common::Unexpected(wrapped);
}

bool sharedDeviceConfigurationExists() {
    std::error_code ec;
    return std::filesystem::exists(common::fs::hostPath(profiles::kSharedDeviceConfigurationFilePath), ec);
}

// Whether the restrictions in force let the app run: it is neither blocked nor a removed system
// app, and a single-app lock in force names it.
bool allowedToRunAppWithBundleID(const std::string& bundleID) {
    const auto& restrictions = profiles::RestrictionManager::shared();
    const auto names = [app = common::Value(bundleID)](const common::Array& list) { return std::find(list.begin(), list.end(), app) != list.end(); };
    for (std::string_view kept : {profiles::kFeatureBlacklistedAppBundleIDs, profiles::kFeatureRemovedSystemAppBundleIDs})
        if (names(restrictions.effectiveUnionValuesForSetting(kept))) return false;
    const auto locked = restrictions.effectiveIntersectionValuesForSetting(profiles::kFeatureAppLockBundleIDs);
    return !locked || names(*locked);
}

}  // namespace

bool TGNewPasswordPolicyPayloadHandler::isInstalled() {
    const common::Dictionary current = TGRestrictionManagerWriter::sharedManager().restrictions();
    auto combined = profiles::combineRestrictionDictionaries({current, profiles::restrictionsOfPayload(payload())});
    return combined && *combined == current;
}

common::Result<void> TGConferenceRoomDisplayPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    return {};
}
void TGConferenceRoomDisplayPayloadHandler::remove() {}
void TGConferenceRoomDisplayPayloadHandler::setAside() {}
void TGConferenceRoomDisplayPayloadHandler::unsetAside() {}

common::Result<void> TGNewGarvelPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    return common::Unexpected(profiles::installationError(4025, "ERROR_INVALID_SUPERVISION"));
}

void TGNewGarvelPayloadHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    auto prefs = common::prefs::Preferences::forDomain(profiles::kSetupAssistantDomain, common::prefs::User::Mobile);
    if (!prefs || !prefs->setValue(profiles::kSetupDoneKey, common::Value(true))) return;
    (void)prefs->synchronize();
}

void TGSharedDeviceConfigurationPayloadHandler::saveConfiguration() const {
    const auto host = common::fs::hostPath(profiles::kSharedDeviceConfigurationFilePath);
    auto bytes = common::plist::writeBinary(common::Value(payload::ownEntries(payload())));
    if (!bytes || !common::fs::makeDirectories(host.parent_path()) || !common::fs::writeFileAtomically(host, *bytes, 0644))
        profiles::kGeneralLog.error("Cannot write the shared device configuration");
}

common::Result<void> TGSharedDeviceConfigurationPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&,
                                                                                      const InteractionClientRef&) {
    if (sharedDeviceConfigurationExists())
        return refused(payload(),
                       handlerError("TGSharedDeviceConfigurationErrorDomain", 46000, "SHARED_DEVICE_CONFIGURATION_MULTIPLE_CONFIGURATIONS"),
                       "Cannot install shared device configuration “%@”. Error: %@");
    saveConfiguration();
    return {};
}

void TGSharedDeviceConfigurationPayloadHandler::remove() {
    if (!profileIsSetAside(*this)) setAside();
}

void TGSharedDeviceConfigurationPayloadHandler::setAside() {
    std::error_code ec;
    std::filesystem::remove(common::fs::hostPath(profiles::kSharedDeviceConfigurationFilePath), ec);
}

void TGSharedDeviceConfigurationPayloadHandler::unsetAside() { saveConfiguration(); }

common::Result<void> TGAppWhitelistPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    if (payload().type != profiles::kSingleAppPayloadType) return {};
    const common::Value* app = payload::entry(payload(), "App");
    const std::string* bundleID = app ? app->stringAt("Identifier") : nullptr;
    if (bundleID && !allowedToRunAppWithBundleID(*bundleID))
        return refused(payload(), handlerError("TGAppWhitelistErrorDomain", 48000, "APPWHITE_APP_IS_RESTRICTED"),
                       "Cannot install app whitelist payload “%@”. Error: %@");
    return {};
}

void TGAppWhitelistPayloadHandler::didInstallOldGlobalRestrictions(const common::Dictionary&, const common::Dictionary&) {
    profiles::kGeneralLog.info("Sending App Whitelist change notification");
    sendNotification(profiles::kAppWhitelistDidChangeNotification);
}

void TGAppWhitelistPayloadHandler::didRemoveOldGlobalRestrictions(const common::Dictionary& oldRestrictions, const common::Dictionary& newRestrictions) {
    didInstallOldGlobalRestrictions(oldRestrictions, newRestrictions);
}

}  // namespace tavrind
