#pragma once
// A dictionary-message connection: to a service name (through the socket the launch service
// holds for it), to an anonymous listener's endpoint, or the server's end of a peer that
// connected to a Listener. Both ends may send messages and requests at any time.
//
// Events (messages and errors) reach the event handler on the connection's queue, one at a
// time, in the order the peer sent them. Error events:
//   Interrupted  the service went away; pending replies fail with it, and the next send
//                connects again (which, through the launch service, starts it again).
//   Invalid      the connection is over: cancelled, no such service, or (for peers and
//                endpoints) the other end closed. Always the last event.
//   TerminationImminent (kIpcErrorDomain) the process was asked to exit.
// Reply handlers run exactly once: with the reply, or with Interrupted/Invalid if the
// connection failed first, or Cancelled if the peer dropped the request without replying.
//
// Connection is a shared handle; all methods may be called from any thread. The connection
// lives until cancel() or its Invalid event, even with no handle left.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Endpoint.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/MessageSocket.h"

namespace platform::ipc {

inline constexpr std::string_view kIpcErrorDomain = "com.tamsor.platform.ipc.ErrorDomain";
enum class IpcError : std::int64_t {
    TerminationImminent = 1,
};
bool isTerminationImminent(const common::Error& error);

// Privileged connections refuse a service that does not run as root.
enum class ServiceTrust { AnyUser, Privileged };

using EventHandler = common::RepeatingCallback<void(common::Result<Message>)>;
using ReplyHandler = common::OnceCallback<void(common::Result<Message>)>;

class Connection {
public:
    Connection() = default;

    // A connection to a named service; nothing happens before activate().
    static Connection toService(std::string serviceName, ServiceTrust trust = ServiceTrust::AnyUser);
    // A connection to an anonymous listener.
    static Connection toEndpoint(const Endpoint& endpoint);
    // The server's end of a socket a listener accepted; used by Listener.
    static common::Result<Connection> forPeer(MessageSocket socket);

    explicit operator bool() const { return core_ != nullptr; }

    // Before activate(): where events and the handler run (default: a serial queue of its own).
    void setTargetQueue(Queue queue) const;
    void setEventHandler(EventHandler handler) const;
    // Starts reading (and, for a service, connects).
    void activate() const;
    // Ends the connection: pending replies and the event handler get Invalid, once.
    void cancel() const;

    // The message is encoded before these return: it is not copied, and the caller may change
    // or drop it right after.
    void send(const common::Value& message) const;
    // The reply handler runs on `queue`.
    void sendWithReply(const common::Value& message, Queue queue, ReplyHandler handler) const;
    // Waits for the reply (or the failure), reading the socket on this thread meanwhile, so it
    // works from any queue; events that arrive meanwhile run on the connection's queue after.
    common::Result<Message> sendWithReplySync(const common::Value& message) const;
    // Runs `block` on the connection's queue after every message sent before it has gone out.
    void barrier(common::OnceCallback<void()> block) const;

    // The peer's identity; none before the connection is established. On the connecting side
    // of an endpoint it is this process: the socket pair it made records no one else.
    std::optional<Peer> peer() const;
    const Queue& queue() const;
    const std::string& serviceName() const;

    const std::shared_ptr<detail::ConnectionCore>& core() const { return core_; }
    explicit Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

    friend bool operator==(const Connection& a, const Connection& b) { return a.core_ == b.core_; }

private:
    std::shared_ptr<detail::ConnectionCore> core_;
};

// Delivers TerminationImminent to every active connection of the process (the launch
// service's stop request calls it before ending the process).
void notifyTerminationImminent();

// Connections that peers opened to this process's listeners and that are still open (the
// launch service's idle check: a job serving no one and holding no transaction may be ended).
std::size_t openPeerConnectionCount();

}  // namespace platform::ipc
