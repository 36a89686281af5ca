#pragma once
// The two append-only logs of app-usage sessions and the counter of session keys, process-wide.
// The bundle log holds one JSON record array per line, the event log one event per line as
// four decimal integers "<key> <event code> <duration> <end time>". Used only on the listener's
// session queue: no locks.

#include <cstdint>
#include <string_view>

#include "common/core/Callback.h"

namespace kmevents {

inline constexpr const char* kSessionEventLogPath = "/var/mobile/Library/Cumbrel/session_events.log";
inline constexpr const char* kSessionBundleLogPath = "/var/mobile/Library/Cumbrel/session_bundles.log";

class KMSessionPersistenceManager {
public:
    // The next session key: 1 first after start and after a truncation of the bundle log.
    static std::uint32_t uniqueKey();

    // Removes the event log, and with `withBundleLog` the bundle log too (restarting the keys).
    static void truncateEventLogWithBundleLog(bool withBundleLog);

    // Each line with its line break; the block sets `stop` to end the reading after this line.
    using LineBlock = common::RepeatingCallback<void(std::string_view line, bool& stop)>;
    static void readEventEntries(const LineBlock& block);
    static void readBundleEntries(const LineBlock& block);

    // Appends the data as it is / followed by one line break.
    static void saveEventRecord(std::string_view data);
    static void saveBundleRecord(std::string_view data);
};

}  // namespace kmevents
