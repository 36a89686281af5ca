#include "platform/migration/PluginWrapperConnection.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/launch/Launch.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/migration/PluginWrapperProtocol.h"

namespace platform::migration {

common::Result<std::shared_ptr<PluginWrapperConnection>> PluginWrapperConnection::connection() {
    const common::Uuid instance = common::Uuid::random();
    TRY_ASSIGN(auto connection, launch::connectToInstance(kPluginWrapperServiceName, instance));
    std::string label = std::string(kPluginWrapperServiceName) + "." + instance.string();
    return std::shared_ptr<PluginWrapperConnection>(new PluginWrapperConnection(std::move(connection), std::move(label)));
}

void PluginWrapperConnection::resume() {
    // The handler holds the object weakly: the connection outlives no one's interest in it.
    std::weak_ptr<PluginWrapperConnection> weak = weak_from_this();
    connection_.setEventHandler([weak](common::Result<ipc::Message> event) {
        if (auto self = weak.lock()) self->handleEvent(std::move(event));
    });
    connection_.activate();
}

void PluginWrapperConnection::handleEvent(common::Result<ipc::Message> event) {
    if (!event) return;  // failures reach the reply handler
    const auto id = event->body().int64At(kMessageIdKey);
    const auto pid = event->body().int64At(kPidKey);
    if (id != 0 || !pid || *pid <= 0 || pid_ != 0) return;
    // Pin the process first, then ask who it is: a process that ended in between cannot be
    // replaced by another one under the same pidfd.
    auto pidfd = ipc::openPidfd(static_cast<pid_t>(*pid));
    auto job = pidfd ? launch::managedJobOf(static_cast<pid_t>(*pid)) : common::Result<std::optional<std::string>>();
    if (!pidfd || !job || *job != instanceLabel_) {
        migrationLog("VPPivrantPluginWrapperConnection", kLogLevelError,
                     "Ignoring reported pid %lld: it does not run the wrapper instance %{public}s", *pid, instanceLabel_);
        return;
    }
    pidfd_ = std::move(*pidfd);
    pid_ = static_cast<pid_t>(*pid);
}

void PluginWrapperConnection::runPlugin(const std::string& pluginPath, const common::Value& context, Queue queue,
                                        common::OnceCallback<void(common::Result<bool>)> completion) {
    common::Value request = context;
    request.set(std::string(kMessageIdKey), common::Value::int64(0));
    request.set(std::string(kPluginPathKey), pluginPath);
    request.set(std::string(kWrapperTestOnlyKey), MigrationEnvironment::testMigrationInfrastructureOnly());
    connection_.sendWithReply(std::move(request), std::move(queue),
                              [completion = std::move(completion)](common::Result<ipc::Message> reply) mutable {
                                  if (!reply) return std::move(completion)(common::fail(reply.error()));
                                  std::move(completion)(reply->body().boolAt(kPluginResultKey).value_or(false));
                              });
}

pid_t PluginWrapperConnection::pid() const { return pid_; }

bool PluginWrapperConnection::killWrapper() const {
    if (pid_ == 0) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0;
}

void PluginWrapperConnection::invalidate() { connection_.cancel(); }

}  // namespace platform::migration
