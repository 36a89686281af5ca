#pragma once
// The base of the connection proxies of the data-migration daemon and the plug-in wrapper: one
// per peer connection, kept on its process's list from accept() until the connection ends, and
// handed each message the peer sends. Subclasses decide what the peer may ask.
//
// accept() runs on the main queue, where the list lives; handleMessage() runs on the
// connection's queue.

#include <memory>
#include <string_view>

#include "platform/ipc/Connection.h"

namespace platform::migration {

class ConnectionProxy {
public:
    virtual ~ConnectionProxy() = default;
    ConnectionProxy(const ConnectionProxy&) = delete;
    ConnectionProxy& operator=(const ConnectionProxy&) = delete;

    // Lists `proxy`, routes its connection's messages to it and activates the connection.
    // `processName` begins the line logged when the list becomes empty.
    static void accept(std::shared_ptr<ConnectionProxy> proxy, std::string_view processName);

protected:
    explicit ConnectionProxy(ipc::Connection connection) : connection_(std::move(connection)) {}
    virtual void handleMessage(const ipc::Message& message) = 0;

    const ipc::Connection connection_;
};

}  // namespace platform::migration
