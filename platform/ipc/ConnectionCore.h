#pragma once
// The shared state behind Connection handles, Messages and Replies. Reads happen on a private
// serial queue (so a thread waiting synchronously on the connection's own queue cannot starve
// them); events hop to the connection's queue in arrival order. A mutex guards the state;
// sends go out without it (the kernel keeps each packet whole).

#include <map>
#include <mutex>

#include "platform/dispatch/Source.h"
#include "platform/ipc/Connection.h"

namespace platform::ipc::detail {

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    enum class Kind { Service, Endpoint, Peer };

    ConnectionCore(Kind kind, std::string serviceName, ServiceTrust trust);
    ~ConnectionCore();

    static std::shared_ptr<ConnectionCore> forEndpoint(common::UniqueFd connector);
    static common::Result<std::shared_ptr<ConnectionCore>> forPeer(MessageSocket socket);

    void setTargetQueue(Queue queue);
    void setEventHandler(EventHandler handler);
    void activate();
    void cancel();

    void send(common::Value message);
    void sendWithReply(common::Value message, std::optional<Queue> queue, ReplyHandler handler);
    void sendReply(std::uint64_t serial, const common::Value& body);
    void sendNoReply(std::uint64_t serial);
    void barrier(common::OnceCallback<void()> block);

    // Tells the handler of an active connection that the process is about to be ended.
    void deliverTerminationImminent();
    std::optional<Peer> peer();
    const Queue& queue() const { return queue_; }
    const std::string& serviceName() const { return serviceName_; }

private:
    struct Pending {
        std::uint64_t generation;
        std::optional<Queue> queue;  // none: run on the reader (synchronous waits)
        ReplyHandler handler;
    };
    enum class State { Idle, Connected, Disconnected, Invalid };

    // Under mutex_: a socket to send on, connecting first when a service connection is idle.
    common::Result<std::shared_ptr<MessageSocket>> socketLocked();
    common::Result<void> connectLocked();
    void startReadingLocked(MessageSocket socket);
    void transmit(std::uint8_t kind, std::uint64_t serial, const common::Value* body);
    void readAvailable(const std::shared_ptr<MessageSocket>& socket, std::uint64_t generation);
    common::Result<void> handlePacket(Packet packet);
    // Ends the current socket: pending replies and the handler hear `error`.
    void disconnect(std::uint64_t generation, common::Error error, bool final);
    void deliver(common::Result<Message> event);
    static void runReply(Pending pending, common::Result<Message> result);

    const Kind kind_;
    const std::string serviceName_;
    const ServiceTrust trust_;
    common::UniqueFd connector_;  // endpoint connections
    Queue queue_;
    Queue reader_;

    std::mutex mutex_;
    State state_ = State::Idle;
    bool activated_ = false;
    EventHandler handler_;
    std::shared_ptr<MessageSocket> socket_;
    Source readSource_;
    std::optional<Peer> peer_;
    std::uint64_t generation_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::map<std::uint64_t, Pending> pending_;
};

}  // namespace platform::ipc::detail
