/*
 * Runs sessions against test servers and checks both ends: the response or error the completion
 * received, and the requests the server recorded. The fixture starts the device, then a TLS
 * server, then a session anchored at that server's root. Its helpers turn the asynchronous calls
 * into blocking ones through a future, so once one returns, the server's last recorded request can
 * be compared with what was sent. Tests that need other trust, plain HTTP or client certificates
 * build their own servers and sessions beside the fixture's.
 */
#include "platform/url/URLSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/device/InProcessDevice.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/http/TestServer.h"

namespace platform::url {
namespace {

using peers::http::bytes;
using peers::http::RecordedRequest;
using peers::http::Reply;
using peers::http::TestServer;
using testkit::HasError;
using testkit::Succeeded;
using namespace std::chrono_literals;

// Matches on both the domain and the numeric code, so an error of another domain with the same
// number does not pass.
auto FailsWith(URLError code) { return HasError(std::string(kURLErrorDomain), static_cast<std::int64_t>(code)); }

std::string text(const common::Bytes& b) { return std::string(b.begin(), b.end()); }

// A server identity of `authority` for one host name.
security::TlsIdentity identityFor(testkit::TestCertificateAuthority& authority, const std::string& name) {
    security::CertificateProfile profile;
    profile.subject = {{"CN", name}};
    // The name goes in the alternative names as well as the common name, since TLS host checks go
    // by the former.
    profile.subjectAltNames = {name};
    profile.extendedKeyUsage = {security::ExtendedKeyUsage::ServerAuth};
    testkit::setValidityAroundNow(profile);
    return authority.issue(profile);
}

class URLSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = device::InProcessDevice::start();
        // A fatal failure here leaves SetUp before the result is dereferenced, and GoogleTest then
        // skips the test body.
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
        server_ = TestServer::start().value();
        session_ = Session::create({.anchors = {server_->authority().root()}, .clientIdentity = {}});
    }

    common::Result<Response> fetch(Request request, Session* session = nullptr) {
        // Blocks the test's thread until the completion has run on queue_, so nothing the
        // completion needs may wait for this thread. A null session stands for the fixture's own.
        // Tests of time-outs set limits far below the 30 seconds waited here, so that the task's
        // own error arrives first.
        testkit::Future<Response> future;
        (session ? session : session_.get())->dataTask(std::move(request), queue_, future.completion());
        return future.get(30s);
    }
    common::Result<Response> get(std::string path, HttpVersion version = HttpVersion::Automatic) {
        return fetch({.url = server_->url(path), .httpVersion = version});
    }
    common::Result<Response> download(Request request, const std::string& destination) {
        testkit::Future<Response> future;
        session_->downloadTask(std::move(request), destination, queue_, future.completion());
        return future.get(30s);
    }

    // Members are destroyed in reverse order: the session goes before the server it talks to, then
    // the device, and the temporary root last. Reordering them changes what is still alive during
    // teardown.
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<device::InProcessDevice> device_;
    std::unique_ptr<TestServer> server_;
    std::shared_ptr<Session> session_;
    Queue queue_ = Queue::serial("com.tamsor.test.url");
};

