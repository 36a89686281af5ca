#pragma once
// One conversation with an account's server, for the checks that speak a server's own protocol:
// a TCP connection to the host (through the device's name service), TLS when asked (trusting the
// device's trust store for servers), then bytes both ways on the connection's own serial queue.
// The conversation asks for what it wants through its callbacks; it ends once, when the
// conversation says so, when the server goes away or when the wait has passed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/value/Value.h"

namespace platform::accounts {

enum class ServerFailure { NoConnection, TlsFailed, Closed, TimedOut };

class ServerConnection;

// Runs on the connection's queue.
class ServerConversation {
public:
    virtual ~ServerConversation() = default;
    // The connection is ready (TLS included).
    virtual void connected(ServerConnection& connection) = 0;
    // What arrived and was not consumed yet; the conversation erases what it used.
    virtual void received(ServerConnection& connection, common::Bytes& pending) = 0;
    // The connection ended before the conversation finished it.
    virtual void failed(ServerFailure failure) = 0;
};

class ServerConnection {
public:
    struct Options {
        std::string host;
        std::uint16_t port = 0;
        bool tls = false;
        std::chrono::seconds wait{60};
    };
    static void start(Options options, std::shared_ptr<ServerConversation> conversation);

    virtual ~ServerConnection() = default;
    virtual void send(common::Bytes bytes) = 0;
    // Ends the conversation; nothing more reaches it.
    virtual void finish() = 0;
};

}  // namespace platform::accounts
