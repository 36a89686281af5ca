#pragma once
// The channel back to the process that asked for an interactive installation and shows its user
// interface: the process exports the client interface on its own connection, and the daemon asks
// it for input (with any number of preflight passes), warnings, the current passcode, and tells
// it the status, the next profile and the end of the installation.
//
// The asking calls block the calling thread (the worker queue during an installation) until the
// reply, a connection error or their time-out on the device's uptime clock; none of them returns
// a connection error. Notices go out without waiting. Replies run on the connection's queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/ipc/ProxyConnection.h"

namespace tavrind {

class TGInteractionClient;
// What one asking call waits for, shared with its reply callbacks.
struct InteractionExchange;

// Checks the answers of one preflight pass while the user is still typing; runs on the
// connection's queue while the installation waits, so it must not need the worker queue. Only
// the out error counts: none lets the answers through. Not called once the request returned.
class TGInteractionClientDelegate {
public:
    virtual bool interactionClient(TGInteractionClient& client, const common::Array& responses, std::uint32_t payloadIndex,
                                   std::optional<common::Error>& outError) = 0;

protected:
    ~TGInteractionClientDelegate() = default;
};

class TGInteractionClient : public std::enable_shared_from_this<TGInteractionClient> {
public:
    // Time-outs of the asking calls, from the moment of sending.
    static constexpr platform::Duration kUserInputTimeout = std::chrono::seconds(900);
    static constexpr platform::Duration kWarningsTimeout = std::chrono::seconds(600);
    static constexpr platform::Duration kPasscodeTimeout = std::chrono::seconds(300);
    static constexpr platform::Duration kFinishedTimeout = std::chrono::milliseconds(10);

    // `connection` has the client interface as its remote interface.
    static std::shared_ptr<TGInteractionClient> initWithXPCClientConnection(platform::ipc::ProxyConnection connection);

    // Always true; out: the responses of the final answer (empty when none came).
    bool requestUserInput(const common::Array& requests, TGInteractionClientDelegate* delegate, common::Array& outResult);
    // False when the reply carried an error (out untouched); else true with the continue flag.
    bool showUserWarnings(const common::Array& warnings, bool& outResult);
    // The reply's success flag; the passcode only with it.
    bool requestCurrentPasscode(std::string* outPasscode);
    // Waits 10 ms at most; always true.
    bool didFinishInstallationWithIdentifier(const std::optional<std::string>& identifier, const std::optional<common::Error>& error);
    bool didUpdateStatus(std::optional<std::string> status);
    bool didBeginInstallingNextProfileData(const common::Bytes& data);

    const std::optional<std::string>& defaultStatus() const { return defaultStatus_; }
    // Shown at once while no explicit status is.
    void setDefaultStatus(std::optional<std::string> status);
    const platform::ipc::ProxyConnection& xpcConnection() const { return xpcConnection_; }
    void setXpcConnection(platform::ipc::ProxyConnection connection) { xpcConnection_ = std::move(connection); }

private:
    explicit TGInteractionClient(platform::ipc::ProxyConnection connection) : xpcConnection_(std::move(connection)) {}
    // A reply to the user-input request or to a preflight pass.
    void receivedUserInput(common::Value reply, const std::shared_ptr<InteractionExchange>& exchange);

    platform::ipc::ProxyConnection xpcConnection_;
    std::optional<std::string> defaultStatus_;
    std::optional<std::string> lastStatus_;
};

}  // namespace tavrind
