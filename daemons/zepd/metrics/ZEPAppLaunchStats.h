#pragma once
// The gate low-priority pushes pass: the app-launch statistics service decides per topic
// whether a push may pass now, must wait or should be dropped, and budgets pending work. The
// gate tells the service the union of every delegate's pending work and forwards its answers.
// This device has no such service: every push may pass, and there are no budget changes.
// Main queue only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/core/Callback.h"

namespace zepd {

// 0 drop, 1 pass, 2 drop, 3 keep queued, 4 unknown answer.
using ZEPALSMessageStatus = std::uint32_t;

class ZEPAppLaunchStatsDelegate {
public:
    virtual ~ZEPAppLaunchStatsDelegate() = default;
    virtual void resourceUpdate(std::uint32_t resourceType, std::uint32_t resourceStatus) = 0;
    virtual void pendingWorkCanProcess(const std::string& item) = 0;
};

class ZEPAppLaunchStats {
public:
    static ZEPAppLaunchStats& sharedInstance();

    void addDelegate(ZEPAppLaunchStatsDelegate* delegate);
    void removeDelegate(ZEPAppLaunchStatsDelegate* delegate);
    void setPendingWorkQueue(std::vector<std::string> work, ZEPAppLaunchStatsDelegate* delegate);
    void okToPassPushMessageForTopic(const std::string& topic, common::OnceCallback<void(ZEPALSMessageStatus)> handler);

    // The service's callbacks.
    void serviceResourceUpdate(std::uint64_t type, std::uint64_t status);
    void servicePendingWorkCanProcess(const std::string& item);

    // What the service was last given.
    const std::vector<std::string>& globalPendingWork() const { return global_; }

    static ZEPALSMessageStatus messageStatusForALSMessageStatus(std::uint64_t status) { return status > 3 ? 4 : static_cast<ZEPALSMessageStatus>(status); }
    static std::uint32_t resourceTypeForALSResourceType(std::uint64_t type) { return type == 0 ? 0 : 1; }
    static std::uint32_t resourceStatusForALSResourceStatus(std::uint64_t status) { return status > 1 ? 2 : static_cast<std::uint32_t>(status); }

private:
    void updatePendingWork();

    std::vector<std::pair<ZEPAppLaunchStatsDelegate*, std::vector<std::string>>> delegateToWork_;
    std::vector<std::string> global_;
};

}  // namespace zepd
