#include "daemons/quarrishd/QFYBraskApplicationInstaller.h"

#include <atomic>

#include "daemons/quarrishd/QFYBraskSyncConnection.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Group.h"

namespace quarrishd {

namespace {

namespace assets = platform::assetdownload;
namespace ix = platform::installcoordination;
using platform::appregistry::ApplicationProxy;
using platform::appregistry::ApplicationWorkspace;

// The asset service's hash types and the extractor's names for them. The catalog decides which
// is used; one the extractor lacks fails there, never extracting unverified.
std::optional<std::string_view> hashName(std::uint64_t type) {
    namespace z = platform::zipextract;
    switch (type) {
    case 1: return z::kHashTypeMD5;
    case 2: return z::kHashTypeSHA1;
    case 3: return z::kHashTypeMD2;
    case 4: return z::kHashTypeMD4;
    case 5: return z::kHashTypeSHA224;
    case 6: return z::kHashTypeSHA256;
    case 7: return z::kHashTypeSHA384;
    case 8: return z::kHashTypeSHA512;
    default: return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<QFYBraskApplicationInstaller> QFYBraskApplicationInstaller::sharedApplicationInstaller() {
    static const std::shared_ptr<QFYBraskApplicationInstaller> shared = init(QFYBraskSyncConnection::sharedSyncConnection());
    return shared;
}

std::shared_ptr<QFYBraskApplicationInstaller> QFYBraskApplicationInstaller::init(std::shared_ptr<QFYAppChangeReporter> reporter,
                                                                                 platform::Duration assetWait) {
    std::shared_ptr<QFYBraskApplicationInstaller> installer(new QFYBraskApplicationInstaller(std::move(reporter), assetWait));
    installer->recover();
    return installer;
}

void QFYBraskApplicationInstaller::recover() {
    (void)ix::Coordinator::enumerateCoordinators([&](const CoordinatorPtr& coordinator, bool&) {
        const std::uint64_t creator = coordinator->creatorIdentifier();
        if (creator == kQFYCoordinationClient && coordinator->isInitiating()) {
            QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), coordinator] {
                QFY_LOG_NOTICE("Recovered %@ for %@", coordinator->description(), coordinator->bundleID());
                self->_onQueue_startTrackingCoordinator(coordinator, coordinator->bundleID());
                self->_onQueue_updateCoordinatorAndStartDownloadIfNecessary(coordinator, coordinator->bundleID());
            });
        } else {
            QFY_LOG_NOTICE("Ignoring %@ for %@, created by %lu", coordinator->description(), coordinator->bundleID(),
                           static_cast<unsigned long>(creator));
        }
    });
}

bool QFYBraskApplicationInstaller::shouldInstallApplicationForProxy(const std::optional<ApplicationProxy>& proxy) const {
    if (!proxy) return true;  // not installed
    if (proxy->appStateIsValid && !proxy->isPlaceholder) return proxy->hasParallelPlaceholder;
    return true;
}

bool QFYBraskApplicationInstaller::downloadAndInstallApplicationWithBundleID(const std::string& bundleID) {
    QFY_LOG_DEBUG("request to download and install app: %@", bundleID);
    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    const auto proxy = workspace.applicationProxyForIdentifier(bundleID);
    const bool install = shouldInstallApplicationForProxy(proxy);
    if (install) {
        QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), bundleID, proxy] {
            if (!self->shouldInstallApplicationForProxy(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID)))
                return;
            QFY_LOG_NOTICE("Application proxy %@ not installed, lets downloadAndInstallApplicationWithBundleID:%@ isInstalled=%c "
                           "appState.valid=%c proxy.isPlaceholder=%c proxy.hasParallelPlaceholder=%c",
                           proxy ? common::Value(proxy->bundleIdentifier) : common::Value(), bundleID, QFYYesNoChar(proxy.has_value()),
                           QFYYesNoChar(proxy && proxy->appStateIsValid), QFYYesNoChar(proxy && proxy->isPlaceholder),
                           QFYYesNoChar(proxy && proxy->hasParallelPlaceholder));
            if (auto coordinator = self->_onQueue_createCoordinatorForBundleID(bundleID))
                self->_onQueue_updateCoordinatorAndStartDownloadIfNecessary(coordinator, bundleID);
        });
    } else if (proxy && workspace.applicationProxyForSystemPlaceholder(bundleID)) {
        reporter_->noteNewApps(QFYProxies{*proxy}, std::nullopt, std::nullopt);
    }
    return install;
}

