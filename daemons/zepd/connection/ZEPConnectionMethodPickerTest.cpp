#include "daemons/zepd/connection/ZEPConnectionMethodPicker.h"

#include <gtest/gtest.h>

#include "daemons/zepd/test/ZepdUnitFixture.h"
#include "platform/device/Device.h"
#include "platform/network/SystemProxies.h"

namespace zepd {
namespace {

namespace net = platform::network;

class ZEPConnectionMethodPickerTest : public testing::ZepdUnitFixture {
protected:
    void publish(bool https, bool socks) {
        common::Dictionary proxies;
        proxies.emplace(std::string(net::kProxiesHTTPSEnable), common::Value(https ? 1 : 0));
        proxies.emplace(std::string(net::kProxiesHTTPSProxy), common::Value("proxy.example"));
        proxies.emplace(std::string(net::kProxiesHTTPSPort), common::Value(3128));
        proxies.emplace(std::string(net::kProxiesSOCKSEnable), common::Value(socks ? 1 : 0));
        ASSERT_TRUE(platform::device::Device::shared().setStoreValue(std::string(net::kSystemProxiesStoreKey),
                                                                     common::Value(std::move(proxies))));
    }
    std::vector<std::uint32_t> fourFailures(std::int64_t interface = 1) {
        std::vector<std::uint32_t> types;
        for (int i = 0; i < 4; ++i) {
            picker_.chooseAlternateMethod(interface);
            types.push_back(picker_.connectionType());
        }
        return types;
    }
    ZEPConnectionMethodPicker picker_;
};

TEST_F(ZEPConnectionMethodPickerTest, NonCellularFailuresCycleThroughTheConfiguredMethods) {
    publish(true, true);
    EXPECT_EQ(fourFailures(), (std::vector<std::uint32_t>{1, 2, 3, 0}));
    picker_.chooseAlternateMethod(1);
    picker_.chooseAlternateMethod(1);
    EXPECT_EQ(picker_.proxyPropertyName(), std::string(kZEPStreamPropertyCONNECTProxy));
    ASSERT_TRUE(picker_.proxyPropertyValue());
    EXPECT_EQ(picker_.proxyPropertyValue()->find(kZEPStreamPropertyCONNECTProxyHost)->second, common::Value("proxy.example"));
}

TEST_F(ZEPConnectionMethodPickerTest, WithoutProxiesOnlyTheAlternatePortIsTried) {
    publish(false, false);
    EXPECT_EQ(fourFailures(), (std::vector<std::uint32_t>{1, 0, 1, 0}));
    EXPECT_FALSE(picker_.proxyPropertyName());
}

TEST_F(ZEPConnectionMethodPickerTest, NoSettingsAtAllMeansDirectAndCellularFailuresChangeNothing) {
    EXPECT_EQ(fourFailures(), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    publish(true, true);
    EXPECT_EQ(fourFailures(0), (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST(ZEPServerCountTest, AnswersOnlyStrictlyInsideItsTimeToLive) {
    const ZEPServerCount count{100, 160, 7};
    EXPECT_EQ(count.countAt(130), 7u);
    EXPECT_FALSE(count.countAt(100));
    EXPECT_FALSE(count.countAt(160));
    EXPECT_FALSE(count.countAt(99));
}

}  // namespace
}  // namespace zepd
