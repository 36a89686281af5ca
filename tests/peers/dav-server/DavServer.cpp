/*
 * Answers DAV discovery requests with fixed replies chosen by method and credentials. start()
 * brings up the HTTP server and routes two paths to answer(), which also counts the requests it
 * accepts. The mutex guards that count alone; the options never change after construction.
 */
#include "tests/peers/dav-server/DavServer.h"

#include <chrono>

#include "common/plist/Base64.h"

namespace peers::dav {

namespace {

// Longer than any test waits: the server answers only when it stops.
constexpr auto kSilence = std::chrono::hours(1);

// Builds the whole header value for comparison: user "a" with password "b" gives "Basic YTpi".
std::string basicCredentials(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    return "Basic " + common::plist::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

}  // namespace

common::Result<std::unique_ptr<DavServer>> DavServer::start(DavServerOptions options) {
    TRY_ASSIGN(auto http, peers::http::TestServer::start({.tls = options.tls, .protocols = {"http/1.1"}}));
    std::unique_ptr<DavServer> server(new DavServer(std::move(options), std::move(http)));
    // The handler keeps a bare pointer to the server, which itself owns the HTTP server holding
    // the handler. The object must therefore stay at one address, as it does behind the
    // unique_ptr.
    for (std::string path : {std::string("/"), std::string(kPrincipalPath)})
        server->http_->route(path, [raw = server.get()](const peers::http::RecordedRequest& request) { return raw->answer(request); });
    return server;
}

DavServer::DavServer(DavServerOptions options, std::unique_ptr<peers::http::TestServer> http) : options_(std::move(options)), http_(std::move(http)) {}

std::size_t DavServer::acceptedRequests() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// The order of the checks decides the reply: a PROPFIND with a wrong password gets 405, not 401,
// and a silent server looks at neither.
peers::http::Reply DavServer::answer(const peers::http::RecordedRequest& request) {
    if (options_.silent) return {.status = 200, .delay = std::chrono::duration_cast<std::chrono::milliseconds>(kSilence)};
    if (request.method != "OPTIONS") return {.status = 405, .headers = {{"Allow", "OPTIONS"}}};
    if (request.header("Authorization") != basicCredentials(options_.username, options_.password))
        return {.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"dav\""}}};
    std::lock_guard lock(mutex_);
    ++accepted_;
    return {.status = 200, .headers = {{"DAV", "1, 2, access-control, calendar-access, addressbook"}, {"Allow", "OPTIONS, PROPFIND, REPORT"}}};
}

}  // namespace peers::dav
