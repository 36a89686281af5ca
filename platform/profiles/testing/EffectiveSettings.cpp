#include "platform/profiles/testing/EffectiveSettings.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"

namespace platform::profiles::testing {

namespace {

common::Result<void> writeEntry(std::string_view setting, Category category, common::Dictionary entry) {
    const auto file = common::fs::hostPath(kEffectiveUserSettingsFilePath);
    auto stored = common::plist::readFile(file);
    common::Dictionary settings = stored && stored->dictionary() ? *stored->dictionary() : common::Dictionary{};
    common::Value& slot = settings[std::string(categoryKey(category))];
    if (!slot.dictionary()) slot = common::Value(common::Dictionary{});
    (*slot.dictionary())[std::string(setting)] = common::Value(std::move(entry));
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    TRY_ASSIGN(auto bytes, common::plist::write(common::Value(std::move(settings)), common::plist::Format::Binary));
    return common::fs::writeFileAtomically(file, bytes, 0644);
}

}  // namespace

common::Result<void> writeEffectiveBool(std::string_view setting, bool value) {
    return writeEntry(setting, Category::Bool, {{std::string(kRestrictedBoolValueKey), value}});
}

common::Result<void> writeEffectiveValue(std::string_view setting, common::Value value) {
    return writeEntry(setting, Category::Value, {{std::string(kRestrictedValueValueKey), std::move(value)}});
}

}  // namespace platform::profiles::testing
