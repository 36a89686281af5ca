#include "libs/kestorinstall/KXContainer.h"

#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notecenter/NoteCenter.h"

namespace kestor {

namespace cm = platform::containermanager;
using common::Result;
using common::Value;

namespace {

cm::HLTContainerManager& manager() { return cm::HLTContainerManager::defaultManager(); }

bool isNotFound(const common::Error& e) {
    return e.domain() == cm::kErrorDomain && static_cast<std::uint64_t>(e.code()) == cm::kContainerNotFoundError;
}

common::Error installerError(const char* function, int line, std::int64_t code, const common::Error* underlying, const char* legacy,
                             const std::string& description) {
    const common::Dictionary info = KXLegacyUserInfo(legacy ? legacy : "");
    return KXCreateError<true>(function, line, kKXInstallerErrorDomain, code, underlying, legacy ? &info : nullptr, "%@", description);
}
#define KX_CONTAINER_ERROR(code, underlying, legacy, description) installerError(__func__, __LINE__, (code), (underlying), (legacy), (description))

}  // namespace

KXContainer::KXContainer(HLTContainer container) : container_(std::move(container)) {
    if (container_.isTemporary()) {
        status_ = KXContainerStatusTemporary;
        return;
    }
    auto info = container_.info();
    status_ = info && info->count(std::string(kKXSafeHarborInfoKey)) ? KXContainerStatusSafeHarbor : KXContainerStatusLive;
}

common::Error KXContainer::wrapFailure(const std::string& identifier) const {
    return KX_CONTAINER_ERROR(4, nullptr, nullptr, "Failed to create KXContainer instance for " + identifier);
}

void KXContainer::logUnwrappable(const HLTContainer& c) {
    KX_LOG(kKXLogError, "Failed to construct KXContainer instance with container %@", c.identifier());
}

Result<KXContainer::HLTContainer> KXContainer::freshTemporary(const std::string& identifier, std::uint64_t contentClass) {
    bool existed = false;
    TRY_ASSIGN(HLTContainer first, manager().temporaryContainerWithContentClass(contentClass, identifier, &existed));
    if (!existed) return first;
    first.destroyContainer([first](Result<void> destroyed) {
        if (!destroyed) KX_LOG(kKXLogError, "Failed to destroy already existing temp container %@ : %@", first.url(), destroyed.error());
    });
    TRY_ASSIGN(HLTContainer second, manager().temporaryContainerWithContentClass(contentClass, identifier, &existed));
    if (existed)
        return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr,
                                               "Unable to get a fresh temporary container with class " + std::to_string(contentClass) +
                                                   " for identifier " + identifier + "."));
    return second;
}

Result<KXContainer::HLTContainer> KXContainer::lookup(const std::string& identifier, std::uint64_t contentClass, bool createIfNeeded,
                                                      bool* created) {
    *created = false;
    if (contentClass < 1 || contentClass > 8) {
        KX_LOG(kKXLogError, "Unknown HLTContainerContentClass: %lu", static_cast<unsigned long>(contentClass));
        return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr, "Unknown HLTContainerContentClass: " + std::to_string(contentClass)));
    }
    auto found = manager().containerWithIdentifier(contentClass, identifier, false);
    if (found) return found;
    if (!createIfNeeded || !isNotFound(found.error())) return common::fail(found.error());
    *created = true;
    return freshTemporary(identifier, contentClass);
}

Result<std::vector<KXContainer::HLTContainer>> KXContainer::listClass(std::uint64_t contentClass) {
    return manager().containersWithClass(contentClass);
}

