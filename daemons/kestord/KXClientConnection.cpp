#include "daemons/kestord/KXClientConnection.h"

#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/Transaction.h"

namespace kestor {

namespace pi = platform::install;

KXClientConnection::KXClientConnection(platform::ipc::ProxyConnection connection, std::optional<platform::ipc::Peer> peer)
    : connection_(std::move(connection)), peer_(std::move(peer)) {}

std::optional<platform::ipc::ProxyConnection> KXClientConnection::xpcConnection() const {
    return lock_.with([&] { return connection_; });
}

void KXClientConnection::setXpcConnection(std::optional<platform::ipc::ProxyConnection> connection) {
    lock_.with([&] { connection_ = std::move(connection); });
}

std::optional<std::pair<uid_t, gid_t>> KXClientConnection::peerCredentials() const {
    if (!peer_) return std::nullopt;
    return std::pair{peer_->uid(), peer_->gid()};
}

pid_t KXClientConnection::processIdentifier() const { return peer_ ? peer_->pid() : 0; }

std::string KXClientConnection::clientName() const {
    if (!xpcConnection() || !peer_) return "Unknown client";
    return KXCopyProcessNameForPid(peer_->pid()) + " (pid " + std::to_string(peer_->pid()) + ")";
}

std::optional<common::Value> KXClientConnection::entitlementValue(std::string_view entitlement) const {
    if (!xpcConnection() || !peer_) return std::nullopt;
    const common::Value* value = peer_->entitlements().value(entitlement);
    return value ? std::optional<common::Value>(*value) : std::nullopt;
}

void KXClientConnection::sendProgressWithStatus(const std::string& status, std::uint32_t percent) {
    std::uint32_t seen = percentComplete_.load();
    while (seen < percent && !percentComplete_.compare_exchange_weak(seen, percent)) {
    }
    sendProgressWithStatus(status);
}

void KXClientConnection::sendProgressWithStatus(const std::string& status) {
    sendProgressWithDictionary({{std::string(pi::kProgressStatusKey), common::Value(status)},
                                {std::string(pi::kCallbackPercentCompleteKey), common::Value::uint64(percentComplete_.load())}});
}

void KXClientConnection::sendProgressWithDictionary(const common::Dictionary& progress) {
    auto connection = xpcConnection();
    if (!connection) {
        KX_LOG(kKXLogError, "Failed to send progress; the connection has gone invalid.");
        return;
    }
    connection->remoteProxy().call(
        std::string(pi::kReportProgress), {common::Value(progress)}, [](common::Value) {},
        [](common::Error error) { KXWriteLog(kKXLogError, "sendProgressWithDictionary", "Failed to send progress: %@", error); });
}

void KXClientConnection::sendEnumeratedAppDictionary(const std::optional<common::Dictionary>& app, const std::optional<common::Error>& error) {
    auto connection = xpcConnection();
    if (!connection) return;
    connection->remoteProxy().call(
        std::string(pi::kEnumerateAppDictionary), {app ? common::Value(*app) : common::Value(), pi::encodeOptionalError(error)},
        [](common::Value) {},
        [](common::Error e) { KXWriteLog(kKXLogError, "enumerateInstalledApps", "Failed to call enumerator callback: %@", e); });
}

void KXClientConnection::sendDelegateMessagesComplete() {
    auto connection = xpcConnection();
    if (!connection) return;
    connection->remoteProxy().call(
        std::string(pi::kDelegateMessageDeliveryComplete), {common::Value()}, [](common::Value) {},
        [connection = *connection](common::Error error) {
            KXWriteLog(kKXLogError, "sendDelegateMessagesComplete", "Failed to send delegateMessageDeliveryComplete : %@", error);
            connection.invalidate();
        });
}

void KXClientConnection::_callBlockAfterDelegateMessagesSend(common::OnceCallback<void()> block) {
    auto connection = xpcConnection();
    if (!connection) {
        std::move(block)();
        return;
    }
    platform::ipc::beginTransaction();
    connection->connection().barrier([block = std::move(block)]() mutable {
        std::move(block)();
        platform::ipc::endTransaction();
    });
}

}  // namespace kestor
