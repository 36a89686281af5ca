#include "libs/hostlink/HostCheckin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/log/Log.h"
#include "libs/hostlink/DeviceTls.h"
#include "libs/hostlink/HostLinkService.h"
#include "libs/hostlink/StartMessage.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace hostlink {

namespace {

constexpr common::Log kCheckinLog{"com.tamsor.hostlink", "checkin"};

const platform::Queue& checkinQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.hostlink.checkin");
    return queue;
}

std::optional<std::string> peerAddressOf(int fd, bool* loopback) {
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

common::Result<std::unique_ptr<platform::security::TlsStream>> deviceTlsFor(int socket, const common::Value& checkin) {
    namespace sec = platform::security;
    const common::Bytes* certificate = checkin.dataAt(kCheckinDeviceCertificateKey);
    const common::Bytes* key = checkin.dataAt(kCheckinDevicePrivateKeyKey);
    const common::Bytes* root = checkin.dataAt(kCheckinHostRootCertificateKey);
    if (!certificate || !key || !root) return common::fail(common::PlatformError::Invalid, "incomplete TLS identity");
    TRY_ASSIGN(auto deviceCertificate, sec::Certificate::fromPem(*certificate));
    TRY_ASSIGN(auto deviceKey, sec::PrivateKey::fromPem(*key));
    TRY_ASSIGN(auto hostRoot, sec::Certificate::fromPem(*root));
    return makeDeviceTlsServer(common::BorrowedFd(socket), std::move(deviceCertificate), std::move(deviceKey), std::move(hostRoot));
}

// Lives on the check-in queue, held by its own sources until it finishes.
class HostCheckin : public std::enable_shared_from_this<HostCheckin> {
public:
    HostCheckin(common::Value checkin, common::Value listening, CheckinDone done)
        : checkin_(std::move(checkin)), listening_(std::move(listening)), done_(std::move(done)) {}

    void start() {
        const auto* listener = platform::ipc::fileDescriptorIn(listening_);
        if (!checkin_.isDictionary() || !listener) return finish(kBrockelInvalidArgument);
        std::weak_ptr<HostCheckin> weak = weak_from_this();
        deadline_ = platform::Timer(checkinQueue());
        deadline_.setHandler([self = shared_from_this()] { self->timedOut(); });
        deadline_.schedule(platform::Deadline::after(std::chrono::milliseconds(kBrockelCheckinWaitMs)), platform::Duration::zero());
        deadline_.activate();
        accept_ = platform::Source::read(listener->borrow(), checkinQueue());
        accept_.setEventHandler([weak] {
            if (auto self = weak.lock()) self->acceptOne();
        });
        accept_.activate();
    }

private:
    // One connection per readiness, so the accept never waits; anyone but the host is turned away.
    void acceptOne() {
        if (finished_ || host_.socket.valid()) return;
        const int listener = platform::ipc::fileDescriptorIn(listening_)->borrow().get();
        common::UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!peer.valid()) return;
        const std::string* hostIp = checkin_.stringAt(kCheckinHostIpKey);
        bool loopback = false;
        const auto address = peerAddressOf(peer.get(), &loopback);
        if (!address || !(hostIp ? *address == *hostIp : loopback)) {
            kCheckinLog.error("Refused a connection from %{public}s: not the host.", address.value_or("an unknown address"));
            return;
        }
        accept_.cancel();
        host_.socket = std::move(peer);
        if (!checkin_.find(kCheckinDeviceCertificateKey)) return finish(kBrockelSuccess);
        auto tls = deviceTlsFor(host_.socket.get(), checkin_);
        if (!tls) {
            kCheckinLog.error("TLS with the host failed: %@", tls.error());
            return finish(kBrockelTlsFailed);
        }
        host_.tls = std::move(*tls);
        std::weak_ptr<HostCheckin> weak = weak_from_this();
        const common::BorrowedFd socket(host_.socket.get());
        readable_ = platform::Source::read(socket, checkinQueue());
        writable_ = platform::Source::write(socket, checkinQueue());
        for (platform::Source* source : {&readable_, &writable_}) {
            source->setEventHandler([weak, source] {
                if (auto self = weak.lock()) {
                    source->suspend();
                    self->stepHandshake();
                }
            });
        }
        stepHandshake();
    }

    void stepHandshake() {
        if (finished_) return;
        auto progress = host_.tls->handshake();
        if (!progress) {
            kCheckinLog.error("TLS with the host failed: %@", progress.error());
            return finish(kBrockelTlsFailed);
        }
        switch (*progress) {
        case platform::security::TlsProgress::Done: return finish(kBrockelSuccess);
        case platform::security::TlsProgress::WantRead: readable_.resume(); return;
        case platform::security::TlsProgress::WantWrite: writable_.resume(); return;
        case platform::security::TlsProgress::Closed:
            kCheckinLog.error("TLS with the host failed: the host closed during the handshake");
            return finish(kBrockelTlsFailed);
        }
    }

    void timedOut() {
        if (finished_) return;
        if (!host_.socket.valid()) {
            kCheckinLog.error("The host did not connect within the check-in wait.");
            return finish(kBrockelCheckinTimeout);
        }
        kCheckinLog.error("TLS with the host failed: the handshake did not finish in time");
        finish(kBrockelTlsFailed);
    }

    void finish(int status) {
        if (finished_) return;
        finished_ = true;
        // Cancelling releases the handlers and with them the last holds on this check-in.
        for (platform::Source* source : {&accept_, &readable_, &writable_})
            if (*source) source->cancel();
        if (deadline_) deadline_.cancel();
        CheckedInHost host = std::move(host_);
        if (status != kBrockelSuccess) host = CheckedInHost{};
        std::move(done_)(status, std::move(host));
    }

    common::Value checkin_;
    common::Value listening_;
    CheckinDone done_;
    CheckedInHost host_;
    platform::Source accept_, readable_, writable_;
    platform::Timer deadline_;
    bool finished_ = false;
};

}  // namespace

void checkInHost(common::Value checkin, common::Value listening, CheckinDone done) {
    auto made = std::make_shared<HostCheckin>(std::move(checkin), std::move(listening), std::move(done));
    checkinQueue().async([made] { made->start(); });
}

}  // namespace hostlink