Result<void> KXContainer::makeContainerLiveReplacingContainer(const KXContainer* existing, std::int64_t reason, bool waitForDeletion) {
    if (!existing && reason != KXReplacementReasonNewContainer)
        return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr,
                                               "Existing container was nil but replacement reason was not NewContainer; given " +
                                                   std::to_string(reason)));
    switch (status_) {
        case KXContainerStatusLive:
            if (auto made = container_.recreateDefaultStructure(); !made)
                KX_LOG(kKXLogError, "Failed to re-create default container structure for container %@: %@", description(), made.error());
            return {};
        case KXContainerStatusSafeHarbor: {
            if (auto removed = container_.setInfoValue(Value(), std::string(kKXSafeHarborInfoKey)); !removed)
                return common::fail(
                    KX_CONTAINER_ERROR(22, &removed.error(), nullptr, "Failed to make safe harbor container live " + description()));
            KX_LOG(kKXLogNotice, "Removed safe harbor attribute for %@ at %@", identifier(), containerURL());
            status_ = KXContainerStatusLive;
            return {};
        }
        case KXContainerStatusTemporary:
            break;
        default:
            return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr, "Unknown container status: " + std::to_string(status_)));
    }
    const std::string id = identifier();
    const std::uint64_t contentClass = this->contentClass();
    auto deleted = waitForDeletion ? std::make_shared<platform::Semaphore>() : nullptr;
    auto replaced = manager().replaceContainer(existing ? std::optional<HLTContainer>(existing->container()) : std::nullopt, container_,
                                               [id, contentClass, reason, deleted](Result<void> done) {
                                                   if (!done)
                                                       KX_LOG(kKXLogError,
                                                              "An error occurred when deleting after replacing a container of class %ld "
                                                              "with identifier %@ : %@",
                                                              static_cast<long>(contentClass), id, done.error());
                                                   if (reason == KXReplacementReasonDowngradeToPlaceholder && contentClass == 1) {
                                                       const common::Dictionary userInfo{
                                                           {"CFBundleIdentifier", Value(id)},
                                                           {std::string(kKXDemotionCompleteErrorOccurredKey), Value(!done)}};
                                                       (void)platform::notecenter::postToDevice(
                                                           "distributed", {std::string(kKXDemotionCompleteNotification), std::nullopt, userInfo});
                                                       KX_LOG(kKXLogDebug, "Posted downgrade notification with userInfo %@", Value(userInfo));
                                                   }
                                                   if (deleted) deleted->signal();
                                               });
    if (deleted) deleted->wait();
    if (!replaced)
        return common::fail(KX_CONTAINER_ERROR(22, &replaced.error(), nullptr, "Failed to make staged container live " + description()));
    container_ = *replaced;
    auto harbor = container_.infoValueForKey(std::string(kKXSafeHarborInfoKey));
    if (harbor) {
        KX_LOG(kKXLogNotice, "Made safe harbor container active for %@ at %@", id, containerURL());
        status_ = KXContainerStatusSafeHarbor;
    } else {
        KX_LOG(kKXLogNotice, "Made container live for %@ at %@", id, containerURL());
        status_ = KXContainerStatusLive;
    }
    return {};
}

Result<void> KXContainer::purgeContentWithError() const {
    if (!cm::isDataClass(contentClass()))
        return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr,
                                               "Container (" + std::to_string(contentClass()) + ") for identifier " + identifier() +
                                                   " is not a data container."));
    if (auto wiped = container_.wipeAllMyContainerContent(); !wiped)
        return common::fail(KX_CONTAINER_ERROR(4, &wiped.error(), nullptr, "Failed to wipe container for identifier " + identifier() + "."));
    return {};
}

std::uint64_t KXContainer::diskUsage() const {
    auto usage = container_.diskUsage();
    if (!usage) {
        KX_LOG(kKXLogError, "Error getting disk usage for %@ (%ld): %@", identifier(), static_cast<long>(contentClass()), usage.error());
        return 0;
    }
    return *usage;
}

Result<void> KXContainer::captureStoreDataFromDirectory(const std::string& directory, bool doCopy, bool failureIsFatal) const {
    if (containerURL().empty()) return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr, "Failed to get container URL"));
    return KXFileManager::defaultManager().captureStoreDataFromDirectory(directory, containerURL(),
                                                                         doCopy ? StoreDataTransfer::Copy : StoreDataTransfer::Move,
                                                                         failureIsFatal ? CaptureFailure::Fatal : CaptureFailure::NotFatal);
}

std::string KXContainer::description() const {
    return "<KXContainer status=" + std::to_string(status_) + ", container=" + identifier() + " (" + std::to_string(contentClass()) +
           ") at " + containerURL() + ">";
}

Result<std::shared_ptr<KXBundleContainer>> KXContainer::_bundleContainerForIdentifier(const std::string& identifier) {
    auto app = KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr);
    if (app || !isNotFound(app.error())) return app;
    return KXBundleContainer::vpnPluginBundleContainerWithIdentifier(identifier, false, nullptr);
}

