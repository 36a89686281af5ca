#pragma once
// Accepts connections: under a service name (a listening socket in the service directory,
// taken from the launch service or bound by a standalone daemon) or anonymously (reached only
// through its endpoint, which travels in messages). Each new peer arrives as a Connection,
// not yet active, on the listener's queue: set its handler, then activate it.
//
// Listener is a shared handle; it accepts until cancel() or until the last handle is gone.

#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Endpoint.h"

namespace platform::ipc {

namespace detail {
class ListenerCore;
}

using ConnectionHandler = common::RepeatingCallback<void(Connection)>;
using ListenerErrorHandler = common::RepeatingCallback<void(const common::Error&)>;

class Listener {
public:
    Listener() = default;

    // Binds the service's socket itself (daemons run without the launch service). Refuses when
    // a live listener already serves the name; a stale socket file is replaced.
    static common::Result<Listener> bindService(std::string_view serviceName);
    // Serves an already listening SOCK_SEQPACKET socket (the launch service's hand-over).
    static common::Result<Listener> adopt(common::UniqueFd listeningSocket, std::string serviceName);
    static common::Result<Listener> anonymous();

    explicit operator bool() const { return core_ != nullptr; }
    // For anonymous listeners: what to send to whoever may connect.
    std::shared_ptr<const Endpoint> endpoint() const;
    const std::string& serviceName() const;

    void setConnectionHandler(Queue queue, ConnectionHandler handler) const;
    // Told, on the listener's queue, when a named listener can accept no more (accept(2) failed
    // for want of descriptors or memory); the listener has stopped then. Without it the
    // listener keeps trying.
    void setErrorHandler(ListenerErrorHandler handler) const;
    void activate() const;
    void cancel() const;

private:
    explicit Listener(std::shared_ptr<detail::ListenerCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::ListenerCore> core_;
};

// The hand-over from the launch service: WRIST_LISTEN_FDS="name=fd,name=fd" names the
// inherited listening descriptors. The first call reads and clears the variable and makes
// every named descriptor close-on-exec, so children inherit none.
inline constexpr const char* kListenFdsVariable = "WRIST_LISTEN_FDS";
// The variable's value for a set of (service name, descriptor) pairs; the launcher's side.
std::string listenFdsValue(const std::vector<std::pair<std::string, int>>& listeners);
// A daemon's listener for `serviceName`: the launch service's descriptor when it started us,
// else (standalone) a socket bound here. Each name can be taken once.
common::Result<Listener> takeListener(std::string_view serviceName);
// The listening socket itself, for ports that serve a name (MachPort.h), on the same terms.
common::Result<common::UniqueFd> takeListeningSocket(std::string_view serviceName);

}  // namespace platform::ipc
