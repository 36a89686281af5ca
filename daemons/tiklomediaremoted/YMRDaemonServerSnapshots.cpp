// Snapshots of the now-playing apps: invalidated when the brief description of what plays
// changes; the two media apps registered as privileged background clients; the active
// now-playing origin made the framework's active origin.

#include <algorithm>
#include <array>

#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "daemons/tiklomediaremoted/YMRDaemonServer.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceModels.h"
#include "platform/shell/SnapshotService.h"

namespace tiklomediaremoted {

namespace {

constexpr const char* kNowPlayingAppBundleIdentifier = "com.tamsor.TikloNowPlaying";
constexpr const char* kMusicAppBundleIdentifier = "com.tamsor.TikloMusic";
constexpr const char* kExcludedBundleIdentifiers[] = {"com.tamsor.Brevane.WebContent"};
// The models whose snapshots refresh at the higher priority with the longer leeway.
constexpr std::array<std::string_view, 6> kPriorityOneModels{
    platform::device::models::kFirstGeneration,  platform::device::models::kFirstGenerationLarge,
    platform::device::models::kSecondGeneration, platform::device::models::kSecondGenerationLarge,
    platform::device::models::kThirdGeneration,  platform::device::models::kThirdGenerationLarge,
};

bool isPriorityOneModel() {
    static const bool listed = [] {
        auto type = platform::device::Device::shared().property("ProductType");
        const std::string* text = type ? type->string() : nullptr;
        return text && std::find(kPriorityOneModels.begin(), kPriorityOneModels.end(), *text) != kPriorityOneModels.end();
    }();
    return listed;
}

}  // namespace

void YMRDaemonServer::setUpNowPlayingControllers() {
    generalNowPlayingController_ = mr::NowPlayingController::create(-1);
    generalNowPlayingController_->setObserverDelegate(weak_from_this());
    generalNowPlayingController_->setDelegate(weak_from_this());
    generalNowPlayingController_->beginObservingOrigins();
    tikloMediaNowPlayingController_ = mr::NowPlayingController::create(7);
    tikloMediaNowPlayingController_->setObserverDelegate(weak_from_this());
    tikloMediaNowPlayingController_->beginObservingOrigins();
}

bool YMRDaemonServer::shouldRequestSnapshotForBundleIdentifier(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return true;
    return std::none_of(std::begin(kExcludedBundleIdentifiers), std::end(kExcludedBundleIdentifiers),
                        [&](const char* excluded) { return *bundleIdentifier == excluded; });
}

void YMRDaemonServer::originObserverDidUpdateNowPlayingInfoForOrigin(mr::NowPlayingController& controller, const mr::OriginRef& origin) {
    // An update for no origin (so without a unique identifier) requests nothing.
    if (!origin) return;
    if (&controller == generalNowPlayingController_.get()) {
        auto state = controller.nowPlayingStateForOrigin(origin);
        if (!state) return;
        if (!shouldRequestSnapshotForBundleIdentifier(state->applicationBundleIdentifier)) {
            kYMRDLog.log("[YMRD] Not requesting snapshot for bundle identifier %{public}@", state->applicationBundleIdentifier);
            return;
        }
        const std::string brief = mr::briefInfo(*state, true);
        auto cached = cachedGeneralNowPlayingInfo_.find(origin->uniqueIdentifier);
        if (cached != cachedGeneralNowPlayingInfo_.end() && cached->second == brief) return;
        cachedGeneralNowPlayingInfo_[origin->uniqueIdentifier] = brief;
        kYMRDLog.log("[YMRD] Requesting snapshot because now playing info updated.  origin: %{public}d, briefInfo: %@",
                     origin->uniqueIdentifier, brief);
        requestSnapshotForBundleIdentifier(kNowPlayingAppBundleIdentifier);
        return;
    }
    if (&controller != tikloMediaNowPlayingController_.get()) return;
    auto active = mr::OriginManager::shared().activeOrigin();
    if (!active || !origin || active->uniqueIdentifier != origin->uniqueIdentifier) return;
    auto state = controller.nowPlayingStateForOrigin(origin);
    if (!state) return;
    const std::optional<std::string> local = mr::localBundleIdentifierForOrigin(*state, origin);
    if (!shouldRequestSnapshotForBundleIdentifier(local)) {
        kYMRDLog.log("[YMRD] Not requesting snapshot for bundle identifier %{public}@", local);
        return;
    }
    if (!local || local->empty()) return;
    const std::string brief = mr::briefInfo(*state, false);
    auto cached = cachedTikloMediaNowPlayingInfo_.find(*local);
    if (cached != cachedTikloMediaNowPlayingInfo_.end() && cached->second == brief) return;
    cachedTikloMediaNowPlayingInfo_[*local] = brief;
    kYMRDLog.log("[YMRD] Requesting snapshot because now playing info updated for tiklo media now playing controller. briefInfo: %@", brief);
    requestSnapshotForBundleIdentifier(*local);
}

void YMRDaemonServer::activeNowPlayingOriginDidUpdateForController(mr::NowPlayingController& controller) {
    if (&controller != generalNowPlayingController_.get()) return;
    kYMRDLog.log("[YMRD] Requesting snapshot because active now playing origin updated");
    auto active = mr::OriginManager::shared().activeOrigin();
    kYMRDLog.debug("[YMRD] [snapshot] activeOrigin: %{public}d", active ? active->uniqueIdentifier : -1);
    requestSnapshotForBundleIdentifier(kNowPlayingAppBundleIdentifier);
    updateActiveOrigin();
}

void YMRDaemonServer::requestSnapshotForBundleIdentifier(const std::string& bundleIdentifier) {
    kYMRDLog.log("[YMRD] Requesting a new snapshot for %{public}@.", bundleIdentifier);
    platform::shell::SnapshotService::shared().setSnapshotContext(platform::shell::SnapshotContext::invalidSnapshotContext(),
                                                                  bundleIdentifier);
}

void YMRDaemonServer::registerMediaAppsAsPriviledgedBackgroundClients() {
    registerPriviledgedBackgroundClient(kNowPlayingAppBundleIdentifier);
    registerPriviledgedBackgroundClient(kMusicAppBundleIdentifier);
}

void YMRDaemonServer::registerPriviledgedBackgroundClient(const std::string& bundleIdentifier) {
    const bool priorityOne = isPriorityOneModel();
    platform::shell::SnapshotService::shared().registerPrivilegedBackgroundClient(
        bundleIdentifier, priorityOne ? 1 : 2, priorityOne ? 60 : 2, false, [bundleIdentifier](const std::optional<common::Error>& error) {
            if (error)
                kYMRDLog.error("[YMRD] Failed registered %{public}@ as priviledged background client due to %@", bundleIdentifier, *error);
            else
                kYMRDLog.log("[YMRD] Successfully registered %{public}@ as priviledged background client.", bundleIdentifier);
        });
}

void YMRDaemonServer::updateActiveOrigin() {
    auto origin = generalNowPlayingController_->activeNowPlayingOrigin();
    if (!origin) {
        kYMRDLog.error("[YMRD] Failed to set nil active origin (null)");
        return;
    }
    kYMRDLog.log("[YMRD] Setting the active origin to %{public}d", origin->uniqueIdentifier);
    mr::RemoteControl::shared().setActiveOrigin(origin, serialQueue_, [origin](std::optional<common::Error> error) {
        if (error) kYMRDLog.error("[YMRD] Failed to set active origin to %{public}d!", origin->uniqueIdentifier);
        else kYMRDLog.log("[YMRD] Active origin is now %{public}d.", origin->uniqueIdentifier);
    });
}

}  // namespace tiklomediaremoted
