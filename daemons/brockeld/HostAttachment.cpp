#include "daemons/brockeld/HostAttachment.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "platform/device/DriverRegistry.h"
#include "platform/usbmux/UsbMultiplexer.h"

namespace brockeld {

platform::device::Observation brockel_observe_host_attachment(platform::device::Device& device,
                                                              brockel_platform& platform, platform::Queue queue) {
    return device.observeServices(
        platform::device::ServiceMatch::byClass(std::string(platform::usbmux::kMultiplexerServiceClass)), queue,
        [&platform](std::string path, std::string event) {
            if (event == "Published") {
                brockel_log("host attached (%s)", path);
                platform.post_notification(kHostAttachedNotification);
            } else if (event == "Terminated") {
                brockel_log("host detached (%s)", path);
                platform.post_notification(kHostDetachedNotification);
            }
        });
}

}  // namespace brockeld
