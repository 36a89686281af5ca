#pragma once
// A CalDAV and CardDAV server for tests, on the loopback HTTP(S) server: OPTIONS on "/" or on
// kPrincipalPath answers 200 with the DAV classes to basic authentication of its user and
// password, 401 with a challenge otherwise. A silent server holds every request unanswered
// until it stops. Thread-safe; tests only.

#include <memory>
#include <mutex>
#include <string>

#include "common/core/Result.h"
#include "tests/peers/http/TestServer.h"

namespace peers::dav {

inline constexpr std::string_view kPrincipalPath = "/principals/ann/";

struct DavServerOptions {
    std::string username = "ann";
    std::string password = "correct horse";
    bool tls = true;
    bool silent = false;
};

class DavServer {
public:
    static common::Result<std::unique_ptr<DavServer>> start(DavServerOptions options = {});

    std::uint16_t port() const { return http_->port(); }
    const platform::security::Certificate& serverRoot() { return http_->authority().root(); }
    peers::http::TestServer& http() { return *http_; }
    // OPTIONS requests answered 200.
    std::size_t acceptedRequests() const;

private:
    DavServer(DavServerOptions options, std::unique_ptr<peers::http::TestServer> http);
    peers::http::Reply answer(const peers::http::RecordedRequest& request);

    const DavServerOptions options_;
    std::unique_ptr<peers::http::TestServer> http_;
    mutable std::mutex mutex_;
    std::size_t accepted_ = 0;
};

}  // namespace peers::dav
