#include "platform/profiles/RestrictionManager.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"

namespace platform::profiles {

namespace {

common::Dictionary readEffectiveSettings() {
    auto value = common::plist::readFile(common::fs::hostPath(kEffectiveUserSettingsFilePath));
    if (!value || !value->dictionary()) return {};
    return *value->dictionary();
}

common::Result<void> writeEntry(std::string_view setting, Category category, common::Dictionary entry) {
    common::Dictionary settings = readEffectiveSettings();
    common::Value& slot = settings[std::string(categoryKey(category))];
    if (!slot.dictionary()) slot = common::Value(common::Dictionary{});
    (*slot.dictionary())[std::string(setting)] = common::Value(std::move(entry));
    const auto file = common::fs::hostPath(kEffectiveUserSettingsFilePath);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    TRY_ASSIGN(auto bytes, common::plist::write(common::Value(std::move(settings)), common::plist::Format::Binary));
    return common::fs::writeFileAtomically(file, bytes, 0644);
}

}  // namespace

RestrictionManager& RestrictionManager::shared() {
    static RestrictionManager* const manager = new RestrictionManager;
    return *manager;
}

RestrictionManager::BoolValue RestrictionManager::effectiveRestrictedBoolForSetting(std::string_view setting) const {
    return static_cast<BoolValue>(restrictedBoolState(readEffectiveSettings(), setting));
}

std::optional<common::Value> RestrictionManager::effectiveValueForSetting(std::string_view setting) const {
    return restrictedValue(readEffectiveSettings(), setting);
}

common::Result<void> RestrictionManager::setEffectiveBoolForTesting(std::string_view setting, bool value) {
    return writeEntry(setting, Category::Bool, {{std::string(kRestrictedBoolValueKey), value}});
}

common::Result<void> RestrictionManager::setEffectiveValueForTesting(std::string_view setting, common::Value value) {
    return writeEntry(setting, Category::Value, {{std::string(kRestrictedValueValueKey), std::move(value)}});
}

}  // namespace platform::profiles
