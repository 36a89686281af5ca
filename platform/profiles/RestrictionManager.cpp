#include "platform/profiles/RestrictionManager.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::profiles {

namespace {

std::filesystem::path restrictionsFile() { return common::fs::platformStateDir() / "profiles" / "restrictions.plist"; }

common::Dictionary readRestrictions() {
    auto value = common::plist::readFile(restrictionsFile());
    if (!value || !value->dictionary()) return {};
    return *value->dictionary();
}

}  // namespace

RestrictionManager& RestrictionManager::shared() {
    static RestrictionManager* const manager = new RestrictionManager;
    return *manager;
}

RestrictionManager::BoolValue RestrictionManager::effectiveRestrictedBoolForSetting(std::string_view setting) const {
    const common::Dictionary restrictions = readRestrictions();
    auto it = restrictions.find(std::string(setting));
    if (it == restrictions.end() || !it->second.isBool()) return kUnset;
    return *it->second.asBool() ? kYes : kNo;
}

common::Result<void> RestrictionManager::setEffectiveBoolForTesting(std::string_view setting, bool value) {
    return common::plist::updateDictionaryFile(restrictionsFile(), "the restrictions",
                                               [&](common::Dictionary& restrictions) { restrictions[std::string(setting)] = value; });
}

}  // namespace platform::profiles
