#pragma once
// The gate low-priority pushes pass: the app-launch statistics service decides per topic
// whether a push may pass now, must wait or should be dropped, and budgets pending work. The
// gate tells the service the union of every delegate's pending work and forwards its answers.
// Main queue only; the service calls back on it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "platform/launchstats/LaunchStats.h"

namespace zepd {

// 0 drop, 1 pass, 2 drop, 3 keep queued, 4 unknown answer.
using ZEPALSMessageStatus = std::uint32_t;

class ZEPAppLaunchStatsDelegate {
public:
    virtual ~ZEPAppLaunchStatsDelegate() = default;
    virtual void resourceUpdate(std::uint32_t resourceType, std::uint32_t resourceStatus) = 0;
    virtual void pendingWorkCanProcess(const std::string& item) = 0;
};

class ZEPAppLaunchStats final : private platform::launchstats::ManagerDelegate {
public:
    static ZEPAppLaunchStats& sharedInstance();
    ZEPAppLaunchStats();
    ~ZEPAppLaunchStats() override;

    void addDelegate(ZEPAppLaunchStatsDelegate* delegate);
    void removeDelegate(ZEPAppLaunchStatsDelegate* delegate);
    void setPendingWorkQueue(std::vector<std::string> work, ZEPAppLaunchStatsDelegate* delegate);
    void okToPassPushMessageForTopic(const std::string& topic, common::OnceCallback<void(ZEPALSMessageStatus)> handler);


    // What the service was last given.
    const std::vector<std::string>& globalPendingWork() const { return global_; }

    static ZEPALSMessageStatus messageStatusForALSMessageStatus(std::uint64_t status) { return status > 3 ? 4 : static_cast<ZEPALSMessageStatus>(status); }
    static std::uint32_t resourceTypeForALSResourceType(std::uint64_t type) { return type == 0 ? 0 : 1; }
    static std::uint32_t resourceStatusForALSResourceStatus(std::uint64_t status) { return status > 1 ? 2 : static_cast<std::uint32_t>(status); }

private:
    void updatePendingWork();
    // The service's callbacks.
    void resourceUpdate(std::uint64_t type, std::uint64_t status) override;
    void pendingWorkCanProcess(const std::string& item) override;

    std::unique_ptr<platform::launchstats::Manager> alsManager_;

    std::vector<std::pair<ZEPAppLaunchStatsDelegate*, std::vector<std::string>>> delegateToWork_;
    std::vector<std::string> global_;
};

}  // namespace zepd
