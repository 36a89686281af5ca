#include "tests/peers/http/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "tests/peers/http/Connection.h"
#include "tests/peers/http/Replies.h"

namespace peers::http {

namespace {

namespace sec = platform::security;

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

common::Unexpected socketFailure(const char* what) { return common::fail(common::Error::posix(errno, what)); }

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

common::Bytes bytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

common::Result<std::size_t> Stream::read(std::span<std::uint8_t> buffer) {
    if (!tls_) {
        for (;;) {
            const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return socketFailure("recv");
        }
    }
    auto transfer = TRY(tls_->read(buffer));
    return transfer.progress == sec::TlsProgress::Closed ? 0 : transfer.bytes;
}

bool Stream::readable(int timeoutMs) const {
    pollfd poller{socket_.get(), POLLIN, 0};
    return ::poll(&poller, 1, timeoutMs) > 0;
}

common::Result<void> Stream::write(std::span<const std::uint8_t> bytes) {
    if (tls_) {
        TRY(tls_->write(bytes));
        return {};
    }
    while (!bytes.empty()) {
        const ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return socketFailure("send");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

common::Result<std::unique_ptr<TestServer>> TestServer::start(ServerOptions options) {
    common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return socketFailure("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return socketFailure("bind");
    if (::listen(listener.get(), 64) != 0) return socketFailure("listen");
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return socketFailure("getsockname");
    return std::unique_ptr<TestServer>(new TestServer(std::move(options), std::move(listener), ntohs(address.sin_port)));
}

TestServer::TestServer(ServerOptions options, common::UniqueFd listener, std::uint16_t port)
    : options_(std::move(options)), listener_(std::move(listener)), port_(port) {
    tls_.role = sec::TlsRole::Server;
    tls_.identity = options_.identity ? *options_.identity : authority_.issueServer();
    tls_.applicationProtocols = options_.protocols;
    tls_.clientCertificates = options_.clientCertificates;
    tls_.peerAnchor = options_.clientAnchor;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    for (std::thread& thread : threads_) thread.join();
}

void TestServer::acceptLoop() {
    for (;;) {
        common::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Replies go out in several writes; none should wait for the peer's acknowledgement.
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        open_.push_back(socket.get());
        const std::size_t number = ++accepted_;
        threads_.emplace_back([this, s = std::move(socket), number]() mutable { serve(std::move(s), number); });
    }
}

void TestServer::serve(common::UniqueFd socket, std::size_t number) {
    std::unique_ptr<sec::TlsStream> tls;
    bool http2 = false;
    common::Bytes received;
    if (options_.tls) {
        auto made = sec::TlsStream::create(socket.borrow(), tls_);
        if (made && (*made)->handshake()) {
            tls = std::move(*made);
            http2 = tls->negotiatedProtocol() == "h2";
        } else {
            socket.reset(-1);
        }
    } else {
        // A plain-text client that speaks HTTP/2 without asking starts with its preface.
        std::uint8_t start[kHttp2Preface.size()];
        const ssize_t n = ::recv(socket.get(), start, sizeof start, MSG_PEEK | MSG_WAITALL);
        http2 = n == static_cast<ssize_t>(sizeof start) && std::equal(start, start + n, kHttp2Preface.begin());
    }
    if (socket.valid()) {
        Stream stream(socket.borrow(), std::move(tls));
        ConnectionContext context{*this, stream, number};
        if (http2) serveHttp2(context, std::move(received));
        else serveHttp1(context, std::move(received));
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, socket.get());
    changed_.notify_all();
}

void TestServer::route(std::string path, Reply reply) {
    route(std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void TestServer::route(std::string path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(handler);
}

Reply TestServer::answer(RecordedRequest request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (auto found = routes_.find(path); found != routes_.end()) handler = found->second;
        requests_.push_back(request);
    }
    changed_.notify_all();
    if (!handler) return Reply{.status = 404, .body = bytes("no route")};
    return withRange(request, handler(request));
}

bool TestServer::pause(std::chrono::milliseconds delay) const {
    std::unique_lock lock(mutex_);
    if (delay.count() > 0) changed_.wait_for(lock, delay, [&] { return stopping_; });
    return !stopping_;
}

std::string TestServer::url(std::string_view path, std::string_view host) const {
    return std::string(options_.tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
           std::string(path);
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestServer::connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool TestServer::waitForRequests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
}

}  // namespace peers::http
