#include "daemons/CallLogFerry/WYNPeerDevice.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace calllogferry {
namespace {

platform::companion::Device phone(std::optional<std::string> version) {
    platform::companion::Device device;
    device.identifier = "8B7EF579-6490-4779-AE21-74D65BEE3BF1";
    device.isDefaultPairedDevice = true;
    device.productVersion = std::move(version);
    return device;
}

TEST(WYNPeerDeviceTest, TheDowngradeVersionFollowsTheDevicesMajorVersion) {
    common::testing::TempDeviceRoot root;
    struct Case {
        std::optional<std::string> version;
        std::int64_t schema;
    } cases[] = {{"4.2.1", 13}, {"3.0", 13}, {"5.0", 17}, {"6.0", 5}, {"2.0", 5}, {"", 5}, {"x.1", 5}, {std::nullopt, 5}};
    for (const Case& c : cases) {
        CHWYNPeerDevice peer(phone(c.version), std::make_shared<CHPairedSyncCoordinator>(), 1);
        EXPECT_EQ(peer.getSchemaVersionToDowngradeTo(), c.schema) << c.version.value_or("(none)");
    }
}

TEST(WYNPeerDeviceTest, StatusAndRoleNamesAndFileSafeIdentifiers) {
    EXPECT_EQ(wynStatusName(1), "kCHWynStatusBootstrap");
    EXPECT_EQ(wynStatusName(7), "(unknown)");
    EXPECT_EQ(wynConfigurationName(1), "kWynEnabledServer");
    EXPECT_EQ(wynConfigurationName(-1), "(unknown)");
    EXPECT_TRUE(isSafeDeviceIdentifier("8B7EF579-6490-4779-AE21-74D65BEE3BF1"));
    for (const char* bad : {"", "../x", "a/b", "a.b", "a b"}) EXPECT_FALSE(isSafeDeviceIdentifier(bad)) << bad;
}

}  // namespace
}  // namespace calllogferry
