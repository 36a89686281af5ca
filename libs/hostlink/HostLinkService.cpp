#include "libs/hostlink/HostLinkService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "libs/hostlink/BrockelConnection.h"
#include "libs/hostlink/DeviceTls.h"
#include "libs/hostlink/StartMessage.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Launch.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace hostlink {

namespace {

constexpr common::Log kLog{"com.tamsor.hostlink", "checkin"};
using Clock = std::chrono::steady_clock;

// The start message's connection, carried in the connection info to the secure check-in.
class StartLink final : public common::Opaque {
public:
    explicit StartLink(platform::ipc::Connection connection) : connection_(std::move(connection)) {}
    const platform::ipc::Connection& connection() const { return connection_; }
    std::string_view typeName() const override { return "start-link"; }
    bool equals(const common::Opaque& other) const override {
        const auto* link = dynamic_cast<const StartLink*>(&other);
        return link && link->connection_ == connection_;
    }
    std::size_t hash() const override { return std::hash<const void*>()(connection_.core().get()); }
    std::string describe() const override { return "<start link>"; }

private:
    platform::ipc::Connection connection_;
};
constexpr std::string_view kStartLinkKey = "StartLink";

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::optional<std::string> peerAddress(int fd, bool* loopback) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        *loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::nullopt;
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        *loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
        if (!::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::string(text);
}

// The first connection from the host (its address when known, else loopback) before the
// deadline; anyone else is turned away.
common::UniqueFd acceptHost(int listener, const std::string* hostIp, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{listener, POLLIN, 0};
        const int rc = ::poll(&ready, 1, remainingMs(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return {};
        common::UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer.valid()) continue;
        bool loopback = false;
        const auto address = peerAddress(peer.get(), &loopback);
        if (address && (hostIp ? *address == *hostIp : loopback)) return peer;
        kLog.error("Refused a connection from %{public}s: not the host.", address.value_or("an unknown address"));
    }
}

common::Result<std::unique_ptr<platform::security::TlsStream>> startTls(int socket, const common::Value& checkin,
                                                                        Clock::time_point deadline) {
    namespace sec = platform::security;
    const common::Bytes* certificate = checkin.dataAt(kCheckinDeviceCertificateKey);
    const common::Bytes* key = checkin.dataAt(kCheckinDevicePrivateKeyKey);
    const common::Bytes* root = checkin.dataAt(kCheckinHostRootCertificateKey);
    if (!certificate || !key || !root) return common::fail(common::PlatformError::Invalid, "incomplete TLS identity");
    TRY_ASSIGN(auto deviceCertificate, sec::Certificate::fromPem(*certificate));
    TRY_ASSIGN(auto deviceKey, sec::PrivateKey::fromPem(*key));
    TRY_ASSIGN(auto hostRoot, sec::Certificate::fromPem(*root));
    TRY_ASSIGN(auto stream, makeDeviceTlsServer(common::BorrowedFd(socket), std::move(deviceCertificate),
                                                std::move(deviceKey), std::move(hostRoot)));
    TRY(completeHandshake(*stream, socket, deadline));
    return stream;
}

// Waits (bounded) for the one start message under `serviceName`.
int waitForStartMessage(const char* serviceName, common::Value* info) {
    if (!serviceName || !*serviceName) {
        kLog.error("No service name to check in with.");
        return kBrockelCheckinFailed;
    }
    auto listener = platform::launch::takeListener(serviceName);
    if (!listener) {
        kLog.error("Could not listen as %{public}s: %{public}@", serviceName, listener.error());
        return kBrockelCheckinFailed;
    }
    // The first start message, kept on the check-in queue; its arrival signals once.
    struct Arrival {
        platform::Semaphore signalled;
        std::optional<common::Value> info;
    };
    auto arrival = std::make_shared<Arrival>();
    auto queue = platform::Queue::serial("com.tamsor.hostlink.checkin");
    listener->setConnectionHandler(queue, [arrival, queue](platform::ipc::Connection connection) {
        connection.setTargetQueue(queue);
        connection.setEventHandler([arrival](common::Result<platform::ipc::Message> message) {
            common::Value copied;
            if (arrival->info || !message || brockel_copy_checkin_info(*message, &copied) != kBrockelSuccess) return;
            arrival->info = std::move(copied);
            arrival->signalled.signal();
        });
        connection.activate();
    });
    listener->activate();
    const bool arrived = arrival->signalled.waitFor(std::chrono::milliseconds(kBrockelCheckinWaitMs));
    // A one-shot job serves the one host it was started for.
    listener->cancel();
    if (!arrived) {
        kLog.error("No start message within the check-in wait.");
        return kBrockelCheckinTimeout;
    }
    *info = queue.syncValue([&] { return std::move(*arrival->info); });
    return kBrockelSuccess;
}

// The listeners of brockel_checkin_xpc, kept for the process; on their own queue.
const platform::Queue& listenersQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.hostlink.listeners");
    return queue;
}
std::vector<platform::ipc::Listener> gListeners;

}  // namespace

