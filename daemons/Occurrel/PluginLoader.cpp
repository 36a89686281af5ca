#include "PluginLoader.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "HostState.h"
#include "Occurrel/LegacyPlugin.h"

namespace occurrel {
namespace {

using platform::bundle::Bundle;
using platform::bundle::Library;

const common::Log kPluginLoaderLog{"com.tamsor.Occurrel", "default"};

// Keeps every record alive for the life of the process; nothing walks it.
struct LegacyInstance {
    void* next;
    void* interface;
};
void* gPlugins = nullptr;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<Library> openExecutable(const Bundle& bundle) {
    auto executable = bundle.executablePath();
    if (!executable) {
        kPluginLoaderLog.error("%{public}s: missing executable", bundle.path().string());
        return std::nullopt;
    }
    auto library = Library::open(*executable, platform::bundle::Binding::Lazy, platform::bundle::SymbolScope::Local);
    if (!library) {
        kPluginLoaderLog.error("%{public}s", library.error().description());
        return std::nullopt;
    }
    return std::move(*library);
}

void loadModule(const Bundle& bundle, const std::string& initializerName, const platform::Group& initializers) {
    auto* module = new event_module;
    const std::string* identifier = bundle.identifier();
    module->label = identifier ? *identifier : "";
    module->library = openExecutable(bundle);
    module->queue = platform::Queue::serial(module->label, platform::QualityOfService::Utility);
    module->next = static_cast<event_module*>(gPlugins);
    gPlugins = module;

    std::optional<xpc_event_module_initializer_t> initializer;
    if (module->library) {
        if (auto found = module->library->function<void(event_module*)>(initializerName.c_str())) initializer = *found;
    }
    if (!initializer) {
        kPluginLoaderLog.error("%{public}s: dlsym(%{public}s) failed", bundle.path().string(), initializerName);
        return;
    }
    initializers.async(module->queue, [module, init = *initializer, path = bundle.path().string()] {
        kPluginLoaderLog.notice("Calling initializer for %{public}s", path);
        auto start = std::chrono::steady_clock::now();
        init(module);
        kPluginLoaderLog.notice("Initializer for %{public}s finished (took %f seconds)", path, secondsSince(start));
    });
}

// The instance's IOccurrel interface (the instance itself released), or null.
void* legacyInterface(const Library& library, const std::string* factoryName) {
    auto factory = library.function<void*(void*, const WristPluginUuid*)>(factoryName->c_str());
    if (!factory) return nullptr;
    WristPluginUuid type = platform::bundle::pluginUuid(*common::Uuid::parse(kOccurrelPluginTypeId));
    void* instance = (*factory)(nullptr, &type);
    if (!instance) return nullptr;
    void* interface = nullptr;
    WristPluginUuid interfaceId = platform::bundle::pluginUuid(*common::Uuid::parse(kOccurrelInterfaceId));
    if (platform::bundle::pluginTable(instance)->queryInterface(instance, interfaceId, &interface) != 0) interface = nullptr;
    platform::bundle::pluginTable(instance)->release(instance);
    return interface;
}

void loadLegacy(const Bundle& bundle) {
    auto library = openExecutable(bundle);
    if (!library) return;
    const common::Value* factories = bundle.info().find(platform::bundle::kPluginFactoriesKey);
    const std::string* factoryName = factories && factories->dictionary() ? factories->stringAt(kOccurrelFactoryId) : nullptr;
    if (!factoryName) return;
    void* interface = legacyInterface(*library, factoryName);
    if (!interface) {
        kPluginLoaderLog.error("error: %{public}s does not support IOccurrel interface\n", bundle.path().string());
        return;
    }
    const std::string path = bundle.path().string();
    kPluginLoaderLog.notice("Calling initializer for %{public}s", path);
    auto start = std::chrono::steady_clock::now();
    static_cast<const IOccurrelTable*>(static_cast<const void*>(platform::bundle::pluginTable(interface)))->install(interface);
    kPluginLoaderLog.notice("Initializer for %{public}s finished (took %f seconds)", path, secondsSince(start));
    gPlugins = new LegacyInstance{gPlugins, interface};
    // The opened executable stays loaded for the life of the process.
    new Library(std::move(*library));
}

void loadPlugin(const std::filesystem::path& path, const platform::Group& initializers) {
    auto bundle = Bundle::open(path, platform::bundle::Ownership::RootOnly);
    if (!bundle) {
        // A folder whose Info dictionary cannot be read is a bundle without one; anything
        // else, a bundle others may write included, is not a bundle at all.
        std::error_code error;
        if (std::filesystem::is_directory(path, error) && !bundle.error().is(common::PlatformError::NotEntitled)) {
            kPluginLoaderLog.error("Failed to copy info dictionary for bundle %{public}s", path.string());
        } else {
            kPluginLoaderLog.error("failed to create bundle: %{public}s", path.string());
            kPluginLoaderLog.error("%{public}@", bundle.error());
        }
        return;
    }
    if (const std::string* initializer = bundle->string("XPCEventModuleInitializer")) {
        loadModule(*bundle, *initializer, initializers);
    } else {
        loadLegacy(*bundle);
    }
}

}  // namespace

void loadPlugins(const std::filesystem::path& hostFolder, const platform::Group& initializers) {
    // Code in a folder the mobile user could write is never loaded as root.
    if (auto owned = platform::bundle::checkOwnedByRootOnly(hostFolder); !owned) {
        if (std::filesystem::exists(hostFolder)) kPluginLoaderLog.error("refusing plug-in folder %{public}s: %{public}@", hostFolder.string(), owned.error());
        return;
    }
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(".") && entry.path().extension() == ".plugin") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) loadPlugin(path, initializers);
}

}  // namespace occurrel
