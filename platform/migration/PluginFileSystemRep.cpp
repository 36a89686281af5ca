#include "platform/migration/PluginFileSystemRep.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "platform/bundle/Bundle.h"

namespace platform::migration {

PluginFileSystemRep PluginFileSystemRep::forItem(std::string name) {
    PluginFileSystemRep rep;
    rep.path = std::string(kPluginDirectory) + "/" + name;
    rep.name = std::move(name);
    auto bundle = bundle::Bundle::open(common::fs::hostPath(rep.path), bundle::Ownership::RootOnly);
    if (!bundle) {
        rep.problem = bundle.error().description();
        return rep;
    }
    std::error_code ec;
    const auto executable = bundle->executablePath();
    rep.isBundleValid = executable && std::filesystem::is_regular_file(*executable, ec);
    if (!rep.isBundleValid) rep.problem = "no executable";
    if (const std::string* identifier = bundle->identifier(); identifier && !identifier->empty())
        rep.bundleIdentifier = *identifier;
    return rep;
}

std::vector<PluginFileSystemRep> PluginFileSystemRep::allReps() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(kPluginDirectory), ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<PluginFileSystemRep> reps;
    reps.reserve(names.size());
    for (std::string& name : names) reps.push_back(forItem(std::move(name)));
    return reps;
}

}  // namespace platform::migration