QFYBraskApplicationInstaller::CoordinatorPtr QFYBraskApplicationInstaller::_onQueue_createCoordinatorForBundleID(
    const std::string& bundleID) {
    checker_.assertCurrent();
    auto made = ix::Coordinator::coordinatorForAppWithBundleID(bundleID, kQFYCoordinationClient, true);
    if (!made) {
        QFY_LOG_ERROR("Failed to create coordinator for %@ : %@", bundleID, made.error());
        return nullptr;
    }
    auto [coordinator, created] = *made;
    if (!created && coordinator->creatorIdentifier() != kQFYCoordinationClient) {
        QFY_LOG_ERROR("Skipping because coordinator for %@ : %@ created by different client: %lu", bundleID,
                      coordinator->description(), static_cast<unsigned long>(coordinator->creatorIdentifier()));
        return nullptr;
    }
    QFY_LOG_NOTICE("%s coordinator for %@ : %@", created ? "Created" : "Recovered", bundleID, coordinator->description());
    _onQueue_startTrackingCoordinator(coordinator, bundleID);
    return coordinator;
}

void QFYBraskApplicationInstaller::_onQueue_startTrackingCoordinator(const CoordinatorPtr& coordinator, const std::string& bundleID) {
    checker_.assertCurrent();
    if (auto tracked = bundleToInstallCoordinatorMap_.find(bundleID); tracked != bundleToInstallCoordinatorMap_.end()) {
        const CoordinatorPtr& old = tracked->second;
        if (old->uuid() == coordinator->uuid()) {
            QFY_LOG_DEBUG("Already tracking coordinator for %@ : %@", bundleID, coordinator->description());
            return;
        }
        if (!old->isComplete() && !old->error())
            QFY_LOG_ERROR("Created new coordinator even though we were tracking old one which was not complete and had no error "
                          "for %@ : new: %@, old: %@",
                          bundleID, coordinator->description(), old->description());
        old->setObserver({});
    }
    coordinator->setObserver(weak_from_this());
    bundleToInstallCoordinatorMap_[bundleID] = coordinator;
}

void QFYBraskApplicationInstaller::_onQueue_stopTrackingCoordinator(const CoordinatorPtr& coordinator, const std::string& bundleID) {
    checker_.assertCurrent();
    coordinator->setObserver({});
    if (auto tracked = bundleToInstallCoordinatorMap_.find(bundleID);
        tracked != bundleToInstallCoordinatorMap_.end() && tracked->second->uuid() == coordinator->uuid())
        bundleToInstallCoordinatorMap_.erase(tracked);
}

void QFYBraskApplicationInstaller::_onQueue_updateCoordinatorAndStartDownloadIfNecessary(const CoordinatorPtr& coordinator,
                                                                                         const std::string& bundleID) {
    checker_.assertCurrent();
    if (!coordinator) {
        QFY_LOG_ERROR("Coordinator nil for %@ cannot continue", bundleID);
        return;
    }
    if (auto error = coordinator->error()) {
        QFY_LOG_ERROR("Coordinator for %@ : %@ has error: %@", bundleID, coordinator->description(), *error);
        _onQueue_stopTrackingCoordinator(coordinator, bundleID);
        return;
    }
    if (coordinator->isComplete()) {
        QFY_LOG_NOTICE("Coordinator complete (doing nothing more) for %@ : %@", bundleID, coordinator->description());
        return;
    }
    std::shared_ptr<ix::Placeholder> placeholder;
    if (coordinator->hasPlaceholderPromise()) {
        auto fetched = coordinator->placeholderPromise();
        if (fetched) placeholder = *fetched;
        else QFY_LOG_ERROR("Could not get placholderPromise for %@ : %@ : %@", bundleID, coordinator->description(), fetched.error());
    } else {
        placeholder = _onQueue_setPlaceholderPromiseForCoordinator(coordinator, bundleID);
    }
    if (!placeholder) QFY_LOG_ERROR("placeholder nil (and could not be created) for %@ : %@", bundleID, coordinator->description());
    if (!coordinator->hasInitialODRAssetPromises()) (void)coordinator->setInitialODRAssetPromises({});
    if (!coordinator->hasInstallOptions()) _onQueue_setInstallOptionsForCoordinator(coordinator, bundleID);
    if (!coordinator->hasAppAssetPromise()) return _onQueue_setAppAssetDownloadPromiseForCoordinator(coordinator, bundleID);
    auto promise = coordinator->appAssetPromise();
    if (!promise || (*promise)->isComplete()) return;
    auto query = _createAssetQueryForBundleID(bundleID);
    if (query.queryMetaDataSync() != assets::kQueryResultSuccess || query.results().empty()) return;
    const assets::Asset asset = query.results().front();
    const std::int64_t state = asset.state().value_or(assets::kAssetStateUnknown);
    if (state == kQFYExpectedAssetState) return;
    QFY_LOG_NOTICE("QBAsset state is %d but expected it to be %d. Setting asset download promise %@.", static_cast<int>(state),
                   static_cast<int>(kQFYExpectedAssetState), (*promise)->description());
    _onQueue_setAppAssetDownloadPromiseForCoordinator(coordinator, bundleID);
}

