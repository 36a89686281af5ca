// URL loading on a booted device, the network switched with the device tool as a person would.

#include <gtest/gtest.h>

#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/url/URLSession.h"
#include "tests/peers/http/TestServer.h"

namespace platform::url {
namespace {

using testkit::HasError;
using testkit::Succeeded;

// Runs the same fetch with en0 up, down and up again against one server and one session, so the
// middle error comes from the network's state and the last success shows that the session recovers
// without being rebuilt.
TEST(URLDeviceTest, WithTheNetworkDownATaskFailsAtOnce) {
    testkit::Device device;
    ASSERT_THAT(device.boot(), Succeeded());
    auto server = peers::http::TestServer::start().value();
    server->route("/bag", peers::http::Reply{.body = peers::http::bytes("bag")});
    auto session = Session::create({.anchors = {server->authority().root()}, .clientIdentity = {}});
    const Queue queue = Queue::serial("com.tamsor.test.url-device");
    // Each call makes its own future and waits on it, so the fetches run strictly one after
    // another.
    auto fetch = [&] {
        testkit::Future<Response> future;
        session->dataTask({.url = server->url("/bag")}, queue, future.completion());
        return future.get();
    };
    ASSERT_THAT(fetch(), Succeeded());

    ASSERT_EQ(device.deviceTool({"network-down", "en0"}).status, 0);
    EXPECT_THAT(fetch(), HasError(std::string(kURLErrorDomain), static_cast<std::int64_t>(URLError::NotConnectedToInternet)));
    // Still 1, from the first fetch: the failed task never reached the server.
    EXPECT_EQ(server->requests().size(), 1u);
    ASSERT_EQ(device.deviceTool({"network-up", "en0"}).status, 0);
    EXPECT_THAT(fetch(), Succeeded());
}

}  // namespace
}  // namespace platform::url
