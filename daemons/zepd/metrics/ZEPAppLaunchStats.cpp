/*
 * Keeps a list of pending work for each delegate and hands the service the joined lists after
 * every change. Questions about a topic go straight to the service, and its answers and callbacks
 * are mapped to the daemon's own codes before they are passed on.
 */
#include "daemons/zepd/metrics/ZEPAppLaunchStats.h"

#include <algorithm>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"

namespace zepd {

namespace {
const common::Log kZEPAppLaunchStatsLog{"com.tamsor.zepd", "als"};
}  // namespace

ZEPAppLaunchStats::ZEPAppLaunchStats() : alsManager_(platform::launchstats::Manager::create()) {
    alsManager_->setDelegate(this, platform::Queue::main());
}

// The service holds a plain pointer to this object, so it must be cleared before the object goes.
ZEPAppLaunchStats::~ZEPAppLaunchStats() { alsManager_->setDelegate(nullptr, std::nullopt); }

// Never deleted, so the destructor does not run for the shared instance at exit.
ZEPAppLaunchStats& ZEPAppLaunchStats::sharedInstance() {
    static ZEPAppLaunchStats* shared = new ZEPAppLaunchStats();
    return *shared;
}

// Adding a delegate again keeps the work it already has.
void ZEPAppLaunchStats::addDelegate(ZEPAppLaunchStatsDelegate* delegate) {
    auto it = std::find_if(delegateToWork_.begin(), delegateToWork_.end(), [&](const auto& e) { return e.first == delegate; });
    if (it == delegateToWork_.end()) delegateToWork_.emplace_back(delegate, std::vector<std::string>{});
    updatePendingWork();
}

void ZEPAppLaunchStats::removeDelegate(ZEPAppLaunchStatsDelegate* delegate) {
    std::erase_if(delegateToWork_, [&](const auto& e) { return e.first == delegate; });
    updatePendingWork();
}

// Replaces the delegate's whole list, and registers a delegate that was not added before.
void ZEPAppLaunchStats::setPendingWorkQueue(std::vector<std::string> work, ZEPAppLaunchStatsDelegate* delegate) {
    auto it = std::find_if(delegateToWork_.begin(), delegateToWork_.end(), [&](const auto& e) { return e.first == delegate; });
    if (it == delegateToWork_.end()) delegateToWork_.emplace_back(delegate, std::move(work));
    else it->second = std::move(work);
    updatePendingWork();
}

// Joins the lists in the order the delegates were registered and keeps duplicates: {a, b} and {b}
// give a, b, b.
void ZEPAppLaunchStats::updatePendingWork() {
    global_.clear();
    for (const auto& [delegate, work] : delegateToWork_) global_.insert(global_.end(), work.begin(), work.end());
    std::string listed;
    for (const auto& w : global_) listed += (listed.empty() ? "" : ", ") + w;
    kZEPAppLaunchStatsLog.info("%{public}s setting global pending work (%{public}s)", "ZEPAppLaunchStats", listed);
    alsManager_->setPendingWorkQueue(global_);
}

void ZEPAppLaunchStats::okToPassPushMessageForTopic(const std::string& topic,
                                                    common::OnceCallback<void(ZEPALSMessageStatus)> handler) {
    alsManager_->okToPassPushMessageForTopic(topic, platform::Queue::main(),
                                             [handler = std::move(handler)](std::uint64_t status) mutable {
                                                 // Answers above 3 become 4, so a 7 reaches the
                                                 // handler as 4.
                                                 std::move(handler)(messageStatusForALSMessageStatus(status));
                                             });
}

void ZEPAppLaunchStats::resourceUpdate(std::uint64_t type, std::uint64_t status) {
    // Loops over a copy, because a delegate may add or remove delegates from its callback and so
    // invalidate the iterators.
    const auto delegates = delegateToWork_;
    for (const auto& [delegate, work] : delegates)
        delegate->resourceUpdate(resourceTypeForALSResourceType(type), resourceStatusForALSResourceStatus(status));
}

// The item goes to every delegate, not only to the one that listed it, so each must recognise its
// own.
void ZEPAppLaunchStats::pendingWorkCanProcess(const std::string& item) {
    const auto delegates = delegateToWork_;
    for (const auto& [delegate, work] : delegates) delegate->pendingWorkCanProcess(item);
}

}  // namespace zepd