std::shared_ptr<ix::Placeholder> QFYBraskApplicationInstaller::_onQueue_setPlaceholderPromiseForCoordinator(
    const CoordinatorPtr& coordinator, const std::string& bundleID) {
    checker_.assertCurrent();
    auto placeholder = ix::Placeholder::placeholderForRemovableSystemAppWithBundleID(bundleID, kQFYCoordinationClient, 1);
    if (!placeholder) {
        QFY_LOG_ERROR("Failed to create placeholder for %@ : %@ : %@", bundleID, coordinator->description(), placeholder.error());
        return nullptr;
    }
    if (auto set = coordinator->setPlaceholderPromise(*placeholder); !set) {
        QFY_LOG_ERROR("Failed to set placeholder promise %@ for %@ : %@ : %@", (*placeholder)->description(), bundleID, set.error(),
                      coordinator->description());
        (void)(*placeholder)->cancelForReason(set.error(), kQFYCoordinationClient);
        return nullptr;
    }
    QFY_LOG_NOTICE("Set placeholder promise for %@ : %@ : %@", bundleID, (*placeholder)->description(), coordinator->description());
    return *placeholder;
}

void QFYBraskApplicationInstaller::_onQueue_setInstallOptionsForCoordinator(const CoordinatorPtr& coordinator,
                                                                            const std::string& bundleID) {
    checker_.assertCurrent();
    if (auto set = coordinator->setInstallOptions({.installTargetType = 1, .lsInstallType = 1, .systemAppInstall = true}); !set)
        QFY_LOG_ERROR("Failed to set install options for %@ : %@ : %@", bundleID, set.error(), coordinator->description());
    else QFY_LOG_DEBUG("Set install options for %@ : %@", bundleID, coordinator->description());
}

assets::AssetQuery QFYBraskApplicationInstaller::_createAssetQueryForBundleID(const std::string& bundleID) {
    assets::AssetQuery query(assets::kSystemAppAssetType);
    query.addKeyValuePair(kQFYAppBundleIDAttribute, bundleID);
    query.augmentResultsWithState(true);
    return query;
}

void QFYBraskApplicationInstaller::cancel(const CoordinatorPtr& coordinator, const common::Error& reason) {
    if (auto canceled = coordinator->cancelForReason(reason, kQFYCoordinationClient); !canceled)
        QFY_LOG_ERROR("Failed to cancel %@: %@", coordinator->description(), canceled.error());
}

