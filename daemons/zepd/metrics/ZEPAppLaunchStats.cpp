#include "daemons/zepd/metrics/ZEPAppLaunchStats.h"

#include <algorithm>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"

namespace zepd {

namespace {
const common::Log kLog{"com.tamsor.zepd", "als"};
constexpr std::uint64_t kServicePass = 1;
}  // namespace

ZEPAppLaunchStats& ZEPAppLaunchStats::sharedInstance() {
    static ZEPAppLaunchStats* shared = new ZEPAppLaunchStats();
    return *shared;
}

void ZEPAppLaunchStats::addDelegate(ZEPAppLaunchStatsDelegate* delegate) {
    auto it = std::find_if(delegateToWork_.begin(), delegateToWork_.end(), [&](const auto& e) { return e.first == delegate; });
    if (it == delegateToWork_.end()) delegateToWork_.emplace_back(delegate, std::vector<std::string>{});
    updatePendingWork();
}

void ZEPAppLaunchStats::removeDelegate(ZEPAppLaunchStatsDelegate* delegate) {
    std::erase_if(delegateToWork_, [&](const auto& e) { return e.first == delegate; });
    updatePendingWork();
}

void ZEPAppLaunchStats::setPendingWorkQueue(std::vector<std::string> work, ZEPAppLaunchStatsDelegate* delegate) {
    auto it = std::find_if(delegateToWork_.begin(), delegateToWork_.end(), [&](const auto& e) { return e.first == delegate; });
    if (it == delegateToWork_.end()) delegateToWork_.emplace_back(delegate, std::move(work));
    else it->second = std::move(work);
    updatePendingWork();
}

void ZEPAppLaunchStats::updatePendingWork() {
    global_.clear();
    for (const auto& [delegate, work] : delegateToWork_) global_.insert(global_.end(), work.begin(), work.end());
    std::string listed;
    for (const auto& w : global_) listed += (listed.empty() ? "" : ", ") + w;
    kLog.info("%{public}s setting global pending work (%{public}s)", "ZEPAppLaunchStats", listed);
}

void ZEPAppLaunchStats::okToPassPushMessageForTopic(const std::string&, common::OnceCallback<void(ZEPALSMessageStatus)> handler) {
    platform::Queue::main().async([handler = std::move(handler)]() mutable {
        std::move(handler)(messageStatusForALSMessageStatus(kServicePass));
    });
}

void ZEPAppLaunchStats::serviceResourceUpdate(std::uint64_t type, std::uint64_t status) {
    const auto delegates = delegateToWork_;
    for (const auto& [delegate, work] : delegates)
        delegate->resourceUpdate(resourceTypeForALSResourceType(type), resourceStatusForALSResourceStatus(status));
}

void ZEPAppLaunchStats::servicePendingWorkCanProcess(const std::string& item) {
    const auto delegates = delegateToWork_;
    for (const auto& [delegate, work] : delegates) delegate->pendingWorkCanProcess(item);
}

}  // namespace zepd
