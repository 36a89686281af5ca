#pragma once
// tessik's report of one task: identity, memory, times, power figures, monitors, dirty
// tracking, boosts, the requested and effective policy words decoded, and on request its
// threads. Pure formatting over what the kernel gave (platform/procinfo/TaskInfo.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/procinfo/TaskInfo.h"

namespace tessik {

struct Options {
    bool threads = false;
    bool dispatchQueues = false;
    bool boosts = false;
    std::optional<std::string> operand;
};

// A task a boosted task's boost comes from: its name and process ID.
struct BoostSource {
    std::string name;
    std::int32_t pid = 0;
};
using BoostMap = std::map<std::int32_t, std::vector<BoostSource>>;

// Whether the operand selects the task: its first 32 characters equal the name's, or it is a
// process ID (digits from its start, not negative) equal to the task's.
bool selects(const std::optional<std::string>& operand, const std::string& name, std::int32_t pid);

// "1024.00 B", "1.00 kB", "3.00 MB", "2.50 GB".
std::string scaledSize(std::uint64_t bytes);

// Queries whose answers were missing are added to `warnings` (the text the warning names).
// `timebase` turns the task's tick counts into nanoseconds (a zero one gives zero times).
std::string processReport(const platform::procinfo::TaskInfo& task, const Options& options, const BoostMap* boosts,
                          std::int64_t nowSeconds, const platform::procinfo::TickTimebase& timebase,
                          std::vector<std::string>* warnings = nullptr);
// The requested and effective policy lines of a task's policy words.
std::string taskRequestedPolicy(std::uint64_t word);
std::string taskEffectivePolicy(std::uint64_t word);

// Walks a stackshot buffer into the map of who boosts whom; none (with the message on
// `complaint`) when it meets an item it cannot read.
std::optional<BoostMap> boostMap(const std::vector<std::uint8_t>& stackshot, std::string& complaint);

}  // namespace tessik
