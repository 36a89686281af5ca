// A stand-in for the plug-in wrapper whose reported pid the daemon cannot confirm: for each
// request it reports its parent's pid (a live process that is not this wrapper instance), writes
// its own pid and the reported one to "/private/var/tmp/unconfirmed-wrapper.pid" and never
// replies. Tests put it in place of the wrapper's program to see a time-out that finds no pid:
// nothing may be killed.

#include <unistd.h>

#include <fstream>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/launch/Launch.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/migration/PluginWrapperProtocol.h"

int main() {
    using namespace platform::migration;
    auto listener = platform::launch::takeListener(kPluginWrapperServiceName);
    if (!listener) return 1;
    listener->setConnectionHandler(platform::Queue::main(), [](platform::ipc::Connection connection) {
        connection.setEventHandler([connection](common::Result<platform::ipc::Message> event) {
            if (!event) return;
            // Held, never sent: the request stays unanswered until the daemon ends the connection.
            static std::vector<platform::ipc::Reply> held;
            if (auto reply = event->createReply()) held.push_back(std::move(*reply));
            std::ofstream(common::fs::hostPath("/private/var/tmp/unconfirmed-wrapper.pid")) << ::getpid() << " " << ::getppid();
            common::Value identity{common::Dictionary{}};
            identity.set(std::string(kMessageIdKey), common::Value::int64(0));
            identity.set(std::string(kPidKey), common::Value::int64(::getppid()));
            connection.send(std::move(identity));
        });
        connection.activate();
    });
    listener->activate();
    return platform::runMainLoop();
}