TEST_F(URLSessionTest, HttpsIsTrustedOnlyThroughTheSessionsAnchors) {
    server_->route("/hello", Reply{.status = 200, .headers = {{"X-Answer", "42"}}, .body = bytes("hi there")});
    auto response = get("/hello");
    ASSERT_THAT(response, Succeeded());
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(text(response->body), "hi there");
    // The route set "X-Answer"; the lower-case lookup shows that case does not matter.
    EXPECT_EQ(response->header("x-answer"), "42");
    EXPECT_EQ(response->url, server_->url("/hello"));

    testkit::TestCertificateAuthority stranger("Another Root");
    // This session has an anchor, just not the one the server's chain leads to; the next one has
    // no anchors at all. Both must end in the same error.
    auto other = Session::create({.anchors = {stranger.root()}, .clientIdentity = {}});
    EXPECT_THAT(fetch({.url = server_->url("/hello")}, other.get()), FailsWith(URLError::ServerCertificateUntrusted));
    auto none = Session::create();
    EXPECT_THAT(fetch({.url = server_->url("/hello")}, none.get()), FailsWith(URLError::ServerCertificateUntrusted));

    // A certificate of the right authority for another name is refused too.
    testkit::TestCertificateAuthority authority;
    auto misnamed = TestServer::start({.identity = identityFor(authority, "elsewhere.example")}).value();
    misnamed->route("/", Reply{});
    // The chain is good here, because the session is anchored at the issuing authority, so the
    // refusal can only come from the name in the certificate.
    auto trusting = Session::create({.anchors = {authority.root()}, .clientIdentity = {}});
    EXPECT_THAT(fetch({.url = misnamed->url("/")}, trusting.get()), FailsWith(URLError::ServerCertificateUntrusted));
    EXPECT_EQ(server_->requests().size(), 1u);  // nothing untrusted was ever sent
}

TEST_F(URLSessionTest, HttpTwoIsNegotiatedAndOneOneKeepsItsConnection) {
    server_->route("/v", Reply{.body = bytes("v")});
    auto automatic = get("/v");
    ASSERT_THAT(automatic, Succeeded());
    EXPECT_EQ(automatic->httpVersion, "HTTP/2");
    for (int i = 0; i < 5; ++i) ASSERT_THAT(get("/v", HttpVersion::Http1_1), Succeeded());
    auto requests = server_->requests();
    // One automatic request and then five forced to HTTP/1.1, so index 0 is the HTTP/2 one and 1
    // to 5 are the others. The checks below rely on this order.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].httpVersion, "HTTP/2");
    EXPECT_EQ(requests[1].httpVersion, "HTTP/1.1");
    EXPECT_EQ(requests[5].connection, requests[1].connection);  // kept alive and reused

    // Without TLS there is no ALPN step to agree on a version, so a request for Http2 has to speak
    // it from the first byte.
    auto plain = TestServer::start({.tls = false}).value();
    plain->route("/p", Reply{.body = bytes("plain")});
    auto prior = fetch({.url = plain->url("/p"), .httpVersion = HttpVersion::Http2});
    ASSERT_THAT(prior, Succeeded());
    EXPECT_EQ(prior->httpVersion, "HTTP/2");
    EXPECT_EQ(text(prior->body), "plain");
}

TEST_F(URLSessionTest, MethodsHeadersAndBodiesReachTheServer) {
    // Answers with 201 instead of the usual 200, so a status that did not come from this handler
    // would show, and sends the received body back so that both directions can be compared.
    server_->route("/echo", [](const RecordedRequest& r) { return Reply{.status = 201, .body = r.body}; });
    struct Case {
        const char* method;
        common::Bytes body;
        bool fromFile;
        int status;
    };
    // The PUT body is 300000 bytes and is read from a file; the other rows carry theirs in memory.
    const Case cases[] = {{"POST", bytes("posted"), false, 201}, {"PUT", bytes(std::string(300000, 'f')), true, 201},
                          {"DELETE", {}, false, 201}, {"HEAD", {}, false, 201}, {"GET", {}, false, 201}};
    // Index 1 is the PUT row, the one with fromFile set. Reordering the table means changing this
    // index as well.
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath("/private/var/mobile/body"), cases[1].body));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Request request{.url = server_->url("/echo?x=1"), .method = c.method, .headers = {{"X-Token", "t"}}};
        if (c.fromFile) request.bodyFile = "/private/var/mobile/body";
        else request.body = c.body;
        // The request is passed by copy and the call blocks, so the last entry in the server's
        // list is this case's.
        auto response = fetch(request);
        ASSERT_THAT(response, Succeeded());
        EXPECT_EQ(response->statusCode, c.status);
        const RecordedRequest seen = server_->requests().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, "/echo?x=1");
        EXPECT_EQ(seen.header("x-token"), "t");
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(response->body, std::string(c.method) == "HEAD" ? common::Bytes() : c.body);
    }
    // A status of the server's is an answer, not an error.
    auto missing = get("/nowhere");
    ASSERT_THAT(missing, Succeeded());
    EXPECT_EQ(missing->statusCode, 404);
}

