// The subscribing job of the fan-out benchmark: answers each event of the stream at once (the
// reply goes back when the handler drops the event) and echoes plain messages on a service.
//
//   occurrel-bench-job <stream> <service>
#include <unistd.h>

#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/launch/Launch.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    platform::Queue queue = platform::Queue::serial("occurrel.bench.job");
    auto set = platform::events::setEventStreamHandler(argv[1], queue, [](const platform::events::LaunchEvent& event) {
        event.reply().set("Received", true);
    });
    if (!set) return 3;
    auto listener = platform::launch::takeListener(argv[2]);
    if (!listener) return 4;
    listener->setConnectionHandler(queue, [queue](platform::ipc::Connection peer) {
        peer.setTargetQueue(queue);
        peer.setEventHandler([](common::Result<platform::ipc::Message> message) {
            if (!message) return;
            auto reply = message->createReply();
            if (!reply) return;
            reply->body().set("Received", true);
            std::move(*reply).send();
        });
        peer.activate();
    });
    listener->activate();
    platform::RunLoop::main().run();
    return 0;
}
