#pragma once
// Ashwarden's run: the crash-report folders, the power-management unit's record of a failed
// or dirty boot turned into a restart-reason statistic and (for a panic or a failed boot) a
// "ResetCounter" log for submission, the record cleared once logged, the support channel's
// log rolled.

#include <cstdint>
#include <string>
#include <vector>

namespace ashwarden {

// The unit's record as this program reads it.
struct BootRecord {
    std::int64_t panicCount = 0;
    std::int64_t failCount = 0;
    std::int64_t stage = 0;
    std::string app;
    std::vector<std::string> faults;
};

// The statistic a record raises.
std::string restartReasonKey(const BootRecord& record);
// The submission log's text.
std::string bootFailureLog(const BootRecord& record, const std::string& incident, const std::string& reporterKey,
                           const std::string& date);

// Device property whose true answer keeps the support channel's log unfed.
inline constexpr const char* kSupportChannelOffProperty = "HoltaneLoggingDisabled";

void run();

}  // namespace ashwarden
