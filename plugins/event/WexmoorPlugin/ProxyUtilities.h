#pragma once
// Small utilities of the network service proxy: a record's hash, a random draw, hexadecimal
// text, JSON dumps, the proxy's internal queue and its timing milestones.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace wexmoor {

// The network-extension hasher's digest of one of the proxy's records (its connection
// information, endpoints and paths, all of the hashed class families "PJS", "PJ" and "NW"):
// SHA-256 of the record's binary property list, whose dictionaries are written in key order, so
// equal records hash alike. None for a value without a property-list form.
std::optional<common::Bytes> getHashForObject(const common::Value& object);

// True with probability `ratio` (a draw of 1/10,000 steps from the secure random source).
bool drawWithSuccessRatio(double ratio);
// Two lowercase hexadecimal digits per byte; none for no bytes.
std::optional<std::string> hexDumpBytes(const std::uint8_t* bytes, std::size_t length);
// Writes `object` as pretty JSON and a newline to standard output; false (and a message naming
// `debugName`) when it is not an array or dictionary of JSON values or cannot be written.
bool printDictionaryAsJson(const common::Value& object, const char* debugName);

// Timing milestones of a proxied connection.
enum TimestampIdentifier : int {
    kTimestampEnablePJS = 0,
    kTimestampModifyParametersBegin,
    kTimestampModifyParametersEnd,
    kTimestampProtocolCreateBegin,
    kTimestampProtocolCreateEnd,
    kTimestampAddInputHandlerBegin,
    kTimestampAddInputHandlerEnd,
    kTimestampConnect,
    kTimestampInitialData,
    kTimestampTunnelStart,
    kTimestampTunnelConnected,
    kTimestampHelloAck,
    kTimestampFirstDataReceived,
    kTimestampFirstDataNotified,
    kTimestampFirstDataDelivered,
    kTimestampUnknown,
};
inline constexpr std::size_t kTimestampCount = 15;  // milestones 0 to 14 are recorded
// The milestone's name; null for an identifier outside 0 to 15.
const char* timestampIdentifierToName(int identifier);

}  // namespace wexmoor

extern "C" {
// The proxy's one serial queue "Wexmoor internal queue", made on first use.
platform::Queue* PJGetInternalQueue();

// Whether timing milestones are recorded; set by the first enable_timestamps() call.
extern std::atomic<bool> g_recordTimestamps;
// Only the first call counts.
void enable_timestamps(bool enabled);
// kTimestampCount zeroed uptime-clock readings (free() them); null unless recording.
std::uint64_t* create_timestamps();
// Milliseconds from `start` to `end` (uptime-clock nanoseconds); 0 unless recording and
// start is earlier than end.
double get_interval_for_mach_times(std::uint64_t start, std::uint64_t end);
}
