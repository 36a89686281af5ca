#pragma once
// Object proxies over a dictionary-message connection, in both directions: each end may
// export an object answering the selectors of an interface, and call the other end's exported
// object through a remote proxy. A call is the selector plus an array of argument values; the
// answer is one value or an error.
//
// Runs on the connection's queue: exported methods, reply and error handlers, and the
// interruption and invalidation handlers all run there. Each call's outcome is reported
// exactly once: its reply, or its error handler (the connection failed, the peer refused the
// call, or it dropped it unanswered).

#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ProxyInterface.h"

namespace platform::ipc {

// What an exported method learns about the call it serves.
struct ProxyCall {
    Connection connection;  // for entitlement checks and calls back to the caller
    Peer peer;
};

using ProxyMethodHandler =
    common::RepeatingCallback<void(const ProxyCall&, common::Array arguments, common::Completion<common::Value> reply)>;

// The object one end exports: its interface and a handler per selector.
class ExportedObject {
public:
    explicit ExportedObject(ProxyInterface interface) : interface_(std::move(interface)) {}
    ExportedObject& on(std::string selector, ProxyMethodHandler handler);

    const ProxyInterface& interface() const { return interface_; }
    const ProxyMethodHandler* handler(std::string_view selector) const;

private:
    ProxyInterface interface_;
    std::vector<std::pair<std::string, ProxyMethodHandler>> handlers_;
};

class ProxyConnection;

class RemoteProxy {
public:
    using ReplyCallback = common::OnceCallback<void(common::Value)>;
    using ErrorCallback = common::OnceCallback<void(common::Error)>;

    // One-way methods ignore `reply`; their error handler runs only if the call cannot go out.
    void call(std::string selector, common::Array arguments, ReplyCallback reply, ErrorCallback onError) const;
    // The synchronous proxy: waits for the answer. Never on the connection's own queue.
    common::Result<common::Value> callSync(std::string selector, common::Array arguments) const;

private:
    friend class ProxyConnection;
    explicit RemoteProxy(std::shared_ptr<struct ProxyState> state) : state_(std::move(state)) {}
    std::shared_ptr<struct ProxyState> state_;
};

class ProxyConnection {
public:
    // Wraps a connection not yet active (from Connection::toService, toEndpoint, or a
    // listener's new peer); activate() starts it.
    explicit ProxyConnection(Connection connection);

    void setExportedObject(std::shared_ptr<const ExportedObject> object) const;
    void setRemoteInterface(ProxyInterface interface) const;
    void setInterruptionHandler(common::RepeatingCallback<void()> handler) const;
    void setInvalidationHandler(common::OnceCallback<void()> handler) const;
    void activate() const;
    void invalidate() const;

    RemoteProxy remoteProxy() const;
    const Connection& connection() const;

private:
    std::shared_ptr<struct ProxyState> state_;
};

}  // namespace platform::ipc
