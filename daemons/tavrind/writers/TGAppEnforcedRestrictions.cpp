/*
 * Looks up an app in a fixed table, joins its folder, mapped to a host path, with the common
 * restriction file name, and hands that path to the platform function that yields the
 * restrictions. Collecting the active client UUIDs runs the same lookup for each table entry, so
 * an app added to the table is covered by both.
 */
#include "daemons/tavrind/writers/TGAppEnforcedRestrictions.h"

#include "common/fs/DeviceRoot.h"
#include "platform/profiles/AppEnforcedRestrictions.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace profiles = platform::profiles;

const std::map<std::string, std::string>& TGAppEnforcedRestrictions::restrictionEnforcingApps() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::map<std::string, std::string> apps{{std::string(profiles::kNewsBundleIdentifier), profiles::kNewsServicesFrameworkPath}};
    return apps;
}

std::optional<common::Dictionary> TGAppEnforcedRestrictions::enforcedRestrictionsForBundleID(const std::string& bundleID,
                                                                                             const std::optional<std::string>& countryCode) {
    const auto& apps = restrictionEnforcingApps();
    const auto app = apps.find(bundleID);
    if (app == apps.end()) {
        profiles::kGeneralLog.error("Attempted to enforce restrictions for unhandled app “%@”", bundleID);
        return std::nullopt;
    }
    const auto file = common::fs::hostPath(app->second) / profiles::kAppEnforcedRestrictionsFileName;
    return profiles::enforcedRestrictionsForBundleID(bundleID, file, countryCode);
}

std::set<std::string> TGAppEnforcedRestrictions::setOfActiveRestrictionUUIDs(const std::optional<std::string>& countryCode) {
    std::set<std::string> uuids;
    for (const auto& [bundleID, folder] : restrictionEnforcingApps()) {
        auto restrictions = enforcedRestrictionsForBundleID(bundleID, countryCode);
        // An app with no result and one with an empty dictionary are both left out.
        if (restrictions && !restrictions->empty()) uuids.insert(profiles::clientUUIDForBundleID(bundleID));
    }
    return uuids;
}

}  // namespace tavrind
