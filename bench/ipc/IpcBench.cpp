// Round-trip costs between this process and one peer process it starts (itself with
// "--serve"), over three socket pairs and a port: a raw SOCK_SEQPACKET echo of the same bytes a
// dictionary request takes on the wire, a dictionary request/reply, an object-proxy call, and
// a port message answered on its send-once reply port (as a log client's push and wait).
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <optional>
#include <thread>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/ipc/WireCodec.h"

namespace {

using namespace platform::ipc;
using common::Value;

constexpr int kRawFd = 10, kDictionaryFd = 11, kProxyFd = 12, kPortFd = 13;

const ProxyInterface& echoInterface() {
    static const ProxyInterface interface("Echo", {{"echo:", {{ArgumentKind::Dictionary}}}});
    return interface;
}

Value sampleRequest() {
    Value v;
    v.set("op", "echo");
    v.set("identifier", "com.example.bench");
    v.set("count", 42);
    v.set("payload", common::Bytes(64, 7));
    return v;
}

// What the dictionary request puts on the wire (frame header included), for the raw echo.
std::vector<std::uint8_t> sampleWireBytes() {
    WireWriter w;
    w.byte(2);
    w.varint(1);
    (void)w.value(sampleRequest());
    std::vector<std::uint8_t> bytes{1};  // the packet's kind byte
    bytes.insert(bytes.end(), w.written().begin(), w.written().end());
    return bytes;
}

Connection peerConnection(int fd) {
    // fd is blocking after exec; the transport wants it non-blocking.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return *Connection::forPeer(MessageSocket(common::UniqueFd(fd)));
}

[[noreturn]] void serve() {
    std::thread raw([] {
        std::uint8_t buffer[65536];
        for (;;) {
            ssize_t n = ::recv(kRawFd, buffer, sizeof buffer, 0);
            if (n <= 0) ::_exit(0);
            ::send(kRawFd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
    });
    Connection dictionary = peerConnection(kDictionaryFd);
    dictionary.setEventHandler([](common::Result<Message> event) {
        if (!event) ::_exit(0);
        auto reply = event->createReply();
        if (!reply) return;
        reply->body() = std::move(event->body());
        std::move(*reply).send();
    });
    dictionary.activate();
    ProxyConnection proxy(peerConnection(kProxyFd));
    auto object = std::make_shared<ExportedObject>(echoInterface());
    object->on("echo:", [](const ProxyCall&, common::Array args, common::Completion<Value> reply) {
        std::move(reply)(std::move(args[0]));
    });
    proxy.setExportedObject(object);
    proxy.activate();
    auto port = ReceivePort::adopt(common::UniqueFd(kPortFd), "bench.port");
    if (!port) ::_exit(1);
    port->setHandler(platform::Queue::serial("bench.port"), [](MachMessage m) {
        if (!m.replyPort) return;
        MachMessage reply;
        reply.id = m.id + 100;
        reply.body = std::move(m.body);
        m.replyPort->send(reply, std::chrono::milliseconds(0));
    });
    port->setNoSendersHandler([] { ::_exit(0); });
    port->activate();
    raw.join();
    ::_exit(0);
}

struct PeerProcess {
    int raw = -1;
    std::optional<Connection> dictionary;
    std::optional<ProxyConnection> proxy;
    std::shared_ptr<const SendRight> port;
    // Answers on a handled port, handed to the waiting thread; on the other, taken by it.
    ReceivePort replies, takenReplies;
    std::shared_ptr<const SendRight> replyRight, takenReplyRight;
    platform::Semaphore answered{0};

    PeerProcess() {
        auto movable = makeMovablePort();
        if (!movable) std::abort();
        port = movable->sendRight;
        int pairs[3][2];
        for (auto& p : pairs) ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Each end goes above the peer's numbers first: one already at a number another
            // end is moved to would be overwritten.
            const int ends[] = {pairs[0][1], pairs[1][1], pairs[2][1], movable->receiveEnd.get()};
            const int targets[] = {kRawFd, kDictionaryFd, kProxyFd, kPortFd};
            int moved[4];
            for (int i = 0; i < 4; ++i) moved[i] = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 64);
            for (int i = 0; i < 4; ++i) ::dup2(moved[i], targets[i]);
            // The binary's own path rather than /proc/self/exe, which under an instruction
            // counter names the counter itself; the peer is then counted too.
            char self[4096] = {};
            if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) ::_exit(127);
            char flag[] = "--serve";
            char* argv[] = {self, flag, nullptr};
            ::execv(self, argv);
            ::_exit(127);
        }
        for (auto& p : pairs) ::close(p[1]);
        movable->receiveEnd.reset();
        replies = *ReceivePort::create("bench.replies");
        replyRight = *replies.makeSendRight();
        replies.setHandler(platform::Queue::serial("bench.replies"), [this](MachMessage) { answered.signal(); });
        replies.activate();
        takenReplies = *ReceivePort::create("bench.taken-replies");
        takenReplyRight = *takenReplies.makeSendRight();
        raw = pairs[0][0];
        dictionary = peerConnection(pairs[1][0]);
        dictionary->setEventHandler([](common::Result<Message>) {});
        dictionary->activate();
        proxy.emplace(peerConnection(pairs[2][0]));
        proxy->setRemoteInterface(echoInterface());
        proxy->activate();
    }
};