std::optional<std::vector<std::string>> KXContainer::_groupContainerIdentifiersForBundleId(const std::string& identifier) {
    std::uint64_t error = 1;
    auto groups = cm::container_group_container_identifiers_for_current_user(identifier, &error);
    if (!groups) {
        KX_LOG(kKXLogError, "Error fetching group container identifiers for %@ : %llu", identifier, static_cast<unsigned long long>(error));
        return std::nullopt;
    }
    if (!KXArrayContainsOnlyClass(Value(*groups), KXClass::String)) {
        KX_LOG(kKXLogError, "Got a non-array group container identifier list for %@ : %@", identifier, Value(*groups));
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (const Value& g : *groups) ids.push_back(*g.string());
    return ids;
}

Result<std::vector<std::shared_ptr<KXContainer>>> KXContainer::allContainersForIdentifier(const std::string& identifier,
                                                                                          std::uint32_t options) {
    const bool bundles = options & KXContainerLookupBundleContainers, data = options & KXContainerLookupDataContainers,
               groups = options & KXContainerLookupGroupContainers;
    std::vector<std::shared_ptr<KXContainer>> out;
    if (!bundles && !data && !groups) return out;
    std::shared_ptr<KXExecutableBundle> bundle;
    auto container = _bundleContainerForIdentifier(identifier);
    if (container) {
        if (bundles) out.push_back(*container);
        bundle = (*container)->bundle();
    } else if (!isNotFound(container.error())) {
        return common::fail(container.error());
    } else if (options & KXContainerLookupRequireBundleContainer) {
        return common::fail(KX_CONTAINER_ERROR(26, nullptr, nullptr, "No bundle container found for identifier " + identifier));
    }
    if ((data || groups) && !bundle) {
        KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
        std::optional<Value> entry;
        for (const auto& map : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap(),
                                std::optional<KXGlobalConfiguration::BundleMap>(config.diskImageAppBundleIDToInfoMap())}) {
            if (!map) continue;
            if (auto it = map->find(identifier); it != map->end()) {
                entry = it->second;
                break;
            }
        }
        if (!entry) {
            KX_LOG(kKXLogError, "Failed to find app with bundle ID %@", identifier);
        } else if (const Value* url = entry->find(KXGlobalConfiguration::kKXBundleURLKey); !url || !url->string()) {
            KX_LOG(kKXLogError, "Failed to get bundle URL for system app with id %@", identifier);
        } else if (auto opened = KXBundle::initWithBundleURL<KXExecutableBundle>(*url->string()); !opened) {
            KX_LOG(kKXLogError, "Failed to create bundle object for system app %@ at %@", identifier, *url->string());
        } else {
            bundle = *opened;
        }
    }
    std::set<std::string> groupIDs;
    const auto collectGroups = [&](const std::string& id) {
        if (!groups) return;
        if (auto ids = _groupContainerIdentifiersForBundleId(id)) groupIDs.insert(ids->begin(), ids->end());
    };
    if (bundle) {
        for (const Value& vpn : bundle->vpnPluginIdentifiers().value_or(common::Array{})) {
            const std::string vpnID = *vpn.string();
            auto vpnContainer = KXBundleContainer::vpnPluginBundleContainerWithIdentifier(vpnID, false, nullptr);
            if (!vpnContainer) {
                KX_LOG(kKXLogError, "Failed to find VPN plugin bundle container with ID %@ : %@", vpnID, vpnContainer.error());
                continue;
            }
            if (bundles) out.push_back(*vpnContainer);
            if (!(data || groups) || !(*vpnContainer)->bundle()) continue;
            auto vpnData = (*vpnContainer)->bundle()->dataContainerWithError();
            if (!vpnData) {
                KX_LOG(kKXLogError, "Failed to find VPN plugin data container with ID %@ : %@", vpnID, vpnData.error());
                continue;
            }
            if (data) out.push_back(*vpnData);
            collectGroups(vpnID);
        }
    }
    if ((data || groups) && bundle) {
        if (auto appData = bundle->dataContainerWithError()) {
            if (data) out.push_back(*appData);
            collectGroups(identifier);
        }
        if (auto plugins = bundle->fennixBundlesWithError()) {
            for (const auto& plugin : *plugins) {
                auto pluginData = plugin->dataContainerWithError();
                if (!pluginData) {
                    const common::Dictionary info = KXLegacyUserInfo("ContainerCreationFailed");
                    (void)KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &pluginData.error(), &info,
                                          "Failed to fetch plugin data container for plugin %@", plugin->identifier().value_or("(null)"));
                    continue;
                }
                if (data) out.push_back(*pluginData);
                collectGroups(*plugin->identifier());
            }
        } else {
            KX_LOG(kKXLogError, "Failed to get Fennix bundles for app %@", bundle->description());
        }
    }
    for (const std::string& group : groupIDs) {
        auto groupContainer = KXGroupContainer::groupContainerWithIdentifier(group, false);
        if (!groupContainer) {
            KX_LOG(kKXLogError, "Failed to get group container with ID %@ : %@", group, groupContainer.error());
            continue;
        }
        out.push_back(*groupContainer);
    }
    return out;
}

