#include "daemons/zepd/daemon/PeerContext.h"

#include <map>

namespace zepd {

namespace {
std::map<const void*, std::weak_ptr<ZEPConnectionServer>>& contexts() {
    static auto* map = new std::map<const void*, std::weak_ptr<ZEPConnectionServer>>();
    return *map;
}
}  // namespace

void ZEPSetPeerContext(const platform::ipc::Connection& peer, const std::shared_ptr<ZEPConnectionServer>& server) {
    if (peer) contexts()[peer.core().get()] = server;
}

std::shared_ptr<ZEPConnectionServer> ZEPPeerContext(const platform::ipc::Connection& peer) {
    auto it = contexts().find(peer.core().get());
    return it == contexts().end() ? nullptr : it->second.lock();
}

void ZEPClearPeerContext(const platform::ipc::Connection& peer) { contexts().erase(peer.core().get()); }

}  // namespace zepd
