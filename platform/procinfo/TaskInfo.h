#pragma once
// What the kernel tells of a task (process) and its threads, for tools that report on them.
// Linux gives less than a device kernel: the fields it has no source for stay zero (policy
// words, coalitions, energy and wakeup figures, monitors, dirty tracking, boosts).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"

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
    // Round-robin threads: the quantum, and a depressed priority.
    std::int32_t quantum = 0;
    bool depressed = false;
    std::int32_t depressPriority = 0;
    // Real-time (time-constraint) threads.
    bool realTime = false;
    std::uint32_t period = 0, computation = 0, constraint = 0;
    bool preemptible = false;
    std::uint64_t requestedPolicy = 0, effectivePolicy = 0;
    std::int32_t promotions = 0, promotionPriority = 0;
    std::int32_t importance = 0;
    // The label of the dispatch queue the thread runs, when the task's memory shows one.
    std::optional<std::string> dispatchQueueLabel;
};

// The CPU usage monitor's limit: percent over an interval in seconds (0 and 0: none).
struct CpuMonitor {
    std::int32_t percent = 0, interval = 0;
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
    // The monitors; none when the query failed.
    std::optional<CpuMonitor> cpuMonitor = CpuMonitor{};
    std::optional<std::int32_t> wakesMonitorRate = 0;  // wakes per second, 0: none
    std::vector<ThreadInfo> threads;
};

// How the tick counts of TaskInfo (totalTicks, pCoreTicks) become nanoseconds: ticks ×
// numerator ÷ denominator.
struct TickTimebase {
    std::uint64_t numerator = 1, denominator = 1;
};
common::Result<TickTimebase> tickTimebase();

// Every process of the machine, in process-identifier order.
std::vector<pid_t> allTasks();
std::optional<TaskInfo> readTaskInfo(pid_t pid);

// A stackshot of every task, in the kernel's item layout: per task a container (type 19, data
// 2307, flags its identifier), a task snapshot (type 2309: pid at data offset 84, name at 88,
// 32 bytes), the array of pids donating importance to it (type 17, element type 2311), the
// container's end (type 20); the buffer ends with an item of type 0xF19158ED. Nobody donates
// importance on this kernel, so the arrays are empty.
std::vector<std::uint8_t> captureStackshot();

}  // namespace platform::procinfo
