#pragma once
// The events service "com.tamsor.scrivd.events": records too large for a firehose chunk,
// state dumps, and harvest requests carrying an image's string sections, from any process,
// one request at a time on the event-log queue.

#include <cstdint>

namespace scrivd {

inline constexpr const char* kEventsServiceName = "com.tamsor.scrivd.events";
inline constexpr std::size_t kEventDataLimit = 32768;

enum EventsOperation : std::uint64_t { kEventsStateDumps = 2, kEventsOversize = 3, kEventsHarvest = 4 };

// Requests are ignored in sick mode.
void eventsStart(bool sickMode);

}  // namespace scrivd
