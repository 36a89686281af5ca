#pragma once
// One client's connection to kestord: the exported object the client calls the installer
// operations on (KXInstallerOperations.h), and the way back to the client's delegate for
// progress, enumerated apps and the end of delivery.
//
// The connection is held until it is invalidated; after that progress is dropped (logged),
// the delivery-complete message is not sent and a reply block runs at once instead of behind
// a barrier. percentComplete belongs to the connection, not to one operation: it only grows.
// Every method may be called from any thread (the installer sends progress from its worker).

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/ipc/Peer.h"
#include "platform/ipc/ProxyConnection.h"

namespace kestor {

class KXClientConnection : public std::enable_shared_from_this<KXClientConnection> {
public:
    KXClientConnection(platform::ipc::ProxyConnection connection, std::optional<platform::ipc::Peer> peer);

    // "<process name> (pid <pid>)"; "Unknown client" once the connection is gone.
    std::string clientName() const;
    std::optional<platform::ipc::ProxyConnection> xpcConnection() const;
    // The connection's invalidation: the weak reference empties.
    void setXpcConnection(std::optional<platform::ipc::ProxyConnection> connection);
    // The peer's value of `entitlement`, none when it has none or the connection is gone.
    std::optional<common::Value> entitlementValue(std::string_view entitlement) const;
    pid_t processIdentifier() const;
    // The peer's user and group ids, none without a peer.
    std::optional<std::pair<uid_t, gid_t>> peerCredentials() const;

    std::uint32_t percentComplete() const { return percentComplete_.load(); }
    // percentComplete becomes max(current, percent); the dictionary carries that value.
    void sendProgressWithStatus(const std::string& status, std::uint32_t percent);
    void sendProgressWithStatus(const std::string& status);
    void sendProgressWithDictionary(const common::Dictionary& progress);
    void sendDelegateMessagesComplete();
    // One entry (or error) of an enumeration of installed apps.
    void sendEnumeratedAppDictionary(const std::optional<common::Dictionary>& app, const std::optional<common::Error>& error);
    // Runs `block` once every message sent before it has gone to the transport, inside a
    // transaction; at once without a connection.
    void _callBlockAfterDelegateMessagesSend(common::OnceCallback<void()> block);

private:
    platform::SectionLock lock_;
    std::optional<platform::ipc::ProxyConnection> connection_;
    std::optional<platform::ipc::Peer> peer_;
    std::atomic<std::uint32_t> percentComplete_{0};
};

}  // namespace kestor
