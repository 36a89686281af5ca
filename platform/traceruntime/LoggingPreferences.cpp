#include "platform/traceruntime/LoggingPreferences.h"

#include <array>

#include "common/fs/DeviceRoot.h"
#include "common/log/Logging.h"
#include "common/plist/PropertyList.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace platform::traceruntime {

namespace {

std::optional<common::Dictionary> readSubsystemFile(const std::string& directory, std::string_view subsystem) {
    auto value = common::plist::readFile(common::fs::hostPath(directory + "/Subsystems/" + std::string(subsystem) + ".plist"));
    if (!value || !value->isDictionary()) return std::nullopt;
    return std::move(*value->dictionary());
}

std::uint64_t levelCode(const std::string* name) {
    static constexpr std::array<std::string_view, 4> kLevels = {"Off", "Default", "Info", "Debug"};
    if (!name) return 0;
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        if (*name == kLevels[i]) return i + 1;
    return 0;
}

}  // namespace

std::string preferencesDirectory() { return std::string(common::log::kLoggingPreferencesDirectory); }
std::string postedStreamFilterPath() { return preferencesDirectory() + "/" + kPostedStreamFilterName + ".plist"; }
std::string systemPreferencesDirectory() { return "/System/Library/Preferences/Logging"; }
std::string internalPreferencesDirectory() { return "/usr/local/share/logging/Preferences"; }

std::optional<common::Dictionary> loadPreferences(std::string_view subsystem) {
    std::optional<common::Dictionary> merged;
    for (const std::string& directory : {systemPreferencesDirectory(), internalPreferencesDirectory(), preferencesDirectory()}) {
        if (directory == internalPreferencesDirectory() && !isDevelopmentBuild()) continue;
        auto file = readSubsystemFile(directory, subsystem);
        if (!file) continue;
        if (!merged) merged.emplace();
        for (auto& [key, value] : *file) (*merged)[key] = std::move(value);
    }
    return merged;
}

std::uint64_t computePreferences(const common::Dictionary& preferences, std::string_view key) {
    const auto entry = preferences.find(key);
    if (entry == preferences.end() || !entry->second.isDictionary()) return 0;
    const common::Value& options = entry->second;
    std::uint64_t value = 0;
    if (const common::Value* level = options.find("Level")) {
        value |= levelCode(level->stringAt("Enable"));
        value |= levelCode(level->stringAt("Persist")) << 4;
    }
    if (auto privateData = options.boolAt("Enable-Private-Data")) value |= 0x100 | (*privateData ? 0x200 : 0);
    return value;
}

std::uint32_t simpleHash(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::optional<std::uint32_t> diagnosticConfiguration() { return std::nullopt; }

}  // namespace platform::traceruntime
