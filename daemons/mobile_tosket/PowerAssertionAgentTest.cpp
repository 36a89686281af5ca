// mobile_tosket as a host meets it: started through brockeld's StartService on a paired host's
// session, one request per connection, the assertion seen in the device simulator.

#include <poll.h>

#include <gtest/gtest.h>

#include "platform/device/Device.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace tosket {
namespace {

using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;
using peers::host::testing::errorOf;

constexpr const char* kService = "com.tamsor.mobile.tosket";

class PowerAssertionAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }

    std::vector<platform::device::PowerAssertion> assertions() {
        auto listed = device_.device().simulator().assertions();
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<platform::device::PowerAssertion>{};
    }
    // The host's connection once the service has closed it.
    static bool closedByDevice(HostLinkConnection& host) {
        auto next = host.receiveMessage();
        return !next;
    }
    static bool readable(HostLinkConnection& host) {
        pollfd ready{host.socket().get(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"mobile_tosket"}}};
};

Value request(const char* type, Value timeout = Value(60.0)) {
    return dict({{"CommandKey", "CommandCreateAssertion"}, {"AssertionTypeKey", type},
                 {"AssertionNameKey", "sync"}, {"AssertionTimeoutKey", timeout}});
}

TEST_F(PowerAssertionAgentTest, MalformedRequestsAreRefusedAndCreateNothing) {
    auto without = [](Value value, const char* key) {
        value.dictionary()->erase(key);
        return value;
    };
    auto with = [](Value value, const char* key, Value entry) {
        value.set(key, std::move(entry));
        return value;
    };
    const Value good = request("VRQPowerAssertionTypeWirelessSync");
    struct Case {
        const char* what;
        Value request;
    } cases[] = {
        {"no command", without(good, "CommandKey")},
        {"command not a string", with(good, "CommandKey", Value::int64(1))},
        {"unknown command", with(good, "CommandKey", "CommandReleaseAssertion")},
        {"no type", without(good, "AssertionTypeKey")},
        {"unknown type", with(good, "AssertionTypeKey", "PreventDisplaySleep")},
        {"no name", without(good, "AssertionNameKey")},
        {"details not a string", with(good, "AssertionDetailKey", Value::int64(3))},
        {"no time limit", without(good, "AssertionTimeoutKey")},
        {"time limit not a number", with(good, "AssertionTimeoutKey", "10")},
    };
    for (const auto& c : cases) {
        auto host = device_.startService(kService);
        ASSERT_TRUE(host) << c.what << ": " << host.error().description();
        auto reply = host->request(c.request, common::plist::Format::Binary);
        ASSERT_TRUE(reply) << c.what << ": " << reply.error().description();
        EXPECT_EQ(errorOf(*reply, "ErrorKey"), "InvalidRequest") << c.what;
        EXPECT_TRUE(closedByDevice(*host)) << c.what;
    }
    EXPECT_TRUE(assertions().empty());
}

// Whatever sleep type is asked for, an idle-sleep assertion with the request's name, details
// and time limit is made; a byte from the host ends the hold early.
TEST_F(PowerAssertionAgentTest, AssertionIsIdleSleepAndEndsWhenTheHostSpeaks) {
    for (const char* type : {"PreventSystemSleep", "PreventUserIdleSystemSleep", "VRQPowerAssertionTypeWirelessSync"}) {
        auto host = device_.startService(kService);
        ASSERT_TRUE(host) << host.error().description();
        Value asked = request(type);
        asked.set("AssertionDetailKey", "photos");
        auto reply = host->request(asked, common::plist::Format::Binary);
        ASSERT_TRUE(reply) << reply.error().description();
        EXPECT_TRUE(reply->dictionary()->empty()) << reply->description();
        auto held = assertions();
        ASSERT_EQ(held.size(), 1u) << type;
        EXPECT_EQ(held[0].type, "PreventUserIdleSystemSleep") << type;
        EXPECT_EQ(held[0].name, "sync");
        EXPECT_EQ(held[0].properties["Details"], Value("photos"));
        EXPECT_EQ(held[0].properties["TimeoutSeconds"].asDouble(), 60.0);
        EXPECT_EQ(held[0].properties["TimeoutAction"], Value("TimeoutActionTurnOff"));

        const char byte = 'x';
        ASSERT_EQ(::send(host->socket().get(), &byte, 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(closedByDevice(*host)) << type;
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return assertions().empty(); })) << type;
    }
}

// A request without details is accepted; the hold lasts the time limit on the device's clock
// (2.5 seconds, fraction included) and ends with the host still connected.
TEST_F(PowerAssertionAgentTest, HoldLastsItsTimeLimitOnTheDeviceClock) {
    auto host = device_.startService(kService);
    ASSERT_TRUE(host) << host.error().description();
    auto reply = host->request(request("VRQPowerAssertionTypeWirelessSync", Value(2.5)), common::plist::Format::Binary);
    ASSERT_TRUE(reply) << reply.error().description();
    EXPECT_EQ(errorOf(*reply, "ErrorKey"), "");
    ASSERT_EQ(assertions().size(), 1u);
    ASSERT_TRUE(device_.device().simulator().advanceClocks(2.0));
    EXPECT_TRUE(device_.device().waitForLogLine(device_.device().jobLog(kService), "Creating assertion"));
    EXPECT_FALSE(readable(*host)) << "released before its time";
    ASSERT_TRUE(device_.device().simulator().advanceClocks(0.6));
    EXPECT_TRUE(closedByDevice(*host));
    EXPECT_TRUE(device_.device().waitForLogLine(device_.device().jobLog(kService), "select() timed out."));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return assertions().empty(); }));
}

}  // namespace
}  // namespace tosket
