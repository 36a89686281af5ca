#include "NetworkCharacteristics.h"

#include <gtest/gtest.h>

#include "NetworkPathEvaluator.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/device/InProcessDevice.h"

namespace wexmoor {
namespace {

common::Bytes bytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

TEST(NetworkCharacteristicsTest, SignatureFollowsTheInterfaceState) {
    const common::Bytes v4 = bytes("192.168.1.20"), v6 = bytes("fd00::20");
    common::Bytes v4ThenFF = v4;
    v4ThenFF.insert(v4ThenFF.end(), 20, 0xFF);
    common::Bytes fallback = bytes("default_signature");
    fallback.push_back(0);
    struct Case {
        const char* what;
        PathStatus status;
        std::int64_t type;
        InterfaceState state;
        std::optional<common::Bytes> signature;  // none: no characteristics
    };
    const Case cases[] = {
        {"unsatisfied", PathStatus::Unsatisfied, kInterfaceWiFi, {kInterfaceHasIPv4, v4, {}}, std::nullopt},
        {"no address family", PathStatus::Satisfied, kInterfaceWiFi, {0, v4, v6}, std::nullopt},
        {"IPv4 only", PathStatus::Satisfied, kInterfaceWiFi, {kInterfaceHasIPv4, v4, {}}, v4},
        {"both", PathStatus::Satisfied, kInterfaceWiFi, {kInterfaceHasIPv4 | kInterfaceHasIPv6, v4, v6}, [&] {
             common::Bytes both = v4;
             both.insert(both.end(), v6.begin(), v6.end());
             return both;
         }()},
        {"cellular, both", PathStatus::Satisfied, kInterfaceCellular, {kInterfaceHasIPv4 | kInterfaceHasIPv6, v4, v6}, v4ThenFF},
        {"no signature", PathStatus::Satisfied, kInterfaceWired, {kInterfaceHasIPv6, {}, {}}, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetworkPath path{c.status, NetworkInterface{"en0", c.type, 1}, true, false};
        InterfaceStateSnapshot states;
        states.interfaces["en0"] = c.state;
        auto characteristics = copyCurrentNetworkCharacteristicsForPath(path, states);
        ASSERT_EQ(characteristics.has_value(), c.signature.has_value());
        if (!characteristics) continue;
        EXPECT_EQ(common::Value(*characteristics),
                  common::Value(common::Dictionary{{"Signature", *c.signature}, {"InterfaceType", c.type}}));
    }
}

TEST(NetworkCharacteristicsTest, AnInterfaceMissingFromTheSnapshotHasNone) {
    NetworkPath path{PathStatus::Satisfied, NetworkInterface{"en1", kInterfaceWiFi, 2}, true, false};
    InterfaceStateSnapshot states;
    states.interfaces["en0"] = {kInterfaceHasIPv4, bytes("a"), {}};
    EXPECT_FALSE(copyCurrentNetworkCharacteristicsForPath(path, states));
    path.interface->name = "";
    states.interfaces[""] = {kInterfaceHasIPv4, bytes("a"), {}};
    EXPECT_FALSE(copyCurrentNetworkCharacteristicsForPath(path, states)) << "an unnamed interface";
}

TEST(NetworkPathEvaluatorTest, ReadsThePathAndSignaturesFromTheDevice) {
    common::testing::TempDeviceRoot root;
    auto device = platform::device::InProcessDevice::start();
    ASSERT_TRUE(device) << device.error().description();
    NetworkPathEvaluator evaluator((*device)->device());

    NetworkPath path = evaluator.currentPath();
    EXPECT_EQ(path.status, PathStatus::Satisfied);
    ASSERT_TRUE(path.interface);
    EXPECT_EQ(path.interface->name, "en0");
    EXPECT_EQ(path.interface->type, kInterfaceWiFi);
    EXPECT_TRUE(path.hasIPv4);
    EXPECT_FALSE(path.hasIPv6);
    auto byIndex = evaluator.interfaceWithIndex(path.interface->index);
    ASSERT_TRUE(byIndex);
    EXPECT_EQ(byIndex->name, "en0");

    ASSERT_TRUE((*device)->device().setStoreValue("State:/Network/Interface/en0/IPv6",
                                                  common::Dictionary{{"Addresses", common::Array{"fd00::20", "fd00::21"}}}));
    EXPECT_TRUE(evaluator.currentPath().hasIPv6);
    auto states = evaluator.interfaceStates();
    ASSERT_TRUE(states);
    const InterfaceState* en0 = states->find("en0");
    ASSERT_TRUE(en0);
    EXPECT_EQ(en0->ipv4Signature, bytes("192.168.1.20"));
    EXPECT_EQ(en0->ipv6Signature, bytes("fd00::20,fd00::21"));

    ASSERT_TRUE((*device)->device().setInterface("en0", false));
    EXPECT_EQ(evaluator.currentPath().status, PathStatus::Unsatisfied);
}

}  // namespace
}  // namespace wexmoor
