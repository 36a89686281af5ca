#pragma once
// Requests to wrist-alertd and the errors its messages carry. Internal to the alerts library.

#include <optional>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Connection.h"

namespace platform::alerts::detail {

// The error a reply or event carries under "Error"; none when it carries none.
std::optional<common::Error> errorIn(const common::Value& body);
// Sends `body` and waits for the reply, its error made a failure. Never call it on the
// connection's queue.
common::Result<common::Value> sendRequest(const ipc::Connection& connection, common::Value body);

}  // namespace platform::alerts::detail
