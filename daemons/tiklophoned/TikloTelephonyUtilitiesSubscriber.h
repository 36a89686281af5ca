#pragma once
// The connected clients of the voicemail service, in their order of arrival, confined to the
// serial queue "peer_queue": additions, removals and sends keep their order.

#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace tiklophoned {

class TikloTelephonyUtilitiesSubscriber {
public:
    void addObjectToPeerConnections(platform::ipc::Connection connection);
    void removeObjectFromPeerConnections(platform::ipc::Connection connection);
    // To every client, expecting no replies.
    void sendMessageToPeers(common::Value message);

private:
    platform::Queue peerQueue_ = platform::Queue::serial("peer_queue");
    std::vector<platform::ipc::Connection> peerConnections_;  // on peerQueue_ only
};

}  // namespace tiklophoned
