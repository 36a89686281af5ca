// pivrantpluginwrapper: runs one migrator plug-in for the data-migration daemon, in a process of
// its own per run, so that a plug-in that crashes or hangs takes only this process with it.

#include "daemons/pivrantpluginwrapper/PluginWrapperProxy.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/launch/Launch.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PluginWrapperProtocol.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    using namespace platform::migration;
    migrationLog("PivrantPluginWrapper", kLogLevelDebug, "PivrantPluginWrapper service starting...");
    auto listener = platform::launch::takeListener(kPluginWrapperServiceName);
    if (!listener) {
        migrationLog("PivrantPluginWrapper", kLogLevelError, "Cannot take the service's listener: %{public}@", listener.error());
        return 1;
    }
    listener->setConnectionHandler(platform::Queue::main(), [](platform::ipc::Connection connection) {
        pivrantpluginwrapper::PluginWrapperProxy::accept(std::move(connection));
    });
    listener->activate();
    return platform::runMainLoop();
}
