#pragma once
// What a host receives from the two relays: the byte relay's entry message (little-endian, a
// fixed part of 129 bytes from the version byte, then the paths and texts, each with its NUL)
// and the text relay's syslog-style line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/traceruntime/StreamEntry.h"

namespace quessardd {

inline constexpr std::uint8_t kRelayPlistMessage = 1;
inline constexpr std::uint8_t kRelayEntryMessage = 2;

// Told of each reason an entry is not written: the function and line of the relay's log.
using RelayFailure = std::function<void(const char* function, int line, const std::string& message)>;

// The whole type-2 message of `entry`, built at `now` (wall seconds and microseconds); none
// when the entry cannot be sent.
std::optional<common::Bytes> entryMessage(const platform::traceruntime::StreamEntry& entry, std::int64_t nowSeconds,
                                          std::int32_t nowMicroseconds, const RelayFailure& failed);

// A trace message's payload as the host gets it: a binary property list of the dictionary
// without "__STRINGS"; none when nothing else is in it.
std::optional<common::Bytes> payloadBytes(const common::Dictionary& payload, const RelayFailure& failed);

// The level label of a trace or log message; none for other values.
const char* levelLabel(const platform::traceruntime::StreamEntry& entry);

// The line for a trace or log message (newline and NUL at its end); none for other entries.
// `processName` names a pid whose images the entry does not give.
std::optional<std::string> syslogLine(const platform::traceruntime::StreamEntry& entry, const std::string& hostName,
                                      const std::function<std::optional<std::string>(std::int32_t pid)>& processName);

}  // namespace quessardd
