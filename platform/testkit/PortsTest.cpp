#include "platform/testkit/Ports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace platform::testkit {
namespace {

// Ports for jobs' TCP listeners: below the kernel's ephemeral range, so no outgoing connection
// takes one before the launcher binds it, and never handed out twice while the asker lives.
TEST(PortsTest, PortsStayBelowTheEphemeralRangeAndAreHandedOutOnce) {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    ASSERT_TRUE(range >> low >> high);
    std::set<int> seen;
    for (int i = 0; i < 20; ++i) {
        const int port = freeLoopbackPort();
        ASSERT_GT(port, 0);
        EXPECT_LT(port, low);
        EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
    }
}

}  // namespace
}  // namespace platform::testkit
