#pragma once
// The daemon's side of one plug-in run: a connection to a wrapper process of its own (each
// connection starts a new instance of the wrapper service), the request naming the bundle, the
// wrapper's process-identity message and the one-flag reply.
//
// The wrapper's socket is the launch service's, so the socket names the launcher, not the
// wrapper. The pid the wrapper reports is believed only when the launch service confirms that
// this process runs the instance started for this connection; the process is then pinned by a
// pidfd, so a time-out kill can never reach another process. Thread-safe.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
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
    // 0 until the wrapper has reported a pid the launch service confirmed.
    pid_t pid() const;
    // SIGKILL to the confirmed wrapper process; false when there is none or it is gone.
    bool killWrapper() const;
    void invalidate();

private:
    PluginWrapperConnection(ipc::Connection connection, std::string instanceLabel)
        : connection_(std::move(connection)), instanceLabel_(std::move(instanceLabel)) {}
    void handleEvent(common::Result<ipc::Message> event);

    ipc::Connection connection_;
    const std::string instanceLabel_;  // the launch service's label of our wrapper instance
    // Set once, on the connection's queue, before pid_ is published.
    common::UniqueFd pidfd_;
    std::atomic<pid_t> pid_ = 0;
};

}  // namespace platform::migration
