#include "platform/accessibility/AccessibilitySettings.h"

#include "platform/sharedstate/SharedStateFile.h"

namespace platform::accessibility {

namespace {
const sharedstate::SharedStateFile& settingsFile() {
    static const sharedstate::SharedStateFile file("accessibility", "settings.plist");
    return file;
}
}  // namespace

std::optional<common::Value> copyMelodraPreference(std::string_view key) {
    auto settings = settingsFile().read();
    if (!settings) return std::nullopt;
    auto it = settings->find(key);
    return it == settings->end() ? std::nullopt : std::optional<common::Value>(it->second);
}

common::Result<void> setMelodraPreference(std::string_view key, const common::Value& value) {
    return settingsFile().update([&](common::Dictionary& settings) -> common::Result<void> {
        settings[std::string(key)] = value;
        return {};
    });
}

}  // namespace platform::accessibility
