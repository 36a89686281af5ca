#include "daemons/brockeld/HostAttachment.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "platform/device/DriverRegistry.h"
#include "platform/usbmux/UsbMultiplexer.h"

namespace brockeld {

platform::device::Observation brockel_observe_host_attachment(platform::device::Device& device,
                                                              brockel_platform& platform, platform::Queue queue) {
    const auto multiplexer = platform::device::ServiceMatch::byClass(std::string(platform::usbmux::kMultiplexerServiceClass));
    auto observation = device.observeServices(
        multiplexer, queue,
        [&platform](std::string path, std::string event) {
            if (event == "Published") {
                brockel_log("host attached (%s)", path);
                usb_host_connected(true);
                platform.post_notification(kHostAttachedNotification);
            } else if (event == "Terminated") {
                brockel_log("host detached (%s)", path);
                usb_host_disconnected(pairing_env().store, true);
                platform.post_notification(kHostDetachedNotification);
            }
        });
    // A host attached before the watch began is attached all the same.
    if (auto present = device.matchServices(multiplexer); present && !present->empty())
        queue.async([] { usb_host_connected(true); });
    return observation;
}

}  // namespace brockeld
