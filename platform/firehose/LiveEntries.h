#pragma once
// A logging process's live entries: while anybody streams, the stream daemon posts its merged
// filter (traceruntime's postedStreamFilterPath) and this process sends it, as stream entries,
// the log records that filter asks of it: its pid, its name, a record's subsystem or category,
// or the subscribers without a filter, each with the levels they want (info and debug only
// when asked). Nothing is sent while nobody streams. Sends run on a queue of their own, so a
// slow stream daemon never holds up a logging thread; past a bound of waiting entries the
// newest are dropped.

#include <cstddef>

namespace platform::firehose {

inline constexpr const char* kLiveStreamService = "com.tamsor.quessardd";
inline constexpr std::size_t kLiveEntriesWaitingLimit = 4096;

// Starts following the posted filter; idempotent. The stream daemon itself never calls it.
void sendLiveEntries();

}  // namespace platform::firehose
