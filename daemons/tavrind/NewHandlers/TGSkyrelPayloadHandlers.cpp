#include "daemons/tavrind/NewHandlers/TGSkyrelPayloadHandlers.h"

#include <algorithm>
#include <set>

#include "common/prefs/Preferences.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"
#include "platform/profiles/PayloadPaths.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;

// The entries of one of the payload's destination lists that carry `key`.
std::vector<std::string> destinationValues(const profiles::Payload& payload, std::string_view list, std::string_view key) {
    std::vector<std::string> out;
    if (const common::Array* destinations = payload::array(payload, list))
        for (const common::Value& d : *destinations)
            if (const std::string* value = d.stringAt(key)) out.push_back(*value);
    return out;
}

}  // namespace

// A payload's records live in the dependency store of its profile's installation type, so that
// the clean-up knows which keychain holds an orphaned destination's password.
void TGSkyrelPayloadHandler::addDependency() const {
    auto& dependencies = TGDependencyManager::sharedManager();
    const bool system = profileIsInstalledForSystem(*this);
    for (const std::string& device : destinationValues(payload(), "Whitelist", "DeviceID"))
        dependencies.addDependent(payload().uuid, device, profiles::kDMPayloadUUIDToSkyrelWhitelistMACDependencyKey,
                                  profiles::kDMSkyrelWhitelistMACToPayloadUUIDDependencyKey, system, !system);
    for (const std::string& name : destinationValues(payload(), "Passwords", "DeviceName"))
        dependencies.addDependent(payload().uuid, name, profiles::kDMPayloadUUIDToSkyrelPasswordDeviceNameDependencyKey,
                                  profiles::kDMSkyrelPasswordDeviceNameToPayloadUUIDDependencyKey, system, !system);
}

void TGSkyrelPayloadHandler::removeDependency() const {
    auto& dependencies = TGDependencyManager::sharedManager();
    const bool system = profileIsInstalledForSystem(*this);
    for (const std::string& device : destinationValues(payload(), "Whitelist", "DeviceID"))
        dependencies.removeDependent(payload().uuid, device, profiles::kDMPayloadUUIDToSkyrelWhitelistMACDependencyKey,
                                     profiles::kDMSkyrelWhitelistMACToPayloadUUIDDependencyKey, system, !system);
    for (const std::string& name : destinationValues(payload(), "Passwords", "DeviceName"))
        dependencies.removeDependent(payload().uuid, name, profiles::kDMPayloadUUIDToSkyrelPasswordDeviceNameDependencyKey,
                                     profiles::kDMSkyrelPasswordDeviceNameToPayloadUUIDDependencyKey, system, !system);
}

common::Result<void> TGSkyrelPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    addDependency();
    if (const common::Array* destinations = payload::array(payload(), "Passwords")) {
        for (const common::Value& d : *destinations) {
            const std::string* name = d.stringAt("DeviceName");
            const std::string* password = d.stringAt("Password");
            if (!name || !password) continue;
            profiles::kGeneralLog.notice("Setting Skyrel password for device name %@", *name);
            if (auto stored = setKeychainString(*password, profiles::kSkyrelPasswordServiceKey, *name, profileIsInstalledForSystem(*this)); !stored) {
                removeDependency();
                return common::Unexpected(primaryError(stored.error()));
            }
        }
    }
    return {};
}

void TGSkyrelPayloadHandler::setAside() { removeDependency(); }

void TGSkyrelPayloadHandler::unsetAside() { addDependency(); }

void TGSkyrelPayloadHandler::remove() {
    if (!profileIsSetAside(*this)) removeDependency();
}

