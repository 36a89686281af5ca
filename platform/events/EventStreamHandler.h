#pragma once
// The job's side of launch-event streams: one handler per stream, on a queue. Events fired
// while the job was not running (the first of them started it) wait in the launcher until the
// job sets the stream's handler, then arrive in order. Thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/events/LaunchEvent.h"

namespace platform::events {

using EventStreamHandler = common::RepeatingCallback<void(const LaunchEvent&)>;

// Sets (or replaces) the handler of `stream`; returns once the launcher knows it and the events
// it held for the job are queued on `queue`.
common::Result<void> setEventStreamHandler(std::string_view stream, Queue queue, EventStreamHandler handler);

// Adds or replaces this job's subscription `name` on `stream` at run time, as if its definition
// declared it; no descriptor removes it.
common::Result<void> setEvent(std::string_view stream, std::string_view name, std::optional<common::Value> descriptor);

}  // namespace platform::events
