// The job the launch tests install into their device roots.
//
//   wrist-launch-testjob [--mark FILE] [--ignore-term] serve <service>...
//       serves the requests below on each service
//   wrist-launch-testjob [--mark FILE] client <service> <result FILE>
//       asks <service> "guarded" and writes "allowed" or "refused" into FILE
//   wrist-launch-testjob [--mark FILE] submit <label> <result FILE>
//       submits a one-shot job and writes "submitted" or the error's code into FILE
//   wrist-launch-testjob [--mark FILE] accept <socket>
//       accepts one connection on the handed-over stream socket, writes the job's label to it
//   wrist-launch-testjob [--mark FILE] exit <status>
//   wrist-launch-testjob [--mark FILE] upcall-server <status>
//       answers the sandbox's container upcall as a container manager would: home
//       "/private/var/mobile", a data container named after the request's container identifier,
//       one path per app group, and <status>
//   wrist-launch-testjob [--mark FILE] env <FILE>
//       writes its environment, one "NAME=value" per line, into FILE and exits 0
//
// --mark appends "<pid>\n" to FILE (a host path) at start; --ignore-term ignores SIGTERM.
// Requests ("op"): "whoami" -> pid, uid, managed, session, label, the descriptor limits
// ("openFiles", "openFilesMax"); "crash"; "quit" (exit 0,
// no reply); "hold" / "release"
// (one transaction); "guarded" -> ok when the peer has com.example.launch.allowed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Transaction.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/launch/Launch.h"
#include "platform/sandbox/ContainerUpcall.h"
#include "platform/sandbox/PackBuffer.h"

extern char** environ;