void TGSkyrelPayloadHandler::recomputeSkyrelSettings() {
    profiles::kGeneralLog.info("Recomputing Skyrel settings.");
    auto& dependencies = TGDependencyManager::sharedManager();
    // Each allow-list is read through the domain that maps a payload to its devices.
    std::optional<std::set<std::string>> allowed;
    for (const bool system : {true, false}) {
        for (const std::string& uuid : dependencies.parentsInDomain(profiles::kDMSkyrelWhitelistMACToPayloadUUIDDependencyKey, system)) {
            const auto devices = dependencies.dependentsOfParent(uuid, profiles::kDMSkyrelWhitelistMACToPayloadUUIDDependencyKey, system);
            if (!devices || devices->empty()) continue;
            const std::set<std::string> set(devices->begin(), devices->end());
            if (!allowed) {
                allowed = set;
                continue;
            }
            std::set<std::string> both;
            std::set_intersection(allowed->begin(), allowed->end(), set.begin(), set.end(), std::inserter(both, both.end()));
            allowed = std::move(both);
        }
    }
    std::optional<common::Array> filter;
    if (allowed && !allowed->empty()) {
        profiles::kGeneralLog.info("Setting Skyrel whitelist to %lu devices.", allowed->size());
        filter.emplace(allowed->begin(), allowed->end());
    }
    auto prefs = common::prefs::Preferences::forDomain(profiles::kSkyrelPreferencesDomain, common::prefs::User::Mobile);
    if (!prefs) return;
    const auto current = prefs->copyValue(profiles::kSkyrelDeviceFilterKey);
    if (!filter && !current) return;
    if (filter && current && *current == common::Value(*filter)) return;
    auto written = filter ? prefs->setValue(profiles::kSkyrelDeviceFilterKey, common::Value(*filter)) : prefs->removeValue(profiles::kSkyrelDeviceFilterKey);
    if (!written) {
        profiles::kGeneralLog.error("Cannot write the Skyrel device filter: %@", written.error());
        return;
    }
    (void)prefs->synchronize();
    sendNotification(profiles::kSkyrelPreferencesChangedNotification);
}

void TGSkyrelPayloadHandler::removeOrphanedPasswords() {
    // The device names are the parents of the domain that maps each to its payloads; the
    // reciprocal one's parents are payload UUIDs.
    auto& dependencies = TGDependencyManager::sharedManager();
    for (const bool system : {true, false}) {
        const auto orphans = system ? dependencies.orphanedParentsForSystemDomain(profiles::kDMPayloadUUIDToSkyrelPasswordDeviceNameDependencyKey)
                                    : dependencies.orphanedParentsForUserDomain(profiles::kDMPayloadUUIDToSkyrelPasswordDeviceNameDependencyKey);
        for (const std::string& name : orphans.value_or(std::set<std::string>{})) {
            profiles::kGeneralLog.notice("Removing Skyrel password for device name %@", name);
            removeKeychainString(profiles::kSkyrelPasswordServiceKey, name, system);
        }
    }
}

void TGSkyrelSecurityPayloadHandler::setAccessType() { profiles::kGeneralLog.error("Skyrel Security payload can only be installed on Brevlo"); }

void TGSkyrelSecurityPayloadHandler::setConfiguration() const {
    TGRestrictionManagerWriter::sharedManager().setBoolValue(false, false, profiles::kFeatureSkyrelSecuritySettingsUIAllowed);
    setAccessType();
}

void TGSkyrelSecurityPayloadHandler::unsetConfiguration() const {
    TGRestrictionManagerWriter::sharedManager().removeBoolSetting(profiles::kFeatureSkyrelSecuritySettingsUIAllowed);
    setAccessType();
}

common::Result<void> TGSkyrelSecurityPayloadHandler::installWithInstaller(TGInstaller&, const common::Dictionary&, const InteractionClientRef&) {
    setConfiguration();
    return {};
}

void TGSkyrelSecurityPayloadHandler::setAside() { unsetConfiguration(); }

void TGSkyrelSecurityPayloadHandler::unsetAside() { setConfiguration(); }

void TGSkyrelSecurityPayloadHandler::remove() {
    if (!profileIsSetAside(*this)) unsetConfiguration();
}

}  // namespace tavrind
