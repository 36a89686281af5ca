// A peer process for the message tests: a service the tests start as the launch service
// would (listener handed over by descriptor), or a client run from an executable the test's
// device manifest may grant entitlements to.
//
//   ipc_test_peer server <service>    serves the requests below until killed
//   ipc_test_peer client <service>    one "guarded" request; exit 0 allowed, 1 refused, 2 failed
//   ipc_test_peer mach-client <port>  asks routine 500 to reverse "ab" and routine 999 (none);
//                                     exit 0 when both answers are right
//   ipc_test_peer sleep               waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/MachPort.h"
#include "platform/dispatch/Semaphore.h"

namespace {

using namespace platform;
using namespace platform::ipc;
using common::Value;

constexpr const char* kAllowed = "com.example.ipc.allowed";

// Requests: "echo" (the body back), "record" (one-way: remembers "seq"), "history" (the seqs
// so far), "die" (exits without replying), "write-to" ("fd": writes "hello" into it),
// "guarded" (allowed only with kAllowed), "endpoint" (an anonymous listener serving the same),
// "subscribe" (sends the caller a message {"event": "ping"} before replying), "question"
// (sends the caller a request {"question": 1} before replying).
class TestService {
public:
    explicit TestService(Queue queue) : queue_(std::move(queue)) {}

    void serve(const Listener& listener) {
        listener.setConnectionHandler(queue_, [this](Connection peer) { accept(peer); });
        listener.activate();
    }

private:
    void accept(Connection peer) {
        peer.setTargetQueue(queue_);
        peer.setEventHandler([this](common::Result<Message> event) {
            if (event) handle(std::move(*event));
        });
        peer.activate();
    }

    void handle(Message message) {
        std::string op(message.body().stringAt("op") ? *message.body().stringAt("op") : "");
        if (op == "record") {
            seqs_.push_back(*message.find("seq"));
            return;
        }
        if (op == "die") _exit(3);
        auto reply = message.createReply();
        if (!reply) return;
        if (op == "echo") {
            reply->body() = message.body();
        } else if (op == "history") {
            reply->body().set("seqs", seqs_);
        } else if (op == "write-to") {
            const FileDescriptor* fd = fileDescriptorIn(*message.find("fd"));
            reply->body().set("ok", fd && ::write(fd->borrow().get(), "hello", 5) == 5);
        } else if (op == "guarded") {
            // The message's own claims ("Entitlements") are ignored: only the socket's peer counts.
            reply->body().set("ok", message.peer().hasEntitlement(kAllowed));
        } else if (op == "endpoint") {
            auto anonymous = Listener::anonymous();
            if (!anonymous) return;
            serve(*anonymous);
            anonymous_.push_back(*anonymous);
            reply->body().set("endpoint", Endpoint::value(anonymous->endpoint()));
        } else if (op == "question") {
            Value question;
            question.set("question", 1);
            message.connection().sendWithReply(question, queue_, [](common::Result<Message>) {});
        } else if (op == "subscribe") {
            Value event;
            event.set("event", "ping");
            message.connection().send(event);
        }
        std::move(*reply).send();
    }

    Queue queue_;
    common::Array seqs_;
    std::vector<Listener> anonymous_;
};

int runServer(const std::string& service) {
    auto listener = takeListener(service);
    if (!listener) {
        std::fprintf(stderr, "no listener: %s\n", listener.error().description().c_str());
        return 2;
    }
    TestService server(Queue::serial("test.server"));
    server.serve(*listener);
    for (;;) ::pause();
}

int runClient(const std::string& service) {
    Connection connection = Connection::toService(service);
    connection.setEventHandler([](common::Result<Message>) {});
    connection.activate();
    Value request;
    request.set("op", "guarded");
    request.set("Entitlements", common::Dictionary{{kAllowed, Value(true)}});
    auto reply = connection.sendWithReplySync(request);
    if (!reply) return 2;
    return reply->body().boolAt("ok") == true ? 0 : 1;
}

// One request on `port` with a send-once reply port; the reply's return code and body.
std::optional<MachMessage> askRoutine(const SendRight& port, std::uint32_t id, common::Bytes body) {
    auto replies = ReceivePort::create("test.replies");
    if (!replies) return std::nullopt;
    std::optional<MachMessage> answer;
    platform::Semaphore answered;
    replies->setHandler(Queue::serial("test.replies"), [&](MachMessage m) {
        answer = std::move(m);
        answered.signal();
    });
    replies->activate();
    auto right = replies->makeSendRight();
    if (!right) return std::nullopt;
    MachMessage request;
    request.id = id;
    request.body = std::move(body);
    request.replyPort = *(*right)->makeSendOnce();
    if (port.send(request) != kMachSuccess) return std::nullopt;
    answered.wait();
    replies->cancel();
    return answer;
}

int runMachClient(const std::string& name) {
    auto port = SendRight::lookUp(name);
    if (!port) return 2;
    auto reversed = askRoutine(**port, 500, {'a', 'b'});
    if (!reversed || reversed->id != 600 || RoutineTable::returnCodeOf(*reversed) != kMachSuccess ||
        reversed->body != common::Bytes{0, 0, 0, 0, 'b', 'a'})
        return 1;
    auto unknown = askRoutine(**port, 999, {});
    if (!unknown || RoutineTable::returnCodeOf(*unknown) != kMigBadId) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "server" && argc > 2) return runServer(argv[2]);
    if (role == "client" && argc > 2) return runClient(argv[2]);
    if (role == "mach-client" && argc > 2) return runMachClient(argv[2]);
    if (role == "sleep")
        for (;;) ::pause();
    std::fprintf(stderr, "usage: %s server|client <service> | sleep\n", argv[0]);
    return 2;
}
