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

std::optional<common::Value> RestrictionManager::effectiveValueForSetting(std::string_view setting) const {
    const common::Dictionary restrictions = readRestrictions();
    auto it = restrictions.find(std::string(setting));
    if (it == restrictions.end()) return std::nullopt;
    return it->second;
}

common::Result<void> RestrictionManager::setEffectiveBoolForTesting(std::string_view setting, bool value) {
    return setEffectiveValueForTesting(setting, value);
}

common::Result<void> RestrictionManager::setEffectiveValueForTesting(std::string_view setting, common::Value value) {
    common::Dictionary restrictions = readRestrictions();
    restrictions[std::string(setting)] = value;
    std::filesystem::create_directories(restrictionsFile().parent_path());
    TRY_ASSIGN(auto bytes, common::plist::write(common::Value(std::move(restrictions)), common::plist::Format::Xml));
    return common::fs::writeFileAtomically(restrictionsFile(), bytes, 0644);
}

}  // namespace platform::profiles
