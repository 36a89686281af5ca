// The installable bundle's second half: its containers, postflight, finalize and the
// app-registry dictionaries.

#include <set>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/kestord/KXInstallableBundle.h"
#include "daemons/kestord/KXInstalledInfoGatherer.h"
#include "daemons/kestord/KXKeychainAccessGroupTracker.h"
#include "daemons/kestord/KXSystemAppState.h"
#include "daemons/kestord/KXUninstalledAppList.h"
#include "daemons/kestord/KXVPNPlugins.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXContainerProtectionManager.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/device/Device.h"
#include "platform/telemetry/Telemetry.h"

namespace kestor {

namespace {

using common::Value;

// The option keys whose data the bundle container keeps as files.
struct OptionFile {
    const char* key;
    const char* file;
    const char* legacy;
};
constexpr OptionFile kOptionFiles[] = {
    {"ZuvJSON", "ZuvJSON", "ZuvJSONCaptureFailed"},
    {"MelodraArtwork", "MelodraArtwork", "MelodraArtworkCaptureFailed"},
    {"MelodraMetadata", "MelodraMetadata.plist", "MelodraMetadataCaptureFailed"},
};

}  // namespace

common::Result<void> KXInstallableBundle::_captureDataFromStagingRootOrBundle(const std::string& bundleURL, KXBundleContainer& container) {
    TRY(container.captureStoreDataFromDirectory(stagingRootURL(), true, true));
    if (packageFormat() == 2) TRY(container.captureStoreDataFromDirectory(bundleURL, true, true));
    return {};
}

common::Result<void> KXInstallableBundle::_writeOptionsDataToBundle(KXBundleContainer& container) {
    for (const OptionFile& option : kOptionFiles) {
        const auto it = userOptions().find(option.key);
        if (it == userOptions().end() || !it->second.data()) continue;
        const std::string destination = container.containerURL() + "/" + option.file;
        if (auto written = common::fs::writeFileAtomically(common::fs::hostPath(destination), *it->second.data(), 0644); !written)
            return KX_FAIL(24, &written.error(), option.legacy, "Failed to write %@ data to %@ : %@", option.key, destination, written.error());
        KX_LOG(kKXLogDebug, "Wrote %ld bytes of data from options key %@ to %@", static_cast<long>(it->second.data()->size()), option.key,
               destination);
    }
    return {};
}

common::Result<void> KXInstallableBundle::performInstallationWithError() {
    TRY(KXInstallable::performInstallationWithError());
    progress("CreatingContainer", 50);
    const std::uint8_t type = bundle()->bundleType();
    const std::string identifier = bundle()->identifier().value_or("");
    common::Result<std::shared_ptr<KXBundleContainer>> made = common::fail(KX_ERROR(
        kKXInstallerErrorDomain, 4, nullptr, nullptr, "Don't know how to create bundle container for installable type %d", static_cast<int>(type)));
    if (type == 1 || type == 2 || type == 4 || type == 5) made = KXBundleContainer::tempAppBundleContainerWithIdentifier(identifier);
    else if (type == 6) made = KXBundleContainer::tempVPNPluginBundleContainerWithIdentifier(identifier);
    if (!made) return KX_FAIL(21, &made.error(), "ContainerCreationFailed", "Failed to create container: %@", made.error());
    bundleContainer_ = *made;
    progress("InstallingApplication", 60);
    TRY(bundleContainer_->captureBundleByMoving(bundle()));
    TRY(_captureDataFromStagingRootOrBundle(bundleContainer_->bundle()->bundleURL(), *bundleContainer_));
    TRY(_writeOptionsDataToBundle(*bundleContainer_));
    TRY(_setBundleMetadataWithError());
    TRY(bundleContainer_->saveBundleMetadataWithError());
    return {};
}

common::Result<void> KXInstallableBundle::_setBundleMetadataWithError() {
    TRY_ASSIGN(platform::install::KXBundleMetadata metadata, bundleContainer_->bundleMetadataWithError());
    metadata.installDate = common::now();
    auto build = platform::device::Device::shared().property("BuildVersion");
    if (!build || !build->string()) return KX_FAIL(4, nullptr, nullptr, "Failed to copy build version for %@", description());
    metadata.installBuildVersion = *build->string();
    auto installType = bundle()->lsInstallTypeWithError();
    metadata.installType = static_cast<std::uint32_t>(installType ? *installType : 0);
    bundleContainer_->setBundleMetadata(std::move(metadata));
    return {};
}

common::Result<void> KXInstallableBundle::postFlightInstallationWithError() {
    progress("PostflightingApplication", 70);
    TRY(KXInstallable::postFlightInstallationWithError());
    KXExecutableBundle& app = *bundle();
    if (app.needsDataContainer()) {
        TRY_ASSIGN(dataContainer_, app.dataContainerCreatingIfNeeded(true, false, nullptr));
    }
    TRY(_postFlightPluginsWithError());
    if (app.isPlaceholder()) return {};
    TRY(app.makeExecutableWithError());
    if (xpcServiceBundlesEnabled_)
        for (const auto& service : xpcServiceBundles_) TRY(service->makeExecutableWithError());
    return {};
}

common::Result<void> KXInstallableBundle::_postFlightPluginsWithError() {
    const bool placeholder = bundle()->isPlaceholder();
    pluginDataContainers_.clear();
    for (const auto& plugin : pluginBundles_) {
        if (!placeholder) TRY(plugin->makeExecutableWithError());
        auto container = plugin->dataContainerCreatingIfNeeded(true, false, nullptr);
        if (!container)
            return KX_FAIL(21, &container.error(), "ContainerCreationFailed", "Failed to create plugin data container for plugin %@",
                           plugin->identifier().value_or(""));
        pluginDataContainers_.push_back(*container);
    }
    return {};
}

common::Result<void> KXInstallableBundle::_refreshUUIDForContainer(KXDataContainer& container) {
    if (!shouldModifyExistingContainers() || container.status() != KXContainerStatusLive) return {};
    if (auto refreshed = container.regenerateDirectoryUUIDWithError(); !refreshed)
        return KX_FAIL(4, &refreshed.error(), nullptr, "Failed to regenerate data container UUID for %@", container.description());
    KX_LOG(kKXLogNotice, "Data container for %@ is now at %@", container.identifier(), container.containerURL());
    return {};
}

common::Result<void> KXInstallableBundle::finalizeInstallationWithError() {
    std::vector<std::shared_ptr<KXContainer>> deletions;
    progress("SandboxingApplication", 80);
    TRY(KXInstallable::finalizeInstallationWithError());
    auto finalized = _finalize(deletions);
    if (!finalized)
        if (auto* tracker = KXKeychainAccessGroupTracker::sharedTracker()) tracker->invalidateCache();
    return finalized;
}

common::Result<void> KXInstallableBundle::_finalize(std::vector<std::shared_ptr<KXContainer>>& deletions) {
    KXKeychainAccessGroupTracker* tracker = KXKeychainAccessGroupTracker::sharedTracker();
    KXExecutableBundle& app = *bundle();
    const std::string identifier = app.identifier().value_or("");
    const std::shared_ptr<KXExecutableBundle> existing = existingBundleContainer_ ? existingBundleContainer_->bundle() : nullptr;

    if (!isPlaceholderInstall_) {
        const bool update = existing && !existing->isPlaceholder();
        (void)platform::telemetry::addValueForScalarKey((update ? "UpdateCount." : "InstallCount.") + identifier, 1);
    }
    if (existing && !isPlaceholderInstall_) {
        auto oldPlugins = existing->fennixBundlesWithError();
        if (!oldPlugins) {
            KX_LOG(kKXLogError, "Failed to discover bundle identifiers of plugins in previously installed app at %@ : %@", existing->bundleURL(),
                   oldPlugins.error());
        } else {
            std::set<std::string> kept;
            for (const auto& plugin : pluginBundles_) kept.insert(plugin->identifier().value_or(""));
            for (const auto& old : *oldPlugins) {
                const std::string oldID = old->identifier().value_or("");
                if (kept.count(oldID)) continue;
                auto container = old->dataContainerCreatingIfNeeded(false, false, nullptr);
                if (!container) {
                    KX_LOG(kKXLogError, "Failed to fetch data container for no longer present plugin with id %@ : %@", oldID, container.error());
                    continue;
                }
                KX_LOG(kKXLogNotice, "App no longer needs data container for plugin with id %@; removing it", oldID);
                deletions.push_back(*container);
            }
        }
    }
    std::optional<common::Error> trackerError;
    if (existing && tracker) {
        if (!tracker->updateReferencesWithOldBundle(*existing, app, &trackerError)) {
            KX_LOG(kKXLogError, "Failed to update keychain references for %@; invalidating cache", identifier);
            tracker->invalidateCache();
        }
    } else if (tracker && !tracker->addReferencesForBundle(app, &trackerError)) {
        return common::fail(trackerError.value_or(KX_ERROR(kKXInstallerErrorDomain, 1, nullptr, nullptr, "No error was specified but the operation failed.")));
    }
    if (existing && existing->bundleType() == 6) KXUnloadVPNPlugin(existing->identifier());

    if (dataContainer_ && dataContainer_->status() != KXContainerStatusSafeHarbor) {
        TRY(_refreshUUIDForContainer(*dataContainer_));
        TRY(dataContainer_->makeContainerLiveWithError());
    }
    for (const auto& container : pluginDataContainers_) {
        TRY(_refreshUUIDForContainer(*container));
        if (container->status() != KXContainerStatusSafeHarbor) TRY(container->makeContainerLiveWithError());
    }

    std::int64_t reason = KXReplacementReasonNewContainer;
    const bool downgrade = downgradeToPlaceholder();
    if (existingBundleContainer_) reason = downgrade ? KXReplacementReasonDowngradeToPlaceholder : KXReplacementReasonUpdate;
    if (existingBundleContainer_ && downgrade && app.bundleType() == 1) {
        const auto it = userOptions().find("LSInstallType");
        const std::uint64_t installType = it != userOptions().end() && it->second.asInt64() ? static_cast<std::uint64_t>(*it->second.asInt64()) : 0;
        std::int32_t state = 3;
        if (installType >= 7 && installType <= 9) state = static_cast<std::int32_t>(installType - 4);
        else
            KX_LOG(kKXLogError, "Unexpected LS Install Type for demoted placeholder: %lu. Using KXSystemAppStateAutomaticallyDemoted",
                   static_cast<unsigned long>(installType));
        if (existing && existing->bundleType() == 1) KXSystemAppState::sharedList().addIdentifier(identifier, state);
    }
    TRY(bundleContainer_->makeContainerLiveReplacingContainer(existingBundleContainer_.get(), reason, downgrade));

    if (dataContainer_ && dataContainer_->status() == KXContainerStatusSafeHarbor) TRY(dataContainer_->makeContainerLiveWithError());
    for (const auto& container : pluginDataContainers_) {
        if (container->status() != KXContainerStatusSafeHarbor) continue;
        if (auto* plugin = dynamic_cast<KXPluginDataContainer*>(container.get())) plugin->setParentBundleID(identifier);
        TRY(container->makeContainerLiveWithError());
    }
    if (!deletions.empty()) {
        std::vector<platform::containermanager::HLTContainer> containers;
        for (const auto& container : deletions) containers.push_back(container->container());
        platform::containermanager::HLTContainerManager::defaultManager().deleteContainers(containers, [](common::Result<void> deleted) {
            if (!deleted) KX_LOG(kKXLogError, "Failed to remove unused plugin data containers: %@", deleted.error());
        });
    }
    if (shouldModifyExistingContainers() && !isPlaceholderInstall_) {
        const KXContainerProtectionManager& protection = KXContainerProtectionManager::defaultManager();
        if (dataContainer_) protection.setDataProtectionOnDataContainer(*dataContainer_, app, true);
        for (std::size_t i = 0; i < pluginBundles_.size() && i < pluginDataContainers_.size(); ++i)
            protection.setDataProtectionOnDataContainer(*pluginDataContainers_[i], *pluginBundles_[i], true);
    }
    KXUninstalledAppList::sharedList().removeIdentifiers({identifier});
    if (app.bundleType() == 1 && !downgrade) KXSystemAppState::sharedList().addIdentifier(identifier, 1);
    return {};
}

common::Result<common::Array> KXInstallableBundle::appRegistryDictionariesWithError() {
    progress("GeneratingApplicationMap", 90);
    TRY_ASSIGN(common::Array out, KXInstallable::appRegistryDictionariesWithError());
    TRY_ASSIGN(common::Dictionary appEntry, KXInstalledInfoGatherer::forBundleContainer(bundleContainer_, dataContainer_).appRegistryDictionaryWithError());
    out.push_back(Value(std::move(appEntry)));
    if (pluginBundles_.size() != pluginDataContainers_.size())
        return KX_FAIL(4, nullptr, nullptr, "Have %ld plugins and %ld plugin data containers; they should be equal.",
                       static_cast<long>(pluginBundles_.size()), static_cast<long>(pluginDataContainers_.size()));
    for (std::size_t i = 0; i < pluginBundles_.size(); ++i) {
        TRY_ASSIGN(common::Dictionary entry,
                   KXInstalledInfoGatherer::forPluginBundle(pluginBundles_[i], bundle()->identifier().value_or(""), pluginDataContainers_[i])
                       .appRegistryDictionaryWithError());
        out.push_back(Value(std::move(entry)));
    }
    return out;
}

}  // namespace kestor
