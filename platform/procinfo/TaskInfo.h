#pragma once
// What the kernel tells of a task (process) and its threads, for tools that report on them.
// Linux gives less than a device kernel: the fields it has no source for stay zero (policy
// words, coalitions, energy and wakeup figures, monitors, dirty tracking, boosts).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::procinfo {

struct ThreadInfo {
    std::uint64_t threadId = 0;
    std::string name;
    double userSeconds = 0, systemSeconds = 0;
    std::int32_t cpuUsage = 0;   // tenths of a percent
    std::int32_t policy = 1;     // 1 timeshare
    std::int32_t runState = 3;   // 1 running, 2 stopped, 3 waiting, 4 uninterruptible, 5 halted
    std::int32_t flags = 0, suspendCount = 0, sleepSeconds = 0;
    std::int32_t basePriority = 0, currentPriority = 0, maxPriority = 0;
    bool timeshare = true;
    std::uint64_t requestedPolicy = 0, effectivePolicy = 0;
    std::int32_t importance = 0;
};

struct TaskInfo {
    pid_t pid = 0;
    std::string name;
    std::uint64_t uniqueId = 0;
    std::uint32_t cpuType = 0;
    std::uint64_t coalitions[2] = {0, 0};
    std::int32_t suspendCount = 0;
    std::uint64_t virtualBytes = 0, footprintBytes = 0, footprintMaxBytes = 0;
    std::int64_t startSeconds = 0;
    double liveUserSeconds = 0, liveSystemSeconds = 0, deadUserSeconds = 0, deadSystemSeconds = 0;
    std::uint64_t totalTicks = 0, pCoreTicks = 0, peSwitches = 0, energy = 0, interruptWakeups = 0, idleWakeups = 0;
    std::int32_t defaultPolicy = 1;
    std::uint64_t requestedPolicy = 0, effectivePolicy = 0;
    std::uint32_t importanceFlags = 0, bsdFlags = 0;
    std::int32_t boosts = 0, externalBoosts = 0;
    std::uint32_t dirtyFlags = 0;
    std::vector<ThreadInfo> threads;
};

// Every process of the machine, in process-identifier order.
std::vector<pid_t> allTasks();
std::optional<TaskInfo> readTaskInfo(pid_t pid);

}  // namespace platform::procinfo
