// wrist-alertd: holds the alerts shown to the wearer, serving "com.tamsor.platform.alerts".

#include <cstdlib>

#include "common/log/Log.h"
#include "platform/alerts/AlertsProtocol.h"
#include "platform/alerts/daemon/AlertService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Listener.h"

int main() {
    const common::Log log{"com.tamsor.platform.alerts", "daemon"};
    auto listener = platform::ipc::takeListener(platform::alerts::protocol::kServiceName);
    if (!listener) {
        log.fault("cannot take the listener: %@", listener.error());
        return EXIT_FAILURE;
    }
    platform::Queue queue = platform::Queue::serial("com.tamsor.platform.alerts");
    auto* service = new platform::alerts::AlertService(queue);  // lives for the process
    queue.sync([&] { service->serve(std::move(*listener)); });
    return platform::runMainLoop();
}
