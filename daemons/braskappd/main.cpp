// braskappd: hosts the phone-hosted wrist apps. Started on demand by the launch service: a
// client looking up one of its services, an event on its streams or a message of the phone.

#include "common/log/Logging.h"
#include "daemons/braskappd/MQBraskAppServer.h"
#include "daemons/braskappd/MQLog.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("braskappd");
    // Holds, retries and the power-log window run on the device's clocks, which tests move.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        MQ_LOG_ERROR(braskappd::kMQDefaultLog, "Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    auto server = braskappd::MQBraskAppServer::create(braskappd::MQTransport::sharedInstance());
    server->run();
    platform::runMainLoop();
    return 1;
}
