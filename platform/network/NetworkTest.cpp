/*
 * Runs the resolver and the path monitor against a device started inside the test process. Each
 * test scripts records or interfaces through device(), then reads the outcome through calls that
 * name no device and so use the shared one. Direct queries are checked at once; answers and path
 * reports that arrive on a queue go into a recorder and are waited for first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/testing/TempDeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/device/InProcessDevice.h"
#include "platform/network/PathMonitor.h"
#include "platform/network/Resolver.h"

namespace platform::network {
namespace {

using device::testing::makeRecorder;

// Members are destroyed in reverse order, so device_ goes before root_ and the device's files
// outlive the device. Keep root_ declared first.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = device::InProcessDevice::start();
        // A fatal failure in SetUp makes the framework skip the test body, so device() is not
        // reached with a null device_.
        ASSERT_TRUE(started) << started.error().description();
        device_ = std::move(*started);
    }
    device::Device& device() { return device_->device(); }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<device::InProcessDevice> device_;
};

// Checks the error's domain as well as its code, so an equal number from another domain does not
// pass.
bool failsWith(const common::Result<std::vector<ResourceRecord>>& result, ResolverError code) {
    return !result && result.error().is(kResolverErrorDomain, static_cast<std::int64_t>(code));
}

TEST_F(NetworkTest, QueriesAnswerTheScriptedRecordsInWireForm) {
    ASSERT_TRUE(device().setResolverRecords("Push.Example.", "TXT", {"count=12", "flag"}, 600));
    // The value reads priority, weight, port, target: 10, 5, 5223 and courier.example, which
    // serviceOf takes out of the wire form below.
    ASSERT_TRUE(device().setResolverRecords("_push._tcp.example", "SRV", {"10 5 5223 courier.example"}));
    ASSERT_TRUE(device().setResolverRecords("courier.example", "A", {"10.1.2.3", "10.1.2.4"}));
    ASSERT_TRUE(device().setResolverRecords("courier.example", "AAAA", {"fd00::7"}));

    auto text = queryRecords("push.example", RecordType::TXT);  // case and the trailing dot do not matter
    ASSERT_TRUE(text) << text.error().description();
    ASSERT_EQ(text->size(), 2u);
    EXPECT_EQ(text->front().timeToLive, 600u);
    EXPECT_EQ(text->front().recordClass, kClassInternet);
    // TXT data holds each string behind a length byte: count=12 has eight characters, hence the
    // leading 8.
    EXPECT_EQ(text->front().data, (common::Bytes{8, 'c', 'o', 'u', 'n', 't', '=', '1', '2'}));
    EXPECT_EQ(textValuesOf(text->front())->at("count"), "12");
    // An entry without an equals sign is kept as a key with an empty value instead of being
    // dropped.
    EXPECT_EQ(textValuesOf(text->back())->at("flag"), "");

    auto service = queryRecords("_push._tcp.example", RecordType::SRV);
    ASSERT_TRUE(service);
    auto parsed = serviceOf(service->front());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->priority, 10);
    EXPECT_EQ(parsed->weight, 5);
    EXPECT_EQ(parsed->port, 5223);
    EXPECT_EQ(parsed->target, "courier.example");

    // The A addresses come first in their scripted order, then the AAAA one. The two lines below
    // need no script: localhost and a literal address are answered without records.
    EXPECT_EQ(*resolveAddresses("courier.example"), (std::vector<std::string>{"10.1.2.3", "10.1.2.4", "fd00::7"}));
    EXPECT_EQ(*resolveAddresses("localhost"), (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(*resolveAddresses("192.0.2.1"), (std::vector<std::string>{"192.0.2.1"}));
}

TEST_F(NetworkTest, UnknownNamesAndMissingTypesFailAsTheResolverDoes) {
    ASSERT_TRUE(device().setResolverRecords("only-v4.example", "A", {"10.0.0.1"}));
    EXPECT_TRUE(failsWith(queryRecords("nowhere.example", RecordType::A), ResolverError::NoSuchName));
    // The name is known through its A record, so asking for another type gives NoSuchRecord;
    // NoSuchName is for names with no records at all.
    EXPECT_TRUE(failsWith(queryRecords("only-v4.example", RecordType::TXT), ResolverError::NoSuchRecord));
    EXPECT_TRUE(failsWith(queryRecords("", RecordType::A), ResolverError::BadParam));
    // One family is enough: the missing AAAA record does not fail the lookup.
    EXPECT_EQ(*resolveAddresses("only-v4.example"), (std::vector<std::string>{"10.0.0.1"}));
    auto unknown = resolveAddresses("nowhere.example");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), static_cast<std::int64_t>(ResolverError::NoSuchName));

    // Removing the last records forgets the name; records that are not of their type are refused.
    ASSERT_TRUE(device().setResolverRecords("only-v4.example", "A", {}));
    EXPECT_TRUE(failsWith(queryRecords("only-v4.example", RecordType::A), ResolverError::NoSuchName));
    // An IPv6 address is no A record. In the SRV line below, port 70000 is above 65535, the most
    // its 16 bits can hold.
    EXPECT_FALSE(device().setResolverRecords("bad.example", "A", {"::1"}));
    EXPECT_FALSE(device().setResolverRecords("bad.example", "SRV", {"1 2 70000 x"}));
    EXPECT_FALSE(device().setResolverRecords("bad.example", "MX", {"x"}));

    auto recorder = makeRecorder<common::Result<std::vector<ResourceRecord>>>();
    // The overload with a queue delivers failures through the callback too, as the same error the
    // direct call returns.
    queryRecords("nowhere.example", RecordType::A, Queue::serial("com.tamsor.test.resolver"),
                 [recorder](auto answer) { recorder->add(std::move(answer)); });
    ASSERT_TRUE(recorder->waitFor(1));
    EXPECT_TRUE(failsWith(recorder->values().front(), ResolverError::NoSuchName));
}

TEST_F(NetworkTest, PathsFollowTheInterfacesTheirTypesAndTraits) {
    auto paths = makeRecorder<NetworkPath>();
    auto monitor = PathMonitor::start(Queue::serial("com.tamsor.test.path"),
                                      [paths](const NetworkPath& path) { paths->add(path); });
    ASSERT_TRUE(monitor) << monitor.error().description();
    // Changes close together may come as one report: wait for the path, not for a count.
    auto reported = [&](const std::function<bool(const NetworkPath&)>& wanted) {
        // Looks only at the latest report, and the empty check keeps back() from being called
        // before the first one arrives.
        return device::testing::waitUntil([&] {
            auto all = paths->values();
            return !all.empty() && wanted(all.back());
        });
    };
    ASSERT_TRUE(reported([](const NetworkPath& p) { return p.satisfied; }));
    // The first report rather than the latest, since it must already tell the path as it was when
    // the monitor started.
    NetworkPath first = paths->values().front();
    EXPECT_EQ(first.interfaces, (std::vector<PathInterface>{{"en0", InterfaceType::WiFi}}));
    EXPECT_FALSE(first.expensive);

    // Cellular comes up before Wi-Fi goes down. In the other order a path with no interfaces could
    // be reported in between; it uses no Wi-Fi either, so the wait below would accept it and the
    // satisfied check would fail.
    ASSERT_TRUE(device().setInterface("pdp_ip0", true));
    ASSERT_TRUE(device().setInterface("en0", false));
    ASSERT_TRUE(reported([](const NetworkPath& p) { return !p.usesInterfaceType(InterfaceType::WiFi); }));
    NetworkPath cellular = paths->values().back();
    EXPECT_TRUE(cellular.satisfied);
    EXPECT_TRUE(cellular.usesInterfaceType(InterfaceType::Cellular));
    // Expensive is taken from the primary interface alone, which is pdp_ip0 now that en0 is down.
    EXPECT_TRUE(cellular.expensive);
    EXPECT_FALSE(cellular.constrained);

    ASSERT_TRUE(device().setInterfaceTraits("pdp_ip0", std::nullopt, std::nullopt, true));
    ASSERT_TRUE(reported([](const NetworkPath& p) { return p.constrained; }));

    ASSERT_TRUE(device().setInterface("pdp_ip0", false));
    ASSERT_TRUE(reported([](const NetworkPath& p) { return !p.satisfied; }));
    EXPECT_TRUE(paths->values().back().interfaces.empty());

    ASSERT_TRUE(device().setInterface("en1", true, "192.168.2.9"));
    ASSERT_TRUE(device().setInterfaceTraits("en1", "Wired", std::nullopt, std::nullopt));
    // Bringing en1 up and making it Wired are two changes, and a path with its earlier type may be
    // reported between them. So the wait compares the whole list, type included.
    ASSERT_TRUE(reported([](const NetworkPath& p) {
        return p.interfaces == std::vector<PathInterface>{{"en1", InterfaceType::Wired}};
    }));
    EXPECT_FALSE(device().setInterfaceTraits("en1", "Carrier pigeon", std::nullopt, std::nullopt));
    EXPECT_FALSE(device().setInterfaceTraits("nope0", "Wired", std::nullopt, std::nullopt));

    // Equal paths are reported once.
    const auto all = paths->values();
    // Only neighbours are compared; a path may come back later after a different one.
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(all[i] == all[i - 1]);

    // A path of one type counts only interfaces of that type.
    auto wifi = currentPath(InterfaceType::WiFi);
    ASSERT_TRUE(wifi);
    // en1 is up but Wired, so the filter leaves no interface. That is an unsatisfied path, not an
    // error.
    EXPECT_FALSE(wifi->satisfied);
    EXPECT_TRUE(currentPath(InterfaceType::Wired)->satisfied);
}

}  // namespace
}  // namespace platform::network
