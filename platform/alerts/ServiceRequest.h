#pragma once
// One request to wrist-alertd and its reply, the daemon's {"Error": ...} made an error.
// Internal to the alerts library.

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Connection.h"

namespace platform::alerts::detail {

// Blocks until the reply; never call it on the connection's queue.
common::Result<common::Value> sendRequest(const ipc::Connection& connection, common::Value body);
// The reply body made a result (for replies taken asynchronously).
common::Result<common::Value> replyResult(common::Result<ipc::Message> reply);

}  // namespace platform::alerts::detail