int brockel_copy_checkin_info(const platform::ipc::Message& start_message, common::Value* info) {
    if (!info) return kBrockelInvalidArgument;
    const common::Value& body = start_message.body();
    // A device process's own request carries no start tag at all.
    if (!body.find(kStartCheckinInfoKey)) return kBrockelNotStartMessage;
    // Only brockeld (root) may hand us a host: a start message carries a socket and, with TLS,
    // the device's identity.
    if (start_message.peer().uid() != 0) {
        kLog.error("Ignored a start message from uid %u.", start_message.peer().uid());
        return kBrockelCheckinFailed;
    }
    const common::Bytes* checkinBytes = body.dataAt(kStartCheckinDictKey);
    const common::Value* socket = body.find(kStartServiceSocketKey);
    if (!body.stringAt(kStartCheckinInfoKey) || *body.stringAt(kStartCheckinInfoKey) != kStartCheckinInfoValue ||
        !checkinBytes || !socket || !platform::ipc::fileDescriptorIn(*socket)) {
        kLog.error("Not a start message.");
        return kBrockelCheckinFailed;
    }
    auto checkin = common::plist::read(*checkinBytes);
    if (!checkin || !checkin->isDictionary()) {
        kLog.error("The start message's check-in dictionary does not parse.");
        return kBrockelCheckinFailed;
    }
    common::Value connectionInfo = body;
    connectionInfo.set(std::string(kStartCheckinDictKey), std::move(*checkin));
    connectionInfo.set(std::string(kStartLinkKey),
                       common::Value(std::make_shared<const StartLink>(start_message.connection())));
    common::Value wrapped{common::Dictionary{}};
    wrapped.set(std::string(kBrockelCheckinConnectionInfoKey), std::move(connectionInfo));
    *info = std::move(wrapped);
    return kBrockelSuccess;
}

int secure_brockel_checkin(brockel_connection** connection, const common::Value* request, common::Value* reply) {
    if (!connection) return kBrockelInvalidArgument;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBrockelCheckinWaitMs);
    common::Value info;
    if (request) {
        const common::Value* given = request->find(kBrockelCheckinConnectionInfoKey);
        if (!given || !given->isDictionary()) return kBrockelInvalidArgument;
        info = *given;
    } else if (const int rc = waitForStartMessage(std::getenv(kOneShotServiceVariable), &info); rc != kBrockelSuccess) {
        return rc;
    } else {
        common::Value unwrapped = *info.find(kBrockelCheckinConnectionInfoKey);
        info = std::move(unwrapped);
    }
    const common::Value* checkin = info.find(kStartCheckinDictKey);
    const auto* listening = platform::ipc::fileDescriptorIn(*info.find(kStartServiceSocketKey));
    if (!checkin || !checkin->isDictionary() || !listening) return kBrockelInvalidArgument;

    common::UniqueFd socket = acceptHost(listening->borrow().get(), checkin->stringAt(kCheckinHostIpKey), deadline);
    if (!socket.valid()) {
        kLog.error("The host did not connect within the check-in wait.");
        return kBrockelCheckinTimeout;
    }
    auto made = std::make_unique<brockel_connection>();
    if (checkin->find(kCheckinDeviceCertificateKey)) {
        auto tls = startTls(socket.get(), *checkin, deadline);
        if (!tls) {
            kLog.error("TLS with the host failed: %@", tls.error());
            return kBrockelTlsFailed;
        }
        made->tls = std::move(*tls);
    }
    made->socket = std::move(socket);
    if (const common::Value* link = info.find(kStartLinkKey))
        if (const auto* start = link->opaqueAs<StartLink>()) made->link = start->connection();

    if (reply) {
        common::Value answer = *checkin;
        for (auto key : {kCheckinDevicePrivateKeyKey, kCheckinDeviceCertificateKey, kCheckinHostRootCertificateKey})
            answer.erase(key);
        const std::string* client = checkin->stringAt(kCheckinClientNameKey);
        answer.set(std::string(kBrockelCheckinClientNameKey), client ? *client : std::string("unknown"));
        answer.set(std::string(kBrockelCheckinPath), std::string(kStartCheckinInfoValue));
        *reply = std::move(answer);
    }
    *connection = made.release();
    return kBrockelSuccess;
}

int brockel_checkin_xpc(std::string_view service_name, int /*flags*/, std::optional<platform::Queue> queue,
                        brockel_checkin_handler handler) {
    if (service_name.empty() || !handler) return kBrockelInvalidArgument;
    auto listener = platform::launch::takeListener(service_name);
    if (!listener) {
        kLog.error("Could not listen as %{public}s: %{public}@", std::string(service_name), listener.error());
        return kBrockelCheckinFailed;
    }
    const platform::Queue target = queue ? *queue : platform::Queue::serial("com.tamsor.hostlink.service");
    auto shared = std::make_shared<brockel_checkin_handler>(std::move(handler));
    listener->setConnectionHandler(target, [target, shared](platform::ipc::Connection connection) {
        connection.setTargetQueue(target);
        connection.setEventHandler([shared](common::Result<platform::ipc::Message> message) {
            if (!message) return;
            common::Value info, reply;
            brockel_connection* host = nullptr;
            if (brockel_copy_checkin_info(*message, &info) != kBrockelSuccess) return;
            if (secure_brockel_checkin(&host, &info, &reply) != kBrockelSuccess) return;
            (*shared)(host, std::move(reply));
        });
        connection.activate();
    });
    listener->activate();
    listenersQueue().sync([&] { gListeners.push_back(std::move(*listener)); });
    return kBrockelSuccess;
}

}  // namespace hostlink