// ---- bundle containers ----

Result<void> KXBundleContainer::didWrap() {
    const std::uint64_t c = contentClass();
    if (status() != KXContainerStatusLive || (c != 1 && c != 5)) return {};
    if (containerURL().empty()) {
        KX_LOG(kKXLogError, "Failed to get URL for container");
        return common::fail(common::Error(std::string(kKXInstallerErrorDomain), 4, "Failed to get URL for container"));
    }
    auto found = KXBundle::initWithBundleInDirectory<KXExecutableBundle>(containerURL(), c == 5 ? "vpnplugin" : "app");
    if (!found) {
        KX_LOG(kKXLogError, "Failed to find executable bundle in container %@ : %@", description(), found.error());
        return {};
    }
    bundle_ = *found;
    bundle_->setHasBundleContainer(true);
    return {};
}

Result<void> KXBundleContainer::makeContainerLiveReplacingContainer(const KXContainer* existing, std::int64_t reason, bool waitForDeletion) {
    TRY(KXContainer::makeContainerLiveReplacingContainer(existing, reason, waitForDeletion));
    if (containerURL().empty())
        return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr, "Failed to get container URL from " + description()));
    if (bundle_) bundle_->setBundleParentDirectoryURL(containerURL());
    return {};
}

Result<std::vector<std::shared_ptr<KXBundleContainer>>> KXBundleContainer::allAppBundleContainersWithError() {
    return containersWithClass<KXBundleContainer>(1);
}

Result<std::vector<std::shared_ptr<KXBundleContainer>>> KXBundleContainer::allVPNPluginBundleContainersWithError() {
    return containersWithClass<KXBundleContainer>(5);
}

Result<void> KXBundleContainer::updateMelodraMetadataForAppWithIdentifier(const std::string& identifier, const common::Bytes& plistData) {
    TRY_ASSIGN(auto container, appBundleContainerWithIdentifier(identifier, false, nullptr));
    const std::string path = container->containerURL() + "/MelodraMetadata.plist";
    auto folder = common::fs::Directory::open(common::fs::hostPath(container->containerURL()));
    Result<void> written = folder ? folder->writeFileAtomically("MelodraMetadata.plist", plistData, 0644, common::fs::ProtectionClass::None)
                                  : Result<void>(common::fail(folder.error()));
    if (!written) {
        const common::Dictionary info = KXLegacyUserInfo("MelodraMetadataCaptureFailed");
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 124, &written.error(), &info, "Failed to write MelodraMetadata to %@ : %@",
                                            path, written.error()));
    }
    return {};
}

Result<KXBundleMetadata> KXBundleContainer::bundleMetadataWithError() {
    if (bundleMetadata_) return *bundleMetadata_;
    auto read = KXBundleMetadata::metadataFromURL(containerURL() + "/BundleMetadata.plist");
    if (read) {
        bundleMetadata_ = *read;
    } else if (read.error().is(common::kObjectLibraryErrorDomain, 260)) {
        bundleMetadata_ = KXBundleMetadata();
    } else {
        return common::fail(read.error());
    }
    return *bundleMetadata_;
}

Result<void> KXBundleContainer::saveBundleMetadataWithError() {
    TRY_ASSIGN(KXBundleMetadata metadata, bundleMetadataWithError());
    return metadata.serializeToURL(containerURL() + "/BundleMetadata.plist");
}

Result<void> KXBundleContainer::captureBundleByMoving(const std::shared_ptr<KXExecutableBundle>& bundle) {
    const common::Dictionary info = KXLegacyUserInfo("ApplicationMoveFailed");
    if (containerURL().empty())
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 20, nullptr, &info, "Failed get container URL"));
    const std::string from = bundle->bundleURL(), to = containerURL() + "/" + bundle->bundleName();
    if (auto moved = KXFileManager::defaultManager().moveItemAtURL(from, to); !moved)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 20, &moved.error(), &info,
                                            "Failed to move application at %@ into container path %@", from, to));
    bundle_ = bundle;
    bundle_->setBundleParentDirectoryURL(containerURL());
    bundle_->setHasBundleContainer(true);
    return {};
}

