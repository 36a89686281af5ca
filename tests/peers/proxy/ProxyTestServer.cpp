#include "tests/peers/proxy/ProxyTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "common/core/Fd.h"

namespace tests::proxy {

namespace {

bool readExactly(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// The CONNECT request's target, read one byte at a time so nothing of the tunnel is taken.
std::optional<std::string> readConnect(int fd) {
    std::string head;
    while (head.size() < 8192 && !head.ends_with("\r\n\r\n")) {
        std::uint8_t byte;
        if (!readExactly(fd, &byte, 1)) return std::nullopt;
        head.push_back(static_cast<char>(byte));
    }
    if (!head.starts_with("CONNECT ")) return std::nullopt;
    const auto end = head.find(' ', 8);
    if (end == std::string::npos) return std::nullopt;
    return head.substr(8, end - 8);
}

std::optional<std::string> readSocks(int fd) {
    std::uint8_t greeting[2];
    if (!readExactly(fd, greeting, 2) || greeting[0] != 5) return std::nullopt;
    std::uint8_t methods[255];
    if (!readExactly(fd, methods, greeting[1])) return std::nullopt;
    const std::uint8_t noAuthentication[] = {5, 0};
    if (!writeAll(fd, noAuthentication, 2)) return std::nullopt;
    std::uint8_t request[4];
    if (!readExactly(fd, request, 4) || request[0] != 5 || request[1] != 1) return std::nullopt;
    std::string host;
    if (request[3] == 1) {
        std::uint8_t a[4];
        if (!readExactly(fd, a, 4)) return std::nullopt;
        host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    } else if (request[3] == 3) {
        std::uint8_t length;
        if (!readExactly(fd, &length, 1)) return std::nullopt;
        host.resize(length);
        if (!readExactly(fd, reinterpret_cast<std::uint8_t*>(host.data()), length)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    std::uint8_t port[2];
    if (!readExactly(fd, port, 2)) return std::nullopt;
    return host + ":" + std::to_string(port[0] << 8 | port[1]);
}

common::UniqueFd connectUpstream(std::uint16_t port) {
    common::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return {};
    return fd;
}

}  // namespace

struct ProxyTestServer::Impl {
    ProxyProtocol protocol = ProxyProtocol::HttpsConnect;
    std::uint16_t upstreamPort = 0;
    common::UniqueFd listener;
    std::uint16_t port = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<int> open;  // every socket of a tunnel, shut down when stopping
    std::vector<std::thread> threads;
    std::thread acceptor;

    void accept() {
        while (!stopping) {
            pollfd polls[] = {{listener.get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(polls, 2, -1) < 0) continue;
            if (polls[1].revents) break;
            const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex);
            threads.emplace_back([this, fd] { serve(common::UniqueFd(fd)); });
        }
    }

    void track(int fd) {
        std::lock_guard lock(mutex);
        open.push_back(fd);
    }
    void untrack(int fd) {
        std::lock_guard lock(mutex);
        std::erase(open, fd);
    }

    void serve(common::UniqueFd client) {
        track(client.get());
        serveTracked(client.get());
        untrack(client.get());
    }

    void serveTracked(int clientFd) {
        auto target = protocol == ProxyProtocol::HttpsConnect ? readConnect(clientFd) : readSocks(clientFd);
        if (!target) return;
        {
            std::lock_guard lock(mutex);
            targets.push_back(*target);
        }
        common::UniqueFd upstream = connectUpstream(upstreamPort);
        const bool reached = upstream.valid();
        if (protocol == ProxyProtocol::HttpsConnect) {
            const std::string answer = reached ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
            if (!writeAll(clientFd, answer.data(), answer.size()) || !reached) return;
        } else {
            const std::uint8_t answer[] = {5, static_cast<std::uint8_t>(reached ? 0 : 5), 0, 1, 127, 0, 0, 1, 0, 0};
            if (!writeAll(clientFd, answer, sizeof answer) || !reached) return;
        }
        track(upstream.get());
        relay(clientFd, upstream.get());
        untrack(upstream.get());
    }

    // Both ways until either side closes or the server stops.
    void relay(int a, int b) {
        std::uint8_t buffer[16384];
        while (!stopping) {
            pollfd polls[] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(polls, 3, -1) < 0) continue;
            if (polls[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!polls[i].revents) continue;
                const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
                if (n <= 0 || !writeAll(i == 0 ? b : a, buffer, static_cast<std::size_t>(n))) return;
            }
        }
    }
};

common::Result<std::unique_ptr<ProxyTestServer>> ProxyTestServer::start(ProxyProtocol protocol, std::uint16_t upstreamPort) {
    auto impl = std::make_unique<Impl>();
    impl->protocol = protocol;
    impl->upstreamPort = upstreamPort;
    impl->listener = common::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(impl->listener.get(), 16) != 0 ||
        ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&in), &length) != 0)
        return common::fail(common::Error::posix(errno, "proxy listener"));
    impl->port = ntohs(in.sin_port);
    if (::pipe2(impl->wake, O_CLOEXEC) != 0) return common::fail(common::Error::posix(errno, "pipe"));
    Impl* raw = impl.get();
    impl->acceptor = std::thread([raw] { raw->accept(); });
    return std::unique_ptr<ProxyTestServer>(new ProxyTestServer(std::move(impl)));
}

ProxyTestServer::ProxyTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProxyTestServer::~ProxyTestServer() {
    impl_->stopping = true;
    const char byte = 1;
    (void)!::write(impl_->wake[1], &byte, 1);
    impl_->acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        threads.swap(impl_->threads);
        for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads) t.join();
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

std::uint16_t ProxyTestServer::port() const { return impl_->port; }

std::vector<std::string> ProxyTestServer::targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

}  // namespace tests::proxy
