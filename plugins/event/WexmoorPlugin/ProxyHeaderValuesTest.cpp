#include "ProxyHeaderValues.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"

namespace wexmoor {
namespace {

TEST(ProxyHeaderValuesTest, TimeoutAndRoundTripTime) {
    struct Case {
        common::Value value;
        double timeout;
        std::int64_t rtt;
    };
    const Case cases[] = {
        {"0", 92'160, 0},
        {"-3", 92'160, 1},
        {common::Value(10), 92'160, 0},  // not a text
        {"10", 600, 1},
        {"5000", 151'200, 6},
        {"1500,20", 90'000, 2},
        {"999", 59'940, 1},
        {"", 92'160, 0},
        {"soon", 92'160, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(parseXTimeout(c.value), c.timeout);
        EXPECT_EQ(parseXRTT(c.value), c.rtt);
    }
}

TEST(ProxyHeaderValuesTest, StripWhitespaceRemovesEveryRun) {
    EXPECT_EQ(stripWhitespace(common::Value(" a b\t\n c\r ")), "abc");
    EXPECT_EQ(stripWhitespace(common::Value("  ")), "");
    EXPECT_FALSE(stripWhitespace(common::Value("")));
    EXPECT_FALSE(stripWhitespace(common::Value(3)));
}

TEST(ProxyHeaderValuesTest, HostListsKeepTheEndpointsThatParse) {
    common::log::Capture capture;
    auto hosts = parseXHost(common::Value("edge1@443, bare ,edge2 @ 8443"));
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->size(), 2u);
    const auto* first = std::get_if<HostEndpoint>(&(*hosts)[0]);
    const auto* second = std::get_if<HostEndpoint>(&(*hosts)[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->host, "edge1");
    EXPECT_EQ(second->host, "edge2");
    EXPECT_EQ(second->port, "8443");
    EXPECT_TRUE(capture.contains({.text = "Invalid host specification", .level = common::log::Level::Error}));

    EXPECT_FALSE(parseXHost(common::Value("bare")));
    EXPECT_FALSE(parseXHost(common::Value("")));
    EXPECT_FALSE(parseXHost(common::Value(common::Array{})));
}

}  // namespace
}  // namespace wexmoor
