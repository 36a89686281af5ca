#pragma once
// The built-in apps that ship a restriction file of their own, and the restrictions each
// enforces; the service server turns them into client truths.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/value/Value.h"

namespace tavrind {

class TGAppEnforcedRestrictions {
public:
    // Bundle identifier -> the device folder that holds its restriction file, in table order.
    static const std::map<std::string, std::string>& restrictionEnforcingApps();
    // None, with an error line, for an app outside the table.
    static std::optional<common::Dictionary> enforcedRestrictionsForBundleID(const std::string& bundleID,
                                                                             const std::optional<std::string>& countryCode = std::nullopt);
    // The client UUIDs of the table's apps that enforce any restriction.
    static std::set<std::string> setOfActiveRestrictionUUIDs(const std::optional<std::string>& countryCode = std::nullopt);
};

}  // namespace tavrind