void QFYBraskApplicationInstaller::_onQueue_setAppAssetDownloadPromiseForCoordinator(const CoordinatorPtr& coordinator,
                                                                                     const std::string& bundleID) {
    checker_.assertCurrent();
    // The queue is held until the query and catalog steps answered; past the wait they are
    // abandoned and the coordinator is cancelled, so a silent asset service holds nothing for good.
    platform::Group group;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto self = shared_from_this();
    auto startDownload = [self, coordinator, bundleID](const assets::AssetQuery& query) {
        const auto results = query.results();
        if (results.size() >= 2) {
            common::Array listed;
            for (const auto& result : results) listed.push_back(result.description());
            QFY_LOG_ERROR("Multiple (%ld) assets found (only using first one) for %@ : %@ : %@", static_cast<long>(results.size()),
                          bundleID, coordinator->description(), common::Value(listed));
        }
        const assets::Asset asset = results.front();
        QFY_LOG_NOTICE("Downloading asset to %@ for %@ : %@", asset.localURL(), bundleID, coordinator->description());
        asset.startDownloadWithExtractor(
            [self, coordinator, bundleID](const std::string& url, std::uint64_t hashType, const std::string& hash,
                                          std::uint64_t archiveSize, std::uint64_t spaceNeeded) {
                return self->provideExtractor(coordinator, bundleID, url, hashType, hash, archiveSize, spaceNeeded);
            },
            {.discretionary = false},
            [self, coordinator, bundleID, asset](std::int64_t result) { self->downloadFinished(coordinator, bundleID, asset, result); });
    };
    auto secondQuery = [self, coordinator, bundleID, group, abandoned, startDownload](std::int64_t result,
                                                                                      const assets::AssetQuery& query) {
        if (abandoned->load()) return group.leave();
        if (result != assets::kQueryResultSuccess) {
            self->cancel(coordinator, QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt, nullptr,
                                                           "Failed to find asset (QBQueryResult: %ld) : will cancel coordinator for %@ : %@",
                                                           static_cast<long>(result), bundleID, coordinator->description()));
        } else if (query.results().empty()) {
            self->cancel(coordinator, QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt, nullptr,
                                                           "Failed to find asset (empty results) : will cancel coordinator for %@ : %@",
                                                           bundleID, coordinator->description()));
        } else {
            startDownload(query);
        }
        group.leave();
    };
    auto first = _createAssetQueryForBundleID(bundleID);
    group.enter();
    first.queryMetaData([self, coordinator, bundleID, group, abandoned, secondQuery](std::int64_t) {
        if (abandoned->load()) return group.leave();
        QFY_LOG_NOTICE("Downloading asset catalog for %@ : %@", bundleID, coordinator->description());
        group.enter();
        assets::startCatalogDownload(assets::kSystemAppAssetType, {.discretionary = false},
                                     [self, coordinator, bundleID, group, abandoned, secondQuery](std::int64_t result) {
                                         if (abandoned->load()) return group.leave();
                                         if (result != assets::kDownloadResultSuccess) {
                                             self->cancel(coordinator,
                                                          QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource,
                                                                               std::nullopt, nullptr,
                                                                               "Failed to download catalog (QBDownLoadResult: %ld) : "
                                                                               "will cancel coordinator for %@ : %@",
                                                                               static_cast<long>(result), bundleID,
                                                                               coordinator->description()));
                                             return group.leave();
                                         }
                                         auto second = _createAssetQueryForBundleID(bundleID);
                                         group.enter();
                                         second.queryMetaData([secondQuery, second](std::int64_t answered) { secondQuery(answered, second); });
                                         group.leave();
                                     });
        group.leave();
    });
    if (group.waitFor(assetWait_)) return;
    abandoned->store(true);
    cancel(coordinator, QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt, nullptr,
                                             "The asset service did not answer for %@ within %lld seconds : will cancel coordinator %@",
                                             bundleID,
                                             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(assetWait_).count()),
                                             coordinator->description()));
}

std::shared_ptr<platform::zipextract::StreamConsumer> QFYBraskApplicationInstaller::provideExtractor(
    const CoordinatorPtr& coordinator, const std::string& bundleID, const std::string& url, std::uint64_t hashType,
    const std::string& hash, std::uint64_t archiveSize, std::uint64_t spaceNeeded) {
    namespace z = platform::zipextract;
    const auto name = hashName(hashType);
    if (!name) {
        QFY_LOG_ERROR("Invalid hash type (QBHashType: %lu) for %@ : %@", static_cast<unsigned long>(hashType), bundleID,
                      coordinator->description());
        return nullptr;
    }
    common::Dictionary options{{std::string(z::kOptionsHashType), std::string(*name)},
                               {std::string(z::kOptionsHashesArray), common::Array{hash}},
                               {std::string(z::kOptionsHashedChunkSize), common::Value::uint64(archiveSize)},
                               {std::string(z::kOptionsDenyInvalidSymlinks), true}};
    auto transfer = ix::PromisedFlumexTransfer::initWithName(bundleID, kQFYCoordinationClient, std::move(options), archiveSize,
                                                             spaceNeeded);
    if (!transfer) {
        QFY_LOG_ERROR("Failed to set asset promise %@ to path '%@' for %@ : %@ : %@", common::Value(), url, bundleID, transfer.error(),
                      coordinator->description());
        return nullptr;
    }
    if (auto set = coordinator->setAppAssetPromise(*transfer); !set) {
        QFY_LOG_ERROR("Failed to set asset promise %@ to path '%@' for %@ : %@ : %@", (*transfer)->description(), url, bundleID,
                      set.error(), coordinator->description());
        (void)(*transfer)->cancelForReason(set.error(), kQFYCoordinationClient);
        return nullptr;
    }
    QFY_LOG_NOTICE("Set asset promise %@ to path '%@' for %@ : %@", (*transfer)->description(), url, bundleID,
                   coordinator->description());
    return *transfer;
}

