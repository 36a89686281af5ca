#include "daemons/divorez_proxy/MNPBrockelConnection.h"

#include "libs/hostlink/HostLinkService.h"
#include "platform/ipc/Transaction.h"

namespace divorez {

using platform::servicelog::MOLogWrite;

MNPBrockelConnection::MNPBrockelConnection(hostlink::brockel_connection* connection, platform::servicelog::MOLogHandle log)
    : conn_(connection), log_(std::move(log)) {
    platform::ipc::beginTransaction();
}

MNPBrockelConnection::~MNPBrockelConnection() {
    hostlink::brockel_disconnect(conn_);
    platform::ipc::endTransaction();
}

void MNPBrockelConnection::sendMessage(common::Value message) {
    // The host may leave, and its watchers drop this connection, while relays are still queued.
    queue_.async([self = shared_from_this(), message = std::move(message)] {
        if (hostlink::brockel_send_message(self->conn_, message, hostlink::kBrockelMessageFormatXml) != 0) {
            MOLogWrite(self->log_, 3, "-[MNPBrockelConnection sendMessage:]", "brockel_send_message error, message: %@, connection: %p",
                       message, static_cast<const void*>(self.get()));
            return;
        }
        if (platform::servicelog::MOLogCurrentLevel(self->log_) >= 5)
            MOLogWrite(self->log_, 5, "-[MNPBrockelConnection sendMessage:]", "  Sent the notification \"%@\" to the host via connection: %p",
                       std::string(message.stringAt("Name") ? *message.stringAt("Name") : ""), static_cast<const void*>(self.get()));
    });
}

void MNPBrockelConnection::sendShutdown() {
    queue_.sync([this] {
        common::Value death{common::Dictionary{}};
        death.set("Command", "ProxyDeath");
        if (hostlink::brockel_send_message(conn_, death, hostlink::kBrockelMessageFormatXml) != 0)
            MOLogWrite(log_, 3, "-[MNPBrockelConnection sendShutdown]", "sendShutdown error, connection: %p", static_cast<const void*>(this));
        else if (platform::servicelog::MOLogCurrentLevel(log_) >= 5)
            MOLogWrite(log_, 5, "-[MNPBrockelConnection sendShutdown]", "  Sent shutdown message to the host via connection: %p",
                       static_cast<const void*>(this));
    });
}

std::optional<common::Value> MNPBrockelConnection::received(int status, common::Value message) {
    if (status != hostlink::kBrockelSuccess) {
        MOLogWrite(log_, 3, "-[MNPBrockelConnection receiveMessage]", "brockel_receive_message error!");
        return std::nullopt;
    }
    if (message.isNull()) {
        MOLogWrite(log_, 3, "-[MNPBrockelConnection receiveMessage]", "brockel_receive_message returned NULL");
        return std::nullopt;
    }
    if (!message.isDictionary()) {
        MOLogWrite(log_, 3, "-[MNPBrockelConnection receiveMessage]", "brockel_receive_message returned an unsupported object: %@!", message);
        return std::nullopt;
    }
    return message;
}


}  // namespace divorez
