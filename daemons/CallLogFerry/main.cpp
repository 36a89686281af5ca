// CallLogFerry: the call-history sync helper. Serves the call history database's clients,
// keeps the paired phone's call history in step, and is started on demand by the launch
// service (a client's connection or traffic on its paired-device channel).

#include "common/log/Log.h"
#include "common/log/Logging.h"
#include "daemons/CallLogFerry/SyncXPCServer.h"
#include "platform/callhistory/Loggers.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

namespace {

const common::Log kMainLog{"com.tamsor.callhistory", "main"};

}  // namespace

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("CallLogFerry");
    // The sync window follows the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        kMainLog.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    platform::callhistory::maybeLogVersionInfo();
    static const auto server = calllogferry::SyncXPCServer::create();  // for the life of the process
    static calllogferry::SignalHandler signalHandler;
    platform::runMainLoop();
    return 1;
}
