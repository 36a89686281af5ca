#pragma once
// The app-launch statistics service: per topic, whether a low-priority push may pass now, must
// wait or should be dropped; the budgets of pending work, and calls that pending work may run.
//
// The service's answers live in one shared state file of the device ("launchstats/service.plist")
// that tests and tools script: topic statuses (an unscripted topic passes), and events (a budget
// change, pending work that may run) that every manager on the device receives once, on its
// delegate's queue. What each manager was last told is pending is recorded there too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::launchstats {

// The service's message statuses.
inline constexpr std::uint64_t kMessageStatusDrop = 0;
inline constexpr std::uint64_t kMessageStatusPass = 1;
inline constexpr std::uint64_t kMessageStatusExpired = 2;
inline constexpr std::uint64_t kMessageStatusKeep = 3;

class ManagerDelegate {
public:
    virtual ~ManagerDelegate() = default;
    virtual void resourceUpdate(std::uint64_t resourceType, std::uint64_t resourceStatus) = 0;
    virtual void pendingWorkCanProcess(const std::string& item) = 0;
};

class Manager {
public:
    // Events posted from now on reach the delegate.
    static std::unique_ptr<Manager> create();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // nullptr stops the callbacks; the delegate must outlive its registration.
    void setDelegate(ManagerDelegate* delegate, std::optional<Queue> queue);
    void setPendingWorkQueue(const std::vector<std::string>& work);
    void okToPassPushMessageForTopic(const std::string& topic, Queue queue,
                                     common::OnceCallback<void(std::uint64_t status)> handler);

private:
    struct State;
    Manager();
    std::shared_ptr<State> state_;
};

// Scripting the service (tests and tools).
common::Result<void> setTopicStatus(const std::string& topic, std::optional<std::uint64_t> status);
common::Result<void> postResourceUpdate(std::uint64_t resourceType, std::uint64_t resourceStatus);
common::Result<void> postPendingWorkCanProcess(const std::string& item);
// The pending work every manager last set, in the order they were set (each process's own list).
common::Result<std::vector<std::string>> pendingWork();

}  // namespace platform::launchstats
