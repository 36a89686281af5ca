// Relvane as a host meets it: started through brockeld's StartService (a one-shot job) for a
// paired host; the facts and the power actions are the device simulator's.

#include <map>

#include <gtest/gtest.h>

#include "platform/alerts/AlertResponder.h"
#include "platform/device/Device.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace relvane {
namespace {

using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;

constexpr const char* kService = "com.tamsor.mobile.diagnostics_relay";

class DiagnosticsRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }
    HostLinkConnection start() {
        auto host = device_.startService(kService);
        EXPECT_TRUE(host) << host.error().description();
        return std::move(*host);
    }
    static Value ask(HostLinkConnection& host, Value request) {
        auto reply = host.request(request);
        EXPECT_TRUE(reply) << reply.error().description();
        return reply ? *reply : Value();
    }
    static const Value& section(const Value& reply, const char* name) {
        static const Value none;
        const Value* diagnostics = reply.find("Diagnostics");
        const Value* found = diagnostics ? diagnostics->find(name) : nullptr;
        return found ? *found : none;
    }
    common::Array powerChanges() {
        auto requests = device_.device().simulator().powerChangeRequests();
        EXPECT_TRUE(requests);
        return requests ? *requests : common::Array{};
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"Relvane"}}};
};

TEST_F(DiagnosticsRelayTest, ReportsTheBatteryAndTheDriversOfTheSimulator) {
    auto& simulator = device_.device().simulator();
    ASSERT_TRUE(simulator.setServiceProperties("/power-source", {{"built-in", Value(true)}, {"CycleCount", Value(42)},
                                                                 {"DesignCapacity", Value(310)}, {"MaxCapacity", Value(288)}}));
    const common::Bytes exported{1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(simulator.addService("/", "nand", "TamsorNANDFTL", {{"ExportAll", Value(exported)}}));
    HostLinkConnection host = start();

    Value battery = ask(host, dict({{"Request", "GasGauge"}}));
    EXPECT_EQ(*battery.stringAt("Status"), "Success");
    const Value& gauge = section(battery, "GasGauge");
    EXPECT_EQ(gauge.int64At("CycleCount"), 42);
    EXPECT_EQ(gauge.int64At("DesignCapacity"), 310);
    EXPECT_EQ(gauge.int64At("FullChargeCapacity"), 288);
    EXPECT_EQ(*gauge.stringAt("Status"), "Success");

    // No display port and no Wi-Fi interface on this device.
    Value all = ask(host, dict({{"Request", "All"}}));
    EXPECT_EQ(*section(all, "HDMI").stringAt("Status"), "Success");
    EXPECT_EQ(*section(all, "HDMI").stringAt("Connection"), "Unplugged");
    EXPECT_EQ(*section(all, "WiFi").stringAt("Active"), "NO");
    EXPECT_EQ(*section(all, "NAND").stringAt("Status"), "Success");
    EXPECT_EQ(*section(all, "NAND").dataAt("AND_STRUCT_WMR_EXPORT_ALL"), exported);
    EXPECT_TRUE(section(all, "GasGauge").find("CycleCount"));

    ASSERT_TRUE(simulator.addService("/", "bridge", "TamsorANX9836", {{"ds_plugged", Value(true)}}));
    ASSERT_TRUE(simulator.addService("/", "wlan0", "IO80211Interface", {}));
    ASSERT_TRUE(simulator.addService("/", "stalled", "TamsorStalled", {},
                                     {{"Registered", false}, {"Matched", false}, {"Active", false}, {"Busy", 2}, {"Retain", 4}}));
    EXPECT_EQ(*section(ask(host, dict({{"Request", "HDMI"}})), "HDMI").stringAt("Connection"), "Plugged");
    EXPECT_EQ(*section(ask(host, dict({{"Request", "WiFi"}})), "WiFi").stringAt("Active"), "YES");

    Value registry = ask(host, dict({{"Request", "IORegistry"}, {"EntryClass", "TamsorANX9836"}}));
    EXPECT_EQ(section(registry, "IORegistry").boolAt("ds_plugged"), true);
    Value tree = ask(host, dict({{"Request", "IORegistry"}, {"CurrentPlane", "IOService"}}));
    const common::Array* children = section(tree, "IORegistry").arrayAt("children");
    ASSERT_TRUE(children);
    bool sawPowerSource = false;
    for (const auto& child : *children) sawPowerSource |= child.stringAt("className") && *child.stringAt("className") == "IOPMPowerSource";
    EXPECT_TRUE(sawPowerSource);
    // Each entry's state text says what its service is.
    std::map<std::string, std::string> states;
    for (const auto& child : *children)
        if (child.stringAt("className") && child.stringAt("state")) states[*child.stringAt("className")] = *child.stringAt("state");
    EXPECT_EQ(states["IOPMPowerSource"], "registered, matched, active, busy 0, retain 1");
    EXPECT_EQ(states["TamsorStalled"], "!registered, !matched, inactive, busy 2, retain 4");
}

TEST_F(DiagnosticsRelayTest, AnswersTheRequestTable) {
    HostLinkConnection host = start();
    struct Case {
        const char* what;
        Value request;
        const char* status;
    } cases[] = {
        {"no request", dict({{"Quorrin", "x"}}), "InvalidRequest"},
        {"unknown request", dict({{"Request", "Defrost"}}), "UnknownRequest"},
        {"erase on a customer build", dict({{"Request", "Obliterate"}}), "Failure"},
        {"no question", dict({{"Request", "Quorrin"}, {"QuorrinKeys", Value(common::Array{})}}), "Success"},
    };
    for (const auto& c : cases) {
        Value reply = ask(host, c.request);
        EXPECT_EQ(reply.stringAt("Status") ? *reply.stringAt("Status") : "", c.status) << c.what;
    }
    Value erase = ask(host, dict({{"Request", "Obliterate"}}));
    EXPECT_EQ(erase.int64At("ErrorCode"), 1);
    EXPECT_TRUE(powerChanges().empty()) << "a customer build is never erased";

    Value quorrin = ask(host, dict({{"Request", "Quorrin"}, {"QuorrinKeys", Value(common::Array{Value("ProductVersion")})}}));
    EXPECT_EQ(*section(quorrin, "Quorrin").stringAt("Status"), "Success");
    EXPECT_TRUE(section(quorrin, "Quorrin").stringAt("ProductVersion"));
    Value badKeys = ask(host, dict({{"Request", "Quorrin"}, {"QuorrinKeys", Value(common::Array{Value(3)})}}));
    EXPECT_EQ(*section(badKeys, "Quorrin").stringAt("Status"), "QuorrinFailed");

    Value goodbye = ask(host, dict({{"Request", "Goodbye"}}));
    EXPECT_EQ(goodbye, dict({{"Status", "Success"}}));
    EXPECT_FALSE(host.receiveMessage()) << "the relay ends after goodbye";
}

TEST_F(DiagnosticsRelayTest, SleepPutsTheSimulatedDeviceToSleep) {
    HostLinkConnection host = start();
    Value slept = ask(host, dict({{"Request", "Sleep"}}));
    EXPECT_EQ(slept, dict({{"Status", "Success"}}));
    auto asleep = device_.device().simulator().asleep();
    ASSERT_TRUE(asleep);
    EXPECT_TRUE(*asleep);
    ASSERT_TRUE(device_.device().simulator().wake());
}

TEST_F(DiagnosticsRelayTest, RequestThatIsNoDictionaryEndsTheConnection) {
    HostLinkConnection host = start();
    ASSERT_TRUE(host.sendMessage(Value(common::Array{Value("Request")})));
    EXPECT_FALSE(host.receiveMessage());
}

// A restart that waits for the disconnect is recorded once the host has gone, not before.
TEST_F(DiagnosticsRelayTest, RestartWaitsForTheHostToDisconnect) {
    HostLinkConnection host = start();
    Value early = ask(host, dict({{"Request", "Restart"}, {"WaitForDisconnect", true}}));
    EXPECT_EQ(*early.stringAt("Status"), "Success");
    Value goodbye = ask(host, dict({{"Request", "Goodbye"}}));
    EXPECT_EQ(goodbye, dict({{"Status", "Success"}}));
    EXPECT_TRUE(powerChanges().empty()) << "restarted while the host was still there";
    EXPECT_TRUE(platform::alerts::listPendingAlerts()->empty()) << "no alert without DisplayPass or DisplayFail";
    { HostLinkConnection gone = std::move(host); }
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !powerChanges().empty(); }));
    EXPECT_EQ(*powerChanges().front().stringAt("Kind"), "Reboot");
}

// With a pass alert, pressing its button shuts down at once, while the host is still attached.
TEST_F(DiagnosticsRelayTest, AlertButtonActsBeforeTheDisconnect) {
    HostLinkConnection host = start();
    ask(host, dict({{"Request", "Shutdown"}, {"WaitForDisconnect", true}, {"DisplayPass", true}}));
    ask(host, dict({{"Request", "Goodbye"}}));
    std::optional<platform::alerts::PendingAlert> shown;
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto pending = platform::alerts::listPendingAlerts();
        if (!pending || pending->empty()) return false;
        shown = pending->front();
        return true;
    }));
    EXPECT_EQ(shown->alert.header, "*** OK / 通过 ***");
    EXPECT_EQ(shown->alert.defaultButton, "Shutdown/关机");
    ASSERT_TRUE(platform::alerts::answerAlert(shown->id, platform::alerts::AlertButton::Default));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !powerChanges().empty(); }));
    EXPECT_EQ(*powerChanges().front().stringAt("Kind"), "Shutdown");
}

}  // namespace
}  // namespace relvane