TEST_F(URLSessionTest, RedirectsAreFollowedCappedAndKeptSecure) {
    // Builds a chain in which each hop points to the next, then replaces the route of /hop3 with a
    // final answer. From /hop0 the path is 0 to 1, 1 to 2, 2 to 3, which makes three redirects,
    // and the response's url is the last one reached, not the one asked for.
    for (int i = 0; i < 12; ++i)
        server_->route("/hop" + std::to_string(i), Reply{.status = 302, .headers = {{"Location", "/hop" + std::to_string(i + 1)}}});
    server_->route("/hop3", Reply{.body = bytes("landed")});
    auto three = get("/hop0");
    ASSERT_THAT(three, Succeeded());
    EXPECT_EQ(text(three->body), "landed");
    EXPECT_EQ(three->redirects, 3);
    EXPECT_EQ(three->url, server_->url("/hop3"));

    for (int i = 0; i < 12; ++i)
        server_->route("/loop" + std::to_string(i), Reply{.status = 301, .headers = {{"Location", "/loop" + std::to_string(i + 1)}}});
    // The server's list keeps growing through the test, so only the difference counts. The
    // requests go to /loop0 up to /loop10, eleven in all; the redirect that /loop10 answers with
    // would be the eleventh and is not followed.
    const std::size_t before = server_->requests().size();
    EXPECT_THAT(get("/loop0"), FailsWith(URLError::HTTPTooManyRedirects));
    EXPECT_EQ(server_->requests().size() - before, 11u);  // the first and ten redirects
    // With following switched off the redirect itself is the result: a success with status 301,
    // not an error.
    auto unfollowed = fetch({.url = server_->url("/loop0"), .followRedirects = false});
    ASSERT_THAT(unfollowed, Succeeded());
    EXPECT_EQ(unfollowed->statusCode, 301);

    // A second server without TLS is the target of a redirect from an HTTPS one. Its empty request
    // list shows that the refusal comes before anything is sent to it, not after the reply.
    auto plain = TestServer::start({.tls = false}).value();
    plain->route("/insecure", Reply{.body = bytes("leak")});
    server_->route("/downgrade", Reply{.status = 302, .headers = {{"Location", plain->url("/insecure")}}});
    EXPECT_THAT(get("/downgrade"), FailsWith(URLError::SecureConnectionRequired));
    EXPECT_TRUE(plain->requests().empty());

    // 303 turns a POST into a GET without its body; 307 repeats it; another origin gets no
    // credentials.
    server_->route("/see-other", Reply{.status = 303, .headers = {{"Location", "/landing"}}});
    // This leads to the same server under a different host name. That makes it another origin for
    // the client, while the request still lands in server_'s list, where its headers can be
    // examined.
    server_->route("/temporary", Reply{.status = 307, .headers = {{"Location", server_->url("/landing", "127.0.0.1")}}});
    // Returns the method as the body, so the response tells which method arrived after the
    // redirect.
    server_->route("/landing", [](const RecordedRequest& r) { return Reply{.body = bytes(r.method)}; });
    Request post{.url = server_->url("/see-other"), .method = "POST", .headers = {{"Authorization", "secret"}}, .body = bytes("b")};
    auto seeOther = fetch(post);
    ASSERT_THAT(seeOther, Succeeded());
    EXPECT_EQ(text(seeOther->body), "GET");
    EXPECT_TRUE(server_->requests().back().body.empty());
    EXPECT_EQ(server_->requests().back().header("Authorization"), "secret");  // same origin
    // fetch took a copy, so post still has its method, header and body, and only the address
    // changes for the second case.
    post.url = server_->url("/temporary");
    auto temporary = fetch(post);
    ASSERT_THAT(temporary, Succeeded());
    EXPECT_EQ(text(temporary->body), "POST");
    EXPECT_EQ(server_->requests().back().body, bytes("b"));
    EXPECT_EQ(server_->requests().back().header("Authorization"), std::nullopt);
}

