// The resolver and path monitor of a process on a booted device, scripted with the device tool.

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/network/PathMonitor.h"
#include "platform/network/Resolver.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace platform::network {
namespace {

using testkit::Succeeded;

TEST(NetworkDeviceTest, TheToolsChangesReachQueriesAndMonitorsAtOnce) {
    testkit::Device device;
    ASSERT_THAT(device.boot(), Succeeded());
    auto paths = device::testing::makeRecorder<NetworkPath>();
    auto monitor = PathMonitor::start(Queue::serial("com.tamsor.test.path-device"),
                                      [paths](const NetworkPath& path) { paths->add(path); });
    ASSERT_THAT(monitor, Succeeded());
    // The first report must be in before the network changes; otherwise the change could be folded
    // into it and a second report would never come.
    ASSERT_TRUE(paths->waitFor(1));
    EXPECT_TRUE(paths->values().front().satisfied);

    ASSERT_EQ(device.deviceTool({"network-down", "en0"}).status, 0);
    // This asks the device directly and needs no wait, while the monitor's report below travels
    // over its queue and does.
    EXPECT_FALSE(currentPath()->satisfied);  // as soon as the tool returned
    ASSERT_TRUE(paths->waitFor(2));
    EXPECT_FALSE(paths->values().back().satisfied);

    ASSERT_EQ(device.deviceTool({"resolver-set", "courier.push.example", "A", "10.9.8.7"}).status, 0);
    EXPECT_EQ(*resolveAddresses("courier.push.example"), (std::vector<std::string>{"10.9.8.7"}));
    // A type with no values after it removes the records. The A record was the only one, so the
    // name itself is gone and the error is NoSuchName, not NoSuchRecord.
    ASSERT_EQ(device.deviceTool({"resolver-set", "courier.push.example", "A"}).status, 0);
    auto gone = queryRecords("courier.push.example", RecordType::A);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code(), static_cast<std::int64_t>(ResolverError::NoSuchName));
}

}  // namespace
}  // namespace platform::network
