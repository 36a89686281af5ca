// The Wi-Fi auto-join list against the Wi-Fi manager's state in the device root.
#include "apps/tiklowelko/screens/WifiAutoJoiner.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/fs/DeviceRoot.h"

namespace tiklowelko {
namespace {

using ::testing::ElementsAre;

class WifiAutoJoinerTest : public testing::SetupAppTest {
protected:
    static std::vector<std::string> known() {
        std::vector<std::string> names;
        auto client = platform::wifi::WiFiManagerClient::create();
        if (!client) return names;
        for (const auto& network : client->copyNetworks().value_or(std::vector<platform::wifi::Network>{})) names.push_back(network.ssid());
        return names;
    }
    static std::optional<std::int64_t> clientType() {
        auto state = platform::wifi::WiFiManagerClient::storedState();
        return state ? common::Value(*state).int64At("ClientType") : std::nullopt;
    }
};

TEST_F(WifiAutoJoinerTest, TheFixedNetworksAndTheConfiguredOneLastAreJoinedAndStopRemovesExactlyThem) {
    WelkoWifiAutoJoiner joiner;
    joiner.beginAutojoiningWiFiNetworks();
    EXPECT_THAT(known(), ElementsAre("Tamsor Store", "Tamsor Demo", "TamsorWiFi"));
    EXPECT_EQ(clientType(), 1);
    joiner.stopAutojoiningWiFiNetworks();
    EXPECT_TRUE(known().empty());
    EXPECT_EQ(clientType(), 0);

    setAppDefault("UserDefinedUnprotectedSSID", "Lab Guest");
    joiner.beginAutojoiningWiFiNetworks();
    joiner.beginAutojoiningWiFiNetworks();  // joining already: the same four
    EXPECT_THAT(known(), ElementsAre("Tamsor Store", "Tamsor Demo", "TamsorWiFi", "Lab Guest"));
    // The default changed meanwhile: stop still removes the network it added.
    setAppDefault("UserDefinedUnprotectedSSID", "Other");
    joiner.stopAutojoiningWiFiNetworks();
    EXPECT_TRUE(known().empty());
    EXPECT_FALSE(joiner.joining());
}

TEST_F(WifiAutoJoinerTest, ANetworkCarriesItsNameAsTextAndBytesAndTheAccessPointMode) {
    const auto network = WelkoWifiAutoJoiner::createNetworkWithSSID("Café");
    EXPECT_EQ(network.ssid(), "Café");
    const common::Value record(network.record());
    ASSERT_TRUE(record.dataAt("SSID"));
    EXPECT_EQ(std::string(record.dataAt("SSID")->begin(), record.dataAt("SSID")->end()), "Café");
    EXPECT_EQ(record.int64At("AP_MODE"), 2);
}

TEST_F(WifiAutoJoinerTest, AManagerThatCannotBeReachedLeavesItIdle) {
    const auto state = common::fs::hostPath(platform::wifi::kStateFile);
    std::filesystem::create_directories(state.parent_path());
    std::ofstream(state) << "not a property list";
    WelkoWifiAutoJoiner joiner;
    joiner.beginAutojoiningWiFiNetworks();
    EXPECT_FALSE(joiner.joining());
    joiner.stopAutojoiningWiFiNetworks();  // nothing to do
}

}  // namespace
}  // namespace tiklowelko
