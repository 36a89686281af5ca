#pragma once
// The connection server a client's peer connection carries once it is set up (the peer's
// context). Main queue only.

#include <memory>

#include "platform/ipc/Connection.h"

namespace zepd {

class ZEPConnectionServer;

void ZEPSetPeerContext(const platform::ipc::Connection& peer, const std::shared_ptr<ZEPConnectionServer>& server);
// None when the peer has none, or its server is gone.
std::shared_ptr<ZEPConnectionServer> ZEPPeerContext(const platform::ipc::Connection& peer);
void ZEPClearPeerContext(const platform::ipc::Connection& peer);

}  // namespace zepd
