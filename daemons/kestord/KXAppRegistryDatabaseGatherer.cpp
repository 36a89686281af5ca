#include "daemons/kestord/KXAppRegistryDatabaseGatherer.h"

#include "daemons/kestord/KXInstalledInfoGatherer.h"
#include "daemons/kestord/KXKeychainAccessGroupTracker.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXContainerProtectionManager.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

namespace {

using common::Value;

bool shouldUpdateParents() {
    const bool update = !KXGlobalConfiguration::sharedInstance().haveUpdatedPluginContainersWithParentID();
    if (update) KX_LOG(kKXLogNotice, "Updating plugin containers with their parent bundle ID");
    return update;
}

}  // namespace

KXAppRegistryDatabaseGatherer::KXAppRegistryDatabaseGatherer() : shouldUpdatePluginContainersWithParentID_(shouldUpdateParents()) {}

common::Result<void> KXAppRegistryDatabaseGatherer::performGatherWithEnumerator(Enumerator enumerator) {
    enumerator_ = std::move(enumerator);
    return performGatherWithError();
}

common::Result<void> KXAppRegistryDatabaseGatherer::performGatherWithError() {
    KXFilesystemScanner scanner;
    scanner.setDelegate(this);
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    config.reScanSystemApps();
    config.reScanInternalApps();
    config.reScanZeveDevazodeApps();
    if (auto* tracker = KXKeychainAccessGroupTracker::sharedTracker()) tracker->invalidateCache();
    auto scanned = scanner.performScanWithError();
    if (scanned && shouldUpdatePluginContainersWithParentID_) {
        config.setHaveUpdatedPluginContainersWithParentID(true);
        KX_LOG(kKXLogNotice, "Updated plugin containers with parent bundle IDs");
    }
    if (scanner.errorOccurredWhileScanningBundleContainers()) {
        KX_LOG(kKXLogError,
               "One or more errors occurred while generating AppRegistry information. Signalling kPartialInstalledAppsResultReturned = YES in "
               "result dictionary.");
        errorOccurredWhileScanningBundleContainers_ = true;
    }
    return scanned;
}

std::optional<common::Dictionary> KXAppRegistryDatabaseGatherer::receipt() const {
    if (enumerator_) {
        KX_LOG(kKXLogError, "Receipt doesn't make sense when we were enumerating!");
        return std::nullopt;
    }
    return common::Dictionary{{"System", Value(systemApps_)},
                              {"ZeveDevazode", Value(zeveDevazode_)},
                              {"Internal", Value(internalApps_)},
                              {"User", Value(userApps_)},
                              {"VPNPlugin", Value(vpnPlugins_)},
                              {"FennixPlugin", Value(fennixPlugins_)},
                              {"Framework", Value(frameworks_)},
                              {"SystemAppPlaceholder", Value(systemAppPlaceholders_)},
                              {"PartialResultReturned", Value(errorOccurredWhileScanningBundleContainers_)}};
}

common::Dictionary* KXAppRegistryDatabaseGatherer::_dictForEntry(const common::Dictionary& entry) {
    const auto type = entry.find("ApplicationType");
    const std::string* name = type != entry.end() ? type->second.string() : nullptr;
    const std::pair<const char*, common::Dictionary*> table[] = {
        {"System", &systemApps_},   {"ZeveDevazode", &zeveDevazode_}, {"Internal", &internalApps_},   {"User", &userApps_},
        {"VPNPlugin", &vpnPlugins_}, {"FennixPlugin", &fennixPlugins_}, {"Framework", &frameworks_}, {"SystemAppPlaceholder", &systemAppPlaceholders_}};
    for (const auto& [key, dictionary] : table)
        if (name && *name == key) return dictionary;
    KX_LOG(kKXLogError, "Can't figure out dict for app type %@", type != entry.end() ? type->second : Value());
    return nullptr;
}

void KXAppRegistryDatabaseGatherer::report(const common::Error& error) const {
    if (enumerator_) enumerator_(std::nullopt, error);
}

common::Result<void> KXAppRegistryDatabaseGatherer::scanExecutableBundle(const std::shared_ptr<KXExecutableBundle>& bundle,
                                                                        const std::shared_ptr<KXBundleContainer>& container) {
    auto entry = entryForBundle(bundle, container);
    if (!entry) {
        report(entry.error());
        return common::fail(entry.error());
    }
    common::Dictionary* dictionary = _dictForEntry(*entry);
    if (!dictionary) {
        const common::Error error =
            KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Could not find appropriate results dictionary for app %@", Value(*entry));
        report(error);
        return common::fail(error);
    }
    const std::string identifier = bundle->identifier().value_or("");
    if (dictionary->count(identifier)) {
        KX_LOG(kKXLogNotice, "Already have entry for app %@; keeping it instead of %@", identifier, bundle->bundleURL());
        return {};
    }
    if (enumerator_) {
        enumerator_(*entry, std::nullopt);
        dictionary->insert_or_assign(identifier, Value(true));
    } else {
        dictionary->insert_or_assign(identifier, Value(std::move(*entry)));
    }
    auto plugins = _scanBundle(*bundle, container);
    if (!plugins) report(plugins.error());
    return plugins;
}

