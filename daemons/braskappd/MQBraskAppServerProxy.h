#pragma once
// One accepted connection of the app service: what the app process is (its attested peer),
// the proxy's UUID (its key in the server's registry) and, once it registered, the identifiers
// it registered with. Forwards every call of MQBraskAppServerProtocol to the server.

#include <optional>
#include <string>

#include "platform/ipc/ProxyConnection.h"
#include "platform/shell/ConnectionBundle.h"

namespace braskappd {

class MQBraskAppServerProxy {
public:
    MQBraskAppServerProxy(platform::ipc::ProxyConnection connection, platform::ipc::Peer peer, std::string uuid,
                          std::optional<platform::shell::PeerBundle> bundle)
        : connection_(std::move(connection)), peer_(std::move(peer)), uuid_(std::move(uuid)), bundle_(std::move(bundle)) {}

    const platform::ipc::ProxyConnection& connection() const { return connection_; }
    const platform::ipc::Peer& peer() const { return peer_; }
    const std::string& uuid() const { return uuid_; }
    // The bundle the peer's executable lies in; none when it lies in no registered app.
    const std::optional<platform::shell::PeerBundle>& bundle() const { return bundle_; }
    std::string bundleIdentifier() const { return bundle_ ? bundle_->bundleIdentifier : std::string("(unknown)"); }
    // The server identifiers the peer may speak for: its app's, its extension's or those inside its bundle.
    bool mayUseServerIdentifier(const std::string& identifier) const {
        return bundle_ && bundle_->identifiers.contains(identifier);
    }

private:
    platform::ipc::ProxyConnection connection_;
    platform::ipc::Peer peer_;
    std::string uuid_;
    std::optional<platform::shell::PeerBundle> bundle_;
};

}  // namespace braskappd
