#include "daemons/kestord/KXFilesystemScanner.h"

#include <exception>

#include "common/core/Exception.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "libs/kestorinstall/KXBundle.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/containermanager/ContainerManager.h"

namespace kestor {

namespace {

using common::Value;

// The all-identifiers write lock for a scope, released also when an exception leaves it.
class AllIdentifiersWriteLock {
public:
    AllIdentifiersWriteLock() { lock_all_identifiers_for_writing(); }
    ~AllIdentifiersWriteLock() { unlock_all_identifiers(); }
    AllIdentifiersWriteLock(const AllIdentifiersWriteLock&) = delete;
    AllIdentifiersWriteLock& operator=(const AllIdentifiersWriteLock&) = delete;
};

}  // namespace

bool KXFilesystemScanner::hasExtension(const std::string& path, std::string_view extension) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) && std::string_view(path).substr(dot + 1) == extension;
}

std::shared_ptr<KXExecutableBundle> KXFilesystemScanner::openBundle(const std::string& path) {
    auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>(path);
    if (bundle) return *bundle;
    if (!KXIsInstallerError(bundle.error(), 11) && !KXIsInstallerError(bundle.error(), 12) && !KXIsInstallerError(bundle.error(), 35))
        KX_LOG(kKXLogError, "Failed to create KXExecutableBundle instance for %@ : %@", path, bundle.error());
    return nullptr;
}

common::Result<void> KXFilesystemScanner::performScanWithError() {
    AllIdentifiersWriteLock locked;
    try {
        bool ignored = false;
        auto containers = _scanBundleContainers(ignored);
        if (!containers || ignored) errorOccurredWhileScanningBundleContainers_ = true;
        if (!containers && delegate_) delegate_->errorOccurred(containers.error());
        KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
        if (options_ & KXScanSystemApps) scanDirectory(config.systemAppsDirectory());
        if (options_ & KXScanZeveDevazodeApps) scanDirectory(config.zeveDevazodeDirectory());
        if (options_ & KXScanInternalApps) scanDirectory(config.internalAppsDirectory());
        if (options_ & KXScanSystemAppPlaceholders) scanDirectory(config.systemAppPlaceholdersDirectory());
        if (options_ & KXScanFrameworks) _scanFrameworksLocations();
        if (options_ & KXScanDiskImageApps) {
            for (const std::string& directory : config.diskImageApplicationsDirectories()) {
                KX_LOG(kKXLogDebug, "Scanning %@", directory);
                scanDirectory(directory);
            }
        }
    } catch (const std::exception& e) {
        KX_LOG(kKXLogDebug, "Got an exception: %@ : %@", e.what(), common::callStackDescriptionOf(e));
        throw;
    }
    return {};
}

void KXFilesystemScanner::scanDirectory(const std::string& directory) {
    if (auto scanned = _scanAppsDirectory(directory); !scanned && delegate_) delegate_->errorOccurred(scanned.error());
}

common::Result<void> KXFilesystemScanner::_scanBundleContainers(bool& ignoredErrorOccurred) {
    common::Result<void> result;
    if (options_ & KXScanAppBundleContainers) result = _scanBundleContainerType(1, ignoredErrorOccurred);
    if (options_ & KXScanVPNPluginBundleContainers) {
        auto vpn = _scanBundleContainerType(5, ignoredErrorOccurred);
        if (result && !vpn) result = vpn;
    }
    return result;
}

common::Result<void> KXFilesystemScanner::_scanBundleContainerType(std::uint64_t contentClass, bool& ignoredErrorOccurred) {
    auto containers = KXContainer::containersWithClass<KXBundleContainer>(contentClass);
    if (!containers)
        return KX_FAIL(4, &containers.error(), nullptr, "Failed to scan for bundle containers of content class %ld", static_cast<long>(contentClass));
    if (!delegate_) KX_LOG(kKXLogError, "Delegate unexpectedly was nil");
    unsigned long taken = 0;
    for (auto& container : *containers) {
        // Each container's objects go before the next is looked at.
        std::shared_ptr<KXBundleContainer> current = std::move(container);
        if (!delegate_) {
            ignoredErrorOccurred = true;
        } else if (const auto& bundle = current->bundle()) {
            if (delegate_->scanExecutableBundle(bundle, current)) ++taken;
            else ignoredErrorOccurred = true;
        } else {
            ignoredErrorOccurred = true;
            delegate_->errorOccurred(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 36, nullptr, nullptr, "No bundle found in container %@; skipping.",
                                                     current->identifier()));
        }
    }
    KX_LOG(kKXLogNotice, "Scanned %lu items in container type %ld", taken, static_cast<long>(contentClass));
    return {};
}

common::Result<void> KXFilesystemScanner::_scanAppsDirectory(const std::string& directory) {
    auto items = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items) {
        if (KXIsPosixError(items.error(), 2)) return {};
        return KX_FAIL(27, &items.error(), nullptr, "Failed to enumerate %@", directory);
    }
    unsigned long taken = 0;
    for (const std::string& item : *items) {
        if (!hasExtension(item, "app")) continue;
        auto bundle = openBundle(item);
        if (!bundle) continue;
        if (!bundle->isPlaceholder() && !KXFileManager::defaultManager().itemExistsAtURL(bundle->executableURL())) {
            KX_LOG(kKXLogError, "Skipping app with no bundle executable at %@", bundle->executableURL());
            continue;
        }
        if (delegate_ && delegate_->scanExecutableBundle(bundle, nullptr)) ++taken;
    }
    KX_LOG(kKXLogNotice, "Scanned %lu apps in %@", taken, directory);
    return {};
}