void KXAppRegistryDatabaseGatherer::errorOccurred(const common::Error& error) { report(error); }

common::Result<void> KXAppRegistryDatabaseGatherer::_scanBundle(KXExecutableBundle& bundle, const std::shared_ptr<KXBundleContainer>& container) {
    if (bundle.bundleType() == KXBundleTypeSystemAppPlaceholder) return {};
    return enumerateFennixPluginsInBundle(bundle, shouldUpdatePluginContainersWithParentID_, container != nullptr,
                                          [this](const std::string& identifier, common::Dictionary entry) {
                                              if (fennixPlugins_.count(identifier)) {
                                                  const auto path = entry.find("Path");
                                                  KX_LOG(kKXLogNotice, "Fennix plugin with identifier %@ already located; keeping that instead of new one found at %@",
                                                         identifier, path != entry.end() ? path->second : Value());
                                                  return;
                                              }
                                              if (enumerator_) {
                                                  enumerator_(entry, std::nullopt);
                                                  fennixPlugins_.insert_or_assign(identifier, Value(true));
                                              } else {
                                                  fennixPlugins_.insert_or_assign(identifier, Value(std::move(entry)));
                                              }
                                          });
}

common::Result<common::Dictionary> KXAppRegistryDatabaseGatherer::entryForBundle(const std::shared_ptr<KXExecutableBundle>& bundle,
                                                                                 const std::shared_ptr<KXBundleContainer>& container) {
    std::shared_ptr<KXDataContainer> data;
    if (bundle->needsDataContainer()) {
        bool created = false;
        auto made = bundle->dataContainerCreatingIfNeeded(true, true, &created);
        if (!made) {
            KX_LOG(kKXLogError, "Failed to get data container for containerized system app %@ : %@", bundle->bundleURL(), made.error());
            return common::fail(made.error());
        }
        data = *made;
        if (created) KXContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(*data, *bundle, false);
    }
    auto gatherer = container ? KXInstalledInfoGatherer::forBundleContainer(container, data) : KXInstalledInfoGatherer::forBundle(bundle, data);
    auto entry = gatherer.appRegistryDictionaryWithError();
    if (!entry) KX_LOG(kKXLogError, "Failed to gather AppRegistry info for %@ : %@", bundle->identifier().value_or(""), entry.error());
    return entry;
}

common::Result<void> KXAppRegistryDatabaseGatherer::enumerateFennixPluginsInBundle(KXExecutableBundle& bundle, bool updatingPluginParentID,
                                                                                   bool ensurePluginsAreExecutable,
                                                                                   const PluginEnumerator& enumerator) {
    const std::string owner = bundle.identifier().value_or("");
    auto plugins = bundle.fennixBundlesWithError();
    if (!plugins) {
        KX_LOG(kKXLogError, "Failed to get plugin bundles for bundle %@ : %@", owner, plugins.error());
        return common::fail(plugins.error());
    }
    for (const auto& plugin : *plugins) {
        const std::string identifier = plugin->identifier().value_or("");
        if (!plugin->validateBundleMetadataWithError()) {
            KX_LOG(kKXLogError, "Ignoring plugin at %@ due to validation issue(s). See previous log messages for details.", plugin->bundleURL());
            continue;
        }
        bool created = false;
        auto data = plugin->dataContainerCreatingIfNeeded(true, true, &created);
        if (!data) {
            KX_LOG(kKXLogError, "Failed to get plugin data container for plugin %@ in bundle %@ : %@", identifier, owner, data.error());
            continue;
        }
        if (!created && updatingPluginParentID)
            if (auto* pluginData = dynamic_cast<KXPluginDataContainer*>(data->get())) pluginData->setParentBundleID(owner);
        if (ensurePluginsAreExecutable)
            if (auto made = plugin->makeExecutableWithError(); !made) KX_LOG(kKXLogError, "Failed to make plugin %@ executable: %@", identifier, made.error());
        auto entry = KXInstalledInfoGatherer::forPluginBundle(plugin, owner, *data).appRegistryDictionaryWithError();
        if (!entry) {
            KX_LOG(kKXLogError, "Failed to gather AppRegistry info for plugin %@ in bundle %@ : %@", identifier, owner, entry.error());
            continue;
        }
        if (created) KXContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(**data, *plugin, false);
        enumerator(identifier, std::move(*entry));
    }
    return {};
}

}  // namespace kestor
