/*
 * Turns a plug-in's device path into an instance of its principal class. The path, the bundle's
 * ownership and its declared names are checked before the library is opened, because opening it
 * already runs the plug-in's static initializers. Only then can the class be looked up by name,
 * checked and created.
 */
#include "platform/migration/DataClassMigratorLoader.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/bundle/Bundle.h"
#include "platform/migration/PluginFileSystemRep.h"

namespace platform::migration {

const runtime::Class& dataClassMigratorClass() {
    // A function-local static registers the base on first use, so a plug-in's static initializer
    // can ask for it in any order.
    static runtime::Class& base = runtime::Registry::shared().registerClass("DataClassMigrator", "", nullptr);
    return base;
}

namespace {

common::Error refused(std::string why) { return common::Error(common::PlatformError::Invalid, std::move(why)); }

// Plug-ins stay loaded: their classes live in the registry for the life of the process.
void keepLoaded(bundle::Library library) {
    static std::mutex mutex;
    static std::vector<bundle::Library> loaded;
    std::lock_guard lock(mutex);
    loaded.push_back(std::move(library));
}

}  // namespace

common::Result<std::shared_ptr<DataClassMigrator>> dataClassMigratorForBundleAtPath(std::string_view devicePath) {
    const std::filesystem::path path(devicePath);
    const std::string name = path.filename().string();
    // The parent is compared as written, without resolving "..", so neither a subfolder nor a
    // climbing path matches. The size check refuses a bare ".migrator".
    if (path.parent_path() != kPluginDirectory || name.size() <= kPluginBundleExtension.size() ||
        !name.ends_with(kPluginBundleExtension) || name.starts_with("."))
        return common::fail(refused(std::string(devicePath) + " is not a plug-in of " + std::string(kPluginDirectory)));
    TRY_ASSIGN(auto bundle, bundle::Bundle::open(common::fs::hostPath(devicePath), bundle::Ownership::RootOnly));
    const auto executable = bundle.executablePath();
    if (!executable) return common::fail(refused(std::string(devicePath) + " names no executable"));
    const std::string* principal = bundle.principalClass();
    if (!principal) return common::fail(refused(std::string(devicePath) + " names no principal class"));
    TRY_ASSIGN(auto library, bundle::Library::open(*executable, bundle::Binding::Now));
    // Done before the lookup, so the library stays loaded even when a later check fails; its class
    // may already be registered.
    keepLoaded(std::move(library));
    const runtime::Class* cls = runtime::Registry::shared().find(*principal);
    if (!cls || !cls->isSubclassOf(dataClassMigratorClass()))
        return common::fail(refused(*principal + " is not a registered migrator class"));
    auto migrator = std::dynamic_pointer_cast<DataClassMigrator>(cls->create());
    if (!migrator) return common::fail(refused("cannot make an instance of " + *principal));
    return migrator;
}

}  // namespace platform::migration
