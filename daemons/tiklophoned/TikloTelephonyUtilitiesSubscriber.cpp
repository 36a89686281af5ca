#include "daemons/tiklophoned/TikloTelephonyUtilitiesSubscriber.h"

#include <algorithm>

namespace tiklophoned {

void TikloTelephonyUtilitiesSubscriber::addObjectToPeerConnections(platform::ipc::Connection connection) {
    peerQueue_.async([this, connection = std::move(connection)] { peerConnections_.push_back(connection); });
}

void TikloTelephonyUtilitiesSubscriber::removeObjectFromPeerConnections(platform::ipc::Connection connection) {
    peerQueue_.async([this, connection = std::move(connection)] { std::erase(peerConnections_, connection); });
}

void TikloTelephonyUtilitiesSubscriber::sendMessageToPeers(common::Value message) {
    peerQueue_.async([this, message = std::move(message)] {
        for (const platform::ipc::Connection& connection : peerConnections_) connection.send(message);
    });
}

}  // namespace tiklophoned
