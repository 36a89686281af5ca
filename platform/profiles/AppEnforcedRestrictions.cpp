/*
 * Reads an app's restriction file and picks one dictionary from it: the country's if there is a
 * usable one, otherwise the general one. The two are never merged. The bundle ID plays no part in
 * the choice; it only names the app in the log and forms its client UUID.
 */
#include "platform/profiles/AppEnforcedRestrictions.h"

#include "common/plist/PropertyList.h"
#include "platform/profiles/ProfileLog.h"

namespace platform::profiles {

std::optional<common::Dictionary> enforcedRestrictionsForBundleID(std::string_view bundleID, const std::filesystem::path& restrictionFile,
                                                                  const std::optional<std::string>& countryCode) {
    std::error_code ec;
    // A file that does not exist gives none without a log entry; one that exists but holds no
    // dictionary is logged as an error.
    if (!std::filesystem::exists(restrictionFile, ec)) return std::nullopt;
    auto file = common::plist::readFile(restrictionFile);
    const common::Dictionary* contents = file ? file->dictionary() : nullptr;
    if (!contents) {
        kGeneralLog.error("Could not read the enforced restrictions of “%@”", std::string(bundleID));
        return std::nullopt;
    }
    if (countryCode) {
        const common::Value* byCountry = file->find(kAppEnforcedRestrictionsByCountryCodeKey);
        const common::Value* forCountry = byCountry ? byCountry->find(*countryCode) : nullptr;
        // A country entry that is not a dictionary falls through to the general restrictions.
        if (forCountry && forCountry->dictionary()) return *forCountry->dictionary();
    }
    const common::Value* general = file->find(kAppEnforcedRestrictionsKey);
    if (general && general->dictionary()) return *general->dictionary();
    return std::nullopt;
}

std::string clientUUIDForBundleID(std::string_view bundleID) { return std::string(kAppEnforcedRestrictionsClientType) + "." + std::string(bundleID); }

}  // namespace platform::profiles
