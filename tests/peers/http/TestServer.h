#pragma once
// A loopback HTTP(S) server that tests script: routes by path answer a status, headers and a
// body after a delay, in one piece, chunked or trickled, honour range requests, or drop the
// connection before or part-way through the body. HTTP/1.1 with keep-alive, and HTTP/2 when
// TLS negotiates it (or a plain-text client starts with its preface). Every request is
// recorded. Its certificate is issued by a test authority the test passes or the server makes.
//
//   auto server = peers::http::TestServer::start({}).value();
//   server->route("/bag", {.body = bytes("<plist/>")});
//   session->dataTask({.url = server->url("/bag")}, ...);   // anchors: {server->authority().root()}
//
// One thread accepts and one serves each connection; tests only.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"

namespace peers::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method{};
    std::string target{};       // path and query
    std::string httpVersion{};  // "HTTP/1.1" or "HTTP/2"
    HeaderList headers{};
    common::Bytes body{};
    std::size_t connection = 0;  // the order of the connection it came on, from 1
    // The first header of that name, without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    HeaderList headers{};
    common::Bytes body{};
    std::chrono::milliseconds delay{0};  // before anything is sent
    // HTTP/1.1: Transfer-Encoding chunked in pieces of chunkSize, else Content-Length.
    bool chunked = false;
    std::size_t chunkSize = 4096;
    std::chrono::milliseconds chunkDelay{0};  // between pieces, either protocol
    // A request's "Range: bytes=N-" gets 206 from byte N (unless its If-Range differs from the
    // reply's ETag), 416 past the end.
    bool ranges = false;
    // Closes the connection without answering, or after sending this many bytes of the body.
    bool dropBeforeReply = false;
    std::optional<std::size_t> dropAfterBytes{};
};
using Handler = std::function<Reply(const RecordedRequest&)>;

struct ServerOptions {
    bool tls = true;
    // Offered through ALPN in this order; HTTP/2 needs "h2".
    std::vector<std::string> protocols{"h2", "http/1.1"};
    // The server's identity; none: one issued for "localhost" by the server's own authority.
    std::optional<platform::security::TlsIdentity> identity{};
    platform::security::ClientCertificatePolicy clientCertificates = platform::security::ClientCertificatePolicy::None;
    std::optional<platform::security::Certificate> clientAnchor{};
};

class TestServer {
public:
    static common::Result<std::unique_ptr<TestServer>> start(ServerOptions options = {});
    // Closes every connection, waking any delay, and waits for the threads.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // A path without a route answers 404.
    void route(std::string path, Reply reply);
    void route(std::string path, Handler handler);

    std::uint16_t port() const { return port_; }
    // "https://localhost:PORT/path" (http for a plain server); `host` replaces localhost.
    std::string url(std::string_view path, std::string_view host = "localhost") const;
    platform::testkit::TestCertificateAuthority& authority() { return authority_; }

    std::vector<RecordedRequest> requests() const;
    std::size_t connections() const;
    // Waits (on the server's own progress, never a clock the test races) until `count`
    // requests were recorded; false after a generous limit.
    bool waitForRequests(std::size_t count) const;

    // Internal to the connection handlers: the reply to a request, recorded first.
    Reply answer(RecordedRequest request);
    // Sleeps for `delay` unless the server is stopping; false when it is.
    bool pause(std::chrono::milliseconds delay) const;

private:
    TestServer(ServerOptions options, common::UniqueFd listener, std::uint16_t port);
    void acceptLoop();
    void serve(common::UniqueFd socket, std::size_t number);

    ServerOptions options_;
    platform::testkit::TestCertificateAuthority authority_;
    platform::security::TlsConfiguration tls_;
    common::UniqueFd listener_;
    std::uint16_t port_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_;  // sockets of live connections, shut down when stopping
    std::size_t accepted_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptor_;  // last: starts once the rest exists
};

// Bytes of a text.
common::Bytes bytes(std::string_view text);

}  // namespace peers::http
