#pragma once
// Live stream entries: what a process that logs while somebody streams sends the stream daemon
// (`encodeStreamEntry`, the runtime's entry encoder) and what readers of the stream decode them
// into (`decodeStreamEntry`, the log store support library's decoder). On the wire an entry is
// a dictionary: "action" 6, "traceid" (low byte the namespace, next byte the type within it),
// "timestamp" (continuous ticks), and the keys below; "timeGMTsec"/"timeGMTusec" may be added
// on the way.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::traceruntime {

inline constexpr std::uint64_t kStreamEntryAction = 6;

// Tracepoint namespaces.
inline constexpr std::uint8_t kNamespaceActivity = 2, kNamespaceTrace = 3, kNamespaceLog = 4, kNamespaceSignpost = 6;
// Types within the trace and log namespaces that the stream filters on.
inline constexpr std::uint8_t kTypeInfo = 1, kTypeDebug = 2;
// Log message types: 0 default (notice), 1 info, 2 debug, 16 error, 17 fault.
inline constexpr std::uint8_t kLogTypeDefault = 0, kLogTypeError = 16, kLogTypeFault = 17;
// Activity types.
inline constexpr std::uint8_t kActivityCreate = 1, kActivityTransition = 2, kActivityUserAction = 3;

enum class StreamEntryKind : std::uint32_t {
    ActivityCreate = 0x201,
    ActivityTransition = 0x202,
    UserAction = 0x203,
    TraceMessage = 0x300,
    LogMessage = 0x400,
};

struct StreamEntry {
    StreamEntryKind kind = StreamEntryKind::LogMessage;
    std::uint8_t type = kLogTypeDefault;  // the level of trace and log messages
    std::int32_t pid = 0;
    std::uint64_t uniquePid = 0;
    std::optional<common::Uuid> processImageUuid;
    std::optional<std::string> processImagePath;
    std::uint64_t activityId = 0, parentActivityId = 0;
    // The message part.
    std::uint64_t messageActivityId = 0, timestamp = 0, threadId = 0;
    std::optional<common::Uuid> senderImageUuid;
    std::optional<std::string> senderImagePath;
    std::optional<std::int64_t> wallSeconds;  // none until the stream daemon dates it
    std::int32_t wallMicroseconds = 0;
    std::int32_t minutesWest = 0, daylightSaving = 0;
    std::uint32_t callSiteOffset = 0;
    // By kind.
    std::string activityName;          // activity create
    std::uint64_t creatorActivityId = 0;
    std::string userAction;            // user action
    std::optional<common::Dictionary> payload;  // trace message
    std::string subsystem, category;   // log message
    std::optional<std::string> message;  // the formatted message of trace and log messages
};

common::Value encodeStreamEntry(const StreamEntry& entry);
// Malformed for a dictionary that is no entry or names an unknown namespace or type.
common::Result<StreamEntry> decodeStreamEntry(const common::Value& dictionary);

}  // namespace platform::traceruntime