TEST_F(URLSessionTest, OversizedOrCutResponsesAreErrorsWithNothingHandedOn) {
    // A single header of 5000 bytes already exceeds the limit of 4096 set below, whatever else the
    // reply carries.
    server_->route("/big-header", Reply{.headers = {{"X-Filler", std::string(5000, 'h')}}, .body = bytes("x")});
    EXPECT_THAT(fetch({.url = server_->url("/big-header"), .maximumHeaderBytes = 4096}),
                FailsWith(URLError::DataLengthExceedsMaximum));
    // A chunked HTTP/1.1 reply announces no length, so the limit can only be noticed while the
    // body is arriving.
    server_->route("/big-body", Reply{.body = common::Bytes(100000, 'b'), .chunked = true});
    for (HttpVersion version : {HttpVersion::Http1_1, HttpVersion::Http2})
        EXPECT_THAT(fetch({.url = server_->url("/big-body"), .httpVersion = version, .maximumBodyBytes = 99999}),
                    FailsWith(URLError::DataLengthExceedsMaximum));
    // The limit is inclusive: 100000 bytes pass with a maximum of 100000 and fail above with
    // 99999.
    auto exact = fetch({.url = server_->url("/big-body"), .maximumBodyBytes = 100000});
    ASSERT_THAT(exact, Succeeded());
    EXPECT_EQ(exact->body.size(), 100000u);

    // One server drops the connection after 40000 of 100000 body bytes, the other before any
    // reply. Both must give the same error under both versions, and the part that arrived must not
    // be passed off as a whole response.
    server_->route("/cut", Reply{.body = common::Bytes(100000, 'c'), .dropAfterBytes = 40000});
    server_->route("/silent", Reply{.dropBeforeReply = true});
    for (HttpVersion version : {HttpVersion::Http1_1, HttpVersion::Http2}) {
        EXPECT_THAT(get("/cut", version), FailsWith(URLError::NetworkConnectionLost));
        EXPECT_THAT(get("/silent", version), FailsWith(URLError::NetworkConnectionLost));
    }
    // The first address is well formed but has a scheme the session does not load; the second
    // cannot be parsed as an address. They have separate error codes.
    EXPECT_THAT(fetch({.url = "ftp://localhost/file"}), FailsWith(URLError::UnsupportedURL));
    EXPECT_THAT(fetch({.url = "not a url"}), FailsWith(URLError::BadURL));
}

