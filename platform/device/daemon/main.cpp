// wrist-deviced: the simulated device of one device root, serving "com.tamsor.platform.device".

#include <cstdio>
#include <cstdlib>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/Simulator.h"
#include "platform/device/SystemNotifier.h"
#include "platform/device/daemon/DeviceService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Listener.h"

int main() {
    using namespace platform::device;
    const common::Log log{"com.tamsor.platform.device", "daemon"};
    auto listener = platform::ipc::takeListener(protocol::kServiceName);
    if (!listener) {
        log.fault("cannot take the listener: %@", listener.error());
        return EXIT_FAILURE;
    }
    platform::Queue queue = platform::Queue::serial("com.tamsor.platform.device");
    // Both live for the process.
    auto* simulator = new Simulator(queue, systemNotifier(), common::fs::platformStateDir() / "device");
    auto* service = new DeviceService(*simulator);
    bool started = false;
    queue.sync([&] {
        if (auto booted = simulator->start(); !booted) {
            log.fault("cannot boot the simulated device: %@", booted.error());
            return;
        }
        service->serve(std::move(*listener));
        started = true;
    });
    if (!started) return EXIT_FAILURE;
    std::fflush(stdout);
    return platform::runMainLoop();
}
