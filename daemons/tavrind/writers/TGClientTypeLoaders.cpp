#include "daemons/tavrind/writers/TGClientTypeLoaders.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/bundle/Bundle.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Dictionary;
using profiles::kGeneralLog;

constexpr std::string_view kLoaderDirectory = "/System/Library/";

// Bundles load only from the system library, never through a path that leaves it.
bool insideSystemLibrary(const std::string& devicePath) {
    const std::filesystem::path normal = std::filesystem::path(devicePath).lexically_normal();
    return normal.is_absolute() && normal.string().starts_with(kLoaderDirectory);
}

void addUUID(void* context, const char* uuid) {
    if (uuid) static_cast<std::set<std::string>*>(context)->insert(uuid);
}

}  // namespace

const TGClientTypeLoaders& TGClientTypeLoaders::shared() {
    static const TGClientTypeLoaders* const loaders = new TGClientTypeLoaders;
    return *loaders;
}

TGClientTypeLoaders::TGClientTypeLoaders() {
    auto file = common::plist::readFile(common::fs::hostPath(profiles::kClientTypeLoadersFilePath));
    if (!file || !file->dictionary()) {
        kGeneralLog.error("Cannot load client type loaders file. Error: %@",
                          file ? common::Error(common::PlatformError::Malformed, "not a dictionary") : file.error());
        return;
    }
    for (const auto& [type, entry] : *file->dictionary()) {
        types_.insert(type);
        if (entry.boolAt(profiles::kClientTypeNeverOrphanCheckKey) == true) {
            kGeneralLog.debug("Client type %{public}@ is denoted as never orphan check. Skipping client loader.", type);
            exempt_.insert(type);
            continue;
        }
        load(type, entry.dictionary() ? *entry.dictionary() : Dictionary{});
    }
}

void TGClientTypeLoaders::load(const std::string& type, const Dictionary& entry) {
    const auto string = [&](std::string_view key) -> const std::string* {
        auto it = entry.find(std::string(key));
        return it == entry.end() ? nullptr : it->second.string();
    };
    const std::string* path = string(profiles::kClientTypeLoaderBundlePathKey);
    const std::string* cls = string(profiles::kClientTypeLoaderClassKey);
    const std::string* selector = string(profiles::kClientTypeLoaderSelectorKey);
    if (!path || !cls || !selector) {
        kGeneralLog.error("Could not find a client type loader for client type %{public}@. Found a loader dict of %@", type, common::Value(entry));
        return;
    }
    std::optional<platform::bundle::Library> library;
    if (insideSystemLibrary(*path)) {
        auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(*path), platform::bundle::Ownership::RootOnly);
        auto executable = bundle ? bundle->executablePath() : std::nullopt;
        if (executable) {
            if (auto opened = platform::bundle::Library::open(*executable, platform::bundle::Binding::Now)) library = std::move(*opened);
        }
    }
    if (!library) {
        kGeneralLog.error("Could not find a bundle at %{public}@", *path);
        return;
    }
    const auto lookUp = [&](const std::string& name) -> void* {
        auto symbol = library->symbol((*cls + "_" + name).c_str());
        if (symbol) return *symbol;
        kGeneralLog.error("Bundle at path %{public}@ does not have selector %{public}@ for class %{public}@.", *path, name, *cls);
        return nullptr;
    };
    // The library stays loaded for the process's life: the functions are kept.
    static std::vector<platform::bundle::Library> kept;
    kept.push_back(*library);
    if (void* loader = lookUp(*selector)) loaders_[type] = reinterpret_cast<profiles::LiveClientUUIDsFunction*>(loader);
    if (const std::string* recompute = string(profiles::kClientTypeRecomputeComplianceSelectorKey))
        if (void* fn = lookUp(*recompute)) recompute_[type] = reinterpret_cast<profiles::RecomputeComplianceFunction*>(fn);
}

std::set<std::string> TGClientTypeLoaders::orphanCheckUnexemptClientTypes() const {
    std::set<std::string> out;
    for (const auto& type : types_)
        if (!exempt_.count(type)) out.insert(type);
    return out;
}

std::optional<std::set<std::string>> TGClientTypeLoaders::liveClientUUIDsForClientType(const std::string& clientType) const {
    auto it = loaders_.find(clientType);
    if (it == loaders_.end()) return std::nullopt;
    kGeneralLog.debug("Called plugin to get UUIDs");
    std::set<std::string> live;
    it->second(clientType.c_str(), addUUID, &live);
    return live;
}

void TGClientTypeLoaders::notifyClientsToRecomputeCompliance() const {
    for (const auto& [type, recompute] : recompute_) {
        if (!loaders_.count(type)) continue;
        recompute(type.c_str());
        kGeneralLog.debug("Called plugin to recompute compliance");
    }
}

}  // namespace tavrind
