#pragma once
// The daemon's side of one plug-in run: a connection to a wrapper process of its own (each
// connection starts a new instance of the wrapper service), the request naming the bundle, the
// wrapper's process-identity message and the one-flag reply.
//
// The process a time-out kills is the connection's peer as the socket names it; the pid the
// wrapper reports only says that it has taken the request up. Thread-safe.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::migration {

class PluginWrapperConnection : public std::enable_shared_from_this<PluginWrapperConnection> {
public:
    // A connection to a new wrapper process; nothing is sent before resume().
    static common::Result<std::shared_ptr<PluginWrapperConnection>> connection();

    void resume();
    // Sends the request; `completion` runs once on `queue` with the reply's flag, or with an
    // error when the wrapper went away before replying. The test-only flag comes from the
    // environment (MigrationEnvironment::testMigrationInfrastructureOnly).
    void runPlugin(const std::string& pluginPath, const common::Value& context, Queue queue,
                   common::OnceCallback<void(common::Result<bool>)> completion);
    // 0 until the wrapper has reported its process; then the connection's peer pid.
    pid_t pid() const;
    // SIGKILL to the connection's peer process (by its pidfd, so a reused pid is never hit);
    // false when the connection has no peer yet or the process is gone.
    bool killWrapper() const;
    void invalidate();

private:
    explicit PluginWrapperConnection(ipc::Connection connection) : connection_(std::move(connection)) {}
    void handleEvent(common::Result<ipc::Message> event);

    ipc::Connection connection_;
    std::atomic<bool> pidReported_ = false;
};

}  // namespace platform::migration
