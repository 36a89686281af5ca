#include "platform/testkit/tls/LoopbackTlsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform::testkit {

namespace {

common::Unexpected socketFailure(const char* what) { return common::fail(common::Error::posix(errno, what)); }

socklen_t fillAddress(sockaddr_storage& storage, LoopbackFamily family, std::uint16_t port) {
    std::memset(&storage, 0, sizeof storage);
    if (family == LoopbackFamily::Ipv4) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
}

int domainOf(LoopbackFamily family) { return family == LoopbackFamily::Ipv4 ? AF_INET : AF_INET6; }

}  // namespace

common::Result<std::unique_ptr<LoopbackTlsServer>> LoopbackTlsServer::start(security::TlsConfiguration tls,
                                                                            Handler handler, LoopbackFamily family) {
    common::UniqueFd listener(::socket(domainOf(family), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return socketFailure("socket");
    sockaddr_storage address;
    socklen_t length = fillAddress(address, family, 0);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return socketFailure("bind");
    if (::listen(listener.get(), 16) != 0) return socketFailure("listen");
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return socketFailure("getsockname");
    std::uint16_t port = ntohs(family == LoopbackFamily::Ipv4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    tls.role = security::TlsRole::Server;
    return std::unique_ptr<LoopbackTlsServer>(
        new LoopbackTlsServer(std::move(listener), port, family, std::move(tls), std::move(handler)));
}

LoopbackTlsServer::LoopbackTlsServer(common::UniqueFd listener, std::uint16_t port, LoopbackFamily family,
                                     security::TlsConfiguration tls, Handler handler)
    : listener_(std::move(listener)), port_(port), family_(family), tls_(std::move(tls)), handler_(std::move(handler)),
      thread_([this] { serve(); }) {}

LoopbackTlsServer::~LoopbackTlsServer() {
    // Wakes the blocked accept(); the thread then ends.
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
}

common::Result<common::UniqueFd> LoopbackTlsServer::connect() const {
    common::UniqueFd fd(::socket(domainOf(family_), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return socketFailure("socket");
    sockaddr_storage address;
    socklen_t length = fillAddress(address, family_, port_);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return socketFailure("connect");
    return fd;
}

common::Result<void> LoopbackTlsServer::nextHandshake() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !handshakes_.empty(); });
    common::Result<void> outcome = std::move(handshakes_.front());
    handshakes_.pop_front();
    return outcome;
}

void LoopbackTlsServer::waitUntilFinished(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= count; });
}

void LoopbackTlsServer::serve() {
    for (;;) {
        common::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        common::Result<void> outcome;
        auto stream = security::TlsStream::create(connection.borrow(), tls_);
        if (!stream) outcome = common::fail(stream.error());
        else if (auto done = (*stream)->handshake(); !done) outcome = common::fail(done.error());
        {
            std::lock_guard lock(mutex_);
            handshakes_.push_back(outcome);
        }
        changed_.notify_all();
        if (outcome && handler_) handler_(**stream, connection.borrow());
        {
            std::lock_guard lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }
}

}  // namespace platform::testkit
