#pragma once
// Installs removable system apps from the asset server, as the phone's app list asks: per app an
// install coordinator (made, or adopted when this daemon made it before), given a placeholder,
// install options and an asset promise that the asset's download streams into; the coordinator
// then installs the app. Coordinators are observed until they complete or are cancelled; at
// start the ones this daemon made are taken up again and continued.
//
// Coordinator bookkeeping runs on the internal queue. Setting an asset promise holds that queue
// while the asset query and the catalog download answer (at most kQFYAssetWait).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/quarrishd/QFYAppChangeReporter.h"
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/assetdownload/AssetDownload.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/installcoordination/InstallCoordination.h"

namespace quarrishd {

inline constexpr std::uint64_t kQFYCoordinationClient = 4;
inline constexpr const char* kQFYAppBundleIDAttribute = "AppBundleID";
inline constexpr std::int64_t kQFYExpectedAssetState = 4;
// The longest the queue waits for the asset query and the catalog download.
inline constexpr platform::Duration kQFYAssetWait = std::chrono::minutes(10);

class QFYBraskApplicationInstaller : public platform::installcoordination::CoordinatorObserver,
                                     public std::enable_shared_from_this<QFYBraskApplicationInstaller> {
public:
    // Reports to the app-sync connection.
    static std::shared_ptr<QFYBraskApplicationInstaller> sharedApplicationInstaller();
    // Recovers the coordinators this daemon made.
    static std::shared_ptr<QFYBraskApplicationInstaller> init(std::shared_ptr<QFYAppChangeReporter> reporter,
                                                              platform::Duration assetWait = kQFYAssetWait);

    bool shouldInstallApplicationForProxy(const std::optional<platform::appregistry::ApplicationProxy>& proxy) const;
    // True when the app will be installed (the work goes on asynchronously).
    bool downloadAndInstallApplicationWithBundleID(const std::string& bundleID);

    // platform::installcoordination::CoordinatorObserver, on the coordination queue.
    void coordinatorDidCompleteSuccessfully(const std::shared_ptr<platform::installcoordination::Coordinator>& coordinator) override;
    void coordinatorCanceledWithReason(const std::shared_ptr<platform::installcoordination::Coordinator>& coordinator,
                                       const common::Error& reason, std::uint64_t client) override;

    const platform::Queue& internalQueue() const { return internalQueue_; }

private:
    using CoordinatorPtr = std::shared_ptr<platform::installcoordination::Coordinator>;
    QFYBraskApplicationInstaller(std::shared_ptr<QFYAppChangeReporter> reporter, platform::Duration assetWait)
        : reporter_(std::move(reporter)), assetWait_(assetWait) {}
    void recover();
    CoordinatorPtr _onQueue_createCoordinatorForBundleID(const std::string& bundleID);
    void _onQueue_startTrackingCoordinator(const CoordinatorPtr& coordinator, const std::string& bundleID);
    void _onQueue_stopTrackingCoordinator(const CoordinatorPtr& coordinator, const std::string& bundleID);
    void _onQueue_updateCoordinatorAndStartDownloadIfNecessary(const CoordinatorPtr& coordinator, const std::string& bundleID);
    std::shared_ptr<platform::installcoordination::Placeholder> _onQueue_setPlaceholderPromiseForCoordinator(
        const CoordinatorPtr& coordinator, const std::string& bundleID);
    void _onQueue_setAppAssetDownloadPromiseForCoordinator(const CoordinatorPtr& coordinator, const std::string& bundleID);
    void _onQueue_setInstallOptionsForCoordinator(const CoordinatorPtr& coordinator, const std::string& bundleID);
    static platform::assetdownload::AssetQuery _createAssetQueryForBundleID(const std::string& bundleID);
    // Streams the asset into a new transfer promised to the coordinator, or refuses (none).
    std::shared_ptr<platform::zipextract::StreamConsumer> provideExtractor(const CoordinatorPtr& coordinator,
                                                                           const std::string& bundleID, const std::string& url,
                                                                           std::uint64_t hashType, const std::string& hash,
                                                                           std::uint64_t archiveSize, std::uint64_t spaceNeeded);
    void downloadFinished(const CoordinatorPtr& coordinator, const std::string& bundleID,
                          const platform::assetdownload::Asset& asset, std::int64_t result);
    void cancel(const CoordinatorPtr& coordinator, const common::Error& reason);

    const std::shared_ptr<QFYAppChangeReporter> reporter_;
    const platform::Duration assetWait_;
    const platform::Queue internalQueue_ = platform::Queue::serial("com.tamsor.quarrishd.BraskApplicationInstaller");
    const platform::QueueChecker checker_{internalQueue_};
    // On the internal queue only.
    std::map<std::string, CoordinatorPtr> bundleToInstallCoordinatorMap_;
    // Apps whose "already had asset" answer was purged and retried once this run.
    std::set<std::string> retriedAfterPurge_;
};

}  // namespace quarrishd