TEST_F(URLSessionTest, IdleTasksTimeOutSlowOnesDoNotAndCancelledOnesEndOnce) {
    // The reply is held back for 30 seconds, far beyond the time-out of the task below, so the
    // task has to end by its own clock.
    server_->route("/stall", Reply{.delay = 30s});
    auto stalled = fetch({.url = server_->url("/stall"), .timeout = 300ms});
    EXPECT_THAT(stalled, FailsWith(URLError::TimedOut));
    // Bytes keep coming: no time-out between them, though the whole takes longer than one.
    server_->route("/trickle", Reply{.body = common::Bytes(12, 't'), .chunked = true, .chunkSize = 1, .chunkDelay = 150ms});
    // Twelve chunks of one byte, 150 ms apart, take more than 1.6 seconds in all. That exceeds the
    // one-second time-out, yet each gap is well below it, so the clock must restart whenever bytes
    // arrive.
    auto trickled = fetch({.url = server_->url("/trickle"), .timeout = 1s});
    ASSERT_THAT(trickled, Succeeded());
    EXPECT_EQ(trickled->body.size(), 12u);
    // The same reply with a 5 second idle limit that its gaps never reach. Only resourceTimeout,
    // which bounds the whole load at 300 ms, can end it.
    EXPECT_THAT(fetch({.url = server_->url("/trickle"), .timeout = 5s, .resourceTimeout = 300ms}),
                FailsWith(URLError::TimedOut));

    testkit::Future<Response> cancelled;
    Task task = session_->dataTask({.url = server_->url("/stall")}, queue_, cancelled.completion());
    // Waits until the server has the request, so that cancel meets a task in flight and not one
    // that has yet to start.
    ASSERT_TRUE(server_->waitForRequests(server_->requests().size() + 1));
    task.cancel();
    EXPECT_THAT(cancelled.get(), FailsWith(URLError::Cancelled));
    task.cancel();  // a second cancel finds nothing to end

    testkit::Future<Response> invalidated;
    // No wait here: the task may or may not have reached the server when the session is
    // invalidated, and Cancelled is expected either way. Tasks made on this session afterwards
    // fail, so this step has to come last in the test.
    session_->dataTask({.url = server_->url("/stall")}, queue_, invalidated.completion());
    session_->invalidateAndCancel();
    EXPECT_THAT(invalidated.get(), FailsWith(URLError::Cancelled));
}

TEST_F(URLSessionTest, ADownloadMovesIntoPlaceOnlyWholeAndResumesByRange) {
    const common::Bytes body = [] {
        common::Bytes b(200000);
        // The product is cut to one byte, so index 37 gives 259 and is stored as 3. Unlike a
        // constant fill, this pattern makes a missing or shifted piece visible when the file is
        // compared.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
        return b;
    }();
    // The handler below captures these two by reference, so the test steers the server by changing
    // them. Setting served back to 0 makes the next reply break off after 65536 bytes, and a new
    // etag passes for a changed file.
    int served = 0;
    std::string etag = "\"v1\"";
    server_->route("/file", [&](const RecordedRequest&) {
        Reply reply{.headers = {{"ETag", etag}}, .body = body, .ranges = true};
        if (served++ == 0) reply.dropAfterBytes = 65536;
        return reply;
    });
    const std::string destination = "/private/var/mobile/file.bin";
    const auto host = common::fs::hostPath(destination);
    EXPECT_THAT(download({.url = server_->url("/file"), .httpVersion = HttpVersion::Http1_1}, destination),
                FailsWith(URLError::NetworkConnectionLost));
    EXPECT_FALSE(std::filesystem::exists(host));
    // The partial file is kept beside the destination, and its size is where the next attempt
    // starts.
    EXPECT_EQ(std::filesystem::file_size(host.string() + ".download"), 65536u);

    // The second request reaches the handler with served at 1, so it is not cut. The range starts
    // at 65536, the first byte not yet on disk, and If-Range carries the validator saved from the
    // first reply; status 206 confirms that only the rest was sent.
    auto resumed = download({.url = server_->url("/file")}, destination);
    ASSERT_THAT(resumed, Succeeded());
    EXPECT_EQ(resumed->statusCode, 206);
    EXPECT_EQ(resumed->downloadedTo, destination);
    EXPECT_EQ(server_->requests().back().header("Range"), "bytes=65536-");
    EXPECT_EQ(server_->requests().back().header("If-Range"), "\"v1\"");
    EXPECT_EQ(*common::fs::readFile(host), body);
    EXPECT_FALSE(std::filesystem::exists(host.string() + ".download"));

    // The server's copy changed since the partial file: it sends the whole, which replaces it.
    served = 0;
    const std::string other = "/private/var/mobile/other.bin";
    // The first attempt is cut again and leaves a partial file that belongs to "v1".
    EXPECT_FALSE(download({.url = server_->url("/file")}, other));
    etag = "\"v2\"";
    auto fresh = download({.url = server_->url("/file")}, other);
    ASSERT_THAT(fresh, Succeeded());
    // 200 instead of 206 means the range was not honoured. The body must then start the file anew;
    // appended to the 65536 bytes already there it would fail the comparison below.
    EXPECT_EQ(fresh->statusCode, 200);
    EXPECT_EQ(*common::fs::readFile(common::fs::hostPath(other)), body);

    // A failure status moves nothing into place.
    auto missing = download({.url = server_->url("/nothing")}, "/private/var/mobile/missing.bin");
    // The task itself succeeds, since the server did answer. A caller has to look at the status or
    // at an empty downloadedTo to learn that no file was put in place.
    ASSERT_THAT(missing, Succeeded());
    EXPECT_EQ(missing->statusCode, 404);
    EXPECT_TRUE(missing->downloadedTo.empty());
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/private/var/mobile/missing.bin")));
}

