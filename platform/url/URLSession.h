#pragma once
// The platform's URL loading: HTTP(S) tasks of a session, over libcurl, driven by dispatch
// sources on the session's own serial queue (no thread waits on a socket). Completions run
// once on the queue the caller names: a response (any status) or an error of kURLErrorDomain.
//
//   auto session = url::Session::create({.anchors = {serverRoot}});
//   session->dataTask({.url = "https://init.example/bag"}, queue, [](common::Result<url::Response> r) { ... });
//
// - The device decides reachability: while the simulated network has no usable interface a
//   task fails at once with NotConnectedToInternet. Host names resolve through the device's
//   name service (platform/network/Resolver.h); the host's resolver, proxies and certificate
//   store are never used.
// - HTTPS servers are trusted only when their chain leads to one of the session's anchors
//   (ServerCertificateUntrusted otherwise) and the certificate names the host; the session's
//   client identity is presented when a server asks.
// - Connections are kept and reused by the session's tasks; HTTP/2 multiplexes them.
// - A download writes to "<destination>.download" and moves it to the destination only once the
//   whole body arrived. A failed one leaves that file, with the server's validator, so the next
//   download of the same destination resumes with a range request (starting over when the
//   server's copy changed or it ignores ranges).
// Thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/Certificate.h"
#include "platform/security/TlsStream.h"
#include "platform/url/URLError.h"
#include "platform/url/URLRequest.h"

namespace platform::url {

namespace detail {
class SessionCore;
}

struct SessionConfiguration {
    // HTTPS servers must chain to one of these; with none, every HTTPS task fails.
    std::vector<security::Certificate> anchors{};
    std::optional<security::TlsIdentity> clientIdentity{};
    // The label of the session's queue.
    std::string label = "com.tamsor.platform.url.session";
};

// A started task. Dropping the handle does not cancel it.
class Task {
public:
    Task() = default;
    // The completion gets Cancelled unless the task already finished.
    void cancel() const;
    std::uint64_t identifier() const { return identifier_; }

private:
    friend class Session;
    Task(std::weak_ptr<detail::SessionCore> core, std::uint64_t identifier)
        : core_(std::move(core)), identifier_(identifier) {}
    std::weak_ptr<detail::SessionCore> core_;
    std::uint64_t identifier_ = 0;
};

class Session {
public:
    static std::shared_ptr<Session> create(SessionConfiguration configuration = {});
    // Cancels every task still running.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Task dataTask(Request request, Queue queue, common::Completion<Response> completion);
    // The body goes to the file at the device path `destination` (its folder must exist).
    Task downloadTask(Request request, std::string destination, Queue queue, common::Completion<Response> completion);
    // Ends every task with Cancelled; tasks made afterwards fail at once.
    void invalidateAndCancel();

private:
    explicit Session(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::SessionCore> core_;
};

}  // namespace platform::url