void QFYBraskApplicationInstaller::downloadFinished(const CoordinatorPtr& coordinator, const std::string& bundleID,
                                                    const assets::Asset& asset, std::int64_t result) {
    if (result == assets::kDownloadResultSuccess) {
        QFY_LOG_NOTICE("Downloaded asset to %@ for %@ : %@", asset.localURL(), bundleID, coordinator->description());
        return;  // the coordinator goes on by itself
    }
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), coordinator, bundleID, asset, result] {
        // "Already had asset" is purged and retried once per app and run; a second time it fails.
        if (result == assets::kDownloadResultAlreadyHaveAsset && self->retriedAfterPurge_.insert(bundleID).second) {
            QFY_LOG_ERROR("Already had asset (will purge and retry) at %@ for %@ : %@", asset.localURL(), bundleID,
                          coordinator->description());
            const std::int64_t purged = asset.purge();
            if (purged != assets::kPurgeResultSuccess) {
                QFY_LOG_ERROR("asset %p: '%@' purge failed (QBPurgeResult: %ld) - coordinator for %@ : %@",
                              static_cast<const void*>(&asset), asset.localURL(), static_cast<long>(purged), bundleID,
                              coordinator->description());
                // Nothing more can come of this download: left alone, the coordinator (and its
                // placeholder) would wait for good.
                self->cancel(coordinator, QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt,
                                                               nullptr, "Failed to download asset (QBDownLoadResult: %ld) : will cancel coordinator for %@ : %@",
                                                               static_cast<long>(result), bundleID, coordinator->description()));
                return;
            }
            QFY_LOG_NOTICE("asset %p: '%@' purge successful - coordinator for %@ : %@", static_cast<const void*>(&asset),
                           asset.localURL(), bundleID, coordinator->description());
            self->cancel(coordinator, QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt, nullptr,
                                                           "Failed to download asset (QBDownLoadResult: %ld) : will cancel coordinator for %@ : %@",
                                                           static_cast<long>(result), bundleID, coordinator->description()));
            QFYDispatchAsyncWithTransaction(self->internalQueue_, [self, coordinator, bundleID] {
                self->_onQueue_stopTrackingCoordinator(coordinator, bundleID);
                self->downloadAndInstallApplicationWithBundleID(bundleID);
            });
            return;
        }
        self->cancel(coordinator, QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt, nullptr,
                                                       "Failed to download asset (QBDownLoadResult: %ld) : will cancel coordinator for %@ : %@",
                                                       static_cast<long>(result), bundleID, coordinator->description()));
    });
}

void QFYBraskApplicationInstaller::coordinatorDidCompleteSuccessfully(const CoordinatorPtr& coordinator) {
    QFY_LOG_NOTICE("Coordinator complete for %@ : %@", coordinator->bundleID(), coordinator->description());
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), coordinator] {
        self->_onQueue_stopTrackingCoordinator(coordinator, coordinator->bundleID());
    });
}

void QFYBraskApplicationInstaller::coordinatorCanceledWithReason(const CoordinatorPtr& coordinator, const common::Error& reason,
                                                                 std::uint64_t client) {
    QFY_LOG_ERROR("Coordinator for %@ : %@ cancelled by client %lu for reason: %@", coordinator->bundleID(),
                  coordinator->description(), static_cast<unsigned long>(client), reason);
    QFYDispatchAsyncWithTransaction(internalQueue_, [self = shared_from_this(), coordinator] {
        self->_onQueue_stopTrackingCoordinator(coordinator, coordinator->bundleID());
    });
}

}  // namespace quarrishd