PeerProcess& peer() {
    static PeerProcess p;
    return p;
}

void BM_RawSeqpacketPingPong(benchmark::State& state) {
    auto bytes = sampleWireBytes();
    std::uint8_t buffer[65536];
    int fd = peer().raw;
    for (auto _ : state) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(::recv(fd, buffer, sizeof buffer, 0));
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RawSeqpacketPingPong)->UseRealTime();

void BM_DictionaryRoundTrip(benchmark::State& state) {
    Value request = sampleRequest();
    for (auto _ : state) {
        auto reply = peer().dictionary->sendWithReplySync(request);
        if (!reply) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DictionaryRoundTrip)->UseRealTime();

void BM_ProxyCall(benchmark::State& state) {
    Value argument = sampleRequest();
    RemoteProxy remote = peer().proxy->remoteProxy();
    for (auto _ : state) {
        auto answer = remote.callSync("echo:", {argument});
        if (!answer) state.SkipWithError("no answer");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_ProxyCall)->UseRealTime();

MachMessage portRequest() {
    MachMessage request;
    request.id = 0x1f;
    request.body = common::Bytes(16, 7);
    return request;
}

// Sends the request with a send-once right to `replies`; false (the run skipped) when it could not.
bool sendPortRequest(benchmark::State& state, PeerProcess& p, const SendRight& replies, MachMessage& request) {
    auto once = replies.makeSendOnce();
    if (!once) {
        state.SkipWithError("no reply right");
        return false;
    }
    request.replyPort = *once;
    if (p.port->send(request) != kMachSuccess) {
        state.SkipWithError("not sent");
        return false;
    }
    return true;
}

void BM_PortRoundTripHandled(benchmark::State& state) {
    PeerProcess& p = peer();
    MachMessage request = portRequest();
    for (auto _ : state) {
        if (!sendPortRequest(state, p, *p.replyRight, request)) break;
        p.answered.wait();
    }
}
BENCHMARK(BM_PortRoundTripHandled)->UseRealTime();

void BM_PortRoundTripTaken(benchmark::State& state) {
    PeerProcess& p = peer();
    MachMessage request = portRequest();
    for (auto _ : state) {
        if (!sendPortRequest(state, p, *p.takenReplyRight, request)) break;
        auto reply = p.takenReplies.receive(std::chrono::seconds(5));
        if (!reply || !*reply) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(BM_PortRoundTripTaken)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) serve();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
