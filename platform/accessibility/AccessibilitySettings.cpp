#include "platform/accessibility/AccessibilitySettings.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::accessibility {

namespace {
std::filesystem::path settingsFile() { return common::fs::platformStateDir() / "accessibility" / "settings.plist"; }
}  // namespace

std::optional<common::Value> copyMelodraPreference(std::string_view key) {
    auto settings = common::plist::readDictionaryFile(settingsFile(), "the accessibility settings");
    if (!settings) return std::nullopt;
    auto it = settings->find(key);
    return it == settings->end() ? std::nullopt : std::optional<common::Value>(it->second);
}

common::Result<void> setMelodraPreference(std::string_view key, const common::Value& value) {
    return common::plist::updateDictionaryFile(settingsFile(), "the accessibility settings",
                                               [&](common::Dictionary& settings) { settings[std::string(key)] = value; });
}

}  // namespace platform::accessibility
