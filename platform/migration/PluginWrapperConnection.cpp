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
    TRY_ASSIGN(auto connection, launch::connectToInstance(kPluginWrapperServiceName, common::Uuid::random()));
    return std::shared_ptr<PluginWrapperConnection>(new PluginWrapperConnection(std::move(connection)));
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
    if (id != 0 || !pid) return;
    const auto peer = connection_.peer();
    if (peer && *pid != peer->pid())
        migrationLog("VPPivrantPluginWrapperConnection", kLogLevelError,
                     "Wrapper reported pid %lld but its connection's peer is pid %d", *pid, peer->pid());
    pidReported_ = true;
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

pid_t PluginWrapperConnection::pid() const {
    if (!pidReported_) return 0;
    const auto peer = connection_.peer();
    return peer ? peer->pid() : 0;
}

bool PluginWrapperConnection::killWrapper() const {
    const auto peer = connection_.peer();
    if (!peer || peer->pid() <= 0) return false;
    const int pidfd = peer->pidfd().get();
    if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    return false;
}

void PluginWrapperConnection::invalidate() { connection_.cancel(); }

}  // namespace platform::migration
