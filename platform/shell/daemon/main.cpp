// wrist-shelld: the home-screen shell's services for apps and tests, serving
// "com.tamsor.platform.shell".

#include <cstdlib>

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Listener.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/shell/daemon/ShellDaemon.h"

int main() {
    const common::Log log{"com.tamsor.platform.shell", "daemon"};
    auto listener = platform::ipc::takeListener(platform::shell::protocol::kServiceName);
    if (!listener) {
        log.fault("cannot take the listener: %@", listener.error());
        return EXIT_FAILURE;
    }
    // Assertion time-outs run on the device's clocks, which tests move.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        log.error("cannot follow the device's clocks: %@", followed.error());
    platform::Queue queue = platform::Queue::serial("com.tamsor.platform.shell");
    auto* daemon = new platform::shell::ShellDaemon(queue);  // lives for the process
    queue.sync([&] { daemon->serve(std::move(*listener)); });
    return platform::runMainLoop();
}
