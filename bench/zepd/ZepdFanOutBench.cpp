// One push fanned out to 1, 50 and 500 client connections: the real launcher boots a device in
// a temporary root and starts zepd on demand; one client process opens the connections through
// the push client library, and a fake push (internal builds) goes in through the first of them.
// Each round is timed in the client, from the send until every connection has the push.
//
//   zepd_fanout_bench [rounds]      prints "<connections> connections: median <us>, max <us>"
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "daemons/zepd/test/ZepdTestSupport.h"
#include "platform/device/Device.h"
#include "platform/push/PushProtocol.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"

namespace {

constexpr const char* kClientProgram = "/usr/local/bin/zepd-test-client";

int fail(const std::string& what) {
    std::fprintf(stderr, "zepd_fanout_bench: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    platform::testkit::DeviceOptions options;
    options.components = {"zepd"};
    platform::testkit::Device device(std::move(options));
    if (!device.installProgram(ZEPD_TEST_CLIENT, kClientProgram)) return fail("cannot install the client");
    if (!zepd::testing::storeDeviceToken(zepd::testing::kToken)) return fail("cannot store the device token");
    if (!device.boot()) return fail("the device does not boot");
    if (!device.simulator().setProperties({{"InternalBuild", common::Value(true)}})) return fail("no internal build");

    const common::Dictionary entitlements{
        {std::string(platform::push::entitlements::kConnectionInitiate), common::Value(true)},
        {std::string(platform::push::entitlements::kAllowedTopics), common::Value(common::Array{common::Value(zepd::testing::kTestTopic)})}};
    for (int connections : {1, 50, 500}) {
        auto client = platform::testkit::LineProcess::spawn(
            {common::fs::hostPath(kClientProgram).string(), "--wait-go", "--connections", std::to_string(connections),
             "--topics", zepd::testing::kTestTopic},
            entitlements);
        if (!client || client->readLine() != "ready") return fail("the client does not start");
        if (!client->expect("tokens " + std::to_string(connections))) return fail("not every connection got its token");
        client->send(std::string("fanout ") + zepd::testing::kTestTopic + " " + std::to_string(rounds));
        auto result = client->expect("fanout ");
        if (!result) return fail("no fan-out result for " + std::to_string(connections) + " connections");
        unsigned long n = 0, median = 0, worst = 0;
        std::sscanf(result->c_str(), "fanout %lu %lu %lu", &n, &median, &worst);
        std::printf("%lu connections: median %lu us, max %lu us (%d rounds)\n", n, median, worst, rounds);
        client->send("quit");
    }
    return 0;
}