TEST_F(URLSessionTest, TheDevicesNetworkAndNameServiceDecideWhatIsReached) {
    server_->route("/bag", Reply{.body = bytes("bag")});
    // Takes the interface down while the server keeps running, so the failure comes from the
    // simulated network alone. The same session works again once the interface is back up.
    ASSERT_TRUE(device_->device().setInterface("en0", false));
    EXPECT_THAT(get("/bag"), FailsWith(URLError::NotConnectedToInternet));
    EXPECT_TRUE(server_->requests().empty());
    ASSERT_TRUE(device_->device().setInterface("en0", true));
    EXPECT_THAT(get("/bag"), Succeeded());

    // A host name the name service maps to the server; an unknown one is not looked up elsewhere.
    testkit::TestCertificateAuthority authority;
    auto named = TestServer::start({.identity = identityFor(authority, "init.push.example")}).value();
    named->route("/bag", Reply{.body = bytes("named")});
    ASSERT_TRUE(device_->device().setResolverRecords("init.push.example", "A", {"127.0.0.1"}));
    auto session = Session::create({.anchors = {authority.root()}, .clientIdentity = {}});
    auto response = fetch({.url = named->url("/bag", "init.push.example")}, session.get());
    ASSERT_THAT(response, Succeeded());
    EXPECT_EQ(text(response->body), "named");
    // The port is part of the Host header because it is not the default one of the scheme.
    EXPECT_EQ(named->requests().back().header("Host"), "init.push.example:" + std::to_string(named->port()));
    EXPECT_THAT(fetch({.url = named->url("/bag", "unknown.example")}, session.get()), FailsWith(URLError::CannotFindHost));
}

TEST_F(URLSessionTest, AClientCertificateIsPresentedWhenTheServerAsks) {
    testkit::TestCertificateAuthority clients("Client Root");
    // The server trusts client certificates from a root of its own, apart from the authority that
    // issued the server's certificate. The sessions below therefore anchor at one and identify
    // themselves through the other.
    auto strict = TestServer::start({.clientCertificates = security::ClientCertificatePolicy::Require,
                                     .clientAnchor = clients.root()})
                      .value();
    strict->route("/me", Reply{.body = bytes("known")});
    auto identified = Session::create({.anchors = {strict->authority().root()}, .clientIdentity = clients.issueClient()});
    EXPECT_THAT(fetch({.url = strict->url("/me")}, identified.get()), Succeeded());
    auto anonymous = Session::create({.anchors = {strict->authority().root()}, .clientIdentity = {}});
    // Only the error domain is checked. In TLS 1.3 a client can finish its side of the handshake
    // before the server turns down the missing certificate, so the failure can surface at
    // different points.
    auto refused = fetch({.url = strict->url("/me")}, anonymous.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().domain(), kURLErrorDomain);
    // The one request is the identified session's; the anonymous one never got as far as sending
    // its own.
    EXPECT_EQ(strict->requests().size(), 1u);
}

}  // namespace
}  // namespace platform::url