std::uint32_t KXBundleContainer::bundleMaxLinkedSDKVersion() const {
    if (auto cached = container_.infoValueForKey(std::string(kKXBundleMaxLinkedSDKVersionKey)); cached && cached->asInt64())
        return static_cast<std::uint32_t>(*cached->asInt64());
    const KXLinkedSDKVersion linked = bundle_ ? bundle_->maxLinkedSDKVersion() : KXLinkedSDKVersion{};
    // An executable that was read but records no SDK (the host's ELF apps) is cached too, so the
    // bundle is not read again for the same answer; an unreadable one is tried again next time.
    if (linked.version != 0 || linked.read) {
        if (auto stored = container_.setInfoValue(Value::uint32(linked.version), std::string(kKXBundleMaxLinkedSDKVersionKey)); !stored)
            KX_LOG(kKXLogError, "Failed to set SDK version in cache on %@ : %@", description(), stored.error());
    }
    return linked.version;
}

// ---- data containers ----

Result<std::shared_ptr<KXDataContainer>> KXDataContainer::dataContainerForExecutableBundle(const KXExecutableBundle& bundle,
                                                                                           bool createIfNeeded, bool temporary, bool* created) {
    const std::int64_t contentClass = bundle.dataContainerContentClass();
    if (contentClass == 0)
        return common::fail(KX_CONTAINER_ERROR(4, nullptr, nullptr, "Can't get data container for bundle " + bundle.description()));
    const std::string id = bundle.identifier().value_or("");
    const auto asData = [](auto made) -> Result<std::shared_ptr<KXDataContainer>> {
        if (!made) return common::fail(made.error());
        return std::static_pointer_cast<KXDataContainer>(*made);
    };
    if (contentClass == 4) {
        if (temporary) {
            if (created) *created = true;
            return asData(tempContainerWithIdentifier<KXPluginDataContainer>(id, 4));
        }
        return asData(containerWithIdentifier<KXPluginDataContainer>(id, 4, createIfNeeded, created));
    }
    if (temporary) {
        if (created) *created = true;
        return tempContainerWithIdentifier<KXDataContainer>(id, static_cast<std::uint64_t>(contentClass));
    }
    return containerWithIdentifier<KXDataContainer>(id, static_cast<std::uint64_t>(contentClass), createIfNeeded, created);
}

std::int32_t KXDataContainer::contentProtectionClass() {
    if (contentProtectionClass_ != 0) return contentProtectionClass_;
    auto stored = container_.infoValueForKey(std::string(kKXContentProtectionClassKey));
    if (stored && stored->asInt64()) {
        contentProtectionClass_ = static_cast<std::int32_t>(*stored->asInt64());
        return contentProtectionClass_;
    }
    return 3;
}

void KXDataContainer::setContentProtectionClass(std::int32_t protectionClass) {
    if (auto stored = container_.setInfoValue(Value::int64(protectionClass), std::string(kKXContentProtectionClassKey)); !stored) {
        KX_LOG(kKXLogError, "Failed to save content protection class value on data container %@ : %@", description(), stored.error());
        return;
    }
    contentProtectionClass_ = protectionClass;
}

std::optional<std::string> KXPluginDataContainer::parentBundleID() {
    if (parentBundleID_) return parentBundleID_;
    auto stored = container_.infoValueForKey(std::string(kKXParentBundleIDKey));
    if (stored && stored->string()) {
        parentBundleID_ = *stored->string();
        return parentBundleID_;
    }
    KX_LOG(kKXLogError, "Failed to get parent bundle ID for plugin data container %@ : %@", description(),
           stored ? Value("not a string") : Value(stored.error().description()));
    return std::nullopt;
}

void KXPluginDataContainer::setParentBundleID(const std::string& parent) {
    if (auto stored = container_.setInfoValue(Value(parent), std::string(kKXParentBundleIDKey)); !stored) {
        KX_LOG(kKXLogError, "Failed to save parent bundle ID on plugin data container %@ : %@", description(), stored.error());
        parentBundleID_.reset();
        return;
    }
    parentBundleID_ = parent;
}

Result<std::shared_ptr<KXGroupContainer>> KXGroupContainer::groupContainerWithIdentifier(const std::string& id, bool create) {
    TRY_ASSIGN(auto group, containerWithIdentifier<KXGroupContainer>(id, 7, create, nullptr));
    TRY(group->makeContainerLiveWithError());
    return group;
}

}  // namespace kestor
