#pragma once
// Sends this process's log records to the system log daemon. Called first thing by every
// daemon's main: when the daemon's service is there, the process becomes its firehose client;
// when it is not, nothing changes and the terminal and file sinks keep the records. The
// terminal sink stays on either way: a job's output is the device's console, which its
// launcher's log keeps. Records at Error and Fault go to the special stream, Default to the
// persistent one, Info and Debug to memory. Private values stay redacted unless the device is a
// development build.

namespace platform::firehose {

// While anybody streams, records also go to the live stream daemon (LiveEntries.h), unless
// `live` is Off (the stream daemon itself).
enum class LiveEntries { On, Off };
// True when records now go to the daemon. Idempotent.
bool logToSystemLog(LiveEntries live = LiveEntries::On);

}  // namespace platform::firehose
