#include "daemons/brockeld/services/WakeOnWireless.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/services/NetworkPresence.h"
#include "platform/device/Device.h"
#include "platform/discovery/ServiceRegistry.h"

namespace brockeld {
namespace {

const common::Bytes kAddress{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// A 116-byte frame of `etherType` whose pattern sits at `offset` (bytes 6 to 11: the waker).
common::Bytes frameWithPattern(unsigned etherType, std::size_t offset, std::size_t size = 116) {
    common::Bytes frame(std::max(size, offset + kWakePatternBytes), 0);
    frame.resize(size);
    frame[12] = static_cast<std::uint8_t>(etherType >> 8);
    frame[13] = static_cast<std::uint8_t>(etherType);
    for (std::size_t i = 0; i < 6; ++i) frame[6 + i] = static_cast<std::uint8_t>(0xA0 + i);
    const auto pattern = wake_packet_pattern(kAddress);
    for (std::size_t i = 0; i < kWakePatternBytes && offset + i < size; ++i) frame[offset + i] = pattern[i];
    return frame;
}

TEST(WakePacketTest, PatternIsTheAddressSixteenTimes) {
    const auto pattern = wake_packet_pattern(kAddress);
    ASSERT_EQ(pattern.size(), kWakePatternBytes);
    for (std::size_t i = 0; i < pattern.size(); ++i) ASSERT_EQ(pattern[i], kAddress[i % 6]) << i;
}

TEST(WakePacketTest, EtherTypePlacesThePattern) {
    auto ipv4 = [](std::uint8_t headerWords, std::uint8_t protocol, std::size_t size) {
        auto frame = frameWithPattern(0x0800, 14 + 4 * headerWords + 14, size);
        frame[14] = static_cast<std::uint8_t>(0x40 | headerWords);
        frame[23] = protocol;
        return frame;
    };
    auto ipv6 = [](std::uint8_t nextHeader) {
        auto frame = frameWithPattern(0x86DD, 68, 164);
        frame[20] = nextHeader;
        return frame;
    };
    auto shifted = frameWithPattern(0x0842, 21, 117);
    struct Case {
        const char* name;
        common::Bytes frame;
        bool wakes;
    } cases[] = {
        {"raw 0x0842", frameWithPattern(0x0842, 20), true},
        {"115 bytes", frameWithPattern(0x0842, 20, 115), false},
        {"pattern one byte late", shifted, false},
        {"IPv4 UDP, 5-word header", ipv4(5, 17, 144), true},
        {"IPv4 UDP, 6-word header", ipv4(6, 17, 148), true},
        {"IPv4 TCP", ipv4(5, 6, 144), false},
        {"IPv4 pattern past the end", ipv4(5, 17, 143), false},
        {"IPv6 UDP", ipv6(17), true},
        {"IPv6 TCP", ipv6(6), false},
        {"ARP", frameWithPattern(0x0806, 20), false},
    };
    const auto pattern = wake_packet_pattern(kAddress);
    for (const auto& c : cases) EXPECT_EQ(wake_frame_carries_pattern(c.frame, pattern), c.wakes) << c.name;
}

class WakePacketCheckTest : public ::testing::Test {
protected:
    void SetUp() override { platform_.properties.insert_or_assign("WifiAddressData", common::Value(kAddress)); }
    void driverReports(const common::Bytes& frame, std::int64_t stamp) {
        common::Value params{common::Dictionary{}};
        params.set(std::string(kWakeUpDataKey), common::Value(frame));
        params.set(std::string(kWakeUpTimeStampKey), common::Value::int64(stamp));
        common::Value properties{common::Dictionary{}};
        properties.set(std::string(kWakeUpParamsKey), params);
        common::Value service{common::Dictionary{}};
        service.set("Properties", properties);
        platform_.services.insert_or_assign(std::string(kWifiDriverClass), common::Array{service});
    }

    testing::FakePlatform platform_;
    WakePacketCheck check_;
};

TEST_F(WakePacketCheckTest, FreshWakePacketTakesTheAssertionOnceForItsStamp) {
    driverReports(frameWithPattern(0x0842, 20), 100'000);
    auto assertion = check_.run(platform_, 101'500);
    ASSERT_TRUE(assertion);
    EXPECT_EQ(platform_.assertions.at(*assertion), kWakeAssertionName);
    // The same frame after the next wake is the old wake.
    EXPECT_FALSE(check_.run(platform_, 102'000));
    EXPECT_EQ(platform_.assertions.size(), 1u);
}

TEST_F(WakePacketCheckTest, StampAtOrBeyondTheWindowTakesNoAssertion) {
    for (std::int64_t stamp : {100'000, 104'000}) {
        driverReports(frameWithPattern(0x0842, 20), stamp);
        EXPECT_FALSE(check_.run(platform_, 102'000)) << stamp;
    }
    EXPECT_TRUE(platform_.assertions.empty());
}

TEST_F(WakePacketCheckTest, MissingDriverOrAddressTakesNoAssertion) {
    EXPECT_FALSE(check_.run(platform_, 1000));  // no driver
    driverReports(frameWithPattern(0x0842, 20), 1000);
    platform_.properties.erase("WifiAddressData");
    EXPECT_FALSE(WakePacketCheck().run(platform_, 1000));
    EXPECT_TRUE(platform_.assertions.empty());
}

TEST(SleepWakeTest, SleepCancelsTheNetworkRegistrationsAndTheWakeMakesThemAgain) {
    using platform::device::PowerMessage;
    common::testing::TempDeviceRoot root;
    data_ark* store = data_ark_load({});
    constexpr const char* kWireless = "com.tamsor.mobile.wireless_brockel";
    data_ark_set(store, kWireless, "InstanceName", common::Value("wrist"));
    data_ark_set_int(store, kWireless, "EnableWifiConnections", 1);
    data_ark_set_int(store, kWireless, "EnableWifiPairing", 1);
    testing::FakePlatform platform;
    WakePacketCheck check;
    const std::string service = "_tamsor-mobdev2._tcp,024a0126";
    ASSERT_EQ(dns_register(store, service, true, true), 1);

    _sleep_wake_notification_callback(check, store, platform, PowerMessage::SystemWillSleep);
    EXPECT_TRUE(platform::discovery::registrations()->empty());
    _sleep_wake_notification_callback(check, store, platform, PowerMessage::SystemHasPoweredOn);
    auto again = *platform::discovery::registrations();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(*again.at(std::string(kSyncingEventName)).stringAt("RegistrationType"), service);

    // With the switches off a wake leaves the device unannounced.
    _sleep_wake_notification_callback(check, store, platform, PowerMessage::SystemWillSleep);
    data_ark_set_int(store, kWireless, "EnableWifiConnections", 0);
    data_ark_set_int(store, kWireless, "EnableWifiPairing", 0);
    _sleep_wake_notification_callback(check, store, platform, PowerMessage::SystemHasPoweredOn);
    EXPECT_TRUE(platform::discovery::registrations()->empty());
    data_ark_free(store);
}

}  // namespace
}  // namespace brockeld
