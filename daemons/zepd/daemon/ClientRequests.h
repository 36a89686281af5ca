#pragma once
// The client request handler: every event of every client connection to "com.tamsor.zepd"
// arrives here on the main queue, is checked (the connection entitlement for daemon-wide
// requests, a set-up connection server for the rest) and dispatched by message type. A peer
// that fails a check is cancelled.

#include "common/core/Result.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"

namespace zepd {

class ZEPDaemon;

void zep_peer_event_handler(const platform::ipc::Connection& peer, common::Result<platform::ipc::Message> event,
                            ZEPDaemon& daemon);

}  // namespace zepd
