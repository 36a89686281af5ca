/*
 * Publishes one service under "/" and removes it by path, so callers must keep the path attachHost
 * returns until they detach.
 */
#include "platform/hostbridge/UsbMultiplexer.h"

#include "platform/device/Device.h"

namespace platform::hostbridge {

common::Result<std::string> attachHost(device::Device& device) {
    return device.addService("/", std::string(kMultiplexerServiceName), std::string(kMultiplexerServiceClass), {});
}

common::Result<void> detachHost(device::Device& device, const std::string& servicePath) {
    return device.removeService(servicePath);
}

}  // namespace platform::hostbridge