namespace {

using namespace platform;
using common::Value;

void handle(ipc::Message message) {
    const std::string* op = message.body().stringAt("op");
    std::string name = op ? *op : "";
    if (name == "crash") std::abort();
    if (name == "quit") ::_exit(0);
    if (name == "hold") ipc::beginTransaction();
    if (name == "release") ipc::endTransaction();
    auto reply = message.createReply();
    if (!reply) return;
    if (name == "whoami") {
        reply->body().set("pid", Value::int64(::getpid()));
        reply->body().set("uid", Value::int64(::getuid()));
        reply->body().set("managed", Value(launch::isManaged()));
        reply->body().set("session", Value(launch::sessionName()));
        reply->body().set("label", Value(launch::jobLabel()));
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        reply->body().set("openFiles", Value::int64(static_cast<std::int64_t>(files.rlim_cur)));
        reply->body().set("openFilesMax", Value::int64(static_cast<std::int64_t>(files.rlim_max)));
    } else if (name == "guarded") {
        reply->body().set("ok", Value(message.peer().hasEntitlement("com.example.launch.allowed")));
    }
    std::move(*reply).send();
}

int serve(const std::vector<std::string>& services) {
    Queue queue = Queue::serial("testjob");
    std::vector<ipc::Listener> listeners;
    for (const std::string& service : services) {
        auto listener = launch::takeListener(service);
        if (!listener) {
            std::fprintf(stderr, "testjob: %s\n", listener.error().description().c_str());
            return 3;
        }
        listener->setConnectionHandler(queue, [queue](ipc::Connection peer) {
            peer.setTargetQueue(queue);
            peer.setEventHandler([](common::Result<ipc::Message> event) {
                if (event) handle(std::move(*event));
            });
            peer.activate();
        });
        listener->activate();
        listeners.push_back(*listener);
    }
    RunLoop::main().run();
    return 0;
}

int client(const std::string& service, const std::string& resultFile) {
    launch::checkIn();
    auto connection = ipc::Connection::toService(service);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    Value request{common::Dictionary{}};
    request.set("op", Value("guarded"));
    auto reply = connection.sendWithReplySync(std::move(request));
    std::ofstream(resultFile) << (reply && reply->body().boolAt("ok") == true ? "allowed" : "refused");
    return 0;
}

int submit(const std::string& label, const std::string& resultFile) {
    launch::JobSubmission job;
    job.label = label;
    job.programArguments = {"/usr/libexec/wrist-launch-testjob", "exit", "0"};
    auto submitted = launch::submitJob(job);
    std::ofstream(resultFile) << (submitted ? std::string("submitted") : std::to_string(submitted.error().code()));
    return 0;
}

// The descriptor WRIST_LISTEN_FDS names `name` by; -1 when none.
int handedOverFd(const std::string& name) {
    const char* value = std::getenv(ipc::kListenFdsVariable);
    std::string entries = value ? std::string(",") + value + "," : "";
    auto at = entries.find("," + name + "=");
    return at == std::string::npos ? -1 : std::atoi(entries.c_str() + at + name.size() + 2);
}

int acceptOne(const std::string& name) {
    const int listener = handedOverFd(name);
    const int peer = listener < 0 ? -1 : ::accept(listener, nullptr, nullptr);
    if (peer < 0) return 3;
    const std::string label = launch::jobLabel() + "\n";
    return ::write(peer, label.data(), label.size()) == static_cast<ssize_t>(label.size()) ? 0 : 4;
}

int serveUpcalls(std::uint32_t status) {
    using namespace platform::sandbox;
    auto port = ipc::ReceivePort::checkIn(kContainerUpcallService);
    if (!port) return 3;
    port->setHandler(Queue::serial("upcalls"), [status](ipc::MachMessage request) {
        if (!request.replyPort || request.items.empty() || !ipc::sharedMemoryIn(request.items[0])) return;
        std::string identifier = "unnamed";
        std::vector<std::string> groups;
        if (auto memory = ipc::sharedMemoryIn(request.items[0]))
            if (auto mapping = memory->map(ipc::SharedMemory::Access::ReadOnly)) {
                std::vector<std::uint8_t> bytes(mapping->data(), mapping->data() + mapping->size());
                sb_packbuff* b = sb_packbuff_init_with_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true,
                                                              kPackBuffDeallocNone);
                std::uint16_t key;
                int error = 0;
                while (!error && sb_packbuff_get_item_value_type(b, &key)) {
                    if (key == kRequestPersonaId || key == kRequestContainerType) {
                        sb_packbuff_unpack_uint32(b, &error);
                        continue;
                    }
                    const char* text = sb_packbuff_unpack_string(b, nullptr, &error);
                    if (error) break;
                    if (key == kRequestContainerId || key == kRequestCodeSignatureId) identifier = text;
                    if (key == kRequestAppGroupId) groups.emplace_back(text);
                }
                sb_packbuff_free(b);
            }
        sb_packbuff* reply = sb_packbuff_new(4096);
        const std::string data = "/private/var/mobile/Containers/Data/Application/" + identifier;
        const std::string tmp = data + "/tmp";
        (void)sb_packbuff_pack_string(reply, kReplyHomeDirectory, "/private/var/mobile", 19);
        (void)sb_packbuff_pack_string(reply, kReplyDataContainer, data.c_str(), static_cast<std::uint32_t>(data.size()));
        (void)sb_packbuff_pack_string(reply, kReplyTemporaryDirectory, tmp.c_str(), static_cast<std::uint32_t>(tmp.size()));
        for (const std::string& g : groups)
            (void)sb_packbuff_pack_key_with_string_value(reply, kReplyAppGroupId, g.c_str(), kReplyAppGroupPath,
                                                         ("/private/var/mobile/Containers/Shared/AppGroup/" + g).c_str());
        (void)sb_packbuff_pack_uint32(reply, kReplyStatus, status);
        const auto* bytes = static_cast<const std::uint8_t*>(sb_packbuff_get_bytes(reply));
        common::Bytes packed(bytes, bytes + sb_packbuff_get_size(reply));
        sb_packbuff_free(reply);
        auto answer = upcallMessage(packed);
        if (!answer) return;
        answer->id = request.id + kReplyIdOffset;
        (void)request.replyPort->send(*answer);
    });
    port->activate();
    RunLoop::main().run();
    return 0;
}

int writeEnvironment(const std::string& file) {
    std::ofstream out(file);
    for (char** e = environ; *e; ++e) out << *e << "\n";
    return out ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && args[0].starts_with("--")) {
        if (args[0] == "--mark" && args.size() > 1) {
            std::ofstream(args[1], std::ios::app) << ::getpid() << "\n";
            args.erase(args.begin(), args.begin() + 2);
        } else if (args[0] == "--ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
            args.erase(args.begin());
        } else {
            return 2;
        }
    }
    if (args.size() >= 2 && args[0] == "serve") return serve({args.begin() + 1, args.end()});
    if (args.size() == 3 && args[0] == "client") return client(args[1], args[2]);
    if (args.size() == 3 && args[0] == "submit") return submit(args[1], args[2]);
    if (args.size() == 2 && args[0] == "accept") return acceptOne(args[1]);
    if (args.size() == 2 && args[0] == "exit") return std::atoi(args[1].c_str());
    if (args.size() == 2 && args[0] == "env") return writeEnvironment(args[1]);
    if (args.size() == 2 && args[0] == "upcall-server") return serveUpcalls(static_cast<std::uint32_t>(std::atoi(args[1].c_str())));
    std::fprintf(stderr, "usage: wrist-launch-testjob [--mark FILE] [--ignore-term] serve|client|submit|accept|exit|env|upcall-server ...\n");
    return 2;
}
