/*
 * Answers each question about a feature by loading the effective settings from disk and passing
 * the dictionary to a lookup function of Restrictions.h. Nothing is cached, so two calls in a row
 * may see different stores.
 */
#include "platform/profiles/RestrictionManager.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"

namespace platform::profiles {

namespace {

common::Dictionary readEffectiveSettings() {
    auto value = common::plist::readFile(common::fs::hostPath(kEffectiveUserSettingsFilePath));
    // A store that cannot be read, or whose root is not a dictionary, counts as no settings, so
    // features read as unset.
    if (!value || !value->dictionary()) return {};
    return *value->dictionary();
}

}  // namespace

RestrictionManager& RestrictionManager::shared() {
    // Allocated once and not deleted, so the reference stays valid during static destruction at
    // exit.
    static RestrictionManager* const manager = new RestrictionManager;
    return *manager;
}

RestrictionManager::BoolValue RestrictionManager::effectiveRestrictedBoolForSetting(std::string_view setting) const {
    // The cast relies on restrictedBoolState returning 0, 1 or 2, matching BoolValue.
    return static_cast<BoolValue>(restrictedBoolState(readEffectiveSettings(), setting));
}

std::optional<common::Value> RestrictionManager::effectiveValueForSetting(std::string_view setting) const {
    return restrictedValue(readEffectiveSettings(), setting);
}

common::Array RestrictionManager::effectiveUnionValuesForSetting(std::string_view setting) const {
    return featureValues(readEffectiveSettings(), Category::Union, setting).value_or(common::Array{});
}

std::optional<common::Array> RestrictionManager::effectiveIntersectionValuesForSetting(std::string_view setting) const {
    return featureValues(readEffectiveSettings(), Category::Intersection, setting);
}

}  // namespace platform::profiles
