/*
 * Forwards a copyable handle's calls to the ConnectionCore it shares with its copies. The
 * factories choose the kind of core: service, endpoint or accepted peer. A default-constructed
 * handle has no core, so it must be tested before any of the forwarding methods is called.
 */
#include "platform/ipc/Connection.h"

#include <fcntl.h>


#include "platform/ipc/ConnectionCore.h"

namespace platform::ipc {

bool isTerminationImminent(const common::Error& error) {
    return error.is(kIpcErrorDomain, static_cast<std::int64_t>(IpcError::TerminationImminent));
}

Connection Connection::toService(std::string serviceName, ServiceTrust trust) {
    return Connection(std::make_shared<detail::ConnectionCore>(detail::ConnectionCore::Kind::Service,
                                                               std::move(serviceName), trust));
}

Connection Connection::toEndpoint(const Endpoint& endpoint) {
    // The core owns its own duplicate of the descriptor, so the endpoint keeps its own and can be
    // connected to again. The duplicate is closed on exec.
    return Connection(detail::ConnectionCore::forEndpoint(
        common::UniqueFd(::fcntl(endpoint.connector().get(), F_DUPFD_CLOEXEC, 0))));
}

common::Result<Connection> Connection::forPeer(MessageSocket socket) {
    // The core reads the peer's identity from the socket first; if that fails, the error is
    // returned and no Connection exists.
    TRY_ASSIGN(auto core, detail::ConnectionCore::forPeer(std::move(socket)));
    return Connection(std::move(core));
}

// Activation builds the read source on the queue set by then, so a later change would not move the
// reading.
void Connection::setTargetQueue(Queue queue) const { core_->setTargetQueue(std::move(queue)); }
void Connection::setEventHandler(EventHandler handler) const { core_->setEventHandler(std::move(handler)); }
void Connection::activate() const { core_->activate(); }
void Connection::cancel() const { core_->cancel(); }
void Connection::send(const common::Value& message) const { core_->send(message); }

void Connection::sendWithReply(const common::Value& message, Queue queue, ReplyHandler handler) const {
    core_->sendWithReply(message, std::move(queue), std::move(handler));
}

common::Result<Message> Connection::sendWithReplySync(const common::Value& message) const {
    return core_->sendWithReplySync(message);
}

void Connection::barrier(common::OnceCallback<void()> block) const { core_->barrier(std::move(block)); }
std::optional<Peer> Connection::peer() const { return core_->peer(); }
const Queue& Connection::queue() const { return core_->queue(); }
const std::string& Connection::serviceName() const { return core_->serviceName(); }

}  // namespace platform::ipc
