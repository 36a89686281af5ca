#pragma once
// The items of the migrator plug-in directory. Only root may write there: a valid bundle is one
// Bundle::open accepts as root-owned, with an executable, so no item a mobile process could
// swap ever names code the wrapper loads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::migration {

inline constexpr std::string_view kPluginDirectory = "/System/Library/DataMigrationPlugins";
inline constexpr std::string_view kPluginBundleExtension = ".migrator";

struct PluginFileSystemRep {
    std::string name;  // file name within the directory
    std::string path;  // device path
    bool isBundleValid = false;
    std::optional<std::string> bundleIdentifier;
    // Why the bundle is not valid, for the log.
    std::string problem;

    // Every item of the directory, by name; empty when the directory is missing.
    static std::vector<PluginFileSystemRep> allReps();
    static PluginFileSystemRep forItem(std::string name);
};

}  // namespace platform::migration