void KXFilesystemScanner::_scanFrameworksLocations() {
    for (const std::string& directory : KXGlobalConfiguration::sharedInstance().allFrameworksDirectories())
        if (auto scanned = _scanFrameworkDirectory(directory); !scanned && delegate_) delegate_->errorOccurred(scanned.error());
}

common::Result<void> KXFilesystemScanner::_scanFrameworkDirectory(const std::string& directory) {
    auto& files = KXFileManager::defaultManager();
    auto items = files.urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items) {
        if (KXIsPosixError(items.error(), 2)) return {};
        return KX_FAIL(27, &items.error(), nullptr, "Failed to enumerate %@", directory);
    }
    unsigned long taken = 0;
    for (const std::string& item : *items) {
        if (!hasExtension(item, "framework") || KXBundle::bundleIsBlacklisted(item)) continue;
        if ((options_ & KXScanOnlyFrameworksWithPlugIns) && !files.itemExistsAtURL(item + "/PlugIns")) continue;
        auto bundle = openBundle(item);
        if (bundle && delegate_ && delegate_->scanExecutableBundle(bundle, nullptr)) ++taken;
    }
    KX_LOG(kKXLogNotice, "Scanned %lu items in frameworks dir %@", taken, directory);
    return {};
}

common::Result<void> KXContainerRestoration::processRestoredContainer(const std::string& identifier, std::int64_t contentClass) {
    const auto klass = static_cast<std::uint64_t>(contentClass);
    auto container = contentClass == 2 ? KXContainer::containerWithIdentifier<KXDataContainer>(identifier, klass, false, nullptr)
                                             .transform([](auto c) { return std::static_pointer_cast<KXContainer>(c); })
                                       : KXContainer::containerWithIdentifier<KXContainer>(identifier, klass, false, nullptr);
    if (!container)
        return KX_FAIL(26, &container.error(), nullptr, "Failed to get container with identifier %@ of type %ld", identifier,
                       static_cast<long>(contentClass));
    if (auto refreshed = (*container)->container().recreateDefaultStructure(); !refreshed)
        return KX_FAIL(56, &refreshed.error(), "ContainerCreationFailed", "Failed to refresh container with identifier %@ type %ld: %@", identifier,
                       static_cast<long>(contentClass), refreshed.error());
    return {};
}

namespace {

// One built-in app (`info` its reduced Info.plist): its containerized copy goes when the
// built-in one has caught up with it.
void _CheckApp(const std::string& identifier, const Value& info, KXGlobalConfiguration& config) {
    auto container = KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr);
    if (!container) {
        const common::Error& e = container.error();
        if (e.domain() != platform::containermanager::kErrorDomain ||
            static_cast<std::uint64_t>(e.code()) != platform::containermanager::kContainerNotFoundError)
            KX_LOG(kKXLogError, "Failed to locate container for bundle ID %@: %@", identifier, e);
        return;
    }
    const Value* builtIn = info.find("CFBundleVersion");
    if (!builtIn || !builtIn->string()) {
        KX_LOG(kKXLogError, "Installed app with bundle ID %@ doesn't have a CFBundleVersion defined or its value is not a string", identifier);
        return;
    }
    const auto& bundle = (*container)->bundle();
    if (!bundle) {
        KX_LOG(kKXLogError, "Failed to locate bundle in container %@", (*container)->containerURL());
        return;
    }
    std::optional<std::string> version;
    if (const auto& subset = bundle->infoPlistSubset()) {
        if (auto it = subset->find("CFBundleVersion"); it != subset->end() && it->second.string()) version = *it->second.string();
    }
    if (!version) {
        KX_LOG(kKXLogError, "App installed in container %@ for bundle ID %@ doesn't have a CFBundleVersion or its value is not a string",
               (*container)->containerURL(), identifier);
        return;
    }
    KX_LOG(kKXLogDebug, "Found upgraded app for %@: container at %@ has version %@, built in has version %@", identifier,
           (*container)->containerURL(), *version, *builtIn->string());
    const int order = KXCompareVersions(*version, *builtIn->string());
    if (order < 0 || (order == 0 && !config.isInternalImageType())) {
        KX_LOG(kKXLogNotice, "Container for %@ had version %@ while bundled version was %@; removing containerized version.", identifier,
               *version, *builtIn->string());
        const std::string path = (*container)->containerURL();
        (*container)->container().destroyContainer([path, identifier](common::Result<void> done) {
            if (!done) KX_LOG(kKXLogError, "Failed to destroy bundle container %@ for %@ : %@", path, identifier, done.error());
        });
    } else if (order == 0) {
        KX_LOG(kKXLogNotice, "INTERNAL-ONLY: Preserving containerized version of %@ even though it has the same version as what's built in.",
               identifier);
    } else {
        KX_LOG(kKXLogNotice, "Preserving containerized version of %@ because it has a higher version that what's built in", identifier);
    }
}

}  // namespace

common::Result<void> KXObsoleteUpgradeCleaner::cleanUpgradesWithError() {
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    for (const auto& map : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap()}) {
        if (!map) continue;
        for (const auto& [identifier, info] : *map) _CheckApp(identifier, info, config);
    }
    return {};
}

}  // namespace kestor
