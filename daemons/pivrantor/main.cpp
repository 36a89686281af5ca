// pivrantor: the data-migration daemon. After an upgrade or a restore it runs the whitelisted
// migrator plug-ins, each in a wrapper process of its own, and tells the system when it is done.

#include "daemons/pivrantor/MigratorProxy.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/launch/Launch.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    using namespace platform::migration;
    migrationLog("Pivrantor", kLogLevelDebug, "Pivrantor service starting...");
    // Plug-in time-outs, watchdogs and durations run on the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        migrationLog("Pivrantor", kLogLevelError, "Cannot follow the device's clocks: %{public}@", followed.error());
    auto listener = platform::launch::takeListener(kPivrantorServiceName);
    if (!listener) {
        migrationLog("Pivrantor", kLogLevelError, "Cannot take the service's listener: %{public}@", listener.error());
        return 1;
    }
    listener->setConnectionHandler(platform::Queue::main(), [](platform::ipc::Connection connection) {
        pivrantor::MigratorProxy::accept(std::move(connection));
    });
    listener->activate();
    return platform::runMainLoop();
}
